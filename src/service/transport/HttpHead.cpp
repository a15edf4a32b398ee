/*
 * Reads the request head that opens a connection and chooses the reply, without touching a socket.
 * parse finds the blank line through headEnd, splits the head into lines and keeps the request
 * line's parts and the few header fields the upgrade needs. answer tests them in a fixed order:
 * path, Upgrade, request form, version, origin. plainAnswer or switchingAnswer then turn the
 * verdict into bytes.
 */
#include "service/transport/HttpHead.h"

#include "service/transport/WsProtocol.h"

#include <QList>
#include <QUrl>

namespace
{

/// @return the offset of the line feed that ends the head's last line, or -1 while the head is incomplete.
qsizetype headEnd(QByteArrayView bytes)
{
    // An LF ends the head when the next byte is LF, or CR then LF; a CR at the very end of the
    // bytes leaves the head incomplete until more arrives.
    for (qsizetype i = bytes.indexOf('\n'); i >= 0; i = bytes.indexOf('\n', i + 1)) {
        const qsizetype next = i + 1;
        if (next < bytes.size()
            && (bytes[next] == '\n' || (bytes[next] == '\r' && next + 1 < bytes.size() && bytes[next + 1] == '\n'))) {
            return i;
        }
    }
    return -1;
}

bool hasToken(const QByteArray& value, QByteArrayView token)
{
    // Tokens are comma-separated, trimmed and compared without case, so "keep-alive, Upgrade"
    // names upgrade.
    for (const QByteArray& item : value.split(',')) {
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

/// @return true for "HTTP/1.1" and later versions.
bool isHttp11OrLater(const QByteArray& protocol)
{
    if (!protocol.startsWith("HTTP/")) {
        return false;
    }
    // "HTTP/1.1" and "HTTP/2" (no minor, taken as 0) pass; "HTTP/1.0" fails, and so does a part
    // that is not a number.
    const QList<QByteArray> parts = protocol.mid(5).split('.');
    bool majorOk = false;
    bool minorOk = false;
    const int major = parts.value(0).toInt(&majorOk);
    const int minor = parts.size() > 1 ? parts[1].toInt(&minorOk) : 0;
    if (!majorOk || (parts.size() > 1 && !minorOk)) {
        return false;
    }
    return major > 1 || (major == 1 && minor >= 1);
}

} // namespace

QByteArray HttpHead::foldedOrigin(QByteArrayView origin)
{
    // The whole value is lower-cased and every trailing slash goes, so "…//" loses both.
    QByteArray text = origin.trimmed().toByteArray().toLower();
    while (text.endsWith('/')) {
        text.chop(1);
    }
    return text;
}

HttpHead HttpHead::parse(QByteArrayView bytes)
{
    HttpHead head;
    const qsizetype end = headEnd(bytes);
    if (end < 0) {
        return head;
    }
    head.complete = true;
    // Example: "GET / HTTP/1.1\r\n\r\n" gives end 15, the bytes from 14 start with CR LF CR LF,
    // and size is 15 + 3 = 18; "GET / HTTP/1.1\n\n" gives end 14 and size 16.
    head.crlfEnd = end > 0 && bytes.sliced(end - 1).startsWith("\r\n\r\n");
    head.size = end + (bytes[end + 1] == '\r' ? 3 : 2);
    // Lines may keep a trailing CR, which simplified and trimmed remove.
    const QList<QByteArray> lines = bytes.first(end).toByteArray().split('\n');
    const QList<QByteArray> requestLine = lines.value(0).simplified().split(' ');
    head.method = requestLine.value(0);
    head.protocol = requestLine.value(2);
    QByteArray target = requestLine.value(1);
    // The query is cut before percent-decoding, so an encoded question mark stays part of the
    // path.
    const qsizetype query = target.indexOf('?');
    if (query >= 0) {
        target.truncate(query);
    }
    // A proxy sends the absolute form "http://host:port/hello".
    if (const qsizetype scheme = target.indexOf("://"); scheme > 0 && !target.startsWith('/')) {
        // A host with no slash after it becomes "/"; a target starting with "/" is never
        // rewritten.
        const qsizetype slash = target.indexOf('/', scheme + 3);
        target = slash < 0 ? QByteArray("/") : target.mid(slash);
    }
    head.path = QUrl::fromPercentEncoding(target);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            continue;
        }
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "upgrade") {
            // Repeated Upgrade or Connection fields add up: any one naming the token is enough.
            head.upgrade = head.upgrade || hasToken(value, "websocket");
        } else if (name == "connection") {
            head.connectionUpgrade = head.connectionUpgrade || hasToken(value, "upgrade");
        } else if (name == "sec-websocket-key") {
            head.key = value;
            // Key and origin keep the last value but count every field, so answer can refuse
            // duplicates.
            ++head.keyCount;
        } else if (name == "sec-websocket-version") {
            head.version = value;
        } else if (name == "origin") {
            head.hasOrigin = true;
            head.origin = value;
            ++head.originCount;
        }
    }
    return head;
}

bool HttpHead::originAllowed(QByteArrayView origin, const QStringList& allowed)
{
    if (allowed.isEmpty()) {
        return true;
    }
    const QByteArray wanted = foldedOrigin(origin);
    for (const QString& entry : allowed) {
        if (foldedOrigin(entry.toUtf8()) == wanted) {
            return true;
        }
    }
    return false;
}

HttpHead::Answer HttpHead::answer(const QStringList& allowedOrigins) const
{
    // Checked first: "/hello" in any case gets the hello reply even when upgrade fields are
    // present.
    if (path.compare(QLatin1String("/hello"), Qt::CaseInsensitive) == 0) {
        return Answer::Hello;
    }
    if (!upgrade) {
        return Answer::Drop;
    }
    // RFC 6455 4.2.1: a GET of HTTP/1.1 or later, Connection naming Upgrade, one key of 16 bytes; RFC 6454
    // allows one Origin (with two, which one the allow-list judged would be a guess).
    if (!crlfEnd || method != "GET" || !isHttp11OrLater(protocol) || !connectionUpgrade || keyCount != 1
        || QByteArray::fromBase64(key, QByteArray::AbortOnBase64DecodingErrors).size() != 16 || originCount > 1) {
        // A key that is not valid base64 decodes to nothing and so fails the 16-byte test.
        return Answer::BadRequest;
    }
    // Version comes after the request form, so a malformed request with another version gets 400,
    // not 426.
    if (version != "13") {
        return Answer::UpgradeRequired;
    }
    if (hasOrigin && !originAllowed(origin, allowedOrigins)) {
        return Answer::Forbidden;
    }
    return Answer::Upgrade;
}

QByteArray HttpHead::plainAnswer(Answer answer) const
{
    switch (answer) {
    case Answer::Hello: {
        // Pages of any origin may read the answer; a HEAD request gets the fields only.
        QByteArray bytes = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 11\r\n"
                           "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";
        // Content-Length 11 is the length of "hello world" and stays for HEAD.
        if (method != "HEAD") {
            bytes += "hello world";
        }
        return bytes;
    }
    case Answer::UpgradeRequired:
        // A client of another protocol version learns the one spoken here.
        return "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\n"
               "Connection: close\r\n\r\n";
    case Answer::Forbidden:
        return "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    case Answer::BadRequest:
        return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    case Answer::Upgrade:
    case Answer::Drop:
        break;
    }
    return {};
}

QByteArray HttpHead::switchingAnswer() const
{
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
        + WsProtocol::acceptKey(key) + "\r\n\r\n";
}
