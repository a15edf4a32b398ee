#pragma once

#include <QByteArray>
#include <QDeadlineTimer>

/// The frames on the pipe between Korvane and its reader module: a 4-byte length (host order; both ends
/// are the same machine), a kind byte and the payload (ReaderCall.h).
namespace ReaderPipe
{

/// The module's end of the pipe: a descriptor of its own, so that a library that reads standard input (the
/// module's is /dev/null) or writes standard output never meets the protocol's bytes.
constexpr int ModuleFd = 3;

enum Kind : char {
    Call = 'C', ///< Korvane -> module: ReaderCall::encode()
    Result = 'R', ///< module -> Korvane: ReaderResult::encode(), the call's last frame
    Note = 'N', ///< module -> Korvane: ReaderCall::encodeNote(), the running call enters another library
};

/// Frames above this size are refused as garbled (the largest a call or result can be is far below it).
constexpr quint32 MaxFrameBytes = 256 * 1024;

/// Writes one frame, whole, on the blocking descriptor @p fd (no SIGPIPE).
/// @return false when the peer is gone or the write fails
bool writeFrame(int fd, Kind kind, const QByteArray& payload);

enum class ReadStatus {
    Ok,
    Closed, ///< the peer closed its end or ended (also in the middle of a frame)
    TimedOut, ///< @p deadline passed before a whole frame came
    Failed, ///< a read error or a garbled frame
};

/// Reads one frame from the blocking descriptor @p fd, waiting until @p deadline.
/// @param endFd a descriptor that becomes readable when the peer has ended (its pidfd), or -1: once it
///        is, and nothing is left to read on @p fd, the peer counts as closed, whoever else holds its end
ReadStatus readFrame(
    int fd, char& kind, QByteArray& payload, QDeadlineTimer deadline = QDeadlineTimer::Forever, int endFd = -1);

} // namespace ReaderPipe
