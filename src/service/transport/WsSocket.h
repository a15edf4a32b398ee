#pragma once

#include <QByteArray>
#include <QObject>
#include <deque>
#include <functional>

class QSocketNotifier;

/// One accepted TCP connection on its descriptor, non-blocking, on the main thread.
///
/// Unlike QTcpSocket it keeps the connection open when the peer ends its sending side, so that a client that
/// half-closes still gets every reply; it ends its own sending side on request once everything queued has gone
/// out. Everything written is queued here until the kernel takes it: bytesToWrite() is what the connection
/// costs in replies, pongs and close frames alike.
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

    /// Queues @p bytes and sends what the kernel takes at once.
    void write(const QByteArray& bytes);
    /// @return bytes queued here that the kernel has not taken yet.
    qint64 bytesToWrite() const
    {
        return m_outBytes;
    }
    /// @return true when nothing queued here or in the kernel waits to be acknowledged by the peer.
    bool sentEverything() const;
    /// Ends the sending side once everything queued has gone out.
    void shutdownWhenSent();
    /// Closes at once; what is queued is dropped.
    void abort();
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
    void flushOut();
    void fail();

    int m_fd;
    QSocketNotifier* m_readNotifier;
    QSocketNotifier* m_writeNotifier;
    std::deque<QByteArray> m_out;
    qsizetype m_outOffset = 0; ///< bytes of m_out.front() already sent
    qint64 m_outBytes = 0;
    bool m_shutdownPending = false;
    bool m_shutDown = false;
};
