#include "util/FreePort.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <arpa/inet.h>
#include <cstddef>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace TestUtil
{

namespace
{

constexpr int kBlockSize = 32;
// Below this lie the system's own fixed ports (CUPS 631, the service's 8889...).
constexpr int kLowestPort = 10000;
// The middleware server's default port, which a test may start a server on.
constexpr int kMiddlewarePort = 30021;

struct PortRange {
    int first = 0;
    int last = 0; ///< inclusive
    int size() const
    {
        return last - first + 1;
    }
};

// The larger stretch beside the kernel's ephemeral range, where it never picks a port by itself.
PortRange quietRange()
{
    int low = 32768;
    int high = 60999;
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> parts = file.readAll().simplified().split(' ');
        if (parts.size() == 2) {
            low = parts[0].toInt();
            high = parts[1].toInt();
        }
    }
    const PortRange below {kLowestPort, low - 1};
    const PortRange above {high + 1, 65535};
    const PortRange& larger = below.size() >= above.size() ? below : above;
    if (larger.size() >= 8 * kBlockSize) {
        return larger;
    }
    qWarning("ip_local_port_range %d-%d leaves no ports the kernel never picks: test ports may be taken", low, high);
    return {kLowestPort, 65535};
}

// @return a descriptor that holds the block starting at @p first for this process, or -1 when another holds it.
int lockBlock(int first)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // A leading zero byte: a name in the abstract namespace, gone with the last descriptor, leaving no file.
    const QByteArray name = "korvane-test-ports-" + QByteArray::number(first);
    std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Without SO_REUSEADDR: a port still in TIME_WAIT counts as taken.
bool canBind(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

struct Blocks {
    QMutex mutex; ///< guards the rest
    PortRange range = quietRange();
    std::vector<int> locks; ///< never closed: the blocks stay this process's until it ends
    int next = 0; ///< the next port of the current block
    int end = 0; ///< one past the current block
};

} // namespace

quint16 freePort()
{
    static Blocks blocks;
    QMutexLocker locker(&blocks.mutex);
    const int count = blocks.range.size() / kBlockSize;
    for (;;) {
        while (blocks.next < blocks.end) {
            const int port = blocks.next++;
            if (port != kMiddlewarePort && canBind(port)) {
                return quint16(port);
            }
        }
        int fd = -1;
        int first = 0;
        for (int attempt = 0; attempt < 4 * count && fd < 0; ++attempt) {
            first = blocks.range.first + int(QRandomGenerator::global()->bounded(count)) * kBlockSize;
            fd = lockBlock(first);
        }
        if (fd < 0) {
            return 0;
        }
        blocks.locks.push_back(fd);
        blocks.next = first;
        blocks.end = first + kBlockSize;
    }
}

int connectLoopback(quint16 port, int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace TestUtil
