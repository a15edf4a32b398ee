// KorvaneReaders, Korvane's reader module: loads and calls the vendor reader libraries on Korvane's behalf,
// so that a library that crashes or hangs takes down this process only. Started by Korvane (ReaderClient)
// with its end of a socket pair as standard input and Korvane's folder as the only argument; answers one
// call at a time and ends when the pipe closes, also while a library call hangs.
#include "readers/loader/VendorLibrary.h"
#include "readers/remote/ReaderCall.h"
#include "readers/remote/ReaderNotes.h"
#include "readers/remote/ReaderOps.h"
#include "readers/remote/ReaderPipe.h"

#include <QFile>
#include <cerrno>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace
{

constexpr int kPipe = 0;

QString s_library; // main thread only: the library the running call is in, as Korvane knows it

void tellLibrary(const QString& stem)
{
    if (stem != s_library) {
        s_library = stem;
        ReaderPipe::writeFrame(kPipe, ReaderPipe::Note, stem.toUtf8());
    }
}

// Ends the module as soon as Korvane's end of the pipe closes, even while a library call never returns.
void watchPipe()
{
    pollfd p {kPipe, POLLRDHUP, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, -1);
        if ((ready > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) || (ready < 0 && errno != EINTR)) {
            ::_exit(0);
        }
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc > 1) {
        VendorLibrary::setSearchFolder(QFile::decodeName(argv[1]));
    }
    std::thread(watchPipe).detach();
    ReaderNotes::setListener(tellLibrary);
    for (;;) {
        char kind = 0;
        QByteArray payload;
        if (ReaderPipe::readFrame(kPipe, kind, payload) != ReaderPipe::ReadStatus::Ok) {
            return 0;
        }
        ReaderCall call;
        if (kind != ReaderPipe::Call || !ReaderCall::decode(payload, call)) {
            return 2;
        }
        s_library = ReaderOps::library(call);
        if (!ReaderPipe::writeFrame(kPipe, ReaderPipe::Result, ReaderOps::run(call).encode())) {
            return 0;
        }
    }
}
