// msgbox_helper <kinds> [text]: shows one box per kind of the comma-separated list through ShowMsgBox (a kind
// "plain" uses ShowMessage) and prints the answers, comma-separated, on stdout. No QApplication: console mode.
#include "platform/ui/MessageBox.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        return 2;
    }
    const QString text = args.size() > 2 ? args.at(2) : QStringLiteral("text");
    QStringList answers;
    for (const QString& kind : args.at(1).split(QLatin1Char(','))) {
        if (kind == QLatin1String("plain")) {
            ShowMessage(text);
            answers.append(QStringLiteral("-"));
        } else {
            answers.append(QString::number(ShowMsgBox(text, kind.toInt())));
        }
    }
    std::printf("%s\n", qPrintable(answers.join(QLatin1Char(','))));
    return 0;
}
