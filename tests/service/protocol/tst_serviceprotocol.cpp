// The service's JSON reading and reply writing, without a socket.
#include "data/json/JsonValue.h"
#include "data/json/JsonWriter.h"
#include "service/protocol/ServiceReply.h"
#include "service/protocol/TServiceActions.h"
#include "store/TReportData.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestServiceProtocol : public QObject
{
    Q_OBJECT

private slots:
    // Builds each reply ahead of time and pairs it with the exact bytes expected. Key order, the
    // code field and escaping are therefore all checked byte for byte, not as parsed JSON.
    void replyShapes_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("expected");
        // The request id holds a quotation mark, so the rows that use this echo also show it
        // escaped inside resultObject. The empty third member means no action key is written.
        const ServiceReply::Echo echo {u"toPrint"_s, u"r\"1"_s, QString()};
        // A non-empty third member adds an action key, written between actionType and requestId as
        // the last row expects.
        const ServiceReply::Echo cardEcho {u"oneCard"_s, u"7"_s, u"read"_s};
        QTest::newRow("greeting") << ServiceReply::greeting()
                                  << QByteArray("{\"result\":true,\"code\":200,\"message\":\"连接成功\"}");
        QTest::newRow("frame error") << ServiceReply::frameError(u"参数[version]不能为空！"_s)
                                     << QByteArray(
                                            "{\"result\":false,\"code\":500,\"message\":\"参数[version]不能为空！\"}");
        // readError puts a fixed prefix before the given text, so the expected message is that
        // prefix followed by the unchanged detail.
        QTest::newRow("read error")
            << ServiceReply::readError(u"out of memory"_s)
            << QByteArray("{\"result\":false,\"code\":500,\"message\":\"获取数据异常：out of memory\"}");
        QTest::newRow("success") << ServiceReply::success(echo, ServiceReply::callSucceeded())
                                 << QByteArray(
                                        "{\"result\":true,\"code\":200,\"message\":\"接口调用成功\",\"resultObject\":{"
                                        "\"actionType\":\"toPrint\",\"requestId\":\"r\\\"1\"}}");
        // The third argument is raw bytes appended inside resultObject after requestId. It must
        // therefore begin with its own comma and already be valid JSON, since nothing escapes it.
        QTest::newRow("success with own keys")
            << ServiceReply::success(echo, u"ok"_s, ",\"batchInterval\":1000")
            << QByteArray("{\"result\":true,\"code\":200,\"message\":\"ok\",\"resultObject\":{\"actionType\":"
                          "\"toPrint\",\"requestId\":\"r\\\"1\",\"batchInterval\":1000}}");
        QTest::newRow("failure") << ServiceReply::failure(echo, u"调用异常"_s)
                                 << QByteArray(
                                        "{\"result\":false,\"code\":500,\"message\":\"调用异常\",\"resultObject\":{"
                                        "\"actionType\":\"toPrint\",\"requestId\":\"r\\\"1\"}}");
        QTest::newRow("card action between type and id")
            << ServiceReply::failure(cardEcho, u"x"_s)
            << QByteArray("{\"result\":false,\"code\":500,\"message\":\"x\",\"resultObject\":{\"actionType\":"
                          "\"oneCard\",\"action\":\"read\",\"requestId\":\"7\"}}");
    }

    // Compares raw bytes rather than parsed objects, so reordering the keys of a reply fails this
    // test even when the JSON means the same.
    void replyShapes()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, expected);
        QCOMPARE(reply, expected);
    }

    // Only the quotation mark, the backslash and control characters are escaped.
    void escaping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("plain") << u"abc"_s << QByteArray("\"abc\"");
        QTest::newRow("quote and backslash") << u"a\"b\\c"_s << QByteArray("\"a\\\"b\\\\c\"");
        QTest::newRow("short escapes") << u"\b\f\n\r\t"_s << QByteArray("\"\\b\\f\\n\\r\\t\"");
        QTest::newRow("other controls") << QString(QChar(0x01)) + QChar(0x1f) + QChar(0)
                                        << QByteArray("\"\\u0001\\u001f\\u0000\"");
        // Slash, DEL, U+2028 and characters beyond the Basic Multilingual Plane pass through
        // unescaped as UTF-8, so the output is not ASCII-only.
        QTest::newRow("kept as they are") << u"/中文\u007f\u2028😀"_s << QByteArray("\"/中文\x7f\u2028😀\"");
    }

    // Checks both writers against the same bytes: quoted() returns bytes, while appendString()
    // appends to a QString that is then encoded as UTF-8.
    void escaping()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, json);
        QCOMPARE(JsonWriter::quoted(text), json);
        QString asText;
        JsonWriter::appendString(asText, text);
        QCOMPARE(asText.toUtf8(), json);
        // And it reads back to the same text.
        JsonValue value;
        // A bare quoted string is accepted here as a whole document, and text() then gives the
        // decoded contents.
        QVERIFY(value.parse(QString::fromUtf8(json)));
        QCOMPARE(value.text(), text);
    }

    void lenientText_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        // One document serves every row: it repeats a key that differs only in case, and it nests
        // an object holding a space and an array.
        const QString object = QString::fromUtf8("{\"Name\":\"a\",\"n\":12.50,\"e\":1E+2,\"t\":true,\"f\":false,\"z\":"
                                                 "null,\"o\":{\"y\":1, \"x\":[ \"\\\"\", {} ]},\"name\":\"second\"}");
        // Lookup ignores case, and when two keys match the earlier one wins: NAME finds Name
        // holding a, not name holding second.
        QTest::newRow("key case ignored, first wins") << object << u"NAME"_s << u"a"_s;
        // Numbers come back spelled as in the source, with the trailing zero and the exponent sign
        // kept, not as a reformatted double.
        QTest::newRow("number as written") << object << u"n"_s << u"12.50"_s;
        QTest::newRow("exponent as written") << object << u"e"_s << u"1E+2"_s;
        QTest::newRow("true") << object << u"t"_s << u"true"_s;
        QTest::newRow("false") << object << u"f"_s << u"false"_s;
        QTest::newRow("null") << object << u"z"_s << u"null"_s;
        // A non-scalar member is written out again compactly: spaces are dropped, members keep
        // their source order (y before x), and string escapes stay.
        QTest::newRow("object compact, order kept")
            << object << u"o"_s << QString::fromUtf8("{\"y\":1,\"x\":[\"\\\"\",{}]}");
        QTest::newRow("missing") << object << u"nope"_s << QString();
    }

    void lenientText()
    {
        QFETCH(QString, json);
        QFETCH(QString, key);
        QFETCH(QString, text);
        JsonValue value;
        QVERIFY(value.parse(json));
        QCOMPARE(value.memberText(key), text);
        QCOMPARE(value.memberText(key).isEmpty(), text.isEmpty());
    }

    void integers_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("result");
        QTest::newRow("number") << u"7"_s << 7;
        QTest::newRow("negative") << u"-5"_s << -5;
        // A string holding digits is converted too, so callers may send an integer either as a
        // number or as text.
        QTest::newRow("text") << u"\"42\""_s << 42;
        // A float is accepted only when it has no fractional part: 7.0 gives 7 and 1e2 gives 100,
        // but 7.5 gives the fallback.
        QTest::newRow("whole float") << u"7.0"_s << 7;
        QTest::newRow("exponent") << u"1e2"_s << 100;
        QTest::newRow("fraction") << u"7.5"_s << -1;
        QTest::newRow("text with fraction") << u"\"7.5\""_s << -1;
        QTest::newRow("letters") << u"\"abc\""_s << -1;
        // 2147483648 is one past INT_MAX, so it gives the fallback instead of wrapping to a
        // negative value.
        QTest::newRow("beyond 32 bits") << u"2147483648"_s << -1;
        QTest::newRow("boolean") << u"true"_s << -1;
        QTest::newRow("array") << u"[1]"_s << -1;
    }

    void integers()
    {
        QFETCH(QString, value);
        QFETCH(int, result);
        JsonValue json;
        QVERIFY(json.parse(QString(u"{\"k\":"_s + value + u"}"_s)));
        // The key is asked for in capitals while the document holds k, so every row also checks
        // case-insensitive lookup. The -1 is the fallback the failing rows expect.
        QCOMPARE(json.memberInt(u"K", -1), result);
    }

    void booleans_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("result");
        QTest::newRow("true") << u"true"_s << true;
        // Text counts as true when it reads true in any case, so TRUE passes but yes does not.
        QTest::newRow("text TRUE") << u"\"TRUE\""_s << true;
        QTest::newRow("false") << u"false"_s << false;
        // Numbers are not read as booleans: 1 gives false.
        QTest::newRow("one") << u"1"_s << false;
        QTest::newRow("text yes") << u"\"yes\""_s << false;
    }

    void booleans()
    {
        QFETCH(QString, value);
        QFETCH(bool, result);
        JsonValue json;
        QVERIFY(json.parse(QString(u"{\"k\":"_s + value + u"}"_s)));
        QCOMPARE(json.memberBool(u"k"), result);
        // A missing key gives false rather than an error.
        QCOMPARE(json.memberBool(u"missing"), false);
    }

    void parseFailures_data()
    {
        QTest::addColumn<QString>("text");
        // Anything but whitespace after the value fails the whole parse, even when the value
        // before it is a complete object.
        QTest::newRow("trailing text") << u"{} x"_s;
        QTest::newRow("unclosed") << u"{\"a\":"_s;
        QTest::newRow("single quotes") << u"{'a':1}"_s;
        // One level beyond maxDepth fails even though the brackets balance. parseLimits shows that
        // exactly maxDepth levels pass.
        QTest::newRow("too deep") << u"["_s.repeated(JsonValue::maxDepth() + 1)
                + u"]"_s.repeated(JsonValue::maxDepth() + 1);
        // A million open brackets must end in an ordinary failure with an error text, without
        // waiting for closing brackets that never come.
        QTest::newRow("very deep, unclosed") << u"["_s.repeated(1000000);
    }

    void parseFailures()
    {
        QFETCH(QString, text);
        JsonValue value;
        QString error;
        // Every failure must fill in the error text and leave the value Null, so a reused
        // JsonValue keeps nothing of a bad document.
        QVERIFY(!value.parse(text, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(value.type(), JsonValue::Type::Null);
    }

    // Every scalar, array and object counts; keys do not.
    void valueLimit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("maxValues");
        QTest::addColumn<JsonValue::Status>("status");
        // Three scalars plus the array itself make four values, so a limit of 4 passes and a limit
        // of 3 gives TooLarge.
        QTest::newRow("array at the limit") << u"[1,\"a\",null]"_s << qint64(4) << JsonValue::Status::Ok;
        QTest::newRow("array past the limit") << u"[1,\"a\",null]"_s << qint64(3) << JsonValue::Status::TooLarge;
        // Two objects and one true make three values; the keys a and b are not counted.
        QTest::newRow("objects at the limit") << u"{\"a\":{\"b\":true}}"_s << qint64(3) << JsonValue::Status::Ok;
        QTest::newRow("objects past the limit")
            << u"{\"a\":{\"b\":true}}"_s << qint64(2) << JsonValue::Status::TooLarge;
        // When the count stays within the limit, a syntax error is reported as Invalid, not
        // TooLarge.
        QTest::newRow("syntax error within the limit") << u"[1,2"_s << qint64(10) << JsonValue::Status::Invalid;
    }

    void valueLimit()
    {
        QFETCH(QString, text);
        QFETCH(qint64, maxValues);
        QFETCH(JsonValue::Status, status);
        JsonValue value;
        QString error;
        // read() returns a Status where parse() returns a bool, and its third argument caps how
        // many values may be read.
        QCOMPARE(value.read(text, &error, maxValues), status);
        QCOMPARE(error.isEmpty(), status == JsonValue::Status::Ok);
        if (status != JsonValue::Status::Ok) {
            QCOMPARE(value.type(), JsonValue::Type::Null);
        } else {
            // On success toJson() must give back the input exactly, which these inputs allow
            // because they are compact and contain no spaces.
            QCOMPARE(value.toJson(), text);
        }
    }

    // A message read from its UTF-8 bytes gets the reply the decoded text gets (no task window: a task that
    // passes its checks answers the call failure).
    void utf8MessagesLikeText_data()
    {
        QTest::addColumn<QByteArray>("message");
        // A task prefix that leaves the param object open; each row closes it with its own data
        // set and braces.
        const QByteArray task = R"({"actionType":"toPrint","requestId":"r1","version":"1","param":{)"
                                R"("productName":"产品","companyName":"公司","printType":"单","useRange":"A",)";
        QTest::newRow("task") << task + R"("datasetList":{"dataset1":[{"a":"x","A":"y"}]}}})";
        QTest::newRow("data set in Chinese")
            << task + R"("datasetList":{"dataset1":[{"单号":"\u4e00","数量":3},{"单号":"二","x":[1]}]}}})";
        QTest::newRow("element not an object") << task + R"("datasetList":{"dataset1":[{"a":1},"x"]}}})";
        QTest::newRow("empty product") << QByteArray(
            R"({"actionType":"toPreview","requestId":"r","version":"1","param":{"productName":""}})");
        QTest::newRow("frame error") << QByteArray(R"({"actionType":"toPrint","requestId":"","version":"1"})");
        // Control bytes and blanks around the object must be treated by the byte reader exactly as
        // by the text reader, whatever the reply is.
        QTest::newRow("blanks and controls around") << QByteArray("\x01 \t") + task + R"("x":1}}  )" + "\x02";
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF") + task + R"("x":1}})";
        QTest::newRow("not JSON") << QByteArray("{\"actionType\":");
        QTest::newRow("not an object") << QByteArray("[1]");
        QTest::newRow("param not an object")
            << QByteArray(R"({"actionType":"toPrint","requestId":"r","version":"1","param":[{"a":1}]})");
    }

    void utf8MessagesLikeText()
    {
        QFETCH(QByteArray, message);
        const TServiceActions actions;
        // HandleUtf8Message reads the bytes directly, and its reply must equal the one
        // HandleMessage gives for the decoded text.
        QCOMPARE(actions.HandleUtf8Message(message), actions.HandleMessage(QString::fromUtf8(message)));
        // Read from a decoded text that is gone before the request runs (binary messages that are not UTF-8).
        QString text = QString::fromUtf8(message);
        // ReadText must keep its own copy of whatever it needs, because the text is overwritten
        // before Run.
        TServiceActions::Request request = actions.ReadText(text);
        // If the request still pointed into this text, the overwritten characters would change the
        // reply compared just below.
        text.fill(u'x');
        QCOMPARE(actions.Run(request), actions.HandleUtf8Message(message));
    }

    // Which requests the transport may answer on its own thread: those that need nothing but the message and
    // Config.ini. Read once, they run to the same reply as a message handled whole.
    void quickRequests_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("quick");
        // Messages that fail before any action is chosen count as quick: blank, not an object, not
        // JSON, missing frame fields, or an unknown action.
        QTest::newRow("blank") << QByteArray("  ") << true;
        QTest::newRow("not an object") << QByteArray("[1]") << true;
        QTest::newRow("not JSON") << QByteArray("{\"a\":") << true;
        QTest::newRow("frame error") << QByteArray(R"({"actionType":"toPrint"})") << true;
        QTest::newRow("no such action") << QByteArray(R"({"actionType":"x","requestId":"r","version":"1"})") << true;
        // Action names match regardless of case. Among these rows, getBatchInterval is the only
        // named action that IsQuick accepts.
        QTest::newRow("getBatchInterval in capitals")
            << QByteArray(R"({"actionType":"GETBATCHINTERVAL","requestId":"r","version":"1"})") << true;
        // The rows marked false need more than the message and the settings, so IsQuick must leave
        // them to the full handler.
        QTest::newRow("getPrinters") << QByteArray(R"({"actionType":"getPrinters","requestId":"r","version":"1"})")
                                     << false;
        QTest::newRow("toPrint") << QByteArray(R"({"actionType":"toPrint","requestId":"r","version":"1"})") << false;
        QTest::newRow("existsReportFile")
            << QByteArray(R"({"actionType":"existsReportFile","requestId":"r","version":"1"})") << false;
        QTest::newRow("oneCard") << QByteArray(R"({"actionType":"oneCard","requestId":"r","version":"1"})") << false;
    }

    void quickRequests()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, quick);
        const TServiceActions actions;
        TServiceActions::Request request = actions.Read(message);
        QCOMPARE(actions.IsQuick(request), quick);
        if (quick) {
            // A quick request that was read once must run to the same reply as the whole message
            // handled from its text.
            QCOMPARE(actions.Run(request), actions.HandleMessage(QString::fromUtf8(message)));
        }
    }

    void parseLimits()
    {
        const int depth = JsonValue::maxDepth();
        JsonValue value;
        // Exactly maxDepth nested arrays are accepted; one level more fails in parseFailures.
        QVERIFY(value.parse(QString(u"["_s.repeated(depth) + u"]"_s.repeated(depth))));
        // An escaped NUL stays inside the text.
        QVERIFY(value.parse(u"{\"a\":\"x\\u0000y\"}"_s));
        // The NUL stays inside the QString, so the expected text is three characters: x, NUL, y.
        QCOMPARE(value.memberText(u"a"), u"x"_s + QChar(0) + u"y"_s);
    }

    // What each task kind takes from one param object that holds every key: the fields it reads, the
    // copies and flags of its own kind, and the data sets it converts.
    void paramsPerKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("reportKeys"); // PrintType and UseRange read
        QTest::addColumn<int>("copies");
        QTest::addColumn<bool>("exportExcel");
        QTest::addColumn<bool>("reportFileList");
        QTest::addColumn<bool>("pictureParams");
        QTest::addColumn<int>("dataset1Records");
        QTest::addColumn<int>("printTypeRecords");
        // The kind is the number passed to GetPrintParams and is stored as ReportOperator; kinds
        // 6, 7 and 9 have no row here.
        QTest::newRow("print") << 0 << true << 5 << false << false << false << 2 << 0;
        QTest::newRow("preview") << 1 << true << 0 << false << false << false << 2 << 0;
        QTest::newRow("design") << 2 << true << 0 << false << false << false << 2 << 0;
        QTest::newRow("upload") << 3 << true << 0 << false << false << false << 0 << 0;
        QTest::newRow("down") << 4 << true << 0 << false << false << false << 0 << 0;
        // Binding printers reads neither report key and takes its records from printTypeList
        // instead of dataset1.
        QTest::newRow("bind printers") << 5 << false << 0 << false << false << false << 0 << 1;
        // Only the report manager kind keeps both the exportExcel flag and the report file list
        // text.
        QTest::newRow("report manager") << 8 << true << 0 << true << true << false << 2 << 0;
        QTest::newRow("picture upload") << 10 << false << 0 << false << false << true << 0 << 0;
    }

    void paramsPerKind()
    {
        QFETCH(int, kind);
        QFETCH(bool, reportKeys);
        QFETCH(int, copies);
        QFETCH(bool, exportExcel);
        QFETCH(bool, reportFileList);
        QFETCH(bool, pictureParams);
        QFETCH(int, dataset1Records);
        QFETCH(int, printTypeRecords);
        // The keys mix cases (PRODUCTNAME), send numbers both as text (printCount) and as numbers
        // (operator), and give a boolean as the string True, so every row also checks lenient
        // reading.
        const QString text = u"{\"PRODUCTNAME\":\"产品\",\"companyName\":\"公司\",\"operator\":7,"
                             "\"reportSetPrinter\":\"HP\",\"printType\":\"出库单\",\"useRange\":\"A\","
                             "\"printCount\":\"5\",\"exportExcel\":\"True\",\"reportFileList\":[{\"n\":1}],"
                             "\"indexList\":\"1-2\",\"datasetList\":{\"dataset1\":[{\"a\":\"x\"}],"
                             "\"printTypeList\":[{\"printType\":\"出库单\"}]}}"_s;
        JsonValue param;
        QVERIFY(param.parse(text));
        TServiceActions actions;
        QByteArray reply;
        const auto data = actions.GetPrintParams(param, quint8(kind), {u"a"_s, u"r"_s, QString()}, reply);
        // When no data comes back, QVERIFY2 prints reply as the failure text.
        QVERIFY2(data, reply.constData());
        QCOMPARE(int(data->ReportOperator), kind);
        QCOMPARE(data->ProductName, u"产品"_s);
        QCOMPARE(data->TotalCompany, u"公司"_s);
        // operator is a number in the JSON but is stored as text.
        QCOMPARE(data->Operator, u"7"_s);
        QCOMPARE(data->ReportSetPrinter, u"HP"_s);
        QCOMPARE(data->PrintType, reportKeys ? u"出库单"_s : QString());
        QCOMPARE(data->UseRange, reportKeys ? u"A"_s : QString());
        // printCount is the string 5; only the print kind keeps it, and every other kind stays at
        // 0.
        QCOMPARE(data->PrintNumber, copies);
        // Printer stays empty even though reportSetPrinter is given, because the two fields are
        // filled separately.
        QCOMPARE(data->Printer, QString());
        QCOMPARE(data->ExportExcel, exportExcel);
        QCOMPARE(data->ReportFileList, reportFileList ? u"[{\"n\":1}]"_s : QString());
        // Picture upload keeps the whole param object, written out compactly, as its parameters.
        QCOMPARE(data->PictureUploadParams, pictureParams ? param.toJson() : QString());
        QCOMPARE(data->Dataset1.recordCount(), dataset1Records);
        QCOMPARE(data->PrintTypeList.recordCount(), printTypeRecords);
        // The sets that got no data stay without fields, so that the parcel leaves them out.
        for (int i = 2; i <= 10; ++i) {
            QCOMPARE(data->dataSet(i)->recordCount(), 0);
            QCOMPARE(data->dataSet(i)->fieldCount(), 0);
        }
        // With no printTypeList records, PrintTypeList must also have no fields, just like the
        // unused numbered sets.
        if (printTypeRecords == 0) {
            QCOMPARE(data->PrintTypeList.fieldCount(), 0);
        }
    }
};

QTEST_MAIN(TestServiceProtocol)
#include "tst_serviceprotocol.moc"
