// HttpHead without a socket: request heads as browsers, libraries and hand-written clients send them, what the
// service answers to each, and the administrator's list of allowed origins.
#include "service/transport/HttpHead.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace
{

// A fixed key of 24 Base64 characters, the length a 16-byte key encodes to; plainAnswers checks
// the accept value derived from it.
const QByteArray kKey = "dGhlIHNhbXBsZSBub25jZQ==";
// The four header lines a WebSocket upgrade needs, each ending in CRLF. Rows add the request line,
// Host, Origin and the closing blank line around them.
const QByteArray kUpgrade =
    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kKey + "\r\nSec-WebSocket-Version: 13\r\n";

using Answer = HttpHead::Answer;

} // namespace

// Registers Answer so that it can be used as a QTest column type.
Q_DECLARE_METATYPE(HttpHead::Answer)

class TestHttpHead : public QObject
{
    Q_OBJECT

private slots:
    // Every row is one complete head. answers also feeds each head short by one byte to check that
    // an incomplete head is never judged.
    void answers_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QStringList>("allowed");
        QTest::addColumn<Answer>("answer");
        // An empty list means no origin check at all.
        const QStringList any;
        // ---- plain requests ----
        QTest::newRow("hello") << QByteArray("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n") << any << Answer::Hello;
        // The path match ignores case and drops the query string.
        QTest::newRow("hello in capitals with query")
            << QByteArray("GET /HELLO?x=1 HTTP/1.1\r\n\r\n") << any << Answer::Hello;
        QTest::newRow("hello, bare LF") << QByteArray("GET /hello HTTP/1.0\n\n") << any << Answer::Hello;
        // An absolute-form target is reduced to its path before it is matched.
        QTest::newRow("hello, absolute target")
            << QByteArray("GET http://127.0.0.1:8889/Hello?t=1 HTTP/1.1\r\n\r\n") << any << Answer::Hello;
        // Percent escapes are decoded before the path is compared, so %68 counts as h.
        QTest::newRow("hello, percent-encoded") << QByteArray("GET /%68ello HTTP/1.1\r\n\r\n") << any << Answer::Hello;
        // A hello path gets the hello answer even when the full upgrade headers are present.
        QTest::newRow("hello wins over an upgrade") << "GET /hello HTTP/1.1\r\nHost: x\r\n" + kUpgrade + "\r\n"
                                                    << any << Answer::Hello;
        // Any other path, including hello with a trailing slash, is dropped without an answer.
        QTest::newRow("other path") << QByteArray("GET /x HTTP/1.1\r\n\r\n") << any << Answer::Drop;
        QTest::newRow("trailing slash") << QByteArray("GET /hello/ HTTP/1.1\r\n\r\n") << any << Answer::Drop;
        // ---- upgrades that work ----
        QTest::newRow("minimal upgrade") << "GET / HTTP/1.1\r\nHost: x\r\n" + kUpgrade + "\r\n"
                                         << any << Answer::Upgrade;
        QTest::newRow("field names in odd case")
            << "GET / HTTP/1.1\r\nHOST: x\r\nUPGRADE: WebSocket\r\nconnection: upgrade\r\nSEC-WEBSOCKET-KEY: " + kKey
                + "\r\nsec-websocket-version: 13\r\n\r\n"
            << any << Answer::Upgrade;
        // Connection and Upgrade are comma-separated lists, and a matching token anywhere in the
        // list counts.
        QTest::newRow("Connection list") << "GET /ws?t=1 HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\n"
                                            "Upgrade: websocket\r\nSec-WebSocket-Key: "
                + kKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n"
                                         << any << Answer::Upgrade;
        QTest::newRow("Upgrade list") << "GET / HTTP/1.1\r\nUpgrade: h2c, websocket\r\nConnection: Upgrade\r\n"
                                         "Sec-WebSocket-Key: "
                + kKey + "\r\nSec-WebSocket-Version: 13\r\n\r\n"
                                      << any << Answer::Upgrade;
        // A request line version above 1.1 is accepted, while HTTP/1.0 is refused below.
        QTest::newRow("HTTP/2.0 request line") << "GET / HTTP/2.0\r\n" + kUpgrade + "\r\n" << any << Answer::Upgrade;
        // ---- faulty upgrades ----
        QTest::newRow("POST") << "POST / HTTP/1.1\r\n" + kUpgrade + "\r\n" << any << Answer::BadRequest;
        // The method is compared case-sensitively, so a lower-case get is a bad request.
        QTest::newRow("get in lower case") << "get / HTTP/1.1\r\n" + kUpgrade + "\r\n" << any << Answer::BadRequest;
        QTest::newRow("HTTP/1.0") << "GET / HTTP/1.0\r\n" + kUpgrade + "\r\n" << any << Answer::BadRequest;
        QTest::newRow("no protocol") << "GET /\r\n" + kUpgrade + "\r\n" << any << Answer::BadRequest;
        QTest::newRow("no Connection") << "GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: " + kKey
                + "\r\nSec-WebSocket-Version: 13\r\n\r\n"
                                       << any << Answer::BadRequest;
        QTest::newRow("Connection without Upgrade")
            << "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: keep-alive\r\nSec-WebSocket-Key: " + kKey
                + "\r\nSec-WebSocket-Version: 13\r\n\r\n"
            << any << Answer::BadRequest;
        QTest::newRow("no key") << QByteArray("GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                              "Sec-WebSocket-Version: 13\r\n\r\n")
                                << any << Answer::BadRequest;
        // Twenty Base64 characters decode to 15 bytes, not the 16 a WebSocket key must have.
        QTest::newRow("key of 15 bytes") << QByteArray("GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                                       "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAA\r\n"
                                                       "Sec-WebSocket-Version: 13\r\n\r\n")
                                         << any << Answer::BadRequest;
        QTest::newRow("key not Base64") << QByteArray("GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                                      "Sec-WebSocket-Key: !!!!!!!!!!!!!!!!!!!!!!==\r\n"
                                                      "Sec-WebSocket-Version: 13\r\n\r\n")
                                        << any << Answer::BadRequest;
        // A repeated key is refused rather than one of the two being chosen.
        QTest::newRow("two keys") << "GET / HTTP/1.1\r\n" + kUpgrade + "Sec-WebSocket-Key: " + kKey + "\r\n\r\n"
                                  << any << Answer::BadRequest;
        // Bare LF line ends are enough for the hello path but not for an upgrade, which needs
        // CRLF.
        QTest::newRow("bare LF head") << QByteArray("GET / HTTP/1.1\nUpgrade: websocket\nConnection: Upgrade\n"
                                                    "Sec-WebSocket-Key: "
            + kKey + "\nSec-WebSocket-Version: 13\n\n")
                                      << any << Answer::BadRequest;
        // A wrong version gets UpgradeRequired instead of BadRequest; plainAnswers checks that
        // this answer names version 13.
        QTest::newRow("another version")
            << "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kKey
                + "\r\nSec-WebSocket-Version: 8\r\n\r\n"
            << any << Answer::UpgradeRequired;
        // ---- allowed origins ----
        const QStringList erp {u"http://erp.example.com"_s, u"https://erp.example.com:8443"_s};
        const QByteArray get = "GET / HTTP/1.1\r\n" + kUpgrade;
        // With no list, any origin is accepted.
        QTest::newRow("any origin when no list") << get + "Origin: http://evil.example\r\n\r\n"
                                                 << any << Answer::Upgrade;
        QTest::newRow("listed origin") << get + "Origin: http://erp.example.com\r\n\r\n" << erp << Answer::Upgrade;
        QTest::newRow("listed origin with port") << get + "Origin: https://erp.example.com:8443\r\n\r\n"
                                                 << erp << Answer::Upgrade;
        // The host part is compared without regard to case, while the scheme and the port must
        // match a listed entry exactly.
        QTest::newRow("host in capitals") << get + "Origin: http://ERP.example.com\r\n\r\n" << erp << Answer::Upgrade;
        // A head without Origin is accepted even when a list is set, as a client outside a browser
        // sends it.
        QTest::newRow("no Origin: a program") << get + "\r\n" << erp << Answer::Upgrade;
        // Matching is on the whole origin, so a listed host used as a prefix or suffix of another
        // name does not count.
        QTest::newRow("suffix trick") << get + "Origin: http://erp.example.com.evil.example\r\n\r\n"
                                      << erp << Answer::Forbidden;
        QTest::newRow("prefix trick") << get + "Origin: http://evilerp.example.com\r\n\r\n" << erp << Answer::Forbidden;
        QTest::newRow("other scheme") << get + "Origin: https://erp.example.com\r\n\r\n" << erp << Answer::Forbidden;
        QTest::newRow("other port") << get + "Origin: http://erp.example.com:8080\r\n\r\n" << erp << Answer::Forbidden;
        // Once a list is set, the literal null and an empty value are both refused.
        QTest::newRow("null origin") << get + "Origin: null\r\n\r\n" << erp << Answer::Forbidden;
        QTest::newRow("empty origin") << get + "Origin:\r\n\r\n" << erp << Answer::Forbidden;
        // Two Origin fields: whichever one the list were to judge, a page could hide behind the other.
        QTest::newRow("two origins, listed one last")
            << get + "Origin: http://evil.example\r\nOrigin: http://erp.example.com\r\n\r\n"
            << erp << Answer::BadRequest;
        QTest::newRow("two origins, listed one first")
            << get + "Origin: http://erp.example.com\r\nOrigin: http://evil.example\r\n\r\n"
            << erp << Answer::BadRequest;
        // Duplicate Origin fields are refused even with no list, and field names match without
        // regard to case.
        QTest::newRow("two origins, no list") << get + "Origin: http://a.example\r\norigin: http://a.example\r\n\r\n"
                                              << any << Answer::BadRequest;
        // The hello answer does not look at Origin at all.
        QTest::newRow("hello for any origin")
            << QByteArray("GET /hello HTTP/1.1\r\nOrigin: http://evil\r\n\r\n") << erp << Answer::Hello;
    }

    void answers()
    {
        QFETCH(QByteArray, request);
        QFETCH(QStringList, allowed);
        QFETCH(Answer, answer);
        // parse() reports whether the head is complete and how many bytes it spans; here the whole
        // buffer is one head.
        const HttpHead head = HttpHead::parse(request);
        QVERIFY(head.complete);
        QCOMPARE(head.size, request.size());
        QCOMPARE(head.answer(allowed), answer);
        // A head that has not fully arrived is not judged.
        QVERIFY(!HttpHead::parse(QByteArrayView(request).chopped(1)).complete);
    }

    void plainAnswers()
    {
        // plainAnswer builds the full response text for an answer: a GET to hello gets the body,
        // while a HEAD gets only headers.
        const HttpHead get = HttpHead::parse("GET /hello HTTP/1.1\r\n\r\n");
        QVERIFY(get.plainAnswer(Answer::Hello).endsWith("\r\n\r\nhello world"));
        const HttpHead head = HttpHead::parse("HEAD /hello HTTP/1.1\r\n\r\n");
        QVERIFY(head.plainAnswer(Answer::Hello).endsWith("Connection: close\r\n\r\n"));
        QVERIFY(get.plainAnswer(Answer::Forbidden).startsWith("HTTP/1.1 403 Forbidden\r\n"));
        QVERIFY(get.plainAnswer(Answer::BadRequest).startsWith("HTTP/1.1 400 Bad Request\r\n"));
        QVERIFY(get.plainAnswer(Answer::UpgradeRequired).contains("\r\nSec-WebSocket-Version: 13\r\n"));
        // The RFC's own example key.
        const HttpHead upgrade = HttpHead::parse(QByteArray("GET / HTTP/1.1\r\n" + kUpgrade + "\r\n"));
        // The accept value is the Base64 of the SHA-1 of the key joined with the fixed WebSocket
        // GUID, so this key must give exactly this value.
        QVERIFY(upgrade.switchingAnswer().contains("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"));
    }
};

// Runs without creating an application object, since nothing in these tests needs an event loop.
QTEST_APPLESS_MAIN(TestHttpHead)
#include "tst_httphead.moc"
