#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

/// Window messages between (and within) Korvane and Tessling.
///
/// A message window (TMessageWindow) has a non-zero 32-bit handle, unique among the windows of this user, that is
/// printed in decimal on command lines. Messages reach it on the thread that created it, through that thread's
/// event loop, so nested loops (QDialog::exec, QEventLoop) still serve them.
///
/// Within one process a sent message is delivered directly (a plain call on the owner thread; from another thread
/// it is queued to the owner thread and the sender waits), so LParam may carry a pointer. Between processes LParam
/// is only a number. Posted messages are always queued.
///
/// Transport between processes: one Unix domain socket per window in a private folder (mode 0700, only this user
/// can connect), with a small file per window holding its process id and title:
///   - KORVANE_MSG_DIR when set (tests give each case its own folder, so parallel tests and a real Korvane of the
///     same user never see each other's windows);
///   - otherwise $XDG_RUNTIME_DIR/korvane-msg;
///   - otherwise /tmp/korvane-msg-<uid>.
/// The folder is read at each call and made (its parent must exist) by the first window; a link or a folder of
/// another user is refused, a folder open to others is closed to 0700. Programs started by ours inherit the
/// variable and so share the folder. Its path must leave room for a socket name (about 90 bytes in all).
///
/// A sender that gives up (timeout) gets 0 (false for a post); the window then drops that message unhandled,
/// unless it had already begun handling it.
///
/// While a thread waits in a blocking send it keeps serving messages sent (not posted) to its own windows, from
/// this process and from others, as the original platform does; so two windows that send to each other do not
/// deadlock. Posted messages and other events wait for the thread's event loop.
namespace WinMsg
{

using HWND = quint32; ///< 0 is "no window"; live handles lie in 1..0x7FFFFFFF so signed 32-bit parsing works
using UINT = quint32;
using WPARAM = quintptr;
using LPARAM = qintptr;
using LRESULT = qintptr;

inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr UINT WM_QXPRINT = 0x459;
inline constexpr UINT WM_TASKSTART = 0x45A;
inline constexpr UINT WM_PRINTCLOSE = 0x45B;

/// Safety time of a blocking send: a window that does not answer within it is given up.
inline constexpr int DefaultSendTimeoutMs = 60000;
/// How long a post waits for the receiving process to take the message into its queue.
inline constexpr int DefaultPostTimeoutMs = 10000;
/// Largest copy-data payload; larger ones are refused by sender and receiver alike.
inline constexpr qint64 MaxCopyDataBytes = 64 * 1024 * 1024;

/// Sends @p msg to window @p hwnd and waits for the window's answer; a negative @p timeoutMs waits without limit.
/// Within the process, once the owner thread has started to handle the message the sender waits for it to finish
/// even past @p timeoutMs (LParam may point into the sender's memory).
/// @return the window's result; 0 when the window does not exist, vanishes before answering, or no answer came
///         within @p timeoutMs.
LRESULT sendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, int timeoutMs = DefaultSendTimeoutMs);

/// Puts @p msg into the queue of window @p hwnd without waiting for it to be handled.
/// @return true when the message was queued; false when the window does not exist or its process did not take
///         the message within @p timeoutMs.
bool postMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, int timeoutMs = DefaultPostTimeoutMs);

/// Sends a copy-data message (WM_COPYDATA): @p data is copied to the receiver, which sees @p fromHwnd, @p dwData
/// and the bytes (always followed by a zero byte in memory, like the original record's text).
/// @return the window's result; 0 as for sendMessage, and 0 when @p data is larger than MaxCopyDataBytes.
LRESULT sendCopyData(
    HWND hwnd, HWND fromHwnd, quintptr dwData, const QByteArray& data, int timeoutMs = DefaultSendTimeoutMs);

/// Finds a live window by its title (compared ignoring letter case); stale entries left by crashed processes are
/// removed on the way. When several windows bear the title, the most recently created one is answered.
/// @return its handle, or 0 when none is found or @p title is empty.
HWND findWindow(const QString& title);

/// @return true when @p hwnd names a live window.
bool isWindow(HWND hwnd);

/// @return the handle in decimal, as written on command lines.
QString handleToString(HWND hwnd);

/// Parses a handle written by handleToString: decimal digits only, no sign or blanks, 1..0xFFFFFFFF.
/// @return the handle, or 0 (and *ok false) when @p text is not such a number.
HWND handleFromString(const QString& text, bool* ok = nullptr);

/// @return the folder used for windows created now (see above); it is not created by this call.
QString messageDir();

} // namespace WinMsg
