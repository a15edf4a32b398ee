// A message window in a process of its own, for the window-message tests. It prints its handle, then one line per
// message it receives, and answers as the test messages below say.
//
// Usage: msgpeer <title> [--early]   ("-" for a window without a title)

#include "PeerMessages.h"
#include "platform/messages/TMessageWindow.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <cstdio>
#include <memory>

using namespace WinMsg;

namespace
{

// Flushes after every line so the test, reading the pipe, sees each line as soon as it is written
// and not only when the buffer fills.
void say(const QByteArray& line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Logs every message before acting on it, so tests can check what arrived and in which order, then
// returns the answer for the sender; for example Add with wParam 40 and lParam 2 answers 42.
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
        // Blocks this thread, so nothing else is served until the test writes a line; answers 0 if
        // stdin ends or fails.
        return std::fgets(line, sizeof(line), stdin) ? 1 : 0;
    }
    case PeerMsg::AskBack:
        // A nested send made while the original sender still waits; AskBack with lParam 5 answers
        // (5 + 1) + 1000 = 1006.
        return sendMessage(HWND(wParam), PeerMsg::Add, WPARAM(lParam), 1) + 1000;
    case PeerMsg::Quit:
        // exit only leaves the event loop once control returns to it, so the answer 7 still
        // reaches the sender.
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
    if (argc < 2 || argc > 3) {
        std::fputs("usage: msgpeer <title> [--early]\n", stderr);
        return 2;
    }
    // "-" gives an empty QString, which makes the window untitled.
    const QString title = qstrcmp(argv[1], "-") == 0 ? QString() : QString::fromLocal8Bit(argv[1]);
    // --early: the window comes before the application object, as in start-up code.
    std::unique_ptr<TMessageWindow> early;
    if (argc == 3 && qstrcmp(argv[2], "--early") == 0) {
        early = std::make_unique<TMessageWindow>(title);
    }
    QCoreApplication app(argc, argv);
    // Without --early the window is made only now, after the application object.
    std::unique_ptr<TMessageWindow> owned = early ? std::move(early) : std::make_unique<TMessageWindow>(title);
    TMessageWindow& window = *owned;
    if (!window.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(window.errorString()));
        return 1;
    }
    window.setMessageHandler(
        [&window](UINT msg, WPARAM wParam, LPARAM lParam) { return handleMessage(window, msg, wParam, lParam); });
    window.setCopyDataHandler([&window](HWND from, quintptr dwData, const QByteArray& data) -> LRESULT {
        // The last field is 1 when the byte just past the received data is zero, so the test can
        // check that the handler's buffer is zero-terminated.
        say("COPY " + QByteArray::number(from) + ' ' + QByteArray::number(quint64(dwData)) + ' '
            + QByteArray::number(data.size()) + ' ' + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex()
            + ' ' + QByteArray::number(int(data.constData()[data.size()] == '\0')));
        // The same bytes go back with dwData 0 before this handler answers, so the sender must
        // serve copy data while it waits; the echo's result becomes the answer.
        if (dwData == PeerMsg::EchoCopy) {
            return sendCopyData(from, window.handle(), 0, data);
        }
        // Size plus one, so 7 bytes answer 8 and an empty payload still answers 1, apart from the
        // 0 that failed sends give.
        return data.size() + 1;
    });
    // Printed only after both handlers are set, and the test sends nothing before it has read this
    // line.
    say("HWND " + handleToString(window.handle()).toLatin1());
    return app.exec();
}
