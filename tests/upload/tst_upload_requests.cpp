// The picture window's name lists and its two HTTP requests against a local server.
#include "data/json/JsonValue.h"
#include "upload/TPictureRequests.h"
#include "upload/UploadNames.h"
#include "upload/support/PostFailures.h"
#include "upload/support/TestHttpServer.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace
{

// Parses JSON text written by a test into a JsonValue. A parse failure stops the whole run with
// qFatal, so a broken fixture cannot show up as an ordinary failed check of the code under test.
JsonValue parsed(const QString& text)
{
    JsonValue value;
    if (!value.parse(text)) {
        qFatal("bad JSON in the test");
    }
    return value;
}

/// Parameters of both variants, with the server's addresses and @p uploadParam.
QString params(const TestHttpServer& server, const QString& uploadParam, const QString& user = QStringLiteral("\"u1\""))
{
    // The multi-argument arg fills all four places in one pass. That is why the %d in the password
    // and the %2F in kParam1 are not taken as places. The user is inserted raw, so callers can
    // pass a quoted string or null. The password carries an escaped quote to check that it reaches
    // the request unchanged.
    return QStringLiteral("{\"userName\":%1,\"userPass\":\"p\\\"w%d\",\"uploadUrl\":\"%2\",\"bindImageUrl\":\"%3\","
                          "\"imageType\":\"订单图片\",\"imgNames\":\"\",\"uploadFileLocation\":0,\"uploadParam\":%4}")
        .arg(user, server.url(QStringLiteral("/upload")), server.url(QStringLiteral("/bind")), uploadParam);
}

// Variant 0 upload parameters: a business file type plus the table name and source id that show up
// in the param part.
const QString kParam0 = QStringLiteral("{\"fileType\":\"business\",\"tableName\":\"t_order\",\"sourceId\":\"S-1\"}");
// Variant 1 parameters. The sign holds %2F, which must reach its form field as written. The inner
// userPass "inner" lets userPassCopyShowsInParams tell whether the top-level password was copied
// in.
const QString kParam1 = QStringLiteral("{\"fileType\":\"system\",\"product\":\"财务\",\"sign\":\"ab%2F\",\"timeStamp\":"
                                       "\"1700000000\",\"userPass\":\"inner\"}");

} // namespace

// The object shares one temporary folder with one picture and one local server across all slots.
// Each slot that talks to the server calls m_server.clear() first, so requests() only holds that
// slot's own traffic. QtTest runs initTestCase before any data slot, and checksSendNothing_data
// relies on that to build URLs of a started server.
class TestUploadRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // --- name lists ---
    void splitImgNames_data();
    void splitImgNames();
    void orderNos_data();
    void orderNos();
    void splitString_data();
    void splitString();
    void folderNames();
    void joinPath();

    // --- requests ---
    void uploadVariant0();
    void uploadVariant1();
    void uploadOtherVariantPostsEmptyBody();
    void bindBody();
    void checksSendNothing_data();
    void checksSendNothing();
    void postFailures_data();
    void postFailures();
    void bindSentOnce();
    void answerFraming_data();
    void answerFraming();
    void fileNameAsBrowsersWriteIt();
    void userPassCopyShowsInParams();

private:
    // Holds the picture used by every upload test, so its path lives as long as the test object.
    QTemporaryDir m_dir;
    QString m_picture;
    // Answers are queued per path and used in order: a second answerJson or answer for the same
    // path serves the second request. Received requests stay until clear().
    TestHttpServer m_server;
};

void TestUploadRequests::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The name has a blank and a non-ASCII character, which must pass through the multipart file
    // name unchanged.
    m_picture = m_dir.filePath(QStringLiteral("A-1 图.jpg"));
    QFile file(m_picture);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The explicit length of 20 is needed because the bytes contain a zero byte. The CR LF and
    // "--x" check that the body is sent by length and is never read as a boundary or cut at the
    // NUL. Count: 2 marker bytes, 7 for "picture", 1 NUL, 5 for "bytes", 2 for CR LF, 3 for "--x".
    file.write(QByteArray("\xff\xd8picture\x00bytes\r\n--x", 20));
    file.close();
    QVERIFY(m_server.start());
}

void TestUploadRequests::splitImgNames_data()
{
    // The rows show that SplitImgNames splits on ASCII and full-width commas and on blanks outside
    // quotes. Quotes are removed but keep their blank inside the name, and empty items vanish, so
    // ",A,,B," gives two names.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("commas") << u"A-1,A-2"_s << QStringList {u"A-1"_s, u"A-2"_s};
    QTest::newRow("full-width comma") << u"A-1，B-2"_s << QStringList {u"A-1"_s, u"B-2"_s};
    QTest::newRow("blank separates outside quotes") << u"A-1 A-2"_s << QStringList {u"A-1"_s, u"A-2"_s};
    QTest::newRow("quoted blank stays") << u"\"A 1\",B"_s << QStringList {u"A 1"_s, u"B"_s};
    QTest::newRow("empty items dropped") << u",A,,B,"_s << QStringList {u"A"_s, u"B"_s};
    QTest::newRow("empty") << u""_s << QStringList {};
}

void TestUploadRequests::splitImgNames()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QCOMPARE(UploadNames::SplitImgNames(text), names);
}

void TestUploadRequests::orderNos_data()
{
    QTest::addColumn<QString>("imgNames");
    QTest::addColumn<QString>("orderNos");
    // Each name is cut at its first dash, then the results are sorted and made distinct without
    // regard to case. For example, "B-1,A-2,A-1" gives B, A, A, and after sorting and dropping
    // repeats this becomes "A,B".
    QTest::newRow("sorted, distinct") << u"B-1,A-2,A-1"_s << u"A,B"_s;
    // "a" and "A" count as one order number, and the spelling met first is the one kept.
    QTest::newRow("case ignored, first kept") << u"a-1,A-2"_s << u"a"_s;
    QTest::newRow("no dash: the whole name") << u"X9"_s << u"X9"_s;
    QTest::newRow("full-width comma splits too") << u"A-1，B-2"_s << u"A,B"_s;
    // A number that contains a blank comes back wrapped in quotes, so splitting the result again
    // keeps it whole.
    QTest::newRow("a number with a blank is quoted") << u"\"A B-1\""_s << u"\"A B\""_s;
    QTest::newRow("empty") << u""_s << u""_s;
}

void TestUploadRequests::orderNos()
{
    QFETCH(QString, imgNames);
    QFETCH(QString, orderNos);
    QCOMPARE(UploadNames::ImgNamesToOrderNos(imgNames), orderNos);
}

void TestUploadRequests::splitString_data()
{
    // countItems differs from SplitImgNames. An empty inner item counts, a leading or trailing
    // comma adds nothing, and quotes do not protect a comma: "\"A,B\",C" counts 3.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::newRow("empty") << u""_s << 0;
    QTest::newRow("one") << u"A"_s << 1;
    QTest::newRow("leading comma removed") << u",A,B"_s << 2;
    QTest::newRow("empty inner kept") << u"A,,B"_s << 3;
    QTest::newRow("trailing comma") << u"A,B,"_s << 2;
    QTest::newRow("quoted comma counts") << u"\"A,B\",C"_s << 3;
}

void TestUploadRequests::splitString()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QCOMPARE(UploadNames::countItems(text), count);
}

void TestUploadRequests::folderNames()
{
    QTemporaryDir dir;
    // Of these entries, only files with a picture extension count, and the extension's case is
    // ignored (A-2.PNG). A leading dot does not hide a file, so .h-1 is listed.
    for (const char* name : {"B-1.gif", "A-2.PNG", "A-1.jpg", "c.bmp", "d.jpeg", "notes.txt", ".h-1.jpg"}) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A folder whose name ends in .jpg must still be left out.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub.jpg")));
    // Names come without extension, sorted, and joined by commas. notes.txt and the sub.jpg folder
    // are absent.
    QCOMPARE(UploadNames::GetFolderImgNames(dir.path()), QStringLiteral(".h-1,A-1,A-2,c,d"));
    // A folder that does not exist, like an empty path, yields an empty string rather than an
    // error.
    QCOMPARE(UploadNames::GetFolderImgNames(dir.filePath(QStringLiteral("missing"))), QString());
    QCOMPARE(UploadNames::GetFolderImgNames(QString()), QString());
}

void TestUploadRequests::joinPath()
{
    // A separator is added only when the folder does not already end with one. A trailing
    // backslash counts as one too, so a Windows path is not doubled.
    QCOMPARE(UploadNames::joinPath(QStringLiteral("/p"), QStringLiteral("a.jpg")), QStringLiteral("/p/a.jpg"));
    QCOMPARE(UploadNames::joinPath(QStringLiteral("/p/"), QStringLiteral("a.jpg")), QStringLiteral("/p/a.jpg"));
    QCOMPARE(UploadNames::joinPath(QStringLiteral("D:\\p\\"), QStringLiteral("a.jpg")), QStringLiteral("D:\\p\\a.jpg"));
}

void TestUploadRequests::uploadVariant0()
{
    m_server.clear();
    m_server.answerJson("/upload", "{\"code\":100,\"resultObject\":\"http://files/1.jpg\"}");
    TPictureRequests requests;
    TFileUploadResult result;
    // The user name has leading and trailing blanks, and the param part below shows it is sent as
    // given, not trimmed.
    QVERIFY2(requests.UploadPictureFile(parsed(params(m_server, kParam0, QStringLiteral("\" 用户 \""))),
                 0,
                 m_picture,
                 QStringLiteral("A-1 图.jpg"),
                 result),
        qPrintable(result.ErrorText));
    // On success ResponseText is the raw answer body, byte for byte, not reformatted JSON.
    QCOMPARE(result.ResponseText, QStringLiteral("{\"code\":100,\"resultObject\":\"http://files/1.jpg\"}"));
    QVERIFY(result.ErrorText.isEmpty());
    QCOMPARE(m_server.requests().size(), 1);
    const ReceivedRequest& request = m_server.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    // The boundary is a plain token: a server that takes the rest of the header as the boundary reads it too.
    const QByteArray contentType = request.headers.value("content-type");
    // The boundary must be nothing but dashes, digits and letters. That lets a server which takes
    // the rest of the header as the boundary still read it.
    QVERIFY2(QRegularExpression(u"^multipart/form-data; boundary=[-0-9A-Za-z]+$"_s)
                 .match(QString::fromLatin1(contentType))
                 .hasMatch(),
        contentType.constData());
    QVERIFY(request.multipartOk);
    // Variant 0 sends exactly two parts: the JSON text part and the file.
    QCOMPARE(request.parts.size(), 2);
    for (const FormDataPart& part : request.parts) {
        // Each part's head begins with its disposition, as browsers write it.
        QCOMPARE(part.headerNames.value(0), QByteArray("content-disposition"));
    }
    QCOMPARE(request.parts[0].name, QByteArray("param"));
    QVERIFY(!request.parts[0].hasFileName);
    // The keys come in a fixed order of their own: userName, userPass, tableName, fileType,
    // filename, sourceId. This is not the order of kParam0. The display name goes into filename
    // with a lower-case n.
    QCOMPARE(QString::fromUtf8(request.parts[0].data),
        QStringLiteral(
            "{\"userName\":\" 用户 \",\"userPass\":\"p\\\"w%d\",\"tableName\":\"t_order\",\"fileType\":\"business\","
            "\"filename\":\"A-1 图.jpg\",\"sourceId\":\"S-1\"}"));
    QCOMPARE(request.parts[1].name, QByteArray("uploadFile"));
    // The file part's filename is the full local path, not the display name passed to
    // UploadPictureFile.
    QCOMPARE(QString::fromUtf8(request.parts[1].fileName), m_picture);
    QCOMPARE(request.parts[1].contentType, QByteArray("application/octet-stream"));
    // The file is sent as its exact 20 bytes, zero byte and CR LF included.
    QCOMPARE(request.parts[1].data, QByteArray("\xff\xd8picture\x00bytes\r\n--x", 20));
}

void TestUploadRequests::uploadVariant1()
{
    m_server.clear();
    m_server.answerJson("/upload", "{\"code\":0,\"list\":[\"u\"]}");
    TPictureRequests requests;
    TFileUploadResult result;
    QVERIFY2(requests.UploadPictureFile(
                 parsed(params(m_server, kParam1)), 1, m_picture, QStringLiteral("A-1 图.jpg"), result),
        qPrintable(result.ErrorText));
    const ReceivedRequest& request = m_server.requests().first();
    QVERIFY(request.multipartOk);
    QStringList names;
    for (const FormDataPart& part : request.parts) {
        names.append(QString::fromUtf8(part.name));
    }
    // Variant 1 sends eight parts in this fixed order: seven text fields and then the file part.
    QCOMPARE(names,
        QStringList({u"userName"_s,
            u"userPass"_s,
            u"fileType"_s,
            u"sign"_s,
            u"timeStamp"_s,
            u"product"_s,
            u"fileName"_s,
            u"file"_s}));
    // The sent password is the top-level one even though kParam1 carries its own, and the fileName
    // field holds the display name. None of the seven text parts has a filename.
    const QList<QByteArray> values = {"u1", "p\"w%d", "system", "ab%2F", "1700000000", "财务", "A-1 图.jpg"};
    for (int i = 0; i < values.size(); ++i) {
        QCOMPARE(request.parts[i].data, values[i]);
        QVERIFY(!request.parts[i].hasFileName);
    }
    // As in variant 0, the file part is named by its full local path and carries all 20 bytes.
    QCOMPARE(QString::fromUtf8(request.parts[7].fileName), m_picture);
    QCOMPARE(request.parts[7].data.size(), 20);
}

void TestUploadRequests::uploadOtherVariantPostsEmptyBody()
{
    m_server.clear();
    m_server.answerJson("/upload", "{}");
    TPictureRequests requests;
    TFileUploadResult result;
    // The file type is not checked for other variants.
    QVERIFY(requests.UploadPictureFile(parsed(params(m_server, QStringLiteral("{\"fileType\":\"Business\"}"))),
        2,
        m_picture,
        QStringLiteral("x"),
        result));
    QCOMPARE(m_server.requests().size(), 1);
    QVERIFY(m_server.requests().first().multipartOk);
    QVERIFY(m_server.requests().first().parts.isEmpty());
}

void TestUploadRequests::bindBody()
{
    m_server.clear();
    m_server.answerJson("/bind", "{\"code\":100,\"message\":\"ok\"}");
    TPictureRequests requests;
    TFileUploadResult result;
    // The files text is placed inside content as given, so "u%1" arrives untouched. imageType
    // comes from the top-level parameters and follows files.
    QVERIFY(requests.BindPictures(parsed(params(m_server, kParam0)),
        QStringLiteral("A,B"),
        "[{\"orderNo\":\"A\",\"name\":\"A-1 图.jpg\",\"url\":\"u%1\"}]",
        result));
    const ReceivedRequest& request = m_server.requests().first();
    QCOMPARE(request.parts.size(), 1);
    QCOMPARE(request.parts[0].name, QByteArray("param"));
    QCOMPARE(QString::fromUtf8(request.parts[0].data),
        QStringLiteral("{\"userName\":\"u1\",\"userPass\":\"p\\\"w%d\",\"content\":{\"orderNos\":\"A,B\",\"files\":"
                       "[{\"orderNo\":\"A\",\"name\":\"A-1 图.jpg\",\"url\":\"u%1\"}],\"imageType\":\"订单图片\"}}"));
    // An empty list of files is sent as an empty array.
    QVERIFY(requests.BindPictures(parsed(params(m_server, kParam0)), QStringLiteral("A"), "[]", result));
    QVERIFY(QString::fromUtf8(m_server.requests().last().parts[0].data).contains(QStringLiteral("\"files\":[]")));
}

void TestUploadRequests::checksSendNothing_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("variant");
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<bool>("bind");
    QTest::addColumn<QString>("error");
    // ok0 is edited below only through copies (QString(ok0)), because replace and remove change
    // the string in place and later rows need it intact.
    const QString ok0 = params(m_server, kParam0);
    // The local-file check comes before the user check, so a blank user with a missing file
    // reports the file.
    QTest::newRow("file missing, before a blank user")
        << params(m_server, kParam0, QStringLiteral("\" \"")) << 0 << false << false << "本地文件不存在: ";
    // A user of blanks counts as empty, and so does a null user in the next row.
    QTest::newRow("user blank") << params(m_server, kParam0, QStringLiteral("\"  \"")) << 0 << true << false
                                << "金融代码userName不能为空";
    QTest::newRow("user null") << params(m_server, kParam0, QStringLiteral("null")) << 0 << true << false
                               << "金融代码userName不能为空";
    QTest::newRow("password blank") << QString(ok0).replace(QStringLiteral("p\\\"w%d"), QStringLiteral(" ")) << 0
                                    << true << false << "金融密码userPass不能为空";
    // In variant 1 the file type is compared with case, so "Business" fails.
    QTest::newRow("file type with a capital")
        << params(m_server, QStringLiteral("{\"fileType\":\"Business\",\"tableName\":\"\",\"sourceId\":\"\"}")) << 1
        << true << false << "文件类型只能是business或system";
    // Variant 1 checks product, then sign, then timeStamp. Only the first blank one is reported.
    QTest::newRow("product and sign blank: product first") << params(
        m_server, QStringLiteral("{\"fileType\":\"system\",\"product\":\" \",\"sign\":\"\",\"timeStamp\":\"1\"}"))
                                                           << 1 << true << false << "产品线product不能为空";
    QTest::newRow("sign blank") << params(
        m_server, QStringLiteral("{\"fileType\":\"system\",\"product\":\"p\",\"sign\":\" \",\"timeStamp\":\"1\"}"))
                                << 1 << true << false << "签名sign不能为空";
    QTest::newRow("time stamp blank") << params(
        m_server, QStringLiteral("{\"fileType\":\"system\",\"product\":\"p\",\"sign\":\"s\",\"timeStamp\":\"\"}"))
                                      << 1 << true << false << "时间戳timeStamp不能为空";
    // With variant 0, a uploadParam that is a string rather than an object fails before any of its
    // keys are read.
    QTest::newRow("uploadParam not an object")
        << params(m_server, QStringLiteral("\"x\"")) << 0 << true << false << "参数\"uploadParam\"不是JSON对象";
    // Variant 0 needs a tableName key even when fileType is system.
    QTest::newRow("tableName missing") << params(
        m_server, QStringLiteral("{\"fileType\":\"system\",\"sourceId\":\"\"}"))
                                       << 0 << true << false << "参数缺少键\"tableName\"";
    // The top-level password is copied into uploadParam before any check: missing, it fails first.
    const QString noPassword = QString(ok0).remove(QStringLiteral("\"userPass\":\"p\\\"w%d\","));
    QTest::newRow("no password anywhere, file missing")
        << noPassword << 0 << false << false << "参数缺少键\"userPass\"";
    QTest::newRow("bind with a blank user and no password")
        << QString(noPassword).replace(QStringLiteral("\"u1\""), QStringLiteral("\"\"")) << 0 << true << true
        << "参数缺少键\"userPass\"";
    // BindPictures is called here with an empty order list, and that alone fails the check.
    QTest::newRow("bind without order numbers") << ok0 << 0 << true << true << u"订单编号列表不能为空"_s;
    QTest::newRow("bind with a blank user")
        << params(m_server, kParam0, QStringLiteral("\"\"")) << 0 << true << true << "金融代码userName不能为空";
}

void TestUploadRequests::checksSendNothing()
{
    QFETCH(QString, json);
    QFETCH(int, variant);
    QFETCH(bool, fileExists);
    QFETCH(bool, bind);
    QFETCH(QString, error);
    m_server.clear();
    TPictureRequests requests;
    TFileUploadResult result;
    // ResponseText starts non-empty to prove that a failed check clears it.
    result.ResponseText = QStringLiteral("stale");
    // gone.jpg is never created, so the rows with fileExists false see a missing file.
    const QString path = fileExists ? m_picture : m_dir.filePath(QStringLiteral("gone.jpg"));
    const bool ok = bind ? requests.BindPictures(parsed(json), QString(), "[]", result)
                         : requests.UploadPictureFile(parsed(json), variant, path, QStringLiteral("gone.jpg"), result);
    QVERIFY(!ok);
    QVERIFY(!result.Success);
    QVERIFY(result.ResponseText.isEmpty());
    // Messages are compared by prefix because some of them carry a detail after the fixed text.
    QVERIFY2(result.ErrorText.startsWith(error), qPrintable(result.ErrorText));
    // The missing-file message ends with the full path that was passed, not the display name.
    if (error.startsWith(QStringLiteral("本地文件不存在: "))) {
        QCOMPARE(result.ErrorText, QStringLiteral("本地文件不存在: ") + path);
    }
    // A failed check must return before anything is sent.
    QVERIFY(m_server.requests().isEmpty());
}

void TestUploadRequests::postFailures_data()
{
    // The shared failure rows come from PostFailures::addRows. This test adds one more row, in
    // which a 500 status fails even though the body looks like a success.
    PostFailures::addRows(302);
    ScriptedAnswer serverError;
    serverError.status = 500;
    serverError.body = "{\"code\":100}";
    QTest::newRow("status 500") << serverError << false << u"(HTTP状态码:500)"_s;
}

void TestUploadRequests::postFailures()
{
    QFETCH(ScriptedAnswer, answer);
    QFETCH(bool, closedPort);
    QFETCH(QString, ending);
    m_server.clear();
    // arm sets up the server for the row and returns the parameter text to use, built from params.
    const QString json = PostFailures::arm(m_server, answer, closedPort, params(m_server, kParam0));
    TPictureRequests requests;
    requests.setReadTimeout(400);
    TFileUploadResult result;
    QVERIFY(!requests.UploadPictureFile(parsed(json), 0, m_picture, QStringLiteral("a.jpg"), result));
    // The row's ending comes after the client's own error text, so it is matched as a suffix and
    // the text must be longer.
    QVERIFY2(result.ErrorText.endsWith(ending), qPrintable(result.ErrorText));
    QVERIFY2(result.ErrorText.size() > ending.size(), "the client's error text comes first");
    QVERIFY(result.ResponseText.isEmpty());
    QVERIFY(m_server.requestsTo("/elsewhere").isEmpty());
    // A closed port means nothing arrives. Otherwise exactly one upload arrives, so a failure is
    // not retried, and nothing goes to /elsewhere.
    QCOMPARE(m_server.requestsTo("/upload").size(), closedPort ? 0 : 1);
}

void TestUploadRequests::bindSentOnce()
{
    // The order service reads the bind and drops the connection: the bind fails and is not sent again.
    m_server.clear();
    ScriptedAnswer dropped;
    dropped.drop = true;
    // The drop answer is queued first and the success second, so only a second request could reach
    // the success.
    m_server.answer("/bind", dropped);
    m_server.answerJson("/bind", R"({"code":100,"message":"ok"})");
    TPictureRequests requests;
    TFileUploadResult result;
    QVERIFY(!requests.BindPictures(parsed(params(m_server, kParam0)), QStringLiteral("A"), "[]", result));
    // A dropped connection has no status, and the error reports -1.
    QVERIFY2(result.ErrorText.endsWith(u"(HTTP状态码:-1)"_s), qPrintable(result.ErrorText));
    QCOMPARE(m_server.requestsTo("/bind").size(), 1);
    // The next call is a new request of its own.
    QVERIFY2(requests.BindPictures(parsed(params(m_server, kParam0)), QStringLiteral("A"), "[]", result),
        qPrintable(result.ErrorText));
    // The queued success is used by this new call, which shows the failed one was not resent.
    QCOMPARE(m_server.requestsTo("/bind").size(), 2);
}

void TestUploadRequests::answerFraming_data()
{
    QTest::addColumn<QByteArray>("raw"); // the whole answer as written, then the connection closes
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("text"); // ResponseText, or the ending of ErrorText
    // A Content-Length of 5 reads exactly the five body bytes.
    QTest::newRow("content length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n{\"a\"}") << true
                                    << u"{\"a\"}"_s;
    // The two chunks join into {"b"}: 3 bytes {"b and then 2 bytes "}. The ";x=1" extension on the
    // size line is skipped.
    QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "3\r\n{\"b\r\n2;x=1\r\n\"}\r\n0\r\n\r\n")
                             << true << u"{\"b\"}"_s;
    // Without a length or chunking, the body runs to the close of the connection.
    QTest::newRow("body up to the end of the connection")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\n{\"c\":1}") << true << u"{\"c\":1}"_s;
    // The 100 answer is skipped, and the 201 after it counts as success.
    QTest::newRow("interim answer first")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n{}") << true
        << u"{}"_s;
    // A body shorter than its Content-Length fails, yet the message still shows status 200 because
    // the head was read.
    QTest::newRow("body cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"d\"") << false
                                    << u"(HTTP状态码:200)"_s;
    // If the head is cut short or is not HTTP, there is no status, so -1 is reported.
    QTest::newRow("head cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Len") << false << u"(HTTP状态码:-1)"_s;
    QTest::newRow("not HTTP") << QByteArray("hello\r\n\r\n") << false << u"(HTTP状态码:-1)"_s;
}

void TestUploadRequests::answerFraming()
{
    QFETCH(QByteArray, raw);
    QFETCH(bool, success);
    QFETCH(QString, text);
    m_server.clear();
    ScriptedAnswer answer;
    // The raw bytes are written as they are and the connection is then closed, so the client's
    // framing alone decides the result.
    answer.raw = raw;
    m_server.answer("/bind", answer);
    TPictureRequests requests;
    TFileUploadResult result;
    QCOMPARE(requests.BindPictures(parsed(params(m_server, kParam0)), QStringLiteral("A"), "[]", result), success);
    if (success) {
        QCOMPARE(result.ResponseText, text);
    } else {
        QVERIFY2(result.ErrorText.endsWith(text), qPrintable(result.ErrorText));
        QVERIFY(result.ErrorText.size() > text.size());
    }
    QCOMPARE(m_server.requestsTo("/bind").size(), 1);
}

void TestUploadRequests::fileNameAsBrowsersWriteIt()
{
    // A quotation mark, CR and LF in the file's path never end the value or the header line; a backslash
    // stays as it is.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"A-1 \"引\"\\b\r\nc.jpg"_s);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.write("x");
    file.close();
    m_server.clear();
    m_server.answerJson("/upload", "{}");
    TPictureRequests requests;
    TFileUploadResult result;
    QVERIFY2(requests.UploadPictureFile(parsed(params(m_server, kParam0)), 0, path, u"a.jpg"_s, result),
        qPrintable(result.ErrorText));
    const ReceivedRequest& request = m_server.requests().first();
    QVERIFY(request.multipartOk);
    QCOMPARE(request.parts.size(), 2);
    const FormDataPart& part = request.parts[1];
    QCOMPARE(part.head.count('\n'), 1); // the disposition and the content type, nothing else
    // In the file name, a quote becomes %22 and CR LF becomes %0D%0A, while the backslash stays.
    // For example, A-1 "引"\b CR LF c.jpg arrives as A-1 %22引%22\b%0D%0Ac.jpg.
    QCOMPARE(
        QString::fromUtf8(part.fileName), QString(path).replace(u"\""_s, u"%22"_s).replace(u"\r\n"_s, u"%0D%0A"_s));
    QCOMPARE(part.data, QByteArray("x"));
}

void TestUploadRequests::userPassCopyShowsInParams()
{
    const JsonValue with = parsed(params(m_server, kParam1));
    const JsonValue without = parsed(params(m_server, kParam0));
    TPictureRequests requests;
    TFileUploadResult result;
    m_server.clear();
    m_server.answerJson("/upload", "{}");
    // The return values are ignored. Only the copy flag and the sent request matter here.
    requests.UploadPictureFile(with, 1, m_picture, QStringLiteral("a"), result);
    // kParam1 already has a userPass, so nothing is copied.
    QVERIFY(!requests.userPassCopied());
    requests.UploadPictureFile(without, 0, m_picture, QStringLiteral("a"), result);
    // kParam0 has none, so the top-level password is copied, and userPassCopied reports this for
    // the latest call.
    QVERIFY(requests.userPassCopied());
    // The request is the same with or without the copy; the parameters' text carries it afterwards.
    QVERIFY(!QString::fromUtf8(m_server.requests().last().parts[0].data).contains(QStringLiteral("inner")));
    // With true, paramsText shows uploadParam with the top-level password appended after its last
    // key, sourceId.
    const QString text = TPictureRequests::paramsText(without, true);
    QVERIFY2(text.endsWith(QStringLiteral("\"sourceId\":\"S-1\",\"userPass\":\"p\\\"w%d\"}}")), qPrintable(text));
    // Parameters whose uploadParam already had a password come back exactly as toJson() writes
    // them.
    QCOMPARE(TPictureRequests::paramsText(with, true), with.toJson());
}

QTEST_GUILESS_MAIN(TestUploadRequests)
#include "tst_upload_requests.moc"
