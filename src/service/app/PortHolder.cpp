#include "service/app/PortHolder.h"

#include <QByteArray>
#include <QFile>
#include <dirent.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{

// The state column of a listening socket in /proc/net/tcp.
constexpr char kListen[] = "0A";

struct Listener {
    unsigned uid = 0;
    QByteArray inode;
};

QByteArray readProcFile(const QByteArray& path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

/// The listening sockets on @p port in one table of /proc/net.
void collectListeners(const QByteArray& table, quint16 port, std::vector<Listener>* into)
{
    const QList<QByteArray> lines = readProcFile(table).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        // sl, local address, remote address, state, queues, timer, retransmits, uid, timeout, inode
        if (fields.size() < 10 || fields.at(3) != kListen) {
            continue;
        }
        const QByteArray& local = fields.at(1);
        bool ok = false;
        if (local.mid(local.lastIndexOf(':') + 1).toUInt(&ok, 16) != port || !ok) {
            continue;
        }
        const unsigned uid = fields.at(7).toUInt(&ok);
        if (ok) {
            into->push_back({uid, fields.at(9)});
        }
    }
}

/// @return the pids of /proc, in its order.
std::vector<qint64> processes()
{
    std::vector<qint64> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return pids;
    }
    while (const dirent* entry = ::readdir(proc)) {
        bool ok = false;
        const qint64 pid = QByteArray(entry->d_name).toLongLong(&ok);
        if (ok && pid > 0) {
            pids.push_back(pid);
        }
    }
    ::closedir(proc);
    return pids;
}

/// @return true when one of @p pid's descriptors that this process may read is the socket @p inode.
bool holdsSocket(qint64 pid, const QByteArray& inode)
{
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR* fds = ::opendir(folder.constData());
    if (!fds) {
        return false;
    }
    const QByteArray wanted = "socket:[" + inode + ']';
    bool holds = false;
    char target[64];
    while (const dirent* entry = ::readdir(fds)) {
        const QByteArray link = folder + '/' + entry->d_name;
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        if (length == wanted.size() && QByteArray(target, length) == wanted) {
            holds = true;
            break;
        }
    }
    ::closedir(fds);
    return holds;
}

QString programName(const QByteArray& pid)
{
    return QString::fromUtf8(readProcFile("/proc/" + pid + "/comm").trimmed());
}

/// @return the effective uid of @p pid, or false in @p ok when it cannot be read.
unsigned effectiveUid(qint64 pid, bool* ok)
{
    *ok = false;
    const QList<QByteArray> lines = readProcFile("/proc/" + QByteArray::number(pid) + "/status").split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("Uid:")) {
            // real, effective, saved, file system
            const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
            return ids.size() > 1 ? ids.at(1).toUInt(ok) : 0;
        }
    }
    return 0;
}

QString userName(unsigned uid)
{
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        return QString::fromLocal8Bit(found->pw_name);
    }
    return QString::number(uid);
}

} // namespace

PortHolder PortHolder::find(quint16 port)
{
    std::vector<Listener> listeners;
    collectListeners("/proc/net/tcp", port, &listeners);
    collectListeners("/proc/net/tcp6", port, &listeners);
    if (listeners.empty()) {
        return {};
    }
    const unsigned me = ::geteuid();
    Listener chosen = listeners.front();
    for (const Listener& listener : listeners) {
        if (listener.uid != me) {
            chosen = listener;
            break;
        }
    }
    PortHolder holder;
    holder.found = true;
    holder.uid = chosen.uid;
    holder.user = userName(chosen.uid);

    const QString korvane = programName("self");
    const std::vector<qint64> pids = processes();
    for (const qint64 pid : pids) {
        if (holdsSocket(pid, chosen.inode)) {
            holder.pid = pid;
            holder.program = programName(QByteArray::number(pid));
            holder.korvane = holder.program == korvane;
            return holder;
        }
    }
    // Another user's descriptors are closed to us: a Korvane of that user is the likely holder.
    for (const qint64 pid : pids) {
        bool ok = false;
        if (effectiveUid(pid, &ok) == chosen.uid && ok && programName(QByteArray::number(pid)) == korvane) {
            holder.korvane = true;
            break;
        }
    }
    return holder;
}

bool PortHolder::isOtherUsersKorvane() const
{
    return found && korvane && uid != ::geteuid();
}

QString PortHolder::describe() const
{
    if (!found) {
        return {};
    }
    const QString owner = uid == ::geteuid() ? u"本用户"_s : u"用户%1（uid %2）"_s.arg(user).arg(uid);
    if (pid) {
        return u"占用者：%1的程序%2（进程%3）"_s.arg(owner, program).arg(pid);
    }
    return korvane ? u"占用者：%1，该用户正在运行%2"_s.arg(owner, programName("self")) : u"占用者：%1"_s.arg(owner);
}
