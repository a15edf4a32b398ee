#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

/// The request head a connection sends before anything else, and what the service answers to it; no socket.
struct HttpHead {
    bool complete = false; ///< the blank line that ends the head has arrived; the fields below are undefined
                           ///< otherwise
    bool crlfEnd = false; ///< the blank line is CR LF CR LF
    qsizetype size = 0; ///< bytes of the head, blank line included
    QByteArray method;
    QByteArray protocol; ///< "HTTP/1.1" and the like, as sent
    QString path; ///< target up to "?", URL-decoded; of an absolute target, the part after the host
    bool upgrade = false; ///< header Upgrade naming "websocket", case ignored
    bool connectionUpgrade = false; ///< header Connection holding the token "Upgrade", case ignored
    QByteArray key; ///< Sec-WebSocket-Key
    int keyCount = 0; ///< Sec-WebSocket-Key fields
    QByteArray version; ///< Sec-WebSocket-Version
    bool hasOrigin = false;
    QByteArray origin; ///< Origin, as sent (the last one when there are several)
    int originCount = 0; ///< Origin fields; RFC 6454 allows one

    /// What the service does with a complete head.
    enum class Answer {
        Hello, ///< "/hello": "hello world", then close
        Upgrade, ///< 101 and the greeting
        BadRequest, ///< 400, then close
        UpgradeRequired, ///< 426 naming version 13, then close
        Forbidden, ///< 403: the page's origin is not allowed; then close
        Drop, ///< a plain request for any other path: closed unanswered
    };

    /// Parses the head at the start of @p bytes. Lines may end in CR LF or, as common servers tolerate, LF.
    /// @return a head with complete false while the blank line has not arrived
    static HttpHead parse(QByteArrayView bytes);

    /// @param allowedOrigins origins a page may come from; empty allows any. A head without Origin (a program,
    /// not a browser page) is always allowed.
    /// @return the answer to this complete head
    Answer answer(const QStringList& allowedOrigins) const;

    /// @return true when @p origin is in @p allowed, compared as the administrator wrote it (scheme and host
    /// case ignored, a trailing "/" ignored); empty @p allowed allows any.
    static bool originAllowed(QByteArrayView origin, const QStringList& allowed);

    /// @return @p origin as origins are compared: scheme and host in lower case, no trailing "/".
    static QByteArray foldedOrigin(QByteArrayView origin);

    /// @return the bytes of a plain answer (every answer but Upgrade and Drop); "/hello" to a HEAD request gets
    /// the fields only.
    QByteArray plainAnswer(Answer answer) const;
    /// @return the 101 answer for this head's key.
    QByteArray switchingAnswer() const;
};
