/*
 * Sends one POST over its own QTcpSocket or QSslSocket and blocks in a local QEventLoop until one
 * of four things happens: an HttpAnswerReader reports the answer done or bad, the socket reports
 * an error or a close, or a timer fires. Every socket signal restarts the single-shot silence
 * timer, while the deadline timer runs once for the whole call. readyRead feeds arriving bytes to
 * the reader. The error and close handlers feed what is left and ask finishAtEnd whether the end
 * of the connection completed the body. After the loop, the reader's state is checked first, then
 * the deadline, then silence, then any recorded socket failure, to fill the Result.
 */
#include "upload/HttpPost.h"

#include "upload/HttpAnswerReader.h"

#include <QEventLoop>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace HttpPost
{

namespace
{

/// The text of a connection that the other side closed, by what had arrived.
QString closedText(const HttpAnswerReader& reader)
{
    // A negative status means no whole head had arrived, so the close came before any answer;
    // otherwise it came while the body was still pending.
    return reader.status() < 0 ? QStringLiteral("连接在收到回复前被对方关闭")
                               : QStringLiteral("连接在回复传完前被对方关闭");
}

// Maps the socket's error code to a message; a remote close is worded by how far the reader got,
// and other codes carry the socket's own text.
QString socketErrorText(const QAbstractSocket& socket, const QString& host, const HttpAnswerReader& reader)
{
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("连接被拒绝");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("找不到主机 ") + host;
    case QAbstractSocket::RemoteHostClosedError:
        return closedText(reader);
    case QAbstractSocket::SslHandshakeFailedError:
        return QStringLiteral("安全连接失败：") + socket.errorString();
    default:
        return QStringLiteral("网络错误：") + socket.errorString();
    }
}

QByteArray requestHead(const QUrl& url, const QByteArray& contentType, qsizetype length, bool secure)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) {
        target = "/";
    }
    if (url.hasQuery()) {
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // A host containing a colon is an IPv6 literal, which must be bracketed in the Host header.
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    const int defaultPort = secure ? 443 : 80;
    if (url.port(defaultPort) != defaultPort) {
        host += ':' + QByteArray::number(url.port());
    }
    // Connection: close keeps this connection to one exchange, so its end can frame a body without
    // length; Accept-Encoding: identity asks for a body without content coding, since the body is
    // returned as delivered.
    return "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: " + contentType
        + "\r\nContent-Length: " + QByteArray::number(length)
        + "\r\nConnection: close\r\nAccept-Encoding: identity\r\nUser-Agent: Mozilla/5.0\r\n\r\n";
}

} // namespace

Result post(const QUrl& url, const QByteArray& contentType, const QByteArray& body, const Limits& limits)
{
    Result result;
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == u"https";
    // Anything but an http or https URL with a host is refused before any socket exists.
    if (!url.isValid() || (scheme != u"http" && !secure) || url.host().isEmpty()) {
        result.error = QStringLiteral("无效的地址：") + url.toString();
        return result;
    }
    if (secure && !QSslSocket::supportsSsl()) {
        result.error = QStringLiteral("本机不支持安全连接(https)");
        return result;
    }
    // The static_cast used for connectToHostEncrypted relies on a QSslSocket having been made
    // exactly when secure is true.
    std::unique_ptr<QTcpSocket> socket = secure ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
    socket->setProxy(QNetworkProxy::NoProxy);
    QEventLoop loop;
    QTimer silence;
    silence.setSingleShot(true);
    silence.setInterval(limits.readTimeoutMs);
    // A server that sends a byte now and then is never silent for long: the whole call has a deadline too.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setInterval(limits.deadlineMs);
    HttpAnswerReader reader(limits.answer);
    bool timedOut = false;
    bool pastDeadline = false;
    QString failure;

    // Every handler ends the wait through this; the flags and failure text set before it tell the
    // code after exec why the wait ended.
    const auto finish = [&loop] { loop.quit(); };
    QObject::connect(&silence, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        finish();
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        pastDeadline = true;
        finish();
    });
    // Any sign of life restarts the silence timer, so readTimeoutMs bounds each quiet gap rather
    // than the whole call.
    const auto heard = [&silence] { silence.start(); };
    QObject::connect(socket.get(), &QAbstractSocket::connected, &loop, heard);
    QObject::connect(socket.get(), &QIODevice::bytesWritten, &loop, heard);
    QObject::connect(socket.get(), &QIODevice::readyRead, &loop, [&] {
        heard();
        // Head and Body mean more bytes are needed; Done or Bad ends the wait.
        if (reader.feed(socket->readAll()) != HttpAnswerReader::State::Head
            && reader.state() != HttpAnswerReader::State::Body) {
            finish();
        }
    });
    QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError error) {
        // The end of the connection frames a body without length; anything else is a failure.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            // The remaining bytes are fed before finishAtEnd so that a body framed by the end of
            // the connection completes instead of failing.
            reader.feed(socket->readAll());
            if (reader.finishAtEnd()) {
                finish();
                return;
            }
        }
        failure = socketErrorText(*socket, url.host(), reader);
        finish();
    });
    QObject::connect(socket.get(), &QAbstractSocket::disconnected, &loop, [&] {
        reader.feed(socket->readAll());
        // A close that completes the answer, follows an error already recorded, or comes after a
        // refused answer adds no failure text.
        if (!reader.finishAtEnd() && failure.isEmpty() && reader.state() != HttpAnswerReader::State::Bad) {
            failure = closedText(reader);
        }
        finish();
    });

    // The whole request is queued at once: it goes out once, on this connection only.
    const QByteArray request = requestHead(url, contentType, body.size(), secure) + body;
    const QString host = url.host();
    // The same default port as requestHead uses, so the Host header and the connection agree.
    const quint16 port = quint16(url.port(secure ? 443 : 80));
    if (secure) {
        static_cast<QSslSocket*>(socket.get())->connectToHostEncrypted(host, port);
    } else {
        socket->connectToHost(host, port);
    }
    // Written before the connection is up; the socket buffers the bytes until it can send them.
    socket->write(request);
    silence.start();
    deadline.start();
    // ExcludeUserInputEvents keeps the caller's windows from taking clicks and keys while timers,
    // painting and sockets still run.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    silence.stop();
    deadline.stop();
    // The handlers capture this function's locals by reference, so they are disconnected before
    // abort can emit more signals into them.
    QObject::disconnect(socket.get(), nullptr, &loop, nullptr);
    socket->abort();

    result.status = reader.status();
    result.statusLine = reader.statusLine();
    // A finished or refused answer takes precedence over a timer that fired in the same turn, and
    // the deadline takes precedence over silence.
    if (reader.state() == HttpAnswerReader::State::Done) {
        result.answered = true;
        result.body = reader.body();
    } else if (reader.state() == HttpAnswerReader::State::Bad) {
        result.error = QStringLiteral("无法读取服务器的回复：") + reader.errorString();
    } else if (pastDeadline) {
        result.error = QStringLiteral("服务器未在%1毫秒内传完回复").arg(limits.deadlineMs);
    } else if (timedOut) {
        result.error = QStringLiteral("读取超时（%1毫秒内无数据）").arg(limits.readTimeoutMs);
    } else {
        result.error = failure.isEmpty() ? closedText(reader) : failure;
    }
    return result;
}

} // namespace HttpPost
