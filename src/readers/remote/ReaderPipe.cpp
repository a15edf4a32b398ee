/*
 * Carries length-prefixed frames over a blocking socket. writeFrame builds a 5-byte head (a 32-bit
 * length in native order, then the kind byte), joins it to the payload and hands it to writeAll,
 * which calls send until every byte has gone. readFrame reads the head and then the payload
 * through readAll. readAll polls the socket, and optionally a descriptor that signals the peer's
 * end, against one deadline that covers both reads.
 */
#include "readers/remote/ReaderPipe.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL makes a vanished peer come back as an error from send instead of a SIGPIPE.
        // A short send only advances the pointer, and the loop sends the rest.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

ReaderPipe::ReadStatus readAll(int fd, char* data, size_t size, QDeadlineTimer deadline, int endFd)
{
    while (size > 0) {
        pollfd p[2] = {{fd, POLLIN, 0}, {endFd, POLLIN, 0}};
        // The time left is worked out again on each pass, so the deadline bounds the whole frame,
        // not each poll. It is capped at 1<<30 ms to fit poll's int, and -1 waits forever.
        const qint64 left = deadline.isForever() ? -1 : deadline.remainingTime();
        const int ready = ::poll(p, endFd >= 0 ? 2 : 1, left < 0 ? -1 : static_cast<int>(qMin<qint64>(left, 1 << 30)));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ReaderPipe::ReadStatus::Failed;
        }
        if (ready == 0) {
            return ReaderPipe::ReadStatus::TimedOut;
        }
        // What the peer sent before it ended is read first.
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            // Getting here with nothing on fd means only endFd woke poll: the peer has ended and
            // has nothing left buffered.
            return ReaderPipe::ReadStatus::Closed;
        }
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n == 0) {
            return ReaderPipe::ReadStatus::Closed;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            // A reset connection counts as the peer ending, the same as an orderly close.
            return errno == ECONNRESET ? ReaderPipe::ReadStatus::Closed : ReaderPipe::ReadStatus::Failed;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return ReaderPipe::ReadStatus::Ok;
}

} // namespace

namespace ReaderPipe
{

bool writeFrame(int fd, Kind kind, const QByteArray& payload)
{
    const auto length = static_cast<quint32>(payload.size());
    char head[5];
    std::memcpy(head, &length, 4);
    head[4] = kind;
    // One buffer, one write: a small frame goes out in a single system call.
    QByteArray frame;
    frame.reserve(5 + payload.size());
    frame.append(head, 5).append(payload);
    return writeAll(fd, frame.constData(), static_cast<size_t>(frame.size()));
}

ReadStatus readFrame(int fd, char& kind, QByteArray& payload, QDeadlineTimer deadline, int endFd)
{
    char head[5];
    ReadStatus status = readAll(fd, head, sizeof head, deadline, endFd);
    if (status != ReadStatus::Ok) {
        return status;
    }
    quint32 length = 0;
    std::memcpy(&length, head, 4);
    // The length is checked before the resize below, so a garbled head can never make the payload
    // allocate up to 4 GiB.
    if (length > MaxFrameBytes) {
        return ReadStatus::Failed;
    }
    kind = head[4];
    payload.resize(static_cast<qsizetype>(length));
    // The payload read shares the head's deadline, and a zero-length frame needs no second read.
    return length == 0 ? ReadStatus::Ok : readAll(fd, payload.data(), length, deadline, endFd);
}

} // namespace ReaderPipe
