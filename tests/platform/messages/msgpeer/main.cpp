// A message window in a process of its own, for the window-message tests. It prints its handle, then one line per
// message it receives, and answers as the test messages below say.
//
// Usage: msgpeer <title>   ("-" for a window without a title)

#include "PeerMessages.h"
#include "platform/messages/TMessageWindow.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <cstdio>

using namespace WinMsg;

namespace
{

void say(const QByteArray& line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

LRESULT handleMessage(TMessageWindow& window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    say("MSG " + QByteArray::number(msg) + ' ' + QByteArray::number(quint64(wParam)) + ' '
        + QByteArray::number(qint64(lParam)));
    switch (msg) {
    case WM_QXPRINT:
        return wParam == 1 ? 2 : 0;
    case PeerMsg::Add:
        return LRESULT(wParam) + lParam;
    case PeerMsg::Block: {
        char line[16];
        return std::fgets(line, sizeof(line), stdin) ? 1 : 0;
    }
    case PeerMsg::AskBack:
        return sendMessage(HWND(wParam), PeerMsg::Add, WPARAM(lParam), 1) + 1000;
    case PeerMsg::Quit:
        QCoreApplication::exit(0);
        return 7;
    case PeerMsg::SendLater:
        say("SENT " + QByteArray::number(qint64(sendMessage(HWND(wParam), PeerMsg::Add, WPARAM(lParam), 0))));
        return 0;
    case PeerMsg::CopyBack:
        return sendCopyData(HWND(wParam), window.handle(), quintptr(lParam), QByteArray("from peer"));
    default:
        return 0;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fputs("usage: msgpeer <title>\n", stderr);
        return 2;
    }
    TMessageWindow window(args.at(1) == u'-' ? QString() : args.at(1));
    if (!window.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(window.errorString()));
        return 1;
    }
    window.setMessageHandler(
        [&window](UINT msg, WPARAM wParam, LPARAM lParam) { return handleMessage(window, msg, wParam, lParam); });
    window.setCopyDataHandler([&window](HWND from, quintptr dwData, const QByteArray& data) -> LRESULT {
        say("COPY " + QByteArray::number(from) + ' ' + QByteArray::number(quint64(dwData)) + ' '
            + QByteArray::number(data.size()) + ' ' + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex()
            + ' ' + QByteArray::number(int(data.constData()[data.size()] == '\0')));
        if (dwData == PeerMsg::EchoCopy) {
            return sendCopyData(from, window.handle(), 0, data);
        }
        return data.size() + 1;
    });
    say("HWND " + handleToString(window.handle()).toLatin1());
    return app.exec();
}
