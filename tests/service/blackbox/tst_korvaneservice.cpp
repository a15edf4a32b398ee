// Black-box tests of Korvane's local service: a real Korvane process in a temporary program folder, a real
// WebSocket client and plain HTTP, a stub Tessling that records its arguments.
#include "KorvaneHarness.h"
#include "data/dataset/TClientDataSet.h"
#include "data/parcel/TQBParcel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringEncoder>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace
{

// Builds the text of one request: actionType, requestId (default "r1"), version "1" and param. The
// param bytes are spliced in unquoted, so they must already be JSON text, or deliberately broken
// JSON when a row tests a refusal.
QByteArray frame(const QByteArray& action, const QByteArray& param, const QByteArray& requestId = "r1")
{
    return "{\"actionType\":\"" + action + "\",\"requestId\":\"" + requestId + "\",\"version\":\"1\",\"param\":" + param
        + "}";
}

// The exact success reply for @p action: code 200, and a resultObject that echoes only actionType
// and requestId. Actions that add fields to resultObject, such as getBatchInterval, cannot be
// compared with it. The template checks pass "成功" as @p message for the exists… actions.
QByteArray ok(const QByteArray& action, const QByteArray& requestId = "r1", const QByteArray& message = "接口调用成功")
{
    return "{\"result\":true,\"code\":200,\"message\":\"" + message + "\",\"resultObject\":{\"actionType\":\"" + action
        + "\",\"requestId\":\"" + requestId + "\"}}";
}

// The exact refusal reply: result false, code 500, the given message, and the same echo as ok(). A
// row that changes only the message can therefore compare whole replies.
QByteArray fail(const QByteArray& action, const QByteArray& message, const QByteArray& requestId = "r1")
{
    return "{\"result\":false,\"code\":500,\"message\":\"" + message + "\",\"resultObject\":{\"actionType\":\"" + action
        + "\",\"requestId\":\"" + requestId + "\"}}";
}

// Product, company, print type and scope of use: the four fields that the refusal checks ask of a
// print action. printParam builds on them, so a task passes those checks unless a row overrides
// them.
const QByteArray kPrintBase =
    "\"productName\":\"产品\",\"companyName\":\"公司\",\"printType\":\"出库单\",\"useRange\":\"A\"";

// With no @p extra this gives {base}; otherwise {base,extra}. For example,
// printParam("\"printCount\":3") ends in ,"useRange":"A","printCount":3}.
QByteArray printParam(const QByteArray& extra = {})
{
    return "{" + kPrintBase + (extra.isEmpty() ? QByteArray() : "," + extra) + "}";
}

/// Base64 (broken into lines of 76) of the zlib stream of @p text encoded in GBK.
QByteArray compressedGbk(const QString& text, bool lineBreaks = true)
{
    // The GB18030 encoder writes the GBK repertoire with the same bytes, so for these texts the
    // stream is GBK.
    QByteArray gbk = QStringEncoder("GB18030").encode(text);
    // compressBound gives the worst case for the buffer. compress2 lowers @c size to the length it
    // actually wrote, and truncate cuts the buffer to that length.
    uLongf size = compressBound(uLong(gbk.size()));
    QByteArray out(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()),
        &size,
        reinterpret_cast<const Bytef*>(gbk.constData()),
        uLong(gbk.size()),
        9);
    out.truncate(qsizetype(size));
    QByteArray b64 = out.toBase64();
    // Without breaks, the Base64 can sit in a JSON string as it is. With breaks, each line ends in
    // CRLF, which a row must escape as \r\n before putting it in JSON.
    if (!lineBreaks) {
        return b64;
    }
    QByteArray broken;
    // Cuts the text into 76-character lines. For example, 200 Base64 characters become lines of
    // 76, 76 and 48, each followed by CRLF.
    for (qsizetype i = 0; i < b64.size(); i += 76) {
        broken += b64.mid(i, 76) + "\r\n";
    }
    return broken;
}

/// A zlib stream that inflates to @p zeros zero bytes, Base64-encoded.
QByteArray zlibBomb(qint64 zeros)
{
    // Streams deflate over a 1 MiB chunk of zeros fed again and again. The output stays small
    // while the inflated size grows by 1 MiB per pass. Zeros are fed in whole chunks, so a count
    // that is not a multiple of 1 MiB rounds up to the next MiB. With zero, the loop never runs
    // and the result is empty.
    z_stream s {};
    deflateInit(&s, 9);
    QByteArray chunk(1 << 20, '\0');
    QByteArray out;
    QByteArray buffer(1 << 16, '\0');
    for (qint64 done = 0; done < zeros; done += chunk.size()) {
        s.next_in = reinterpret_cast<Bytef*>(chunk.data());
        s.avail_in = uInt(chunk.size());
        // Z_FINISH goes only with the chunk that reaches @p zeros. For 257 << 20 that is the 257th
        // pass, so the stream is closed exactly once.
        const int flush = done + chunk.size() >= zeros ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer means deflate may still hold output. The loop drains it until
        // deflate leaves room, then moves to the next chunk or stops after finishing.
        do {
            s.next_out = reinterpret_cast<Bytef*>(buffer.data());
            s.avail_out = uInt(buffer.size());
            deflate(&s, flush);
            out.append(buffer.constData(), buffer.size() - qsizetype(s.avail_out));
        } while (s.avail_out == 0);
    }
    deflateEnd(&s);
    return out.toBase64();
}

// The newest task that Korvane stored: its row ID and data file path from the print table, and the
// parcel read from that file. @c loaded stays false when there is no row or the file does not
// load.
struct StoredTask {
    int id = 0;
    QString path;
    TQBParcel parcel;
    bool loaded = false;
};

// Takes the last row of printRows as the newest task. Tests read this right after their own
// request, so no other request of theirs has added a row in between.
StoredTask lastTask(const KorvaneInstance& korvane)
{
    StoredTask task;
    const auto rows = korvane.printRows();
    if (rows.isEmpty()) {
        return task;
    }
    task.id = rows.last().first;
    task.path = rows.last().second;
    task.loaded = task.parcel.loadFromFile(task.path);
    return task;
}

// Item names in the parcel's own order, so a comparison also checks the order.
QStringList itemNames(const TQBParcel& parcel)
{
    QStringList names;
    for (const auto& item : parcel.items()) {
        names << item.name;
    }
    return names;
}

// The items every stored task carries, in order, with any data set items between
// PictureUploadParams and ExportExcel. taskKinds passes PrintTypeList for bindPrinter and nothing
// for the other kinds.
QStringList plainItems(const QStringList& dataSets = {})
{
    return QStringList {u"Handle"_s,
               u"ReportOperator"_s,
               u"ProductName"_s,
               u"TotalCompany"_s,
               u"Operator"_s,
               u"PrintType"_s,
               u"UseRange"_s,
               u"PrintNumber"_s,
               u"Printer"_s,
               u"ReportSetPrinter"_s,
               u"ReportFileList"_s,
               u"PictureUploadParams"_s}
    + dataSets + QStringList {u"ExportExcel"_s};
}

/// Field names, then one line per record with the values joined by "|".
QStringList describe(const TClientDataSet& dataSet)
{
    // The first line is the field names joined by commas. Each record follows with its texts
    // joined by "|". For example, fields a,b,c with a record that has only a=1 and b=2 give
    // "a,b,c" and then "1|2|".
    QStringList names;
    for (const FieldDef& def : dataSet.fieldDefs()) {
        names << def.name;
    }
    QStringList out {names.join(u',')};
    for (int row = 0; row < dataSet.recordCount(); ++row) {
        QStringList values;
        for (int field = 0; field < dataSet.fieldCount(); ++field) {
            values << dataSet.textAt(row, field);
        }
        out << values.join(u'|');
    }
    return out;
}

// Gives "<absent>" when the parcel has no data set of that name, so a row can expect a missing set
// as one value.
QStringList describeItem(const TQBParcel& parcel, const QString& name)
{
    TClientDataSet dataSet;
    if (!parcel.getDataSet(name, dataSet)) {
        return {u"<absent>"_s};
    }
    return describe(dataSet);
}

} // namespace

// Most tests share one Korvane and one WebSocket connection, created in initTestCase, and only
// count rows, records and boxes from before their request. Tests that need other start options
// start a Korvane of their own.
class TestKorvaneService : public QObject
{
    Q_OBJECT

private:
    // The shared Korvane, with m_client as the one connection to it that ask() uses.
    std::unique_ptr<KorvaneInstance> m_korvane;
    std::unique_ptr<ServiceClient> m_client;
    // Started on first use by slowHeadIsClosed with a 300 ms head timeout, and kept for its
    // remaining rows.
    std::unique_ptr<KorvaneInstance> m_slowHead;
    // Template checks: one Korvane with the middleware server up, one with it down.
    std::unique_ptr<MiddlewareServer> m_middleware;
    // Built on first use by checkInstance and shared by templateChecks and
    // middlewareDownAtStartIsRecorded: one with a middleware server, one without.
    std::unique_ptr<KorvaneInstance> m_serverUp;
    std::unique_ptr<KorvaneInstance> m_serverDown;

    // Returns the cached Korvane for @p serverUp or starts it. With the server up, it first starts
    // a MiddlewareServer holding the server template 出库单-B.rmf and passes that server's port on.
    // The down instance gets no middleware port. On failure it warns and returns nullptr for the
    // caller to QVERIFY. A failed Korvane start empties the slot, so a later row tries again.
    KorvaneInstance* checkInstance(bool serverUp)
    {
        auto& slot = serverUp ? m_serverUp : m_serverDown;
        if (slot) {
            return slot.get();
        }
        QString error;
        KorvaneInstance::Options options;
        if (serverUp) {
            m_middleware = std::make_unique<MiddlewareServer>();
            if (!m_middleware->start(&error)) {
                qWarning("%s", qPrintable(error));
                return nullptr;
            }
            m_middleware->writeFile(u"X/ReportServer/产品/公司/出库单-B.rmf"_s, "server template");
            options.middlewarePort = m_middleware->port();
        }
        slot = std::make_unique<KorvaneInstance>(options);
        if (!slot->start(&error)) {
            qWarning("%s", qPrintable(error));
            slot.reset();
            return nullptr;
        }
        // The local template is 出库单-A.rmf and the server template is 出库单-B.rmf. Rows build their
        // found and missing cases on A being only local and B being only on the server.
        slot->folder().writeFile(u"Report/产品/公司/出库单-A.rmf"_s, "local template");
        // Bait for paths that climb out of the template tree.
        slot->folder().writeFile(u"t-u.rmf"_s, "not a template");
        return slot.get();
    }

    // Sends a request on the shared connection and returns its reply.
    QByteArray ask(const QByteArray& text)
    {
        // Replies on one connection come back in request order, so the reply returned is the one
        // for @p text.
        return m_client->request(text);
    }

private slots:
    // The first message after the upgrade is the greeting, before any request has been sent.
    void initTestCase()
    {
        m_korvane = std::make_unique<KorvaneInstance>();
        QString error;
        QVERIFY2(m_korvane->start(&error), qPrintable(error));
        m_client = std::make_unique<ServiceClient>();
        QByteArray greeting;
        QVERIFY(m_client->open(m_korvane->url(), &greeting));
        QCOMPARE(greeting, QByteArray("{\"result\":true,\"code\":200,\"message\":\"连接成功\"}"));
    }

    // Stops the extra instances before the middleware server they were given. The shared client is
    // closed before the Korvane it is connected to.
    void cleanupTestCase()
    {
        m_serverUp.reset();
        m_serverDown.reset();
        m_slowHead.reset();
        m_middleware.reset();
        m_client.reset();
        m_korvane.reset();
    }

    // ---- transport -----------------------------------------------------------------------------------

    void plainHttp_data()
    {
        // @c hello true expects a 200 whose body is "hello world". False expects the connection to
        // close with no bytes at all. The true rows show that the path match ignores case, a query
        // string and percent-encoding, accepts bare LF line ends, and answers /hello even when
        // upgrade headers are present.
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("hello");
        QTest::newRow("hello") << QByteArray("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n") << true;
        QTest::newRow("capitals") << QByteArray("GET /HELLO HTTP/1.1\r\nHost: x\r\n\r\n") << true;
        QTest::newRow("query") << QByteArray("GET /hello?a=1&b=%20 HTTP/1.1\r\nHost: x\r\n\r\n") << true;
        QTest::newRow("percent-encoded") << QByteArray("GET /%68ello HTTP/1.1\r\nHost: x\r\n\r\n") << true;
        QTest::newRow("bare LF line ends") << QByteArray("GET /hello HTTP/1.1\nHost: x\n\n") << true;
        QTest::newRow("upgrade for hello")
            << QByteArray("GET /hello HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
            << true;
        QTest::newRow("other path") << QByteArray("GET /other HTTP/1.1\r\nHost: x\r\n\r\n") << false;
        QTest::newRow("root") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << false;
        QTest::newRow("hello as prefix") << QByteArray("GET /hello/x HTTP/1.1\r\nHost: x\r\n\r\n") << false;
        // A header line of 20000 bytes that never ends: the head grows past its limit and Korvane
        // closes without an answer.
        QTest::newRow("head too large") << (QByteArray("GET /hello HTTP/1.1\r\nX: ") + QByteArray(20000, 'a')) << false;
    }

    void plainHttp()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, hello);
        bool closed = false;
        // rawHttp reports through @c closed whether the server ended the connection. Every row
        // expects it to, served or not.
        const QByteArray answer = rawHttp(m_korvane->port(), request, &closed);
        QVERIFY(closed);
        if (hello) {
            QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
            QVERIFY2(answer.endsWith("\r\n\r\nhello world"), answer.constData());
        } else {
            QCOMPARE(answer, QByteArray());
        }
    }

    // A connection that does not finish its request head in time is closed without an answer.
    void slowHeadIsClosed_data()
    {
        // One row sends nothing at all. The other sends a head without its closing blank line, so
        // Korvane is left waiting in both.
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("nothing sent") << QByteArray();
        QTest::newRow("head never ends") << QByteArray("GET /hello HTTP/1.1\r\nHost: x\r\n");
    }

    void slowHeadIsClosed()
    {
        QFETCH(QByteArray, head);
        // KORVANE_HTTP_HEAD_TIMEOUT_MS sets the head timeout to 300 ms, so each row sees the close
        // soon after connecting.
        if (!m_slowHead) {
            KorvaneInstance::Options options;
            options.environment = QStringList {u"KORVANE_HTTP_HEAD_TIMEOUT_MS=300"_s};
            m_slowHead = std::make_unique<KorvaneInstance>(options);
            QString error;
            QVERIFY2(m_slowHead->start(&error), qPrintable(error));
        }
        bool closed = false;
        QCOMPARE(rawHttp(m_slowHead->port(), head, &closed), QByteArray());
        QVERIFY(closed);
    }

    void greetingOnAnyPath_data()
    {
        // The greeting comes whatever the upgrade path is, including a deep path with a query.
        QTest::addColumn<QString>("path");
        QTest::newRow("root") << u"/"_s;
        QTest::newRow("deep path with query") << u"/ws/print?token=1"_s;
    }

    void greetingOnAnyPath()
    {
        QFETCH(QString, path);
        ServiceClient client;
        QByteArray greeting;
        QVERIFY(client.open(m_korvane->url(path), &greeting));
        QCOMPARE(greeting, QByteArray("{\"result\":true,\"code\":200,\"message\":\"连接成功\"}"));
    }

    // Checks that the control frames of a second connection are answered (ping gets pong) and that
    // a binary message is handled as a request like text.
    void binaryMessageAndPing()
    {
        ServiceClient client;
        QVERIFY(client.open(m_korvane->url()));
        QSignalSpy pong(&client.socket(), &QWebSocket::pong);
        client.socket().ping("x");
        QVERIFY(pong.wait(10000));
        client.sendBinary("{\"actionType\":\"getBatchInterval\",\"requestId\":\"b\",\"version\":\"1\"}");
        QVERIFY(client.nextReply().contains("\"requestId\":\"b\""));
    }

    // A frame that announces more than the message limit is refused at its header, without reading it.
    void oversizedMessageClosesWith1009()
    {
        // A raw socket, so the test can write a frame header that no WebSocket client would send.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_korvane->port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QByteArray in;
        // Reads until the end of the response head. Anything after it, such as the greeting frame,
        // is kept in @c in.
        while (!in.contains("\r\n\r\n") && socket.waitForReadyRead(10000)) {
            in += socket.readAll();
        }
        QVERIFY2(in.startsWith("HTTP/1.1 101"), in.constData());
        // Text frame, masked, 64-bit length of 1 TiB, mask key, a few payload bytes.
        QByteArray header("\x81\xFF", 2);
        const quint64 length = quint64(1) << 40;
        // Writes 1 << 40 big-endian, most significant byte first, so the header announces 1 TiB.
        for (int shift = 56; shift >= 0; shift -= 8) {
            header.append(char((length >> shift) & 0xff));
        }
        // Four mask-key bytes, then four payload bytes. Korvane must decide from the header alone,
        // without waiting for the rest.
        header.append("\x01\x02\x03\x04"
                      "abcd",
            8);
        socket.write(header);
        // Starts from the bytes that followed the handshake head, then reads until Korvane closes
        // the connection.
        QByteArray rest = in.mid(in.indexOf("\r\n\r\n") + 4);
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000)) {
            rest += socket.readAll();
        }
        rest += socket.readAll();
        // The greeting frame, then a close frame carrying 1009.
        const qsizetype close = rest.indexOf(QByteArray("\x88\x02\x03\xF1", 4));
        QVERIFY2(close >= 0 || rest.contains(QByteArray("\x03\xF1", 2)), rest.toHex().constData());
    }

    // ---- request frame -------------------------------------------------------------------------------

    void ignoredMessages_data()
    {
        // Messages that are blank, not a JSON object, not parsable, followed by trailing text,
        // name an unknown or card action, or nest 100000 arrays deep. Each must get no reply and
        // must leave the shared connection open.
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("blanks") << QByteArray("  \t \r\n ");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("not a brace") << QByteArray("hello");
        QTest::newRow("array") << QByteArray(
            "[{\"actionType\":\"getPrinters\",\"requestId\":\"1\",\"version\":\"1\"}]");
        QTest::newRow("broken json") << QByteArray("{\"actionType\":\"getPrinters\",\"requestId\":\"1\",");
        QTest::newRow("trailing text") << QByteArray(
            "{\"actionType\":\"getPrinters\",\"requestId\":\"1\",\"version\":\"1\"} x");
        QTest::newRow("unknown action") << QByteArray(
            "{\"actionType\":\"toFly\",\"requestId\":\"1\",\"version\":\"1\"}");
        QTest::newRow("card action for later")
            << QByteArray("{\"actionType\":\"oneCard\",\"requestId\":\"1\",\"version\":\"1\",\"action\":\"read\"}");
        QTest::newRow("deep nesting") << (QByteArray("{\"a\":") + QByteArray(100000, '[') + "}");
    }

    void ignoredMessages()
    {
        QFETCH(QByteArray, message);
        // The connection must survive each of these, since every later test sends on it.
        QVERIFY(m_client->hasNoReply(message));
        QVERIFY(m_client->isConnected());
    }

    void frameErrors_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("reply");
        // A missing field gets this reply with no resultObject. The rows show the order of checks:
        // version first, then requestId, then actionType. An empty text counts as missing, so
        // {"actionType":"","version":""} reports version, and so does {}.
        const QByteArray head = "{\"result\":false,\"code\":500,\"message\":\"参数[";
        QTest::newRow("only actionType") << QByteArray("{\"actionType\":\"toPrint\"}")
                                         << head + "version]不能为空！\"}";
        QTest::newRow("no requestId") << QByteArray("{\"actionType\":\"toPrint\",\"version\":\"1\"}")
                                      << head + "requestId]不能为空！\"}";
        QTest::newRow("no actionType") << QByteArray("{\"requestId\":\"7\",\"version\":\"1\"}")
                                       << head + "actionType]不能为空！\"}";
        QTest::newRow("empty texts count as missing")
            << QByteArray("{\"actionType\":\"\",\"requestId\":\"7\",\"version\":\"\"}")
            << head + "version]不能为空！\"}";
        QTest::newRow("empty object") << QByteArray("{}") << head + "version]不能为空！\"}";
        // Blanks and line ends around the object are skipped before parsing.
        QTest::newRow("leading blanks") << QByteArray(" \r\n{\"requestId\":\"7\",\"version\":\"1\"}\n")
                                        << head + "actionType]不能为空！\"}";
    }

    void frameErrors()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, reply);
        QCOMPARE(ask(message), reply);
    }

    void actionTableAndEcho_data()
    {
        // Key names and action names match without regard to case. The echo keeps the page's own
        // spelling of actionType, so GETBATCHINTERVAL comes back as sent.
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("capitals")
            << QByteArray("{\"ACTIONTYPE\":\"GETBATCHINTERVAL\",\"RequestId\":\"9\",\"VERSION\":\"1\"}")
            << QByteArray("{\"result\":true,\"code\":200,\"message\":\"接口调用成功\",\"resultObject\":{\"actionType\":"
                          "\"GETBATCHINTERVAL\",\"requestId\":\"9\",\"batchInterval\":2000}}");
        QTest::newRow("getPrinters in capitals")
            << QByteArray("{\"actionType\":\"GETPRINTERS\",\"requestId\":\"c\",\"version\":\"1\"}")
            << QByteArray("{\"result\":true,\"code\":200,\"message\":\"接口调用成功\",\"resultObject\":{\"actionType\":"
                          "\"GETPRINTERS\",\"requestId\":\"c\",\"printers\":[]}}");
        // Numbers are echoed as their source text: requestId 12.50 comes back as the string
        // "12.50", not 12.5. A numeric version is accepted.
        QTest::newRow("numbers as their text")
            << QByteArray("{\"actionType\":\"getBatchInterval\",\"requestId\":12.50,\"version\":1}")
            << QByteArray("{\"result\":true,\"code\":200,\"message\":\"接口调用成功\",\"resultObject\":{\"actionType\":"
                          "\"getBatchInterval\",\"requestId\":\"12.50\",\"batchInterval\":2000}}");
        QTest::newRow("escaped echo")
            << QByteArray(
                   "{\"actionType\":\"getBatchInterval\",\"requestId\":\"a\\\"b\\\\c\\n\\u0001/中\",\"version\":\"1\"}")
            << QByteArray("{\"result\":true,\"code\":200,\"message\":\"接口调用成功\",\"resultObject\":{\"actionType\":"
                          "\"getBatchInterval\",\"requestId\":\"a\\\"b\\\\c\\n\\u0001/中\",\"batchInterval\":2000}}");
        // An object requestId comes back as one string of compact JSON. Key order b then a is kept
        // and the blank after the comma is dropped.
        QTest::newRow("object as requestId")
            << QByteArray(
                   "{\"actionType\":\"getBatchInterval\",\"requestId\":{\"b\":1, \"a\":[true,null]},\"version\":\"1\"}")
            << QByteArray("{\"result\":true,\"code\":200,\"message\":\"接口调用成功\",\"resultObject\":{\"actionType\":"
                          "\"getBatchInterval\",\"requestId\":\"{\\\"b\\\":1,\\\"a\\\":[true,null]}\","
                          "\"batchInterval\":2000}}");
    }

    void actionTableAndEcho()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, reply);
        QCOMPARE(ask(message), reply);
    }

    void batchInterval_data()
    {
        // Rows show the rules: missing or not a number gives 2000, 500 is raised to the floor of
        // 1000, and 1500 and 600000 are kept, so there is no ceiling.
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<int>("interval");
        QTest::newRow("missing") << QByteArray() << 2000;
        QTest::newRow("below the floor") << QByteArray("[Config]\r\nBatchInterval=500\r\n") << 1000;
        QTest::newRow("kept") << QByteArray("[Config]\r\nBatchInterval=1500\r\n") << 1500;
        QTest::newRow("no upper bound") << QByteArray("[Config]\r\nBatchInterval=600000\r\n") << 600000;
        QTest::newRow("not a number") << QByteArray("[Config]\r\nBatchInterval=abc\r\n") << 2000;
    }

    void batchInterval()
    {
        QFETCH(QByteArray, config);
        QFETCH(int, interval);
        // Read at each request: rewriting the file between requests is seen at once.
        QVERIFY(m_korvane->folder().writeFile(
            u"Config.ini"_s, "[ParamConfig]\r\nPort=" + QByteArray::number(m_korvane->port()) + "\r\n" + config));
        QCOMPARE(ask("{\"actionType\":\"getBatchInterval\",\"requestId\":\"1\",\"version\":\"1\"}"),
            "{\"result\":true,\"code\":200,\"message\":\"接口调用成功\",\"resultObject\":{\"actionType\":"
            "\"getBatchInterval\",\"requestId\":\"1\",\"batchInterval\":"
                + QByteArray::number(interval) + "}}");
    }

    void printers_data()
    {
        // In these rows "|" separates the printer names: two names here, the second a UNC path. An
        // empty list gives [].
        QTest::addColumn<QString>("printers");
        QTest::addColumn<QByteArray>("list");
        QTest::newRow("none") << u""_s << QByteArray("[]");
        QTest::newRow("two, one on a server")
            << u"HP 1020|\\\\srv\\打印机"_s
            << QByteArray("[{\"name\":\"HP 1020\"},{\"name\":\"\\\\\\\\srv\\\\打印机\"}]");
    }

    void printers()
    {
        QFETCH(QString, printers);
        QFETCH(QByteArray, list);
        // The printer list is fixed when Korvane starts, so each row starts its own instance.
        KorvaneInstance::Options options;
        options.printers = printers;
        KorvaneInstance korvane(options);
        QString error;
        QVERIFY2(korvane.start(&error), qPrintable(error));
        ServiceClient client;
        QVERIFY(client.open(korvane.url()));
        QCOMPARE(client.request("{\"actionType\":\"getPrinters\",\"requestId\":\"p\",\"version\":\"1\"}"),
            "{\"result\":true,\"code\":200,\"message\":\"接口调用成功\",\"resultObject\":{\"actionType\":"
            "\"getPrinters\",\"requestId\":\"p\",\"printers\":"
                + list + "}}");
    }

    // ---- refusals -----------------------------------------------------------------------------------

    void refusals_data()
    {
        // Rows show the order of checks: param present, param an object, product name, company
        // name, print type, then scope of use for toPrint and toQueuePrint. The file-check actions
        // report print type and scope in the 参数[...]不能为空！ form, but share the product and company
        // texts.
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("param missing") << QByteArray(
            "{\"actionType\":\"toPrint\",\"requestId\":\"r1\",\"version\":\"1\"}")
                                       << fail("toPrint", "获取参数异常：参数[param]不存在");
        QTest::newRow("param not an object")
            << frame("toPreview", "[1]") << fail("toPreview", "获取参数异常：参数[param]不是JSON对象");
        QTest::newRow("product name") << frame("toPrint", "{\"companyName\":\"c\"}")
                                      << fail("toPrint", "产品名称不能为空");
        // Both product name and print type are missing here, and only the product name is
        // reported.
        QTest::newRow("product before print type")
            << frame("toDesign", "{\"companyName\":\"c\",\"useRange\":\"u\"}") << fail("toDesign", "产品名称不能为空");
        QTest::newRow("company name") << frame("upload", "{\"productName\":\"p\",\"companyName\":\"\"}")
                                      << fail("upload", "公司名称不能为空");
        QTest::newRow("print type") << frame("toCustomPrint", "{\"productName\":\"p\",\"companyName\":\"c\"}")
                                    << fail("toCustomPrint", "打印类型不能为空");
        QTest::newRow("scope of use for print")
            << frame("toPrint", "{\"productName\":\"p\",\"companyName\":\"c\",\"printType\":\"t\"}")
            << fail("toPrint", "应用范围不能为空");
        QTest::newRow("scope of use for queue print")
            << frame("toQueuePrint", "{\"productName\":\"p\",\"companyName\":\"c\",\"printType\":\"t\"}")
            << fail("toQueuePrint", "应用范围不能为空");
        QTest::newRow("file check without print type")
            << frame("existsReportFile", "{\"productName\":\"p\",\"companyName\":\"c\"}")
            << fail("existsReportFile", "参数[printType]不能为空！");
        QTest::newRow("file check without scope")
            << frame("existsServerReportFile", "{\"productName\":\"p\",\"companyName\":\"c\",\"printType\":\"t\"}")
            << fail("existsServerReportFile", "参数[useRange]不能为空！");
        QTest::newRow("file check without company")
            << frame("existsReportFile", "{\"productName\":\"p\"}") << fail("existsReportFile", "公司名称不能为空");
    }

    void refusals()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, reply);
        // A refusal must store no task and write no error record, so the counts are taken around
        // the request.
        const auto rowsBefore = m_korvane->printRows().size();
        const auto errorsBefore = m_korvane->errRecords().size();
        QCOMPARE(ask(message), reply);
        QCOMPARE(m_korvane->printRows().size(), rowsBefore);
        QCOMPARE(m_korvane->errRecords().size(), errorsBefore);
    }

    // ---- tasks --------------------------------------------------------------------------------------

    void taskKinds_data()
    {
        // @c kind is the parcel's ReportOperator and @c copies its PrintNumber. Only toPrint and
        // toQueuePrint carry copies, defaulting to 1. toPreview stores 0 even when printCount is
        // given.
        QTest::addColumn<QByteArray>("action");
        QTest::addColumn<QByteArray>("param");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("copies");
        QTest::newRow("toPrint") << QByteArray("toPrint") << printParam("\"printCount\":3,\"operator\":\"张三\"") << 0
                                 << 3;
        QTest::newRow("toQueuePrint") << QByteArray("toQueuePrint") << printParam() << 0 << 1;
        QTest::newRow("toPreview ignores printCount")
            << QByteArray("toPreview") << printParam("\"printCount\":5") << 1 << 0;
        QTest::newRow("toDesign") << QByteArray("toDesign") << printParam() << 2 << 0;
        // bindPrinter takes a printTypeList data set, stored as the PrintTypeList item.
        QTest::newRow("bindPrinter") << QByteArray("bindPrinter")
                                     << QByteArray("{\"productName\":\"产品\",\"companyName\":\"公司\",\"datasetList\":"
                                                   "{\"printTypeList\":[{\"printType\":\"出库单\"}]}}")
                                     << 5 << 0;
        // The same list as compressed XML, passed as one Base64 string without line breaks.
        QTest::newRow("bindPrinter with compressed XML")
            << QByteArray("bindPrinter")
            << "{\"productName\":\"产品\",\"companyName\":\"公司\",\"datasetType\":\"xml\",\"datasetCompress\":"
               "true,\"datasetList\":{\"printTypeList\":\""
                + compressedGbk(u"<ROWSET><ROW><printType>出库单</printType></ROW></ROWSET>"_s, false) + "\"}}"
            << 5 << 0;
        // toCustomPrint needs no useRange. The text "TRUE" turns ExportExcel on, and
        // reportFileList is stored as compact JSON text.
        QTest::newRow("toCustomPrint without scope")
            << QByteArray("toCustomPrint")
            << QByteArray("{\"productName\":\"产品\",\"companyName\":\"公司\",\"printType\":\"t\",\"exportExcel\":"
                          "\"TRUE\",\"reportFileList\":[{\"name\":\"a\", \"id\":1}]}")
            << 8 << 0;
        // toPictureUpload needs no product or company. Its whole param is stored as
        // PictureUploadParams, keeping key order and 1.50, while ProductName stays empty.
        QTest::newRow("toPictureUpload without names")
            << QByteArray("toPictureUpload") << QByteArray("{\"z\":1,\"a\":{\"y\":\"中\",\"x\":[1.50,null]}}") << 10
            << 0;
    }

    void taskKinds()
    {
        QFETCH(QByteArray, action);
        QFETCH(QByteArray, param);
        QFETCH(int, kind);
        QFETCH(int, copies);
        // Counted before the request, so the single Tessling call it starts can be waited for.
        const auto callsBefore = m_korvane->tesslingCalls().size();
        QCOMPARE(ask(frame(action, param)), ok(action));
        const StoredTask task = lastTask(*m_korvane);
        QVERIFY2(task.loaded, qPrintable(task.path));
        // The file name is 15 digits, then 1 to 4 more, then .data.
        QVERIFY2(
            QRegularExpression(u"/temp/\\d{15}\\d{1,4}\\.data$"_s).match(task.path).hasMatch(), qPrintable(task.path));
        // The file sits directly in the program folder's temp folder, not in a subfolder.
        QCOMPARE(QFileInfo(task.path).absolutePath(), QDir(m_korvane->folder().filePath(u"temp"_s)).absolutePath());

        const TQBParcel& p = task.parcel;
        QCOMPARE(itemNames(p), plainItems(kind == 5 ? QStringList {u"PrintTypeList"_s} : QStringList()));
        QCOMPARE(p.getInteger(u"ReportOperator"_s), kind);
        QCOMPARE(p.getInteger(u"PrintNumber"_s), copies);
        // No action here names a printer, so Printer stays empty for every kind.
        QCOMPARE(p.getText(u"Printer"_s), QString());
        QCOMPARE(p.getText(u"ProductName"_s), kind == 10 ? QString() : u"产品"_s);
        QCOMPARE(p.getBoolean(u"ExportExcel"_s), kind == 8);
        QCOMPARE(p.getText(u"ReportFileList"_s), kind == 8 ? u"[{\"name\":\"a\",\"id\":1}]"_s : QString());
        QCOMPARE(p.getText(u"PictureUploadParams"_s),
            kind == 10 ? u"{\"z\":1,\"a\":{\"y\":\"中\",\"x\":[1.50,null]}}"_s : QString());
        if (action == "toPrint") {
            QCOMPARE(p.getText(u"Operator"_s), u"张三"_s);
        }
        if (kind == 5) {
            QCOMPARE(describeItem(p, u"PrintTypeList"_s), (QStringList {u"printType"_s, u"出库单"_s}));
        }

        // Tessling gets "<task window> 0 <task ID>", the window being the parcel's Handle.
        QTRY_COMPARE(m_korvane->tesslingCalls().size(), callsBefore + 1);
        // Tessling gets three arguments: the parcel's Handle, 0, and the task's row ID. For
        // example, Handle 4711 and row 12 give "4711 0 12".
        const QString expected = QString::number(p.getInteger(u"Handle"_s)) + u" 0 "_s + QString::number(task.id);
        QCOMPARE(m_korvane->tesslingCalls().last(), expected);
        QVERIFY(p.getInteger(u"Handle"_s) > 0);
    }

    void printCount_data()
    {
        // Counts from 1 to 99 are kept. Anything else, such as 0, 100, -5 or a non-number, gives
        // 1. A numeric text such as "7" counts, and the key matches without regard to case.
        QTest::addColumn<QByteArray>("count");
        QTest::addColumn<int>("copies");
        QTest::newRow("missing") << QByteArray() << 1;
        QTest::newRow("0") << QByteArray("\"printCount\":0") << 1;
        QTest::newRow("100") << QByteArray("\"printCount\":100") << 1;
        QTest::newRow("-5") << QByteArray("\"printCount\":-5") << 1;
        QTest::newRow("not a number") << QByteArray("\"printCount\":\"abc\"") << 1;
        QTest::newRow("99") << QByteArray("\"printCount\":99") << 99;
        QTest::newRow("text 7") << QByteArray("\"printCount\":\"7\"") << 7;
        QTest::newRow("key in capitals") << QByteArray("\"PRINTCOUNT\":4") << 4;
    }

    void printCount()
    {
        QFETCH(QByteArray, count);
        QFETCH(int, copies);
        // Reads the parcel Korvane stored for this request as the newest print row.
        QCOMPARE(ask(frame("toPrint", printParam(count))), ok("toPrint"));
        QCOMPARE(lastTask(*m_korvane).parcel.getInteger(u"PrintNumber"_s), copies);
    }

    // ---- data sets ----------------------------------------------------------------------------------

    void dataSets_data()
    {
        QTest::addColumn<QByteArray>("extra");
        // Each column is describe() of the parcel's Dataset1 and Dataset2 items, or the <absent>
        // list when Korvane stored none.
        QTest::addColumn<QStringList>("dataset1");
        QTest::addColumn<QStringList>("dataset2");

        const QStringList absent {u"<absent>"_s};
        // Two ROW records. The empty CITY of the second gives an empty value, hence "李四|".
        const QString xml = u"<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<ROWSET>\r\n<ROW>\r\n<NAME>张三</NAME>\r\n"
                            "<CITY>宁波</CITY>\r\n</ROW>\r\n<ROW>\r\n<NAME>李四</NAME>\r\n<CITY></CITY>\r\n</ROW>\r\n"
                            "</ROWSET>"_s;
        const QStringList xmlRows {u"NAME,CITY"_s, u"张三|宁波"_s, u"李四|"_s};

        QTest::newRow("no datasetList") << QByteArray() << absent << absent;
        // Fields are the union of keys in first-seen order, matched without regard to case, so B
        // fills b. Absent keys give empty values. 2 and true come out as "2" and "true", giving
        // "1|2|" and "|x|true".
        QTest::newRow("json keys merged in order")
            << QByteArray("\"datasetList\":{\"dataset1\":[{\"a\":\"1\",\"b\":2},{\"B\":\"x\",\"c\":true}]}")
            << QStringList {u"a,b,c"_s, u"1|2|"_s, u"|x|true"_s} << absent;
        // An empty array stores no set. DATASET2 in capitals is found. null comes out as "null"
        // and an object as its compact JSON.
        QTest::newRow("json second set, first empty")
            << QByteArray("\"datasetList\":{\"dataset1\":[],\"DATASET2\":[{\"n\":null,\"o\":{\"k\":[1]}}]}") << absent
            << QStringList {u"n,o"_s, u"null|{\"k\":[1]}"_s};
        QTest::newRow("json values null and empty text")
            << QByteArray("\"datasetList\":{\"dataset1\":null,\"dataset2\":\"\"}") << absent << absent;
        QTest::newRow("datasetList null") << QByteArray("\"datasetList\":null") << absent << absent;
        // The ASCII key keeps 30 of its 36 characters. The key of 16 Chinese characters keeps 15:
        // 30 bytes at two bytes each, as GBK encodes them.
        QTest::newRow("json long keys cut at 30 bytes")
            << QByteArray("\"datasetList\":{\"dataset1\":[{\"abcdefghijklmnopqrstuvwxyz012345678\":\"v\","
                          "\"一二三四五六七八九十一二三四五六\":\"w\"}]}")
            << QStringList {u"abcdefghijklmnopqrstuvwxyz0123,一二三四五六七八九十一二三四五"_s, u"v|w"_s} << absent;
        // datasetType matches without regard to case ("XML" here, "xml" below). Lines in CRLF and
        // the same XML on one line give the same records.
        QTest::newRow("xml lines") << "\"datasetType\":\"XML\",\"datasetList\":{\"dataset1\":" + JsonWriterQuote(xml)
                + "}" << xmlRows << absent;
        QString oneLine = xml;
        oneLine.remove(u"\r\n"_s);
        QTest::newRow("xml one line") << "\"datasetType\":\"xml\",\"datasetList\":{\"dataset1\":"
                + JsonWriterQuote(oneLine)
                + "}" << xmlRows << absent;
        // datasetCompress is accepted as the text "true" as well as the boolean. The Base64 is
        // sent with escaped CRLFs inside it, which Korvane must skip when decoding.
        QTest::newRow("xml compressed")
            << "\"datasetType\":\"xml\",\"datasetCompress\":\"true\",\"datasetList\":{\"dataset2\":\""
                + compressedGbk(xml).replace("\r\n", "\\r\\n") + "\"}"
            << absent << xmlRows;
        // "NULL", a ROW holding only #, and empty text each store no data set, not even in
        // dataset3.
        QTest::newRow("xml null, # and empty")
            << QByteArray("\"datasetType\":\"xml\",\"datasetList\":{\"dataset1\":\"NULL\",\"dataset2\":\"<ROW>#</"
                          "ROW>\",\"dataset3\":\"\"}")
            << absent << absent;
        // The escaped quotation marks and &amp; come back as plain " and &.
        QTest::newRow("xml quotation mark and entity")
            << QByteArray("\"datasetType\":\"xml\",\"datasetList\":{\"dataset1\":\"<ROWSET><ROW><A>say \\\"hi\\\" "
                          "&amp; go</A></ROW></ROWSET>\"}")
            << QStringList {u"A"_s, u"say \"hi\" & go"_s} << absent;
        // The surrounding blanks are trimmed. The single record is repeated once per index, with
        // the index in a new XH field. Rows come out as 3, 1, 2: 2 appears once and 5-4 adds
        // nothing.
        QTest::newRow("index list") << QByteArray(
            "\"indexList\":\" 3,1-2,2,5-4 \",\"datasetList\":{\"dataset1\":[{\"a\":\"x\"}]}")
                                    << QStringList {u"a,XH"_s, u"x|3"_s, u"x|1"_s, u"x|2"_s} << absent;
        // A quoted item keeps its blank. XH and xh_1 are both taken without regard to case, so the
        // new field becomes XH_1_1.
        QTest::newRow("index list quoted item and taken names")
            << QByteArray(
                   "\"indexList\":\"\\\"a b\\\",7\",\"datasetList\":{\"dataset1\":[{\"XH\":\"x\",\"xh_1\":\"y\"}]}")
            << QStringList {u"XH,xh_1,XH_1_1"_s, u"x|y|a b"_s, u"x|y|7"_s} << absent;
        // A list with no index in it leaves no data set at all, not an empty one.
        QTest::newRow("index list of commas")
            << QByteArray("\"indexList\":\",,,\",\"datasetList\":{\"dataset1\":[{\"a\":\"x\"}]}") << absent << absent;
        // With two records the index list is ignored: the set is stored as sent, without XH.
        QTest::newRow("index list needs one record")
            << QByteArray("\"indexList\":\"1-3\",\"datasetList\":{\"dataset1\":[{\"a\":\"x\"},{\"a\":\"y\"}]}")
            << QStringList {u"a"_s, u"x"_s, u"y"_s} << absent;
    }

    void dataSets()
    {
        QFETCH(QByteArray, extra);
        QFETCH(QStringList, dataset1);
        QFETCH(QStringList, dataset2);
        QCOMPARE(ask(frame("toPrint", printParam(extra))), ok("toPrint"));
        const StoredTask task = lastTask(*m_korvane);
        QVERIFY(task.loaded);
        QCOMPARE(describeItem(task.parcel, u"Dataset1"_s), dataset1);
        QCOMPARE(describeItem(task.parcel, u"Dataset2"_s), dataset2);
        // Only Dataset1 and Dataset2 are ever filled by these rows, so Dataset3 to Dataset10 must
        // be missing.
        for (int i = 3; i <= 10; ++i) {
            QVERIFY(!task.parcel.contains(u"Dataset"_s + QString::number(i)));
        }
    }

    // Backslashes are escaped first, so the ones added for quotes and line ends are not doubled.
    // Only \, ", CR and LF are escaped, which is all the XML texts here contain.
    static QByteArray JsonWriterQuote(const QString& text)
    {
        QString out = text;
        out.replace(u"\\"_s, u"\\\\"_s)
            .replace(u"\""_s, u"\\\""_s)
            .replace(u"\r"_s, u"\\r"_s)
            .replace(u"\n"_s, u"\\n"_s);
        return (u"\""_s + out + u"\""_s).toUtf8();
    }

    // A failed conversion answers once, records the error and stores nothing.
    void conversionFailures_data()
    {
        // @c message is the page's reply text; one ending in "：" is only a prefix. @c errInfo is a
        // prefix of the record's fifth column and @c errProduct its first. That column is empty
        // for the JSON conversion rows and 产品 for the parameter rows.
        QTest::addColumn<QByteArray>("action");
        QTest::addColumn<QByteArray>("param");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("errInfo"); // a prefix
        QTest::addColumn<QString>("errProduct");

        // dataset1 and dataset2 convert. The 5 in dataset3 is its 2nd element, counted from 1.
        QTest::newRow("json element not an object")
            << QByteArray("toPrint")
            << printParam(
                   "\"datasetList\":{\"dataset1\":[{\"a\":1}],\"dataset2\":[{\"a\":1}],\"dataset3\":[{\"a\":1},5]}")
            << QByteArray("数据集转换失败：第2个元素不是JSON对象") << u"数据集转换失败：第2个元素不是JSON对象"_s
            << QString();
        // a and A name the same field, since field names match without regard to case.
        QTest::newRow("json first record names a field twice")
            << QByteArray("toDesign") << printParam("\"datasetList\":{\"dataset1\":[{\"a\":1,\"A\":2}]}")
            << QByteArray("数据集转换失败：Duplicate field name 'A'") << u"数据集转换失败：Duplicate field name 'A'"_s
            << QString();
        // 5000 fields named by the first record, then 4000 empty records: past 20 million cells.
        QByteArray wide = "[{";
        // Writes "F0":1,"F1":1 and so on, with a comma before every pair but the first.
        for (int f = 0; f < 5000; ++f) {
            wide += (f ? ",\"F" : "\"F") + QByteArray::number(f) + "\":1";
        }
        wide += "}" + QByteArray(",{}").repeated(4000) + "]";
        QTest::newRow("json set past the cell limit")
            << QByteArray("toPrint") << printParam("\"datasetList\":{\"dataset1\":" + wide + "}")
            << QByteArray("数据集转换失败：数据集超过20000000个单元格")
            << u"数据集转换失败：数据集超过20000000个单元格"_s << QString();
        // The attribute keeps the packet from loading. The loader's own text after "加载失败：" is not
        // fixed, so only the prefix is compared.
        QTest::newRow("xml packet does not load") << QByteArray("toPreview")
                                                  << printParam("\"datasetType\":\"xml\",\"datasetList\":{\"dataset1\":"
                                                                "\"<ROWSET><ROW><A b=\\\"1\\\">x</A></ROW></ROWSET>\"}")
                                                  << QByteArray("加载失败：") << u"加载失败："_s << QString();
        // From here on the page gets only "获取参数报错", while the record carries the bracketed number
        // and the detail.
        QTest::newRow("compressed text not base64")
            << QByteArray("toPrint")
            << printParam(
                   "\"datasetType\":\"xml\",\"datasetCompress\":true,\"datasetList\":{\"dataset1\":\"@@@@not base64\"}")
            << QByteArray("获取参数报错") << u"获取参数时报错[11]："_s << u"产品"_s;
        QTest::newRow("compressed text not zlib")
            << QByteArray("toPrint")
            << printParam("\"datasetType\":\"xml\",\"datasetCompress\":true,\"datasetList\":{\"dataset1\":"
                          "\"aGVsbG8gd29ybGQh\"}")
            << QByteArray("获取参数报错") << u"获取参数时报错[11]："_s << u"产品"_s;
        // The stream inflates to 257 MiB of zeros, which the row name puts past the cap.
        QTest::newRow("zlib stream inflating past the cap")
            << QByteArray("toPrint")
            << printParam("\"datasetType\":\"xml\",\"datasetCompress\":true,\"datasetList\":{\"dataset1\":\""
                   + zlibBomb(qint64(257) << 20) + "\"}")
            << QByteArray("获取参数报错") << u"获取参数时报错[11]："_s << u"产品"_s;
        // Blanks around the dash are refused, though blanks around the whole list are trimmed.
        QTest::newRow("index range with blanks")
            << QByteArray("toPrint") << printParam("\"indexList\":\"1 - 3\",\"datasetList\":{\"dataset1\":[{\"a\":1}]}")
            << QByteArray("获取参数报错") << u"获取参数时报错[11]："_s << u"产品"_s;
        QTest::newRow("index range past the cap")
            << QByteArray("toPrint")
            << printParam("\"indexList\":\"1-2000000000\",\"datasetList\":{\"dataset1\":[{\"a\":1}]}")
            << QByteArray("获取参数报错") << u"获取参数时报错[11]："_s << u"产品"_s;
        QTest::newRow("bindPrinter without datasetList")
            << QByteArray("bindPrinter") << QByteArray("{\"productName\":\"产品\",\"companyName\":\"公司\"}")
            << QByteArray("获取参数报错") << u"获取参数时报错[8]：参数[datasetList]不存在"_s << u"产品"_s;

        // Data sets that could never print: refused at once instead of failing in Tessling after a success.
        const QByteArray notXml = "\"datasetType\":\"xml\",\"datasetList\":{\"dataset1\":";
        QTest::newRow("xml plain text") << QByteArray("toPrint") << printParam(notXml + "\"this is not xml\"}")
                                        << QByteArray("获取参数报错")
                                        << u"获取参数时报错[11]：dataset1：数据集不是XML：没有XML元素"_s << u"产品"_s;
        QTest::newRow("xml cut after <ROW>")
            << QByteArray("toPreview") << printParam(notXml + "\"<ROWSET><ROW>\"}") << QByteArray("获取参数报错")
            << u"获取参数时报错[11]：dataset1：数据集不是XML：第2行的<ROW>没有</ROW>"_s << u"产品"_s;
        QTest::newRow("xml closed by another element")
            << QByteArray("toDesign") << printParam(notXml + "\"<a>1</b>\"}") << QByteArray("获取参数报错")
            << u"获取参数时报错[11]：dataset1：数据集不是XML：第1行的<a>以</b>结束"_s << u"产品"_s;
        QTest::newRow("xml given as an object")
            << QByteArray("toCustomPrint")
            << printParam("\"datasetType\":\"xml\",\"datasetList\":{\"dataset3\":{\"ROW\":1}}")
            << QByteArray("获取参数报错") << u"获取参数时报错[11]：dataset3：数据集不是XML：没有XML元素"_s << u"产品"_s;
        QTest::newRow("xml compressed plain text")
            << QByteArray("toPrint")
            << printParam("\"datasetType\":\"xml\",\"datasetCompress\":true,\"datasetList\":{\"dataset1\":\""
                   + compressedGbk(u"this is not xml"_s, false) + "\"}")
            << QByteArray("获取参数报错") << u"获取参数时报错[11]：dataset1：数据集不是XML：没有XML元素"_s << u"产品"_s;
        QTest::newRow("datasetList a text")
            << QByteArray("toPreview") << printParam("\"datasetList\":\"abc\"") << QByteArray("获取参数报错")
            << u"获取参数时报错[10]：参数[datasetList]不是JSON对象"_s << u"产品"_s;
        // Without a datasetType the sets must be arrays. An object, or text that looks like XML,
        // is refused.
        QTest::newRow("json set given as an object")
            << QByteArray("toPrint") << printParam("\"datasetList\":{\"dataset1\":{\"a\":1}}")
            << QByteArray("获取参数报错") << u"获取参数时报错[11]：参数[dataset1]不是JSON数组"_s << u"产品"_s;
        QTest::newRow("json set given as a text")
            << QByteArray("toPrint") << printParam("\"datasetList\":{\"dataset2\":\"<ROW><A>1</A></ROW>\"}")
            << QByteArray("获取参数报错") << u"获取参数时报错[11]：参数[dataset2]不是JSON数组"_s << u"产品"_s;
        // Left open after the company name: each row appends its datasetList and closes the
        // object.
        const QByteArray bindParam = "{\"productName\":\"产品\",\"companyName\":\"公司\",";
        QTest::newRow("bindPrinter list given as an object")
            << QByteArray("bindPrinter") << bindParam + "\"datasetList\":{\"printTypeList\":{\"PrintType\":\"A\"}}}"
            << QByteArray("获取参数报错") << u"获取参数时报错[9]：参数[printTypeList]不是JSON数组"_s << u"产品"_s;
        QTest::newRow("bindPrinter xml list plain text")
            << QByteArray("bindPrinter")
            << bindParam + "\"datasetType\":\"xml\",\"datasetList\":{\"printTypeList\":\"A,B\"}}"
            << QByteArray("获取参数报错") << u"获取参数时报错[9]：printTypeList：数据集不是XML：没有XML元素"_s
            << u"产品"_s;
        QTest::newRow("bindPrinter datasetList a text")
            << QByteArray("bindPrinter") << bindParam + "\"datasetList\":\"abc\"}" << QByteArray("获取参数报错")
            << u"获取参数时报错[8]：参数[datasetList]不是JSON对象"_s << u"产品"_s;
    }

    void conversionFailures()
    {
        QFETCH(QByteArray, action);
        QFETCH(QByteArray, param);
        QFETCH(QByteArray, message);
        QFETCH(QString, errInfo);
        QFETCH(QString, errProduct);
        const auto rowsBefore = m_korvane->printRows().size();
        const auto errorsBefore = m_korvane->errRecords().size();
        const QByteArray reply = ask(frame(action, param));
        // For a prefix, the reply is compared up to the end of the known message text and from the
        // resultObject onward, leaving the parser's own text in between free.
        if (message.endsWith("：")) {
            const QByteArray full = fail(action, message);
            QVERIFY2(reply.startsWith(full.left(full.indexOf("\",\"resultObject\""))), reply.constData());
            QVERIFY2(reply.endsWith(
                         QByteArray("\",\"resultObject\":{\"actionType\":\"" + action + "\",\"requestId\":\"r1\"}}")),
                reply.constData());
        } else {
            QCOMPARE(reply, fail(action, message));
        }
        // Exactly one reply: the next request is answered next.
        QVERIFY(m_client->hasNoReply(" "));
        QCOMPARE(m_korvane->printRows().size(), rowsBefore);
        const auto errors = m_korvane->errRecords();
        QCOMPARE(errors.size(), errorsBefore + 1);
        QCOMPARE(errors.last().at(0), errProduct);
        QCOMPARE(errors.last().at(3), u"TWebSocketServer.GetPrintParams"_s);
        QVERIFY2(errors.last().at(4).startsWith(errInfo), qPrintable(errors.last().at(4)));
        // With the generic page text the reply and the record differ. Otherwise, splitting the
        // reply at quotation marks puts the message value in section 7, as in
        // {"result":false,"code":500,"message":"X" where X is section 7.
        if (!message.endsWith("报错")) {
            // The page reads the same text as the record.
            QCOMPARE(QString::fromUtf8(reply).section(u'"', 7, 7), errors.last().at(4));
        }
        // Without the marker file no failure here opens a box.
        QVERIFY(m_korvane->messageBoxes().isEmpty());
    }

    // With the marker file the JSON failure also shows a box; the worker waits for it, then answers.
    void markerFileShowsBox()
    {
        KorvaneInstance::Options options;
        options.markerFile = true;
        KorvaneInstance korvane(options);
        QString error;
        QVERIFY2(korvane.start(&error), qPrintable(error));
        ServiceClient client;
        QVERIFY(client.open(korvane.url()));
        QCOMPARE(client.request(frame("toPrint", printParam("\"datasetList\":{\"dataset1\":[1]}"))),
            fail("toPrint", "数据集转换失败：第1个元素不是JSON对象"));
        const auto boxes = korvane.messageBoxes();
        QCOMPARE(boxes.size(), 1);
        // The box text carries TWebSocketServer.cdsLoadJsonData before the same message the page
        // gets.
        QVERIFY2(boxes.first().contains(
                     "\"text\":\"TWebSocketServer.cdsLoadJsonData数据集转换失败：第1个元素不是JSON对象\""),
            boxes.first().constData());
        // XML failures never show the box.
        QVERIFY(
            client
                .request(frame("toPrint",
                    printParam(
                        "\"datasetType\":\"xml\",\"datasetList\":{\"dataset1\":\"<ROW><A b=\\\"1\\\">x</A></ROW>\"}")))
                .contains("加载失败："));
        QCOMPARE(korvane.messageBoxes().size(), 1);
    }

    void reportFileListNotAnArray()
    {
        // Boxes from earlier tests on the shared Korvane are counted first, so only this request's
        // box is checked.
        const auto before = m_korvane->messageBoxes().size();
        // A reportFileList that is not an array still gives a success reply. It opens a box and
        // stores ReportFileList empty.
        QCOMPARE(ask(frame("toCustomPrint",
                     "{\"productName\":\"p\",\"companyName\":\"c\",\"printType\":\"t\",\"reportFileList\":{\"a\":1}}")),
            ok("toCustomPrint"));
        const auto boxes = m_korvane->messageBoxes();
        QCOMPARE(boxes.size(), before + 1);
        QVERIFY2(boxes.last().contains("reportFileList参数错误:"), boxes.last().constData());
        QCOMPARE(lastTask(*m_korvane).parcel.getText(u"ReportFileList"_s), QString());
    }

    // ---- Tessling start failures -------------------------------------------------------------------

    void tesslingNotStarted_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("errInfo");
        // Rows give a missing Tessling and one installed without execute permission, each with the
        // record text Korvane writes.
        QTest::newRow("missing") << false << u"iResult：2 | sResult：指定的文件没有找到"_s;
        QTest::newRow("not executable") << true << u"iResult：5 | sResult：无权访问该文件"_s;
    }

    void tesslingNotStarted()
    {
        QFETCH(bool, installed);
        QFETCH(QString, errInfo);
        KorvaneInstance::Options options;
        options.installTessling = installed;
        options.tesslingExecutable = false;
        KorvaneInstance korvane(options);
        QString error;
        QVERIFY2(korvane.start(&error), qPrintable(error));
        ServiceClient client;
        QVERIFY(client.open(korvane.url()));
        QCOMPARE(client.request(frame("toPrint", printParam())), fail("toPrint", "调用异常"));
        // Skips the record about the unreachable middleware server that every instance without one
        // writes.
        const auto errors = korvane.errRecordsBesidesServerDown();
        QCOMPARE(errors.size(), 1);
        // The record leaves the first three columns empty and names TReportManage.AddTask.
        QCOMPARE(errors.first(), (QStringList {{}, {}, {}, u"TReportManage.AddTask"_s, errInfo}));
        // The stored task stays.
        const StoredTask task = lastTask(korvane);
        QVERIFY(task.loaded);
        QCOMPARE(task.parcel.getText(u"ProductName"_s), u"产品"_s);
    }

    // ---- template checks ---------------------------------------------------------------------------

    void templateChecks_data()
    {
        QTest::addColumn<bool>("serverUp");
        QTest::addColumn<QByteArray>("action");
        QTest::addColumn<QByteArray>("param");
        // An empty @c message expects the success reply. @c stored says whether the action adds a
        // task row.
        QTest::addColumn<QByteArray>("message"); // empty: success
        QTest::addColumn<bool>("stored");

        const QByteArray pc = "\"productName\":\"产品\",\"companyName\":\"公司\"";
        // @p extra starts with a comma and is appended after product and company.
        const auto p = [&pc](const QByteArray& extra) -> QByteArray { return "{" + pc + extra + "}"; };
        for (const bool up : {true, false}) {
            const char* s = up ? "up: " : "down: ";
            // Prefixes each row name with "up: " or "down: ", keeping names unique across the two
            // passes.
            auto row = [s](const char* name) -> QTestData& {
                return QTest::newRow(QByteArray(QByteArray(s) + name).constData());
            };
            // upload finds the local A template and stores a task. Without printType it uploads
            // the company folder.
            row("upload local file") << up << QByteArray("upload") << p(",\"printType\":\"出库单\",\"useRange\":\"A\"")
                                     << QByteArray() << true;
            row("upload missing file") << up << QByteArray("upload")
                                       << p(",\"printType\":\"出库单\",\"useRange\":\"Z\"")
                                       << QByteArray("文件[出库单-Z.rmf]不存在，无法上传！") << false;
            row("upload company folder") << up << QByteArray("upload") << p(",\"printType\":\"出库单\"") << QByteArray()
                                         << true;
            row("upload missing company")
                << up << QByteArray("upload") << QByteArray("{\"productName\":\"产品\",\"companyName\":\"无此公司\"}")
                << QByteArray("文件夹[无此公司]不存在，无法上传！") << false;
            // existsReportFile only answers: found or not, it stores no task.
            row("existsReportFile found") << up << QByteArray("existsReportFile")
                                          << p(",\"printType\":\"出库单\",\"useRange\":\"A\"") << QByteArray() << false;
            row("existsReportFile missing")
                << up << QByteArray("existsReportFile") << p(",\"printType\":\"出库单\",\"useRange\":\"B\"")
                << QByteArray("文件[出库单-B.rmf]不存在！") << false;
            row("existsReportFile climbing out")
                << up << QByteArray("existsReportFile")
                << QByteArray("{\"productName\":\"..\",\"companyName\":\".\",\"printType\":\"t\",\"useRange\":\"u\"}")
                << QByteArray("文件[t-u.rmf]不存在！") << false;
            // "公司/../公司" would point back at the same folder as a path. Korvane takes it as a name
            // and finds no file.
            row("upload with a slash in the company")
                << up << QByteArray("upload")
                << QByteArray("{\"productName\":\"产品\",\"companyName\":\"公司/../"
                              "公司\",\"printType\":\"出库单\",\"useRange\":\"A\"}")
                << QByteArray("文件[出库单-A.rmf]不存在，无法上传！") << false;
            row("upload with a backslash")
                << up << QByteArray("upload") << QByteArray("{\"productName\":\"产品\",\"companyName\":\"a\\b\"}")
                << QByteArray("文件夹[a\\b]不存在，无法上传！") << false;
            // With the server up, down finds B on the server and stores a task. With it down, B is
            // reported missing.
            row("down server file") << up << QByteArray("down") << p(",\"printType\":\"出库单\",\"useRange\":\"B\"")
                                    << (up ? QByteArray() : QByteArray("服务端文件[出库单-B.rmf]不存在，无法下载！"))
                                    << up;
            // A exists only locally, so down reports it missing whether the server is up or not.
            row("down local-only file") << up << QByteArray("down") << p(",\"printType\":\"出库单\",\"useRange\":\"A\"")
                                        << QByteArray("服务端文件[出库单-A.rmf]不存在，无法下载！") << false;
            row("down company folder") << up << QByteArray("down") << p(",\"useRange\":\"B\"")
                                       << (up ? QByteArray() : QByteArray("服务端文件夹[公司]不存在，无法下载！"))
                                       << up;
            row("existsServerReportFile found")
                << up << QByteArray("existsServerReportFile") << p(",\"printType\":\"出库单\",\"useRange\":\"B\"")
                << (up ? QByteArray() : QByteArray("服务端文件[出库单-B.rmf]不存在！")) << false;
            // Backslashes that would climb back into the same folder are not followed either.
            row("existsServerReportFile climbing out")
                << up << QByteArray("existsServerReportFile")
                << QByteArray("{\"productName\":\"产品\",\"companyName\":\"公司\\\\..\\\\公司\",\"printType\":"
                              "\"出库单\",\"useRange\":\"B\"}")
                << QByteArray("服务端文件[出库单-B.rmf]不存在！") << false;
        }
    }

    void templateChecks()
    {
        QFETCH(bool, serverUp);
        QFETCH(QByteArray, action);
        QFETCH(QByteArray, param);
        QFETCH(QByteArray, message);
        QFETCH(bool, stored);
        // Shared by all rows with the same @c serverUp, so the local template and server are set
        // up once.
        KorvaneInstance* korvane = checkInstance(serverUp);
        QVERIFY(korvane);
        ServiceClient client;
        QVERIFY(client.open(korvane->url()));
        const auto rowsBefore = korvane->printRows().size();
        // The exists… actions answer "成功"; the others answer the usual 接口调用成功.
        const QByteArray expected = message.isEmpty()
            ? ok(action, "r1", action.startsWith("exists") ? "成功" : "接口调用成功")
            : fail(action, message);
        QCOMPARE(client.request(frame(action, param)), expected);
        QCOMPARE(korvane->printRows().size(), rowsBefore + (stored ? 1 : 0));
        if (stored) {
            const StoredTask task = lastTask(*korvane);
            // upload stores ReportOperator 3, down stores 4, and neither stores copies.
            QCOMPARE(task.parcel.getInteger(u"ReportOperator"_s), action == "upload" ? 3 : 4);
            QCOMPARE(task.parcel.getInteger(u"PrintNumber"_s), 0);
        }
    }

    // A middleware server that cannot be reached at the start leaves the module unconnected for the run: one
    // error record says so, with the address; a reachable one leaves no record.
    void middlewareDownAtStartIsRecorded_data()
    {
        // Reuses the two instances from templateChecks: the one without a server must have
        // recorded its failed connection when it started.
        QTest::addColumn<bool>("serverUp");
        QTest::newRow("server down") << false;
        QTest::newRow("server up") << true;
    }

    void middlewareDownAtStartIsRecorded()
    {
        QFETCH(bool, serverUp);
        KorvaneInstance* korvane = checkInstance(serverUp);
        QVERIFY(korvane);
        QStringList down;
        // Keeps only the records whose fourth column is 中间件连接.
        for (const QStringList& row : korvane->errRecords()) {
            if (row.value(3) == u"中间件连接"_s) {
                down.append(row.value(4));
            }
        }
        if (serverUp) {
            QCOMPARE(down, QStringList());
            return;
        }
        QCOMPARE(down.size(), 1);
        QVERIFY2(down.first().startsWith(u"启动时无法连接中间件服务器（127.0.0.1）"_s), qPrintable(down.first()));
    }

    // A task data file that cannot be written: nothing stored, nothing started, the reason recorded.
    void taskNotStored()
    {
        KorvaneInstance korvane;
        QString error;
        QVERIFY2(korvane.start(&error), qPrintable(error));
        // A plain file named temp takes the place of the task folder, so the data file cannot be
        // written.
        QVERIFY(korvane.folder().writeFile(u"temp"_s, "a file where the task folder belongs"));
        ServiceClient client;
        QVERIFY(client.open(korvane.url()));
        QCOMPARE(client.request(frame("toPrint", printParam())), fail("toPrint", "调用异常"));
        QVERIFY(korvane.printRows().isEmpty());
        // The record has empty first columns and says the report data could not be saved.
        QCOMPARE(korvane.errRecordsBesidesServerDown(),
            (QList<QStringList> {{{}, {}, {}, u"TReportManage.AddTask"_s, u"保存报表数据失败"_s}}));
        // Nothing was started: a later task's start is the first one recorded.
        QFile::remove(korvane.folder().filePath(u"temp"_s));
        // With the file gone, the next task is stored. One Tessling call in all shows that the
        // failed task started none.
        QCOMPARE(client.request(frame("toPrint", printParam())), ok("toPrint"));
        QTRY_COMPARE(korvane.tesslingCalls().size(), 1);
    }

    // ---- concurrency -------------------------------------------------------------------------------

    // Two pages send batches at once: every task is stored once and each page hears its replies in order.
    void twoConnectionsAtOnce()
    {
        // 15 requests per page, sent alternately a0, b0, a1, b1… before any reply is read. Every
        // third (i = 2, 5, 8, 11, 14) is getBatchInterval and stores nothing, so each page stores
        // 10 tasks.
        constexpr int perConnection = 15;
        ServiceClient a;
        ServiceClient b;
        QVERIFY(a.open(m_korvane->url()));
        QVERIFY(b.open(m_korvane->url()));
        const auto rowsBefore = m_korvane->printRows().size();
        for (int i = 0; i < perConnection; ++i) {
            for (auto [client, name] : {std::pair {&a, "a"}, std::pair {&b, "b"}}) {
                const QByteArray id = name + QByteArray::number(i);
                // The operator is set to the requestId, so each stored task can be traced back to
                // its request.
                client->send(
                    frame(i % 3 == 2 ? "getBatchInterval" : "toPrint", printParam("\"operator\":\"" + id + "\""), id));
            }
        }
        QSet<QString> operators;
        for (auto [client, name] : {std::pair {&a, "a"}, std::pair {&b, "b"}}) {
            for (int i = 0; i < perConnection; ++i) {
                // Reads all of a's replies, then all of b's. Each page's replies must come in its
                // own sending order.
                const QByteArray reply = client->nextReply();
                QVERIFY2(
                    reply.contains(QByteArray(QByteArray("\"requestId\":\"") + name + QByteArray::number(i) + "\"")),
                    reply.constData());
                QVERIFY2(reply.startsWith("{\"result\":true"), reply.constData());
                if (i % 3 != 2) {
                    operators.insert(QString::fromLatin1(name + QByteArray::number(i)));
                }
            }
        }
        const auto rows = m_korvane->printRows();
        // One row per toPrint request, 20 in all. A task stored twice would raise the count, and
        // the set comparison below shows that each request's own task is there.
        QCOMPARE(rows.size(), rowsBefore + operators.size());
        QSet<QString> stored;
        for (qsizetype i = rowsBefore; i < rows.size(); ++i) {
            TQBParcel parcel;
            QVERIFY(parcel.loadFromFile(rows[i].second));
            stored.insert(parcel.getText(u"Operator"_s));
        }
        QCOMPARE(stored, operators);
    }
};

QTEST_MAIN(TestKorvaneService)
#include "tst_korvaneservice.moc"
