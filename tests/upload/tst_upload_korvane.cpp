// A web page's toPictureUpload request through the real Korvane, which stores the task and starts the real
// Tessling, whose picture-upload window sends to a local HTTP server.
#include "platform/ini/TIniFile.h"
#include "service/blackbox/KorvaneHarness.h"
#include "upload/support/TestHttpServer.h"
#include "util/TestUtil.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace
{

// Wraps param in the request envelope; param must already be the text of a JSON object.
QByteArray frame(const QByteArray& param)
{
    return R"({"actionType":"toPictureUpload","requestId":"p1","version":"1","param":)" + param + "}";
}

} // namespace

class TestUploadKorvane : public QObject
{
    Q_OBJECT

private slots:
    void pageRequestUploadsAndBinds_data();
    void pageRequestUploadsAndBinds();
};

void TestUploadKorvane::pageRequestUploadsAndBinds_data()
{
    QTest::addColumn<QByteArray>("names"); // the request's product, company and operator keys
    QTest::addColumn<QString>("answer"); // to the question on failures
    QTest::addColumn<QByteArray>("failure"); // how the second picture's upload fails: "", "500" or "drop"
    QTest::newRow("with product names, all uploaded")
        << QByteArray(R"("productName":"物流","companyName":"总公司","operator":"张三",)") << QString() << QByteArray();
    QTest::newRow("without product names, one failed, bind anyway") << QByteArray() << u"7"_s << QByteArray("500");
    // The file service reads the whole picture and closes without answering: the picture is sent once.
    QTest::newRow("connection dropped after the second picture, bind anyway")
        << QByteArray() << u"7"_s << QByteArray("drop");
}

void TestUploadKorvane::pageRequestUploadsAndBinds()
{
    QFETCH(QByteArray, names);
    QFETCH(QString, answer);
    QFETCH(QByteArray, failure);
    const bool oneFails = !failure.isEmpty();
    TestHttpServer server;
    QVERIFY(server.start());
    // The first queued answer serves the first upload; with no failure it repeats for the second,
    // so both pictures get the A-1 URL, as entryB below expects.
    server.answerJson("/files/upload", R"({"code":100,"resultObject":"https://f/A-1.jpg"})");
    if (oneFails) {
        ScriptedAnswer failed;
        failed.status = 500;
        failed.drop = failure == "drop";
        // The second upload gets status 500, or with drop the connection closes after the whole
        // request is read, which the log reports as HTTP status -1.
        server.answer("/files/upload", failed);
        // A copy sent again would be answered as a success.
        server.answerJson("/files/upload", R"({"code":100,"resultObject":"https://f/again.jpg"})");
    }
    server.answerJson("/orders/bind", R"({"code":100,"message":"已绑定"})");
    QTemporaryDir pictures;
    QVERIFY(pictures.isValid());
    // Each file's content names the file, so the moved copy can be checked below.
    for (const char* name : {"A-1.jpg", "B-1.jpg"}) {
        QFile file(pictures.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("picture ") + name);
    }

    KorvaneInstance::Options options;
    options.installTessling = false;
    const QString logFile = pictures.filePath(u"upload.log"_s);
    // The upload log is where the run event is awaited below.
    options.environment = {u"TESSLING_UPLOAD_LOG="_s + logFile};
    if (!answer.isEmpty()) {
        options.environment.append(u"KORVANE_MSGBOX_ANSWERS="_s + answer);
    }
    // Runs on the program folder before start: the picture folder is the temporary directory, and
    // closing after a successful upload is switched on.
    options.prepare = [&pictures](TestUtil::ProgramFolder& folder) {
        folder.installProgram(u"Tessling"_s);
        TIniFile ini(folder.filePath(u"Config.ini"_s));
        ini.writeString(u"图片上传配置"_s, u"图片文件夹"_s, pictures.path());
        ini.writeString(u"图片上传配置"_s, u"上传成功自动关闭"_s, u"是"_s);
    };
    KorvaneInstance korvane(options);
    QString error;
    QVERIFY2(korvane.start(&error), qPrintable(error));
    ServiceClient client;
    QVERIFY(client.open(korvane.url()));

    // imgNames lists the two files without extension; userPass carries a quote and a percent sign,
    // which the checks below expect back unchanged in the JSON field.
    const QByteArray param = "{" + names + R"("imgNames":"A-1, B-1","uploadFileLocation":"0","userName":"金融 用户",)"
        + R"("userPass":"p\"%w","uploadUrl":")" + server.url(u"/files/upload"_s).toUtf8() + R"(","bindImageUrl":")"
        + server.url(u"/orders/bind"_s).toUtf8()
        + R"(","imageType":"发货单","uploadParam":{"fileType":"system","tableName":"T","sourceId":"7"}})";
    // The service acknowledges at once; the uploads run afterwards in Tessling.
    QCOMPARE(client.request(frame(param)),
        QByteArray(
            R"({"result":true,"code":200,"message":"接口调用成功","resultObject":{"actionType":"toPictureUpload",)"
            R"("requestId":"p1"}})"));
    // Waits up to 60 s for the run event in the upload log.
    QTRY_VERIFY_WITH_TIMEOUT(TestUtil::readFile(logFile).contains("\"event\":\"run\""), 60000);
    if (oneFails) {
        const QString ending = failure == "drop" ? u"(HTTP状态码:-1)"_s : u"(HTTP状态码:500)"_s;
        QByteArray run;
        // Keeps the last run line, since the log can hold several events.
        for (const QByteArray& line : TestUtil::readFile(logFile).split('\n')) {
            if (line.contains("\"event\":\"run\"")) {
                run = line;
            }
        }
        QVERIFY2(QString::fromUtf8(run).contains(u"\"status\":\"上传失败\",\"details\":\""_s)
                && QString::fromUtf8(run).contains(ending + u"\""_s),
            run.constData());
    }
    // Waits up to 10 s until printRows() is empty before the server's record is checked.
    QTRY_COMPARE_WITH_TIMEOUT(korvane.printRows().size(), 0, 10000);

    const QList<ReceivedRequest> uploads = server.requestsTo("/files/upload");
    // Two uploads even with a failure: a third would have reached the success answer queued after
    // the failure.
    QCOMPARE(uploads.size(), 2);
    // The first part of each upload carries the JSON parameters, with the bare file name.
    QCOMPARE(QString::fromUtf8(uploads[0].parts[0].data),
        uR"({"userName":"金融 用户","userPass":"p\"%w","tableName":"T","fileType":"system","filename":"A-1.jpg",)"
        uR"("sourceId":"7"})"_s);
    // The second part's filename parameter is the full local path of the picture.
    QCOMPARE(QString::fromUtf8(uploads[1].parts[1].fileName), pictures.filePath(u"B-1.jpg"_s));
    const QList<ReceivedRequest> binds = server.requestsTo("/orders/bind");
    QCOMPARE(binds.size(), 1);
    // With a failure the bind lists only A's file, though orderNos still names both; otherwise B
    // is bound with the URL the repeated first answer gave.
    const QString entryB = oneFails ? QString() : uR"(,{"orderNo":"B","name":"B-1.jpg","url":"https://f/A-1.jpg"})"_s;
    QCOMPARE(QString::fromUtf8(binds[0].parts[0].data),
        uR"({"userName":"金融 用户","userPass":"p\"%w","content":{"orderNos":"A,B","files":[)"
        uR"({"orderNo":"A","name":"A-1.jpg","url":"https://f/A-1.jpg"})"_s
            + entryB + uR"(],"imageType":"发货单"}})"_s);

    // Uploaded pictures move into a folder named by today's yyyyMMdd, inside exactly one further
    // subfolder.
    const QString day = pictures.filePath(QDate::currentDate().toString(u"yyyyMMdd"_s));
    const QStringList times = QDir(day).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(times.size(), 1);
    QCOMPARE(TestUtil::readFile(day + u'/' + times[0] + u"/A-1.jpg"_s), QByteArray("picture A-1.jpg"));
    // B-1.jpg stays in the picture folder only when its upload failed.
    QCOMPARE(QFile::exists(pictures.filePath(u"B-1.jpg"_s)), oneFails);

    QStringList boxes;
    for (const QByteArray& line : korvane.messageBoxes()) {
        boxes.append(QString::fromUtf8(line));
    }
    if (oneFails) {
        QCOMPARE(boxes.size(), 1);
        // The box text holds the failure count and the question; the backslash-r appears as two
        // characters in the recorded line.
        QVERIFY2(boxes[0].contains(u"上传图片失败数量：1\\r重新上传失败的文件吗？"_s), qPrintable(boxes[0]));
        QVERIFY(boxes[0].contains(u"\"kind\":4"_s));
    } else {
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'\n')));
    }
}

QTEST_MAIN(TestUploadKorvane)
#include "tst_upload_korvane.moc"
