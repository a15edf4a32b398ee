/*
 * Runs a loopback HTTP server for tests. onConnection wires each accepted socket to onReadyRead,
 * which buffers that socket's bytes until the head and its Content-Length body are complete, then
 * records a ReceivedRequest and splits multipart bodies with parseMultipart. The reply is taken
 * from the per-path script: the nth request to a path gets the nth queued answer, and the last
 * answer repeats once the queue runs out. Written replies go out after the answer's delay through
 * a QPointer guard and end with disconnectFromHost. clear() resets scripts, the record and the
 * callback between cases.
 */
#include "upload/support/TestHttpServer.h"

#include "util/FreePort.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

// Linear search; when several parts share a name, the first one wins.
const FormDataPart* ReceivedRequest::part(const QByteArray& name) const
{
    for (const FormDataPart& p : parts) {
        if (p.name == name) {
            return &p;
        }
    }
    return nullptr;
}

TestHttpServer::TestHttpServer()
{
    connect(&m_server, &QTcpServer::newConnection, this, &TestHttpServer::onConnection);
}

bool TestHttpServer::start()
{
    // Port 0 lets the system choose a free port, which port() reports once listen has succeeded.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 TestHttpServer::port() const
{
    return m_server.serverPort();
}

QString TestHttpServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

QString TestHttpServer::closedUrl(const QString& path)
{
    // Nothing in this server listens on that port, so a client should fail to connect unless
    // another process takes the port in the meantime.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(TestUtil::freePort()).arg(path);
}

void TestHttpServer::answer(const QByteArray& path, const ScriptedAnswer& answer)
{
    // Answers queue per path in call order; the nth request to the path gets the nth answer.
    m_answers[path].append(answer);
}

void TestHttpServer::answerJson(const QByteArray& path, const QByteArray& body)
{
    ScriptedAnswer a;
    a.body = body;
    answer(path, a);
}

const QList<ReceivedRequest>& TestHttpServer::requests() const
{
    return m_requests;
}

QList<ReceivedRequest> TestHttpServer::requestsTo(const QByteArray& path) const
{
    QList<ReceivedRequest> out;
    for (const ReceivedRequest& r : m_requests) {
        if (r.path == path) {
            out.append(r);
        }
    }
    return out;
}

void TestHttpServer::clear()
{
    m_answers.clear();
    m_requests.clear();
    // Dropping onRequest keeps a previous case's callback from running on later requests.
    onRequest = {};
}

void TestHttpServer::onConnection()
{
    // Loops because one newConnection signal can stand for several pending sockets.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
            // The buffer entry is removed before the socket goes, so m_buffers holds no pointers
            // to deleted sockets.
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void TestHttpServer::onReadyRead(QTcpSocket* socket)
{
    // operator[] creates an empty buffer on the first chunk from a socket.
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Nothing is parsed until the blank line ending the head has arrived; a partial head waits for
    // the next readyRead.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        return;
    }
    ReceivedRequest request;
    // Splitting on LF and trimming each line also strips the CR of CR LF line ends.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // colon > 0 skips lines with no colon or an empty name.
        if (colon > 0) {
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
    }
    // A missing Content-Length counts as 0. Example: the head ends at index 100 with length 20, so
    // the request is complete once the buffer holds 100 + 4 + 20 = 124 bytes.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headEnd + 4 + length) {
        return;
    }
    request.body = buffer.mid(headEnd + 4, length);
    // The whole buffer is cleared, so any bytes beyond this body are discarded.
    buffer.clear();
    const QByteArray contentType = request.headers.value("content-type");
    if (contentType.startsWith("multipart/form-data")) {
        const qsizetype at = contentType.indexOf("boundary=");
        // 9 is the length of "boundary="; everything after it in the header is taken as the
        // boundary.
        QByteArray boundary = at < 0 ? QByteArray() : contentType.mid(at + 9);
        if (boundary.startsWith('"')) {
            // A quoted boundary keeps only the text between the opening quote and the next quote.
            boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
        }
        request.multipartOk = parseMultipart(request.body, boundary, &request.parts);
    }
    m_requests.append(request);
    if (onRequest) {
        onRequest(request);
    }

    const QList<ScriptedAnswer>& script = m_answers.value(request.path);
    // This request is already recorded, so the count minus one is its index among requests to the
    // path. Example: 3 scripted answers, 5th request: answered = 4, qMin(4, 2) picks the last
    // answer again.
    const qsizetype answered = requestsTo(request.path).size() - 1;
    ScriptedAnswer reply;
    if (script.isEmpty()) {
        reply.status = 404;
        reply.body = "not found";
    } else {
        reply = script.at(qMin(answered, script.size() - 1));
    }
    // The socket stays open with no reply, so the client only returns on its own time-out.
    if (reply.never) {
        return;
    }
    if (reply.drop) {
        socket->disconnectFromHost();
        return;
    }
    // The guard turns null if the socket is deleted during the delay, so the timer never writes to
    // a deleted socket.
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(reply.delayMs, this, [guard, reply]() {
        if (!guard) {
            return;
        }
        if (!reply.raw.isEmpty()) {
            guard->write(reply.raw);
            guard->disconnectFromHost();
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
        out += "Content-Type: application/json; charset=utf-8\r\n";
        if (!reply.location.isEmpty()) {
            out += "Location: " + reply.location + "\r\n";
        }
        // Connection: close matches the disconnect below; each connection carries one request and
        // one reply.
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
        out += reply.body;
        guard->write(out);
        guard->disconnectFromHost();
    });
}

bool TestHttpServer::parseMultipart(const QByteArray& body, const QByteArray& boundary, QList<FormDataPart>* parts)
{
    // Parts are cleared first, so a failed parse never leaves parts from an earlier call.
    parts->clear();
    if (boundary.isEmpty()) {
        return false;
    }
    const QByteArray delimiter = "--" + boundary;
    qsizetype at = body.indexOf(delimiter);
    if (at < 0) {
        return false;
    }
    // Each round starts at a delimiter: "--" right after it ends the body successfully, CR LF
    // starts another part, anything else fails.
    while (true) {
        at += delimiter.size();
        if (body.mid(at, 2) == "--") {
            return true;
        }
        if (body.mid(at, 2) != "\r\n") {
            return false;
        }
        at += 2;
        const qsizetype headEnd = body.indexOf("\r\n\r\n", at);
        // A part's data runs up to CR LF plus the next delimiter, so the CR LF before a delimiter
        // belongs to the delimiter, not to the data.
        const qsizetype next = body.indexOf(QByteArray("\r\n" + delimiter), at);
        // Fails when a part has no blank line before the next delimiter, or no next delimiter at
        // all.
        if (headEnd < 0 || next < 0 || headEnd > next) {
            return false;
        }
        FormDataPart part;
        part.head = body.mid(at, headEnd - at);
        for (const QByteArray& line : part.head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            part.headerNames.append(name);
            if (name == "content-type") {
                part.contentType = value;
            } else if (name == "content-disposition") {
                const auto parameter = [&value](const QByteArray& key, bool* present) {
                    const QByteArray marker = key + "=\"";
                    // The marker must follow "; ", so looking up name does not match inside ";
                    // filename=\"", where "name=" is preceded by "file".
                    qsizetype from = value.indexOf(QByteArray("; " + marker));
                    *present = from >= 0;
                    if (from < 0) {
                        return QByteArray();
                    }
                    // The extra 2 skips the "; " in front of the marker.
                    from += marker.size() + 2;
                    QByteArray out;
                    // No unescaping: backslashes are kept and the first quote ends the value.
                    for (qsizetype i = from; i < value.size() && value[i] != '"'; ++i) {
                        out += value[i];
                    }
                    return out;
                };
                bool present = false;
                part.name = parameter("name", &present);
                part.fileName = parameter("filename", &part.hasFileName);
            }
        }
        // The data sits between the blank line (headEnd + 4) and the CR LF before the next
        // delimiter.
        part.data = body.mid(headEnd + 4, next - headEnd - 4);
        parts->append(part);
        // Adding 2 steps over that CR LF, so at points at the next delimiter for the next round.
        at = next + 2;
    }
}
