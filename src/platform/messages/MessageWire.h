#pragma once

#include "platform/messages/WindowMessages.h"

#include <QString>
#include <sys/types.h>

// Pieces of the socket transport shared by the sending functions and the message window.
namespace WinMsg::Detail
{

enum class FrameKind : quint32 {
    Send = 1,
    Post = 2,
    CopyData = 3,
};

// Request frame, in the machine's byte order (both ends run on this machine). A copy-data request is followed by
// payloadSize bytes; other kinds carry none.
struct RequestHeader {
    quint32 magic;
    quint32 kind; // FrameKind
    quint32 target; // window handle the sender meant
    quint32 msg;
    quint32 from; // copy data: sender window
    quint32 payloadSize;
    quint64 wParam; // copy data: dwData
    qint64 lParam;
};
static_assert(sizeof(RequestHeader) == 40);

struct ReplyFrame {
    quint32 magic;
    quint32 status; // 0: handled (or queued, for a post)
    qint64 result;
};
static_assert(sizeof(ReplyFrame) == 16);

inline constexpr quint32 RequestMagic = 0x4B4D5351u;
inline constexpr quint32 ReplyMagic = 0x4B4D5352u;

/// Owns one file descriptor.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const
    {
        return m_fd;
    }
    bool isValid() const
    {
        return m_fd >= 0;
    }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

/// Checks that @p dir is a folder of this user, not a link, open to nobody else; creates it (mode 0700) when
/// @p create is set and it is missing, and takes group and other rights away from a folder of ours.
/// @return false, with *error, when the folder cannot be used.
bool prepareDir(const QString& dir, bool create, QString* error = nullptr);

QString socketPath(const QString& dir, HWND hwnd);
QString infoPath(const QString& dir, HWND hwnd);

/// Opens a non-blocking connection to the socket at @p path.
/// @return the descriptor, or an invalid one with *err set to errno (EAGAIN: the listener's backlog is full).
UniqueFd connectSocket(const QString& path, int* err);

/// Binds and listens at @p path (non-blocking). @return an invalid descriptor with *err set to errno on failure.
UniqueFd listenSocket(const QString& path, int* err);

/// @return true when the peer of the connected socket @p fd runs as this user.
bool peerIsSameUser(int fd);

/// @return true when the peer of @p fd has closed its end (a sender that gave up waiting).
bool peerClosed(int fd);

/// What a window's info file holds.
struct WindowInfo {
    bool valid = false; // the rest is undefined unless valid
    qint64 pid = 0;
    qint64 created = 0; // creation stamp, larger is newer
    QString title;
};

bool writeInfo(const QString& path, qint64 created, const QString& title);
WindowInfo readInfo(const QString& path);

/// @return true while process @p pid exists.
bool processAlive(qint64 pid);

/// @return true when something listens on the socket at @p path (a full backlog counts as listening).
bool socketListening(const QString& path);

/// Removes the files of window @p hwnd, the info file first (the socket name keeps the handle reserved).
void removeWindowFiles(const QString& dir, HWND hwnd);

/// Writes as much of @p data as the socket takes now. @return bytes written, or -1 on a hard error.
qint64 writeSome(int fd, const char* data, qint64 size);
/// Reads what is there now. @return bytes read, 0 at end of stream, -1 on a hard error, -2 when nothing waits.
qint64 readSome(int fd, char* data, qint64 size);

} // namespace WinMsg::Detail
