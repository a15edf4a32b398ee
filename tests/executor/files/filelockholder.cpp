// Second process for the file-lock tests: filelockholder <file> <hold-ms> [content]
// Takes the writer's lock on <file> (waiting up to 5 s), writes [content] in place when given, prints
// "locked" and holds the lock for <hold-ms> (-1: until killed).
#include "platform/files/FileLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        return 2;
    }
    FileLock lock(args.at(1));
    if (!lock.lock(5000)) {
        std::puts("failed");
        return 1;
    }
    if (args.size() > 3) {
        QFile file(args.at(1));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 1;
        }
        file.write(args.at(3).toUtf8());
        file.close();
    }
    std::puts("locked");
    std::fflush(stdout);
    const int holdMs = args.at(2).toInt();
    if (holdMs < 0) {
        for (;;) {
            QThread::sleep(1);
        }
    }
    QThread::msleep(static_cast<unsigned long>(holdMs));
    return 0;
}
