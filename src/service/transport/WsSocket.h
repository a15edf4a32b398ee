#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QObject>
#include <deque>
#include <functional>

class QSocketNotifier;

/// One accepted TCP connection on its descriptor, non-blocking, on the main thread.
///
/// Unlike QTcpSocket it keeps the connection open when the peer ends its sending side, so that a client that
/// half-closes still gets every reply; it ends its own sending side on request once everything queued has gone
/// out. Everything written is queued here until the kernel takes it: heldBytes() is what the connection costs
/// in replies, pongs and close frames alike. Small writes (pongs, close frames, short replies) are joined into
/// one buffer, so that a peer that does not read costs what it was sent, not an allocation per frame.
class WsSocket : public QObject
{
    Q_OBJECT

public:
    /// Takes over @p descriptor (made non-blocking, TCP_NODELAY); the destructor closes it.
    explicit WsSocket(int descriptor, QObject* parent = nullptr);
    ~WsSocket() override;

    enum class ReadResult {
        Data, ///< bytes were appended
        Again, ///< nothing there now
        End, ///< the peer has ended its sending side (no more data will come)
        Failed, ///< the connection broke; it is closed
    };
    /// Reads up to @p max bytes that have arrived into @p data; @p got receives how many.
    ReadResult read(char* data, qint64 max, qint64& got);
    /// Appends up to @p max bytes that have arrived to @p out.
    ReadResult read(QByteArray& out, qint64 max);
    /// Watches for arriving bytes (on by default); off while the peer is not to be read.
    void setReading(bool on);

    /// Queues @p bytes and sends what the kernel takes at once; a large array is kept as it is (shared).
    void write(const QByteArray& bytes);
    /// Queues a copy of @p bytes and sends what the kernel takes at once.
    void write(QByteArrayView bytes);
    /// @return bytes queued here that the kernel has not taken yet.
    qint64 bytesToWrite() const
    {
        return m_outBytes;
    }
    /// @return memory held for the queued bytes: the buffers' capacity and a share for each buffer.
    qint64 heldBytes() const
    {
        return m_heldBytes;
    }
    /// Every change of heldBytes() is also added to @p *total (main thread only), until the socket is aborted
    /// or destroyed; nullptr stops it.
    void setHeldTotal(qint64* total);
    /// @return how long queued bytes have waited without the kernel taking any (0 when nothing is queued).
    qint64 stalledMs() const;
    /// @return true when nothing queued here or in the kernel waits to be acknowledged by the peer.
    bool sentEverything() const;
    /// Ends the sending side once everything queued has gone out.
    void shutdownWhenSent();
    /// Closes at once; what is queued here is dropped (the kernel still sends what it has taken).
    void abort();
    /// Closes at once and resets the connection: nothing more is sent, and the kernel lets go of what it held
    /// for a peer that does not read.
    void reset();
    bool isOpen() const
    {
        return m_fd >= 0;
    }
    int descriptor() const
    {
        return m_fd;
    }

    std::function<void()> onReadable; ///< bytes (or the end) have arrived
    std::function<void()> onBytesWritten; ///< queued bytes went out
    std::function<void()> onFailed; ///< sending failed: the connection broke and is closed

private:
    void append(QByteArrayView bytes, const QByteArray* whole);
    void flushOut();
    void fail();
    void addHeld(qint64 delta);

    int m_fd;
    QSocketNotifier* m_readNotifier;
    QSocketNotifier* m_writeNotifier;
    std::deque<QByteArray> m_out;
    qsizetype m_outOffset = 0; ///< bytes of m_out.front() already sent
    qint64 m_outBytes = 0;
    qint64 m_heldBytes = 0;
    qint64* m_heldTotal = nullptr;
    QElapsedTimer m_progress; ///< since the kernel last took bytes, or bytes were queued with none waiting
    bool m_shutdownPending = false;
    bool m_shutDown = false;
};
