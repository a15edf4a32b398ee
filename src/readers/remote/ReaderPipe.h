#pragma once

#include <QByteArray>
#include <QDeadlineTimer>

/// The frames on the pipe between Korvane and its reader module: a 4-byte length (host order; both ends
/// are the same machine), a kind byte and the payload.
namespace ReaderPipe
{

enum Kind : char {
    Call = 'C', ///< Korvane -> module: ReaderCall::encode()
    Result = 'R', ///< module -> Korvane: ReaderResult::encode(), the call's last frame
    Note = 'N', ///< module -> Korvane: the running call enters the library whose stem follows (UTF-8)
};

/// Frames above this size are refused as garbled.
constexpr quint32 MaxFrameBytes = 16 * 1024 * 1024;

/// Writes one frame, whole, on the blocking descriptor @p fd (no SIGPIPE).
/// @return false when the peer is gone or the write fails
bool writeFrame(int fd, Kind kind, const QByteArray& payload);

enum class ReadStatus {
    Ok,
    Closed, ///< the peer closed its end (also in the middle of a frame)
    TimedOut, ///< @p deadline passed before a whole frame came
    Failed, ///< a read error or a garbled frame
};

/// Reads one frame from the blocking descriptor @p fd, waiting until @p deadline.
ReadStatus readFrame(int fd, char& kind, QByteArray& payload, QDeadlineTimer deadline = QDeadlineTimer::Forever);

} // namespace ReaderPipe
