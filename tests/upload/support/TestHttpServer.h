#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <functional>

/// One part of a multipart/form-data body.
struct FormDataPart {
    QByteArray name;
    QByteArray fileName; ///< the filename parameter as written between its quotes; empty for a text field
    bool hasFileName = false;
    QByteArray contentType;
    QByteArray data;
    QList<QByteArray> headerNames; ///< the part's header names in their order, lower case
    QByteArray head; ///< the part's header lines as sent
};

/// One request the server received.
struct ReceivedRequest {
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> headers; ///< names in lower case
    QByteArray body;
    QList<FormDataPart> parts; ///< parsed when the content type is multipart/form-data
    bool multipartOk = false; ///< the body parsed as multipart/form-data with its final boundary

    /// @return the part named @p name, or nullptr.
    const FormDataPart* part(const QByteArray& name) const;
};

/// A scripted answer to requests on one path.
struct ScriptedAnswer {
    int status = 200;
    QByteArray body;
    QByteArray location; ///< a Location header (redirects)
    int delayMs = 0; ///< the answer is written this long after the request arrived
    bool never = false; ///< no answer at all (the client's read time-out)
    bool drop = false; ///< the whole request is read, then the connection closes without an answer
    QByteArray raw; ///< when set, written as the whole answer (status line, head and body) instead
};

/// A small HTTP/1.1 server on 127.0.0.1 for tests: it parses each request (Content-Length bodies), records it
/// with its multipart/form-data parts, and answers from a script per path: answers queued for a path are used
/// in order, the last one repeats; a path without answers gets 404. Every answer closes the connection.
/// Part parameters are read as browsers write them: the text between the quotes, taken as is.
class TestHttpServer : public QObject
{
    Q_OBJECT

public:
    TestHttpServer();
    /// Listens on a free port of 127.0.0.1. @return false when it cannot.
    bool start();
    quint16 port() const;
    /// @return "http://127.0.0.1:<port>" + @p path.
    QString url(const QString& path) const;
    /// @return an address on 127.0.0.1 where nobody listens (a port that was free a moment ago) + @p path.
    static QString closedUrl(const QString& path);
    void answer(const QByteArray& path, const ScriptedAnswer& answer);
    /// Shorthand: status 200 with @p body.
    void answerJson(const QByteArray& path, const QByteArray& body);
    const QList<ReceivedRequest>& requests() const;
    /// @return the requests to @p path, in order.
    QList<ReceivedRequest> requestsTo(const QByteArray& path) const;
    void clear();
    /// Called with each request as it is recorded, before it is answered (cleared by clear()).
    std::function<void(const ReceivedRequest&)> onRequest;

    /// Parses a multipart/form-data @p body with @p boundary. @return false when it is not well formed.
    static bool parseMultipart(const QByteArray& body, const QByteArray& boundary, QList<FormDataPart>* parts);

private:
    void onConnection();
    void onReadyRead(QTcpSocket* socket);

    QTcpServer m_server;
    QHash<QByteArray, QList<ScriptedAnswer>> m_answers;
    QList<ReceivedRequest> m_requests;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};
