// Sends WM_QXPRINT from a process of its own, as another program would, and prints the answer.
// Usage: qxsend <window title> <wparam>   (KORVANE_MSG_DIR chooses the message folder)
#include "platform/messages/WindowMessages.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: qxsend <title> <wparam>\n", stderr);
        return 2;
    }
    const WinMsg::HWND hwnd = WinMsg::findWindow(QString::fromUtf8(argv[1]));
    if (hwnd == 0) {
        std::fputs("no window\n", stdout);
        return 1;
    }
    const WinMsg::LRESULT answer =
        WinMsg::sendMessage(hwnd, WinMsg::WM_QXPRINT, WinMsg::WPARAM(QByteArray(argv[2]).toULongLong()), 0);
    std::printf("%lld\n", static_cast<long long>(answer));
    return 0;
}
