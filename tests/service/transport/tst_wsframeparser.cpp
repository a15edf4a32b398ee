// WsFrameParser without a socket: the RFC 6455 cases of framing, fragmentation, control frames, UTF-8 and
// Close, each fed whole and byte by byte.
#include "service/transport/WsFrameParser.h"
#include "service/transport/WsProtocol.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace
{

// Cap handed to the parser in cases(); the "too large" rows are 100001 bytes, one over it, so they
// test the boundary exactly.
constexpr qint64 kMaxMessage = 100000;

/// A client frame: @p first is the byte with FIN, RSV and opcode; masked unless told otherwise.
QByteArray frame(quint8 first, const QByteArray& payload, bool masked = true)
{
    QByteArray out;
    out.append(char(first));
    // The mask flag is the top bit of the second byte, sharing it with the 7-bit length or its
    // 126/127 marker.
    const char maskBit = masked ? char(0x80) : char(0);
    const auto size = quint64(payload.size());
    // Lengths up to 125 fit the 7 bits directly; 126 announces a 16-bit big-endian length and 127
    // a 64-bit one. For 300 bytes the header is 0x81, 0xFE, 0x01, 0x2C, since 126 with the mask
    // bit set is 0xFE and 300 is 0x012C.
    if (size < 126) {
        out.append(char(maskBit | char(size)));
    } else if (size <= 0xFFFF) {
        out.append(char(maskBit | 126)).append(char(size >> 8)).append(char(size & 0xFF));
    } else {
        out.append(char(maskBit | 127));
        // Eight bytes, most significant first: 70000 (0x11170) becomes 00 00 00 00 00 01 11 70.
        for (int shift = 56; shift >= 0; shift -= 8) {
            out.append(char((size >> shift) & 0xFF));
        }
    }
    // One fixed mask for every frame, so each row produces the same bytes on every run.
    const char mask[4] = {'\x37', '\xFA', '\x21', '\x3D'};
    if (masked) {
        out.append(mask, 4);
    }
    // Byte i is XORed with mask byte i mod 4 (i & 3), which the receiver undoes; unmasked frames
    // copy the payload as it is and are expected to be refused.
    for (qsizetype i = 0; i < payload.size(); ++i) {
        out.append(masked ? char(payload[i] ^ mask[i & 3]) : payload[i]);
    }
    return out;
}

// The code as two big-endian bytes followed by the reason bytes; 1000 gives 0x03 0xE8.
QByteArray closePayload(quint16 code, const QByteArray& reason = {})
{
    QByteArray out;
    out.append(char(code >> 8)).append(char(code & 0xFF));
    return out + reason;
}

/// The events of @p bytes, one line each: "text:<payload>", "binary:<payload>", "ping:<payload>", "pong",
/// "close:<code>", "error:<code>". @p step feeds that many bytes at a time (0: all at once).
QStringList events(const QByteArray& bytes, qsizetype step, qint64 maxMessage = 1 << 20)
{
    // A fresh parser per call, so no state carries over between the three feeding patterns in
    // cases().
    WsFrameParser parser(maxMessage);
    QStringList out;
    qsizetype at = 0;
    while (at < bytes.size()) {
        // With step 7, an 11-byte "Hello" frame (2 header, 4 mask, 5 payload bytes) arrives as 7
        // then 4 bytes, so the second piece starts inside the payload; step 1 cuts through every
        // field.
        const qsizetype piece = step ? qMin(step, bytes.size() - at) : bytes.size() - at;
        QByteArrayView view(bytes.constData() + at, piece);
        while (!view.isEmpty()) {
            qsizetype used = 0;
            // parse consumes used bytes and returns one event per call; the inner loop feeds the
            // rest of the piece again, so several frames in one piece each get their own event.
            const auto event = parser.parse(view, used);
            // The view and the absolute position advance together; at is what the outer loop uses
            // to cut the next piece.
            view = view.sliced(used);
            at += used;
            switch (event) {
            case WsFrameParser::Event::None:
                break;
            case WsFrameParser::Event::Message: {
                bool text = false;
                // takeMessage also reports through the flag whether the message was text or
                // binary; payloads are printed as hex so binary bytes and NULs compare readably.
                const QByteArray message = parser.takeMessage(text);
                out << (text ? u"text:"_s : u"binary:"_s) + QString::fromLatin1(message.toHex());
                break;
            }
            case WsFrameParser::Event::Ping:
                // Only the ping payload is recorded; pongs appear without theirs.
                out << u"ping:"_s + QString::fromLatin1(parser.control().toByteArray().toHex());
                break;
            case WsFrameParser::Event::Pong:
                out << u"pong"_s;
                break;
            case WsFrameParser::Event::Close:
                // Close and Error end the run at once, so bytes after them are never fed; the row
                // "nothing after close" depends on this.
                out << u"close:%1"_s.arg(parser.closeCode());
                return out;
            case WsFrameParser::Event::Error:
                out << u"error:%1"_s.arg(parser.closeCode());
                return out;
            }
            if (view.isEmpty()) {
                break;
            }
        }
        // With step 0 the whole rest was one piece, so a single pass covers it.
        if (step == 0) {
            break;
        }
    }
    return out;
}

// Builds the expected line for a text message the same way events() prints one, so the rows
// compare exactly.
QString text(const QByteArray& payload)
{
    return u"text:"_s + QString::fromLatin1(payload.toHex());
}

} // namespace

class TestWsFrameParser : public QObject
{
    Q_OBJECT

private slots:
    // Each row holds the bytes a client would send and the event lines events() must return;
    // cases() runs every row three ways.
    void cases_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected");
        const QByteArray hello = "Hello";
        // ---- framing ----
        QTest::newRow("text") << frame(0x81, hello) << QStringList {text(hello)};
        QTest::newRow("empty text") << frame(0x81, {}) << QStringList {text({})};
        // The literal stops at its NUL when it becomes a QByteArray, so the payload is the single
        // byte 0xFF, matching the expected "ff".
        QTest::newRow("binary") << frame(0x82, "\xFF\x00", true)
                                << QStringList {u"binary:"_s + QString::fromLatin1(QByteArray("\xFF").toHex())};
        QTest::newRow("16-bit length") << frame(0x81, QByteArray(300, 'a')) << QStringList {text(QByteArray(300, 'a'))};
        QTest::newRow("64-bit length") << frame(0x81, QByteArray(70000, 'b'))
                                       << QStringList {text(QByteArray(70000, 'b'))};
        // The error codes below are the standard close codes: 1002 protocol error, 1007 invalid
        // data in a text message or close reason, 1009 message too big.
        QTest::newRow("unmasked") << frame(0x81, hello, false) << QStringList {u"error:1002"_s};
        // 0xC1, 0xA1 and 0x91 are FIN with opcode 1 plus one of the three reserved bits each.
        QTest::newRow("reserved bit 1") << frame(0xC1, hello) << QStringList {u"error:1002"_s};
        QTest::newRow("reserved bit 2") << frame(0xA1, hello) << QStringList {u"error:1002"_s};
        QTest::newRow("reserved bit 3") << frame(0x91, hello) << QStringList {u"error:1002"_s};
        // Opcodes 3 to 7 are reserved data opcodes and B to F reserved control opcodes; each must
        // fail even inside an otherwise valid frame.
        QTest::newRow("reserved opcode 3") << frame(0x83, hello) << QStringList {u"error:1002"_s};
        QTest::newRow("reserved opcode 7") << frame(0x87, hello) << QStringList {u"error:1002"_s};
        QTest::newRow("reserved control opcode B") << frame(0x8B, {}) << QStringList {u"error:1002"_s};
        QTest::newRow("reserved control opcode F") << frame(0x8F, {}) << QStringList {u"error:1002"_s};
        QTest::newRow("too large") << frame(0x81, QByteArray(100001, 'a')) << QStringList {u"error:1009"_s};
        // ---- fragmentation ----
        QTest::newRow("two fragments") << frame(0x01, "Hel") + frame(0x80, "lo") << QStringList {text(hello)};
        QTest::newRow("ping between fragments")
            << frame(0x01, "Hel") + frame(0x89, "p") + frame(0x80, "lo") << QStringList {u"ping:70"_s, text(hello)};
        QTest::newRow("empty fragments") << frame(0x01, {}) + frame(0x00, "Hello") + frame(0x80, {})
                                         << QStringList {text(hello)};
        QTest::newRow("continuation without a start") << frame(0x80, hello) << QStringList {u"error:1002"_s};
        QTest::newRow("new message inside a message")
            << frame(0x01, "{") + frame(0x81, hello) << QStringList {u"error:1002"_s};
        // Each fragment is under the cap, but together they are 100001 bytes, one over it, so the
        // limit applies to the assembled message.
        QTest::newRow("fragments too large together") << frame(0x01, QByteArray(60000, 'a'))
                + frame(0x80, QByteArray(40001, 'a')) << QStringList {u"error:1009"_s};
        // ---- control frames ----
        QTest::newRow("ping") << frame(0x89, "ab") << QStringList {u"ping:6162"_s};
        // 125 bytes is the largest control payload accepted; the next row with 126 must fail.
        QTest::newRow("ping of 125 bytes") << frame(
            0x89, QByteArray(125, 'p')) << QStringList {u"ping:"_s + QString::fromLatin1(QByteArray(125, 'p').toHex())};
        QTest::newRow("ping too long") << frame(0x89, QByteArray(126, 'p')) << QStringList {u"error:1002"_s};
        // Opcode 9 without FIN: a control frame may not be fragmented.
        QTest::newRow("control frame in parts") << frame(0x09, "p") << QStringList {u"error:1002"_s};
        QTest::newRow("pong") << frame(0x8A, "x") << QStringList {u"pong"_s};
        // ---- UTF-8 ----
        QTest::newRow("Chinese") << frame(0x81, "打印") << QStringList {text("打印")};
        // A multi-byte character split across two fragments is valid, so validation must run over
        // the message as a whole, not per fragment.
        QTest::newRow("cut inside a character")
            << frame(0x01, "\xE6\x89") + frame(0x80, "\x93") << QStringList {text("\xE6\x89\x93")};
        QTest::newRow("not UTF-8") << frame(0x81, "{\"a\":\"\xFF\"}") << QStringList {u"error:1007"_s};
        // A three-byte lead ends the first fragment and plain ASCII follows in the last one, which
        // must fail once the message is complete.
        QTest::newRow("character left open at the end")
            << frame(0x01, "{\"a\":\"\xE6") + frame(0x80, "\"}") << QStringList {u"error:1007"_s};
        QTest::newRow("encoded surrogate") << frame(0x81, "\xED\xA0\x80") << QStringList {u"error:1007"_s};
        QTest::newRow("overlong slash") << frame(0x81, "\xC0\xAF") << QStringList {u"error:1007"_s};
        QTest::newRow("overlong three bytes") << frame(0x81, "\xE0\x80\xAF") << QStringList {u"error:1007"_s};
        QTest::newRow("above U+10FFFF") << frame(0x81, "\xF4\x90\x80\x80") << QStringList {u"error:1007"_s};
        QTest::newRow("lone continuation byte") << frame(0x81, "\x80") << QStringList {u"error:1007"_s};
        // The highest code point is accepted, while the row "above U+10FFFF" is refused.
        QTest::newRow("U+10FFFF") << frame(0x81, "\xF4\x8F\xBF\xBF") << QStringList {text("\xF4\x8F\xBF\xBF")};
        QTest::newRow("binary need not be UTF-8") << frame(0x82, "\xFF") << QStringList {u"binary:ff"_s};
        // ---- close ----
        QTest::newRow("close without a code") << frame(0x88, {}) << QStringList {u"close:1000"_s};
        QTest::newRow("close 1000") << frame(0x88, closePayload(1000)) << QStringList {u"close:1000"_s};
        QTest::newRow("close 4000 with reason")
            << frame(0x88, closePayload(4000, "bye")) << QStringList {u"close:4000"_s};
        QTest::newRow("close with Chinese reason")
            << frame(0x88, closePayload(1001, "再见")) << QStringList {u"close:1001"_s};
        // The reason is checked as UTF-8 like a text message and fails with 1007, not 1002.
        QTest::newRow("close reason not UTF-8")
            << frame(0x88, closePayload(1000, "\xCE\xBA\xE1\xBD\xB9\xCF\x83\xCE\xBC\xCE\xB5\xED\xA0\x80"))
            << QStringList {u"error:1007"_s};
        // A one-byte payload cannot hold a two-byte code.
        QTest::newRow("close of one byte") << frame(0x88, "\x03") << QStringList {u"error:1002"_s};
        // Accepted codes in these rows are 1000, 1001 and 4000; 999, 1004 to 1006, 1015, 2999 and
        // 5000 are refused as protocol errors.
        QTest::newRow("close code 999") << frame(0x88, closePayload(999)) << QStringList {u"error:1002"_s};
        QTest::newRow("close code 1004") << frame(0x88, closePayload(1004)) << QStringList {u"error:1002"_s};
        QTest::newRow("close code 1005") << frame(0x88, closePayload(1005)) << QStringList {u"error:1002"_s};
        QTest::newRow("close code 1006") << frame(0x88, closePayload(1006)) << QStringList {u"error:1002"_s};
        QTest::newRow("close code 1015") << frame(0x88, closePayload(1015)) << QStringList {u"error:1002"_s};
        QTest::newRow("close code 2999") << frame(0x88, closePayload(2999)) << QStringList {u"error:1002"_s};
        QTest::newRow("close code 5000") << frame(0x88, closePayload(5000)) << QStringList {u"error:1002"_s};
        QTest::newRow("nothing after close") << frame(0x88, {}) + frame(0x81, hello) << QStringList {u"close:1000"_s};
        // Several events in one run keep their order, and the close ends the run.
        QTest::newRow("messages then close") << frame(0x81, "a") + frame(0x81, "b") + frame(0x88, closePayload(1000))
                                             << QStringList {text("a"), text("b"), u"close:1000"_s};
    }

    void cases()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        // Whole, one byte at a time and seven at a time must give identical events, so the parser
        // has to keep its state across any cut.
        QCOMPARE(events(bytes, 0, kMaxMessage), expected);
        QCOMPARE(events(bytes, 1, kMaxMessage), expected);
        QCOMPARE(events(bytes, 7, kMaxMessage), expected);
    }

    // Qt's check must give the same answers as RFC 3629 demands of a text message.
    void utf8_data()
    {
        // Each row is a byte string and whether isValidUtf8 accepts it, apart from any framing.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ASCII") << QByteArray("abc") << true;
        QTest::newRow("two bytes") << QByteArray("\xC2\x80") << true;
        QTest::newRow("three bytes") << QByteArray("\xEF\xBF\xBF") << true;
        QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << true;
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF") << true;
        // The length 3 keeps the embedded NUL, and a NUL byte is valid UTF-8.
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << true;
        QTest::newRow("overlong NUL") << QByteArray("\xC0\x80") << false;
        QTest::newRow("overlong C1") << QByteArray("\xC1\xBF") << false;
        QTest::newRow("overlong E0") << QByteArray("\xE0\x80\x80") << false;
        QTest::newRow("overlong F0") << QByteArray("\xF0\x80\x80\x80") << false;
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
        QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
        QTest::newRow("F5") << QByteArray("\xF5\x80\x80\x80") << false;
        QTest::newRow("FF") << QByteArray("\xFF") << false;
        QTest::newRow("truncated") << QByteArray("\xE6\x89") << false;
        QTest::newRow("lone continuation") << QByteArray("\x80") << false;
        // A bad byte after 64 plain bytes must still be found.
        QTest::newRow("ASCII run then bad") << QByteArray(64, 'a') + "\xFF" << false;
    }

    void utf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        // Called directly on the whole buffer.
        QCOMPARE(WsProtocol::isValidUtf8(bytes), valid);
    }
};

// No application object is created; the parser needs no event loop.
QTEST_APPLESS_MAIN(TestWsFrameParser)
#include "tst_wsframeparser.moc"
