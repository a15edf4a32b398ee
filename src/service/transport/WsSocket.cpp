#include "service/transport/WsSocket.h"

#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// A write up to this size joins the buffer at the back of the queue while that stays within kJoinedBytes; a
// buffer that is joined to is given that size at once (growing step by step would leave up to half unused).
constexpr qsizetype kJoinBytes = 1024;
constexpr qsizetype kJoinedBytes = 4096;
// What a queued buffer costs beyond its capacity: its array header, the allocator's header, its queue entry.
constexpr qint64 kBufferOverhead = 64;

qint64 heldBy(const QByteArray& buffer)
{
    return qint64(buffer.capacity()) + kBufferOverhead;
}

} // namespace

WsSocket::WsSocket(int descriptor, QObject* parent)
    : QObject(parent)
    , m_fd(descriptor)
    , m_readNotifier(new QSocketNotifier(descriptor, QSocketNotifier::Read, this))
    , m_writeNotifier(new QSocketNotifier(descriptor, QSocketNotifier::Write, this))
{
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_fd, F_SETFD, ::fcntl(m_fd, F_GETFD) | FD_CLOEXEC);
    // Replies are whole messages written at once; holding them back for more gains nothing.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_writeNotifier->setEnabled(false);
    m_progress.start();
    connect(m_readNotifier, &QSocketNotifier::activated, this, [this] {
        if (onReadable) {
            onReadable();
        }
    });
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] {
        const qint64 before = m_outBytes;
        flushOut();
        if (m_fd >= 0 && m_outBytes < before && onBytesWritten) {
            onBytesWritten();
        }
    });
}

WsSocket::~WsSocket()
{
    addHeld(-m_heldBytes);
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void WsSocket::setHeldTotal(qint64* total)
{
    if (m_heldTotal) {
        *m_heldTotal -= m_heldBytes;
    }
    m_heldTotal = total;
    if (m_heldTotal) {
        *m_heldTotal += m_heldBytes;
    }
}

void WsSocket::addHeld(qint64 delta)
{
    m_heldBytes += delta;
    if (m_heldTotal) {
        *m_heldTotal += delta;
    }
}

qint64 WsSocket::stalledMs() const
{
    return m_out.empty() ? 0 : m_progress.elapsed();
}

WsSocket::ReadResult WsSocket::read(char* data, qint64 max, qint64& got)
{
    got = 0;
    if (m_fd < 0) {
        return ReadResult::Failed;
    }
    const ssize_t received = ::recv(m_fd, data, size_t(max), 0);
    if (received > 0) {
        got = received;
        return ReadResult::Data;
    }
    if (received == 0) {
        // Nothing more will come; the notifier would fire for ever.
        m_readNotifier->setEnabled(false);
        return ReadResult::End;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return ReadResult::Again;
    }
    fail();
    return ReadResult::Failed;
}

WsSocket::ReadResult WsSocket::read(QByteArray& out, qint64 max)
{
    const qsizetype start = out.size();
    out.resize(start + qsizetype(max));
    qint64 got = 0;
    const ReadResult result = read(out.data() + start, max, got);
    out.truncate(start + qsizetype(got));
    return result;
}

void WsSocket::setReading(bool on)
{
    if (m_fd >= 0) {
        m_readNotifier->setEnabled(on);
    }
}

void WsSocket::write(const QByteArray& bytes)
{
    append(bytes, &bytes);
}

void WsSocket::write(QByteArrayView bytes)
{
    append(bytes, nullptr);
}

// Queues @p bytes, joined to the small buffer at the back when they are small too; a large @p whole is queued
// as it is, without a copy.
void WsSocket::append(QByteArrayView bytes, const QByteArray* whole)
{
    if (m_fd < 0 || m_shutDown || bytes.isEmpty()) {
        return;
    }
    if (m_out.empty()) {
        m_progress.start();
    }
    if (bytes.size() <= kJoinBytes && !m_out.empty() && m_out.back().size() + bytes.size() <= kJoinedBytes) {
        QByteArray& back = m_out.back();
        const qint64 before = back.capacity();
        if (back.capacity() < kJoinedBytes) {
            back.reserve(kJoinedBytes);
        }
        back.append(bytes);
        addHeld(back.capacity() - before);
    } else {
        m_out.push_back(whole ? *whole : bytes.toByteArray());
        addHeld(heldBy(m_out.back()));
    }
    m_outBytes += bytes.size();
    flushOut();
}

void WsSocket::flushOut()
{
    while (m_fd >= 0 && !m_out.empty()) {
        const QByteArray& front = m_out.front();
        const ssize_t sent =
            ::send(m_fd, front.constData() + m_outOffset, size_t(front.size() - m_outOffset), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                break;
            }
            fail();
            return;
        }
        m_outOffset += sent;
        m_outBytes -= sent;
        m_progress.start();
        if (m_outOffset == front.size()) {
            addHeld(-heldBy(front));
            m_out.pop_front();
            m_outOffset = 0;
        }
    }
    if (m_fd < 0) {
        return;
    }
    m_writeNotifier->setEnabled(!m_out.empty());
    if (m_out.empty() && m_shutdownPending && !m_shutDown) {
        m_shutDown = true;
        ::shutdown(m_fd, SHUT_WR);
    }
}

bool WsSocket::sentEverything() const
{
    if (m_fd < 0) {
        return true;
    }
    int unsent = 0;
    return m_outBytes == 0 && ::ioctl(m_fd, SIOCOUTQ, &unsent) == 0 && unsent == 0;
}

void WsSocket::shutdownWhenSent()
{
    m_shutdownPending = true;
    flushOut();
}

void WsSocket::abort()
{
    if (m_fd < 0) {
        return;
    }
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    ::close(m_fd);
    m_fd = -1;
    m_out.clear();
    m_outBytes = 0;
    addHeld(-m_heldBytes);
}

void WsSocket::reset()
{
    if (m_fd >= 0) {
        const linger now {1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    abort();
}

void WsSocket::fail()
{
    abort();
    // Reported from the event loop: the caller may be in the middle of its own work on the connection.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (onFailed) {
                onFailed();
            }
        },
        Qt::QueuedConnection);
}
