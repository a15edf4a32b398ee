// Second process for the file-lock tests: filelockholder <file> <hold-ms> [content] [final-content]
// Takes the writer's lock on <file> (waiting up to 5 s), writes [content] in place when given, prints
// "locked", holds the lock for <hold-ms> (-1: until killed), then writes [final-content] when given and
// unlocks: a writer whose file is readable but unfinished while it holds the lock.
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
    const auto write = [&args](const QString& content) {
        QFile file(args.at(1));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content.toUtf8()) >= 0;
    };
    if (args.size() > 3 && !write(args.at(3))) {
        return 1;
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
    if (args.size() > 4 && !write(args.at(4))) {
        return 1;
    }
    return 0;
}
