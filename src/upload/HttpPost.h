#pragma once

#include <QByteArray>
#include <QString>

class QUrl;

/// One HTTP/1.1 POST on a connection of its own, sent exactly once.
///
/// Qt's network manager sends a request again on a new connection when the first one drops before the answer,
/// and the services that take a picture or bind one act on every copy they read. This client writes the request
/// once and reports a connection lost before the answer as a failure; it never retries, never follows a
/// redirect and never keeps the connection for another request. http and https (QSslSocket, the system's
/// certificates) are supported; no proxy is used.
///
/// The call blocks its caller in a local event loop that holds back user input, so the calling thread keeps
/// painting and handling timers and sockets. GUI thread only (or any thread with an event loop).
namespace HttpPost
{

/// The outcome of one POST.
struct Result {
    bool answered = false; ///< a whole answer arrived; status and body are then set
    int status = -1; ///< the status of the answer's status line; -1 when none arrived
    QByteArray statusLine; ///< the status line without its line end, when one arrived
    QByteArray body; ///< the answer's body (chunked transfer decoded); set only when answered
    QString error; ///< why no whole answer arrived; set only when not answered
};

/// Sends @p body with the content type @p contentType to @p url and waits for the whole answer.
/// @param readTimeoutMs how long the connection may stay silent (connecting, writing or reading) before the
///        call fails
/// @return the answer, or the failure with the status of the status line when one arrived before it
Result post(const QUrl& url, const QByteArray& contentType, const QByteArray& body, int readTimeoutMs);

} // namespace HttpPost
