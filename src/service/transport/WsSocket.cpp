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
    if (m_fd >= 0) {
        ::close(m_fd);
    }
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
    if (m_fd < 0 || m_shutDown || bytes.isEmpty()) {
        return;
    }
    m_out.push_back(bytes);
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
        if (m_outOffset == front.size()) {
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
