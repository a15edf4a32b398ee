// KorvaneReaders, Korvane's reader module: loads and calls the vendor reader libraries on Korvane's behalf,
// so that a library that crashes or hangs takes down this process only. Started by Korvane (ReaderClient)
// as the leader of a process group of its own, with its end of a socket pair as descriptor 3 (standard
// input, output and errors on /dev/null) and Korvane's folder as the only argument; answers one call at a
// time and ends when the pipe closes, also while a library call hangs, taking its group with it.
#include "readers/loader/VendorLibrary.h"
#include "readers/remote/ReaderCall.h"
#include "readers/remote/ReaderNotes.h"
#include "readers/remote/ReaderOps.h"
#include "readers/remote/ReaderPipe.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace
{

constexpr int kPipe = ReaderPipe::ModuleFd;

QString s_library; // main thread only: the library the running call is in, as Korvane knows it
quint32 s_callId = 0; // main thread only: the running call

void tellLibrary(const QString& stem)
{
    if (stem != s_library) {
        s_library = stem;
        ReaderPipe::writeFrame(kPipe, ReaderPipe::Note, ReaderCall::encodeNote(s_callId, stem));
    }
}

// Ends the module as soon as Korvane's end of the pipe closes, even while a library call never returns, and
// with it what the libraries started in its group (a daemon, a system() command).
void watchPipe()
{
    pollfd p {kPipe, POLLRDHUP, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, -1);
        if ((ready > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) || (ready < 0 && errno != EINTR)) {
            if (::getpgrp() == ::getpid()) {
                ::kill(0, SIGKILL);
            }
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
    // A program a library starts does not get the pipe (one it forks without a new program still does).
    ::fcntl(kPipe, F_SETFD, FD_CLOEXEC);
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
        s_callId = call.id;
        s_library = ReaderOps::library(call);
        if (!ReaderPipe::writeFrame(kPipe, ReaderPipe::Result, ReaderOps::run(call).encode(call.id))) {
            return 0;
        }
    }
}
