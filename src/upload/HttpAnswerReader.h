#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

/// Reads one HTTP/1.1 answer from its bytes as they arrive, with no socket in sight.
///
/// Interim 1xx heads are skipped; the body is framed by chunked transfer, by Content-Length or by the end of
/// the connection. Lines may end in CR LF or in a bare LF. The answer is refused (state Bad, errorString())
/// when its heads together exceed the head cap, when its body exceeds the body cap, when a header line is
/// folded (begins with a blank), when Content-Length values disagree or are not decimal digits, when a
/// transfer coding other than chunked is used, and when the chunk framing is broken. Every byte is looked at
/// a bounded number of times, however the answer is cut into reads.
class HttpAnswerReader
{
public:
    struct Limits {
        qsizetype maxHeadBytes = 64 * 1024; ///< the status lines and header lines of all heads, trailers included
        qsizetype maxBodyBytes = 4 * 1024 * 1024; ///< the body as delivered (after chunk decoding)
    };

    enum class State {
        Head,
        Body,
        Done,
        Bad,
    };

    HttpAnswerReader();
    explicit HttpAnswerReader(const Limits& limits);

    /// Takes the bytes that arrived. Bytes after a whole answer are ignored. @return the state after them
    State feed(QByteArrayView bytes);

    /// The connection ended. @return true when that completes the answer (a body framed by the end)
    bool finishAtEnd();

    State state() const;
    /// @return the status of the final answer's status line, -1 until its whole head has arrived
    int status() const;
    /// @return that status line without its line end, empty until its whole head has arrived
    const QByteArray& statusLine() const;
    /// @return the body (chunk framing removed); whole only in state Done
    const QByteArray& body() const;
    /// @return why the answer was refused; empty unless the state is Bad
    QString errorString() const;

private:
    enum class Part {
        StatusLine,
        Fields,
        LengthBody,
        BodyToEnd,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Trailer,
    };

    bool step();
    /// Takes the next whole line (its LF and one CR before it removed). @return false when none is whole yet
    bool nextLine(QByteArrayView* line);
    /// @return the bytes of the line that has begun but not ended
    qsizetype pendingLineBytes() const;
    bool readStatusLine(QByteArrayView line);
    bool readField(QByteArrayView line);
    bool endOfHead();
    bool readChunkSize(QByteArrayView line);
    void takeBody(qsizetype count);
    bool fail(const QString& why);
    void compact();

    Limits m_limits;
    State m_state = State::Head;
    Part m_part = Part::StatusLine;
    QByteArray m_buffer;
    qsizetype m_pos = 0; ///< bytes of m_buffer already used
    qsizetype m_scan = 0; ///< where the search for the next LF goes on (m_pos <= m_scan)
    qsizetype m_headBytes = 0; ///< head and trailer bytes used so far
    int m_headStatus = -1; ///< the status of the head being read (1xx: an interim head)
    QByteArray m_headStatusLine;
    int m_status = -1;
    QByteArray m_statusLine;
    QByteArray m_body;
    QList<QByteArray> m_codings; ///< Transfer-Encoding codings, lower case, in order
    qint64 m_length = -1; ///< Content-Length, -1 when none
    bool m_lengthsDiffer = false;
    bool m_lengthInvalid = false;
    qint64 m_chunkLeft = 0;
    QString m_error;
};
