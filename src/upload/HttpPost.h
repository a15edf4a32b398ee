#pragma once

#include "upload/HttpAnswerReader.h"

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

/// What one POST may cost: the server's answer is read within these bounds or the call fails.
struct Limits {
    int readTimeoutMs = 10000; ///< how long the connection may stay silent (connecting, writing or reading)
    int deadlineMs = 120000; ///< how long the whole call may take, however the server spreads its bytes
    HttpAnswerReader::Limits answer; ///< the caps on the answer's head and body
};

/// The outcome of one POST.
struct Result {
    bool answered = false; ///< a whole answer arrived; status and body are then set
    int status = -1; ///< the status of the answer's status line; -1 when none arrived
    QByteArray statusLine; ///< the status line without its line end, when one arrived
    QByteArray body; ///< the answer's body (chunked transfer decoded); set only when answered
    QString error; ///< why no whole answer arrived; set only when not answered
};

/// Sends @p body with the content type @p contentType to @p url and waits for the whole answer.
/// @param limits the read time-out, the deadline of the whole call and the caps on the answer; an answer
///        beyond a cap fails as soon as the cap is passed
/// @return the answer, or the failure with the status of the status line when one arrived before it
Result post(const QUrl& url, const QByteArray& contentType, const QByteArray& body, const Limits& limits);

} // namespace HttpPost
