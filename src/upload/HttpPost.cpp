#include "upload/HttpPost.h"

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

/// Reads one answer from the bytes as they arrive: interim 1xx heads are skipped; the body is framed by
/// chunked transfer, by Content-Length or by the end of the connection.
class AnswerReader
{
public:
    enum class State {
        Head,
        Body,
        Done,
        Bad,
    };

    /// Takes the bytes that arrived. @return the state after them
    State feed(const QByteArray& bytes)
    {
        m_buffer += bytes;
        while (m_state == State::Head || m_state == State::Body) {
            const bool progressed = m_state == State::Head ? readHead() : readBody();
            if (!progressed) {
                break;
            }
        }
        return m_state;
    }

    /// The connection ended. @return true when that completes the answer (a body framed by the end)
    bool finishAtEnd()
    {
        if (m_state == State::Body && m_length < 0 && !m_chunked) {
            m_body += m_buffer;
            m_buffer.clear();
            m_state = State::Done;
        }
        return m_state == State::Done;
    }

    State state() const
    {
        return m_state;
    }
    int status() const
    {
        return m_status;
    }
    const QByteArray& statusLine() const
    {
        return m_statusLine;
    }
    const QByteArray& body() const
    {
        return m_body;
    }

private:
    bool readHead()
    {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            return false;
        }
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        m_buffer.remove(0, end + 4);
        const QByteArray first = lines.value(0).trimmed();
        const QList<QByteArray> words = first.split(' ');
        bool number = false;
        const int status = words.value(1).toInt(&number);
        if (!first.startsWith("HTTP/") || !number || status < 100 || status > 999) {
            m_state = State::Bad;
            return false;
        }
        if (status < 200) {
            return true; // an interim answer: the real one follows
        }
        m_status = status;
        m_statusLine = first;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0) {
                continue;
            }
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            if (name == "transfer-encoding" && value.toLower().contains("chunked")) {
                m_chunked = true;
            } else if (name == "content-length") {
                m_length = value.toLongLong(&number);
                if (!number || m_length < 0) {
                    m_state = State::Bad;
                    return false;
                }
            }
        }
        const bool noBody = status == 204 || status == 304;
        m_state = noBody ? State::Done : State::Body;
        return true;
    }

    bool readBody()
    {
        if (!m_chunked) {
            if (m_length < 0) {
                m_body += m_buffer; // up to the end of the connection
                m_buffer.clear();
                return false;
            }
            const qsizetype take = qMin<qsizetype>(m_buffer.size(), m_length - m_body.size());
            m_body += m_buffer.left(take);
            m_buffer.remove(0, take);
            if (m_body.size() == m_length) {
                m_state = State::Done;
            }
            return false;
        }
        if (m_chunkLeft > 0) {
            const qsizetype take = qMin<qsizetype>(m_buffer.size(), m_chunkLeft);
            m_body += m_buffer.left(take);
            m_buffer.remove(0, take);
            m_chunkLeft -= take;
            return take > 0;
        }
        const qsizetype lineEnd = m_buffer.indexOf("\r\n");
        if (lineEnd < 0) {
            return false;
        }
        const QByteArray line = m_buffer.left(lineEnd).trimmed();
        m_buffer.remove(0, lineEnd + 2);
        if (m_inTrailer) {
            if (line.isEmpty()) {
                m_state = State::Done;
            }
            return true;
        }
        if (m_afterChunk) {
            m_afterChunk = false; // the line end after a chunk's data
            if (!line.isEmpty()) {
                m_state = State::Bad;
            }
            return true;
        }
        bool number = false;
        const qint64 size = line.split(';').value(0).trimmed().toLongLong(&number, 16);
        if (!number || size < 0) {
            m_state = State::Bad;
            return false;
        }
        if (size == 0) {
            m_inTrailer = true;
        } else {
            m_chunkLeft = size;
            m_afterChunk = true;
        }
        return true;
    }

    State m_state = State::Head;
    QByteArray m_buffer;
    int m_status = -1;
    QByteArray m_statusLine;
    QByteArray m_body;
    qint64 m_length = -1;
    bool m_chunked = false;
    qint64 m_chunkLeft = 0;
    bool m_afterChunk = false;
    bool m_inTrailer = false;
};

/// The text of a connection that the other side closed, by what had arrived.
QString closedText(const AnswerReader& reader)
{
    return reader.status() < 0 ? QStringLiteral("连接在收到回复前被对方关闭")
                               : QStringLiteral("连接在回复传完前被对方关闭");
}

QString socketErrorText(const QAbstractSocket& socket, const QString& host, const AnswerReader& reader)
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
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    const int defaultPort = secure ? 443 : 80;
    if (url.port(defaultPort) != defaultPort) {
        host += ':' + QByteArray::number(url.port());
    }
    return "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: " + contentType
        + "\r\nContent-Length: " + QByteArray::number(length)
        + "\r\nConnection: close\r\nAccept-Encoding: identity\r\nUser-Agent: Mozilla/5.0\r\n\r\n";
}

} // namespace

Result post(const QUrl& url, const QByteArray& contentType, const QByteArray& body, int readTimeoutMs)
{
    Result result;
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == u"https";
    if (!url.isValid() || (scheme != u"http" && !secure) || url.host().isEmpty()) {
        result.error = QStringLiteral("无效的地址：") + url.toString();
        return result;
    }
    if (secure && !QSslSocket::supportsSsl()) {
        result.error = QStringLiteral("本机不支持安全连接(https)");
        return result;
    }
    std::unique_ptr<QTcpSocket> socket = secure ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
    socket->setProxy(QNetworkProxy::NoProxy);
    QEventLoop loop;
    QTimer silence;
    silence.setSingleShot(true);
    silence.setInterval(readTimeoutMs);
    AnswerReader reader;
    bool timedOut = false;
    QString failure;

    const auto finish = [&loop] { loop.quit(); };
    QObject::connect(&silence, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        finish();
    });
    const auto heard = [&silence] { silence.start(); };
    QObject::connect(socket.get(), &QAbstractSocket::connected, &loop, heard);
    QObject::connect(socket.get(), &QIODevice::bytesWritten, &loop, heard);
    QObject::connect(socket.get(), &QIODevice::readyRead, &loop, [&] {
        heard();
        if (reader.feed(socket->readAll()) != AnswerReader::State::Head
            && reader.state() != AnswerReader::State::Body) {
            finish();
        }
    });
    QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError error) {
        // The end of the connection frames a body without length; anything else is a failure.
        if (error == QAbstractSocket::RemoteHostClosedError) {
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
        if (!reader.finishAtEnd() && failure.isEmpty() && reader.state() != AnswerReader::State::Bad) {
            failure = closedText(reader);
        }
        finish();
    });

    // The whole request is queued at once: it goes out once, on this connection only.
    const QByteArray request = requestHead(url, contentType, body.size(), secure) + body;
    const QString host = url.host();
    const quint16 port = quint16(url.port(secure ? 443 : 80));
    if (secure) {
        static_cast<QSslSocket*>(socket.get())->connectToHostEncrypted(host, port);
    } else {
        socket->connectToHost(host, port);
    }
    socket->write(request);
    silence.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    silence.stop();
    QObject::disconnect(socket.get(), nullptr, &loop, nullptr);
    socket->abort();

    result.status = reader.status();
    result.statusLine = reader.statusLine();
    if (reader.state() == AnswerReader::State::Done) {
        result.answered = true;
        result.body = reader.body();
    } else if (timedOut) {
        result.error = QStringLiteral("读取超时（%1毫秒内无数据）").arg(readTimeoutMs);
    } else if (reader.state() == AnswerReader::State::Bad) {
        result.error = QStringLiteral("无法读取服务器的回复");
    } else {
        result.error = failure.isEmpty() ? closedText(reader) : failure;
    }
    return result;
}

} // namespace HttpPost
