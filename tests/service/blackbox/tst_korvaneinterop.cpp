// Korvane's port against the clients that pages and tools really use: plain HTTP requests of every common
// shape, hand-written upgrade requests with the header variants found in the wild, and Python's websockets
// client (Debian's python3-websockets, run by /usr/bin/python3).
#include "KorvaneFixture.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::StringLiterals;

namespace
{

// Checks the service's listening port against plain HTTP requests, hand-written upgrade requests
// and a Python websockets client script, then against the AllowedOrigins and ListenAddress
// settings. Raw tests write bytes on a QTcpSocket and gather the answer with readUntil, whose
// predicate decides when enough has arrived; serverPayload cuts server frames out of those bytes.
// Most slots use the fixture's shared instance through korvane(), while the guard and address
// slots start their own instance with extra configuration lines. Here the Content-Length of 11 is
// the length of "hello world".
const QByteArray kHelloHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 11\r\n"
                              "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";
// The first frame the server sends on each accepted connection, before any request.
const QByteArray kGreeting = "{\"result\":true,\"code\":200,\"message\":\"连接成功\"}";
// Twenty-four base64 characters, the length of an encoded 16-byte key.
const QByteArray kKey = "dGhlIHNhbXBsZSBub25jZQ==";
// The four upgrade fields, without Host and without the closing blank line, which each use adds.
const QByteArray kUpgrade =
    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kKey + "\r\nSec-WebSocket-Version: 13\r\n";

/// Reads from @p socket until @p done says the bytes are complete, the peer closes or 20 s pass.
QByteArray readUntil(QTcpSocket& socket, const std::function<bool(const QByteArray&)>& done)
{
    QByteArray in;
    // One 20 s deadline covers the whole read; each pass waits at most 50 ms, so the predicate is
    // checked often.
    const QDeadlineTimer deadline(20000);
    while (!done(in) && !deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
        socket.waitForReadyRead(50);
        in += socket.readAll();
    }
    // A last readAll picks up bytes that arrived as the loop ended, such as those sent just before
    // a disconnect.
    return in + socket.readAll();
}

/// The payload of the first complete unmasked server frame at @p offset of @p bytes, or a null array.
QByteArray serverPayload(const QByteArray& bytes, qsizetype offset, qsizetype* next = nullptr)
{
    // Two header bytes are needed before the length can be read.
    if (bytes.size() < offset + 2) {
        return {};
    }
    // Server frames carry no mask, so the low seven bits of the second byte are the length. 126
    // means a 16-bit big-endian length follows: 0x81 0x7E 0x01 0x00 gives 256 bytes starting at
    // offset + 4.
    qsizetype length = quint8(bytes[offset + 1]) & 0x7F;
    qsizetype start = offset + 2;
    if (length == 126) {
        length = (quint8(bytes[offset + 2]) << 8) | quint8(bytes[offset + 3]);
        start += 2;
    }
    // An incomplete frame gives a null array, which the readUntil predicates take as a reason to
    // keep reading.
    if (bytes.size() < start + length) {
        return {};
    }
    // next points just past the payload; for 0x81 0x05 and five bytes at offset 0 it becomes 7.
    if (next) {
        *next = start + length;
    }
    return bytes.mid(start, length);
}

} // namespace

class TestKorvaneInterop : public KorvaneFixture
{
    Q_OBJECT

private slots:
    // Every request for /hello gets the same answer and the connection closes; any other plain request is
    // closed unanswered.
    void plainRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        // Head plus body; the HEAD row expects the head alone, with the same Content-Length.
        const QByteArray hello = kHelloHead + "hello world";
        QTest::newRow("HTTP/1.0 without Host") << QByteArray("GET /hello HTTP/1.0\r\n\r\n") << hello;
        QTest::newRow("keep-alive asked") << QByteArray("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n"
                                                        "Accept: */*\r\nOrigin: https://erp.example\r\n\r\n")
                                          << hello;
        QTest::newRow("HEAD gets the fields only")
            << QByteArray("HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\n") << kHelloHead;
        QTest::newRow("POST with a body")
            << QByteArray("POST /hello?x=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc") << hello;
        // The path match ignores letter case and the query: /Hello?t=1 is answered here, while
        // /hello/ in a later row is not.
        QTest::newRow("absolute target") << QByteArray(
            "GET http://127.0.0.1:8889/Hello?t=1 HTTP/1.1\r\nHost: x\r\n\r\n")
                                         << hello;
        QTest::newRow("lower-case field names")
            << QByteArray("GET /hello HTTP/1.1\r\nhost: x\r\nuser-agent: curl\r\n\r\n") << hello;
        // An empty answer means the connection is closed with nothing written.
        QTest::newRow("trailing slash is another path")
            << QByteArray("GET /hello/ HTTP/1.1\r\nHost: x\r\n\r\n") << QByteArray();
        QTest::newRow("other method, other path")
            << QByteArray("DELETE /task HTTP/1.1\r\nHost: x\r\n\r\n") << QByteArray();
        QTest::newRow("absolute target, other path")
            << QByteArray("GET http://127.0.0.1/ HTTP/1.1\r\nHost: x\r\n\r\n") << QByteArray();
    }

    void plainRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        bool closed = false;
        // closed must be true even when keep-alive was asked, since every answer carries
        // Connection: close.
        QCOMPARE(rawHttp(korvane().port(), request, &closed), answer);
        QVERIFY(closed);
    }

    // Upgrade requests as browsers, libraries and hand-written clients send them. Offers of sub-protocols and
    // extensions are declined by leaving them out of the answer; the connection then works as usual.
    void handshakes_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status"); // the answer's first line
        // Each row pairs a request with the exact first line of the answer; only 101 rows go on to
        // exchange frames.
        QTest::newRow("minimal") << "GET / HTTP/1.1\r\nHost: x\r\n" + kUpgrade + "\r\n"
                                 << QByteArray("HTTP/1.1 101 Switching Protocols");
        QTest::newRow("field names in capitals and odd case")
            << "GET / HTTP/1.1\r\nHOST: x\r\nUPGRADE: WebSocket\r\nconnection: upgrade\r\nSEC-WEBSOCKET-KEY: " + kKey
                + "\r\nsec-websocket-version: 13\r\n\r\n"
            << QByteArray("HTTP/1.1 101 Switching Protocols");
        // These extension and sub-protocol offers must be left out of the 101 answer, which
        // handshakes checks.
        QTest::newRow("browser fields")
            << "GET /ws?token=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive, Upgrade\r\nPragma: no-cache\r\n"
               "Upgrade: websocket\r\nOrigin: null\r\nSec-WebSocket-Version: 13\r\nUser-Agent: Mozilla/5.0\r\n"
               "Sec-WebSocket-Key: "
                + kKey
                + "\r\nSec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"
                  "Sec-WebSocket-Protocol: json, chat\r\n\r\n"
            << QByteArray("HTTP/1.1 101 Switching Protocols");
        QTest::newRow("blanks around values")
            << "GET / HTTP/1.1\r\nHost: x\r\nUpgrade:   websocket  \r\nConnection:Upgrade\r\nSec-WebSocket-Key:" + kKey
                + "\r\nSec-WebSocket-Version: 13\r\n\r\n"
            << QByteArray("HTTP/1.1 101 Switching Protocols");
        // Without a Connection field the request gets 400, though every other field is present.
        QTest::newRow("no Connection field") << "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nSec-WebSocket-Key: "
                + kKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n"
                                             << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("upgrade list")
            << "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: h2c, websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: "
                + kKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n"
            << QByteArray("HTTP/1.1 101 Switching Protocols");
        // Version 8 gets 426, and handshakes checks that the answer names version 13.
        QTest::newRow("another protocol version")
            << "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kKey
                + "\r\nSec-WebSocket-Version: 8\r\n\r\n"
            << QByteArray("HTTP/1.1 426 Upgrade Required");
        QTest::newRow("no key") << QByteArray(
            "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n")
                                << QByteArray("HTTP/1.1 400 Bad Request");
        // A /hello target gets the plain hello answer even with upgrade fields.
        QTest::newRow("for /hello") << "GET /hello HTTP/1.1\r\nHost: x\r\n" + kUpgrade + "\r\n"
                                    << QByteArray("HTTP/1.1 200 OK");
        QTest::newRow("POST") << "POST / HTTP/1.1\r\nHost: x\r\n" + kUpgrade + "\r\n"
                              << QByteArray("HTTP/1.1 400 Bad Request");
        QTest::newRow("HTTP/1.0") << "GET / HTTP/1.0\r\nHost: x\r\n" + kUpgrade + "\r\n"
                                  << QByteArray("HTTP/1.1 400 Bad Request");
        // Twenty base64 characters decode to 15 bytes, one short of the 16 a key must hold.
        QTest::newRow("key of 15 bytes") << QByteArray(
            "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAA\r\nSec-WebSocket-Version: 13\r\n\r\n")
                                         << QByteArray("HTTP/1.1 400 Bad Request");
        // A second Sec-WebSocket-Key field gets 400, even though it repeats the same key.
        QTest::newRow("two keys") << "GET / HTTP/1.1\r\nHost: x\r\n" + kUpgrade + "Sec-WebSocket-Key: " + kKey
                + "\r\n\r\n" << QByteArray("HTTP/1.1 400 Bad Request");
    }

    void handshakes()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, korvane().port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(request);
        // The read is done once the head ends; for a 101 answer it also waits until the greeting
        // frame after the head is complete, so in holds both.
        const QByteArray in = readUntil(socket, [](const QByteArray& bytes) {
            const qsizetype end = bytes.indexOf("\r\n\r\n");
            return end >= 0 && (!bytes.startsWith("HTTP/1.1 101") || !serverPayload(bytes, end + 4).isNull());
        });
        QVERIFY2(in.startsWith(QByteArray(status + "\r\n")), in.constData());
        const qsizetype end = in.indexOf("\r\n\r\n");
        // Field names and values are lower-cased, so the field checks below ignore case.
        const QByteArray head = in.left(end).toLower();
        if (status.contains("426")) {
            QVERIFY2(head.contains("\r\nsec-websocket-version: 13"), in.constData());
        }
        if (!status.contains("101")) {
            // The service must close a refused handshake within 10 s.
            QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 10000);
            return;
        }
        // Sec-WebSocket-Accept is the base64 SHA-1 of the key followed by the fixed GUID of the
        // WebSocket standard.
        const QByteArray accept = QCryptographicHash::hash(
            QByteArray(kKey + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"), QCryptographicHash::Sha1)
                                      .toBase64();
        QVERIFY2(in.contains(QByteArray("\r\nSec-WebSocket-Accept: " + accept + "\r\n")), in.constData());
        QVERIFY2(
            !head.contains("sec-websocket-protocol") && !head.contains("sec-websocket-extensions"), in.constData());
        QCOMPARE(serverPayload(in, end + 4), kGreeting);
        // The connection carries requests, then closes with the code it was sent.
        socket.write(clientFrame(0x81, "{\"actionType\":\"getBatchInterval\",\"requestId\":\"h\",\"version\":\"1\"}"));
        const QByteArray reply =
            readUntil(socket, [](const QByteArray& bytes) { return !serverPayload(bytes, 0).isNull(); });
        QVERIFY2(serverPayload(reply, 0).contains("\"requestId\":\"h\",\"batchInterval\":"), reply.constData());
        // 0x88 is a final close frame. Its payload is code 4000 as two big-endian bytes (0x0F
        // 0xA0), followed by a reason.
        socket.write(clientFrame(0x88, QByteArray("\x0F\xA0") + "bye"));
        // The predicate never ends the read, so it lasts until the service closes the connection
        // or 20 s pass.
        const QByteArray close = readUntil(socket, [](const QByteArray&) { return false; });
        // The echoed close frame has a two-byte payload, code 4000 alone, without the reason.
        QCOMPARE(close.left(4), QByteArray("\x88\x02\x0F\xA0", 4));
        QCOMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    }

    // Python's websockets client, as tools and acceptance checks drive the service. Each row's body runs inside
    // "async with websockets.connect(url + path, **options) as ws:" after the greeting was printed; the script
    // prints the close code last.
    void pythonClient_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("output");
        const QString greeting = QString::fromUtf8(kGreeting);
        // Builds the exact success reply for a getBatchInterval request with the given id.
        const auto interval = [](const QString& id) -> QString {
            return u"{\"result\":true,\"code\":200,\"message\":\"接口调用成功\",\"resultObject\":{\"actionType\":"
                   "\"getBatchInterval\",\"requestId\":\""_s
                + id + u"\",\"batchInterval\":2000}}"_s;
        };
        // Sends a text message, the same request as bytes so that it goes as a binary message, and
        // one message in three fragments.
        QTest::newRow("text, binary and fragmented messages")
            << u"/"_s << QString()
            << u"await ws.send(req('getBatchInterval', 't'))\nprint(await ws.recv())\n"
               "await ws.send(req('getBatchInterval', 'b').encode())\nprint(await ws.recv())\n"
               "text = req('getBatchInterval', 'f')\nawait ws.send(iter([text[:5], text[5:9], text[9:]]))\n"
               "print(await ws.recv())"_s
            << QStringList {greeting, interval(u"t"_s), interval(u"b"_s), interval(u"f"_s), u"close 1000"_s};
        // 100000 copies of a three-byte UTF-8 character make a payload over 65535 bytes, which
        // needs the 64-bit length form. The ping must get its pong within 10 s.
        QTest::newRow("ping and a 64-bit length")
            << u"/"_s << QString()
            << u"await asyncio.wait_for(await ws.ping(b'abc'), 10)\nprint('pong')\n"
               "await ws.send(req('getBatchInterval', 'big', pad='中' * 100000))\nprint(await ws.recv())"_s
            << QStringList {greeting, u"pong"_s, interval(u"big"_s), u"close 1000"_s};
        // Messages with i divisible by 3 lack version and actionType and must get the version
        // error message. All 300 replies must come back in sending order.
        QTest::newRow("many messages pipelined")
            << u"/"_s << QString()
            << u"for i in range(300):\n"
               "    await ws.send(req('getBatchInterval', str(i)) if i % 3 else json.dumps({'requestId': str(i)}))\n"
               "replies = [json.loads(await ws.recv()) for i in range(300)]\n"
               "print([r['resultObject']['requestId'] if 'resultObject' in r else r['message'] for r in replies] == "
               "[str(i) if i % 3 else '参数[version]不能为空！' for i in range(300)])"_s
            << QStringList {greeting, u"True"_s, u"close 1000"_s};
        // The client offers a sub-protocol and compression and sends an Origin. It must see
        // neither offer accepted and no extension field, and the quote in the id comes back
        // escaped.
        QTest::newRow("offers declined, any origin, path with query")
            << u"/ws/print?token=1"_s
            << u"subprotocols=['json'], compression='deflate', extra_headers={'Origin': 'https://erp.example'}"_s
            << u"print(ws.subprotocol, ws.extensions, ws.response_headers.get('Sec-WebSocket-Extensions'))\n"
               "await ws.send(req('getPrinters', '引号\"中'))\nprint(await ws.recv())"_s
            << QStringList {greeting,
                   u"None [] None"_s,
                   u"{\"result\":true,\"code\":200,\"message\":\"接口调用成功\",\"resultObject\":{\"actionType\":"
                   "\"getPrinters\",\"requestId\":\"引号\\\"中\",\"printers\":[]}}"_s,
                   u"close 1000"_s};
        // A toPrint with product, company, print type and range is acknowledged with its action
        // and id alone.
        QTest::newRow("task request")
            << u"/"_s << QString()
            << u"await ws.send(req('toPrint', 'p', param={'productName': '产品', 'companyName': '公司', "
               "'printType': '出库单', 'useRange': 'A'}))\nprint(await ws.recv())"_s
            << QStringList {greeting,
                   u"{\"result\":true,\"code\":200,\"message\":\"接口调用成功\",\"resultObject\":{\"actionType\":"
                   "\"toPrint\",\"requestId\":\"p\"}}"_s,
                   u"close 1000"_s};
        // The client closes with 4000 and a reason, and the script's last line reports the close
        // code the connection ended with.
        QTest::newRow("close with code and reason")
            << u"/"_s << QString() << u"await ws.close(4000, '再见 bye')"_s << QStringList {greeting, u"close 4000"_s};
    }

    void pythonClient()
    {
        QFETCH(QString, path);
        QFETCH(QString, options);
        QFETCH(QString, body);
        QFETCH(QStringList, output);
        // The slot needs the system Python with its websockets module and fails with this message
        // when the interpreter is absent.
        QVERIFY2(QFile::exists(u"/usr/bin/python3"_s), "/usr/bin/python3 is missing (scripts/install-deps.sh)");
        QString indented;
        // Eight spaces place each body line inside the async with block of main.
        for (const QString& line : body.split(u'\n')) {
            indented += u"        "_s + line + u'\n';
        }
        // req builds a request with version 1 and any extra members, leaving non-ASCII characters
        // unescaped. Every run first prints the greeting, then the body's lines, and ends by
        // printing the close code.
        const QString script = u"import asyncio, json, sys, websockets\n"
                               "def req(action, rid, **extra):\n"
                               "    return json.dumps(dict(actionType=action, requestId=rid, version='1', **extra), "
                               "ensure_ascii=False)\n"
                               "async def main():\n"
                               "    async with websockets.connect(sys.argv[1], open_timeout=20, close_timeout=20, "_s
            + options + u") as ws:\n        print(await ws.recv())\n"_s + indented
            + u"    print('close', ws.close_code)\n"
              "asyncio.run(main())\n"_s;
        QProcess python;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Makes Python write UTF-8 whatever the locale, so the expected non-ASCII lines compare
        // equal.
        env.insert(u"PYTHONIOENCODING"_s, u"utf-8"_s);
        python.setProcessEnvironment(env);
        // The service URL with the row's path becomes sys.argv[1] in the script.
        python.start(u"/usr/bin/python3"_s, {u"-c"_s, script, korvane().url(path)});
        QVERIFY(python.waitForFinished(60000));
        const QString err = QString::fromUtf8(python.readAllStandardError());
        // A non-zero exit, such as an exception or timeout in the script, fails the slot with
        // Python's error output.
        QVERIFY2(python.exitCode() == 0, qPrintable(err));
        // Empty lines are skipped, so the final newline adds no entry.
        QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts), output);
    }
    // ---- the administrator's guard -----------------------------------------------------------------------

    // With AllowedOrigins set, a page of any other origin is refused with 403 (exact match, no suffix tricks),
    // a program without Origin is accepted, and each refused origin is written once as an error record (once
    // for all its spellings in other case). A head with two Origin fields gets 400, whichever comes last.
    void allowedOrigins()
    {
        KorvaneInstance::Options options;
        // Two allowed origins, separated by a comma and a blank; each extraConfig line ends with
        // CRLF.
        options.extraConfig = "AllowedOrigins=http://erp.example.com, https://erp.example.com:8443\r\n";
        KorvaneInstance guarded(options);
        QString error;
        QVERIFY2(guarded.start(&error), qPrintable(error));
        // Rows run in order, so the records checked below follow the order of first refusal.
        const QList<QPair<QByteArray, QByteArray>> rows {
            {"http://erp.example.com", "101"},
            {"https://erp.example.com:8443", "101"},
            {"", "101"}, // no Origin field: a program
            {"http://erp.example.com.evil.example", "403"},
            {"http://evil.example", "403"},
            {"http://evil.example", "403"}, // the same origin again: no second record
            {"HTTP://Evil.Example", "403"}, // and in other case neither
            {"http://evil.example\r\nOrigin: http://erp.example.com", "400"},
            {"http://erp.example.com\r\nOrigin: http://evil.example", "400"},
            {"https://erp.example.com", "403"},
            {"null", "403"},
        };
        // Each row opens a fresh connection; an empty origin sends no Origin field at all.
        for (const auto& [origin, status] : rows) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, guarded.port());
            QVERIFY(socket.waitForConnected(5000));
            socket.write("GET / HTTP/1.1\r\nHost: x\r\n" + kUpgrade
                + (origin.isEmpty() ? QByteArray() : "Origin: " + origin + "\r\n") + "\r\n");
            const QByteArray in = readUntil(socket, [](const QByteArray& bytes) { return bytes.contains("\r\n\r\n"); });
            qInfo("Origin %s: %s",
                origin.isEmpty() ? "(none)" : origin.constData(),
                in.left(in.indexOf('\r')).constData());
            QVERIFY2(in.startsWith(QByteArray("HTTP/1.1 " + status + " ")),
                qPrintable(QString::fromUtf8(origin + ": " + in)));
            // The service must close refused handshakes as well.
            if (status != "101") {
                QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 10000);
            }
        }
        // /hello stays open to every page.
        bool closed = false;
        // A plain request from a refused origin, with no Host field, still gets the hello answer.
        QVERIFY(rawHttp(guarded.port(), "GET /hello HTTP/1.1\r\nOrigin: http://evil.example\r\n\r\n", &closed)
                    .endsWith("hello world"));
        QStringList refused;
        for (const QStringList& row : guarded.errRecords()) {
            // Column 3 is the record's category and column 4 its text; value() gives an empty
            // string for a short row.
            if (row.value(3) == u"访问控制"_s) {
                refused.append(row.value(4));
            }
        }
        const QString prefix = u"已拒绝来源不在允许列表中的页面："_s;
        // Four records, in order of first refusal: the suffix trick, evil.example once despite its
        // repeat and upper-case spelling, the allowed host on the wrong scheme and port, and null.
        // The two 400 rows add none.
        QCOMPARE(refused,
            (QStringList {prefix + u"http://erp.example.com.evil.example"_s,
                prefix + u"http://evil.example"_s,
                prefix + u"https://erp.example.com"_s,
                prefix + u"null"_s}));
    }

    // A program may send any Origin it likes: past 64 refused origins no more are recorded, and one record
    // says so, so that the real page refused after a crowd of junk origins is not silently missing.
    void refusedOriginsPastTheCap()
    {
        KorvaneInstance::Options options;
        options.extraConfig = "AllowedOrigins=http://erp.example.com\r\n";
        KorvaneInstance guarded(options);
        QString error;
        QVERIFY2(guarded.start(&error), qPrintable(error));
        // Each call opens its own connection and reports whether the answer is a 403.
        const auto refused = [&](const QByteArray& origin) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, guarded.port());
            socket.waitForConnected(5000);
            socket.write("GET / HTTP/1.1\r\nHost: x\r\n" + kUpgrade + "Origin: " + origin + "\r\n\r\n");
            return readUntil(socket, [](const QByteArray& bytes) {
                return bytes.contains("\r\n\r\n");
            }).startsWith("HTTP/1.1 403 ");
        };
        // Seventy junk origins and then one more make 71 refusals.
        for (int i = 0; i < 70; ++i) {
            QVERIFY(refused("http://junk" + QByteArray::number(i) + ".example"));
        }
        QVERIFY(refused("https://intranet.example"));
        QStringList records;
        for (const QStringList& row : guarded.errRecords()) {
            if (row.value(3) == u"访问控制"_s) {
                records.append(row.value(4));
            }
        }
        // 64 origin records (junk0 to junk63) plus one notice; junk64 onward and the last origin
        // are not recorded.
        QCOMPARE(records.size(), 65);
        QCOMPARE(records.first(), u"已拒绝来源不在允许列表中的页面：http://junk0.example"_s);
        QCOMPARE(records.at(63), u"已拒绝来源不在允许列表中的页面：http://junk63.example"_s);
        QCOMPARE(records.last(), u"已记录64个被拒绝的来源，此后被拒绝的来源不再记录"_s);
    }

    // ListenAddress is the address bound: ss shows it, and the service answers there only.
    void listenAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("this machine") << u"127.0.0.1"_s;
        QTest::newRow("another loopback address") << u"127.0.0.2"_s;
    }

    void listenAddress()
    {
        QFETCH(QString, address);
        KorvaneInstance::Options options;
        options.extraConfig = "ListenAddress=" + address.toUtf8() + "\r\n";
        options.environment = QStringList {u"KORVANE_LISTEN_ADDRESS="_s}; // the setting, not the test seam
        options.waitForService = false;
        KorvaneInstance korvane(options);
        QString error;
        QVERIFY2(korvane.start(&error), qPrintable(error));
        // ss prints a local address and port as address:port, the form looked for here.
        const QString bound = u"%1:%2"_s.arg(address).arg(korvane.port());
        QString listening;
        const QDeadlineTimer deadline(20000);
        // The service may not be listening yet, so ss is polled every 100 ms, for up to 20 s,
        // until it lists a socket on the port.
        while (!deadline.hasExpired()) {
            QProcess ss;
            // -l lists listening sockets, -t TCP, -n numeric addresses, -H no header; the filter
            // keeps this port only.
            ss.start(u"ss"_s, {u"-ltnH"_s, u"sport = :%1"_s.arg(korvane.port())});
            QVERIFY(ss.waitForFinished(10000));
            listening = QString::fromUtf8(ss.readAllStandardOutput()).simplified();
            if (!listening.isEmpty()) {
                break;
            }
            QTest::qWait(100);
        }
        qInfo("ss -ltn: %s", qPrintable(listening));
        QVERIFY2(listening.contains(bound), qPrintable(listening));
        // Exactly one listening socket on the port, and it is bound to the configured address.
        QCOMPARE(listening.count(u"LISTEN"_s), 1);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(address), korvane.port());
        QVERIFY(socket.waitForConnected(5000));
        if (address != u"127.0.0.1"_s) {
            QTcpSocket other;
            other.connectToHost(QHostAddress::LocalHost, korvane.port());
            QVERIFY(!other.waitForConnected(5000));
        }
    }
};

QTEST_MAIN(TestKorvaneInterop)
#include "tst_korvaneinterop.moc"
