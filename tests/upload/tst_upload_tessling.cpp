// Picture-upload tasks (kind 10) run by the real Tessling against a local HTTP server: the requests of both
// file-service variants and the bind, the question on failures, answer judging, failures of the bind, the
// checks that send nothing, redirects, time-outs, the moved files and the settings left as they were.
#include "executor/process/TesslingHarness.h"
#include "platform/ini/TIniFile.h"
#include "upload/support/PostFailures.h"
#include "upload/support/TestHttpServer.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Harness;

namespace
{

// The Config.ini section run() writes: the picture folder plus the automatic-upload and
// close-on-success switches.
const QString kSection = u"图片上传配置"_s;

/// What one task left behind.
struct Outcome {
    // Stays -2 when the harness folder is not ready, so any test expecting 0 fails.
    int exitCode = -2;
    QStringList boxes;
    QList<QJsonObject> log; ///< the window's state lines (opened, run)
    // WM_PRINTCLOSE messages the caller received from the task.
    QList<Received> closes;

    /// @return the statuses of the last logged state, "file:status" each.
    QStringList statuses() const
    {
        // Only the last logged state counts. With no log, the list is empty, so a comparison fails
        // instead of crashing.
        QStringList out;
        if (!log.isEmpty()) {
            for (const QJsonValue row : log.last().value(u"rows"_s).toArray()) {
                out.append(row[u"fileName"_s].toString() + u':' + row[u"status"_s].toString());
            }
        }
        return out;
    }
    QString details(int row) const
    {
        // Expects at least one logged state that has the given row. Unlike statuses, it does not
        // check for an empty log.
        return log.last().value(u"rows"_s).toArray().at(row)[u"details"_s].toString();
    }
};

} // namespace

// Each test runs a real Tessling process through run(). The server is started once and cleared per
// test, and init gives each test a fresh picture folder.
class TestUploadTessling : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void variantsInOrder_data();
    void variantsInOrder();
    void partialFailure_data();
    void partialFailure();
    void totalFailure();
    void answerJudging();
    void bindFailures_data();
    void bindFailures();
    void checksSendNothing_data();
    void checksSendNothing();
    void postFailures_data();
    void postFailures();
    void automaticUploadOff();
    void emptyParameters();
    void callerClosesDuringRun();

private:
    /// Writes the picture settings and the pictures, runs the task with @p params. @p answers: message-box answers.
    Outcome run(const QString& params,
        const QStringList& pictures,
        bool autoUpload = true,
        bool autoClose = false,
        const QString& answers = {},
        bool trailingSeparator = true);
    QString params(const QString& imgNames, int variant = 0, const QString& user = u"\"金融用户\""_s) const;

    TestHttpServer m_server;
    // Held by pointer so init can replace it per test. The old folder is removed along with the
    // pictures moved into it.
    std::unique_ptr<QTemporaryDir> m_pictures;
    // The picture folder as written to the settings, with or without a trailing separator.
    QString m_folder;
    // Read right after run() writes the settings. Tests compare it with m_configAfter to show the
    // task left Config.ini as it was.
    QByteArray m_configBefore;
    QByteArray m_configAfter;
};

void TestUploadTessling::initTestCase()
{
    QVERIFY(m_server.start());
}

void TestUploadTessling::init()
{
    m_server.clear();
    m_pictures = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pictures->isValid());
}

QString TestUploadTessling::params(const QString& imgNames, int variant, const QString& user) const
{
    // imgNames is inserted without escaping, so names must not contain quotes, and the user is raw
    // JSON. The chained arg calls fill %1 and %2, then %3 to %5 in one pass. The sign's %E2B and
    // the password's trailing % are followed by no digit, so they are left alone.
    return uR"({"imgNames":"%1","uploadFileLocation":%2,"userName":%3,"userPass":"密\"码%","uploadUrl":"%4",)"
           uR"("bindImageUrl":"%5","imageType":"订单","uploadParam":{"fileType":"business","tableName":"t_图",)"
           uR"("sourceId":"9","product":"财务","sign":"s%E2B","timeStamp":"1700000000"}})"_s.arg(imgNames)
               .arg(variant)
               .arg(user, m_server.url(u"/upload"_s), m_server.url(u"/bind"_s));
}

Outcome TestUploadTessling::run(const QString& params,
    const QStringList& pictures,
    bool autoUpload,
    bool autoClose,
    const QString& answers,
    bool trailingSeparator)
{
    Outcome outcome;
    TesslingCase tessling;
    // Returns the default outcome: exit code -2 and nothing recorded.
    if (!tessling.isValid()) {
        qWarning("Tessling's program folder is not ready");
        return outcome;
    }
    for (const QString& name : pictures) {
        QFile file(m_pictures->filePath(name));
        if (file.open(QIODevice::WriteOnly)) {
            // Each picture holds "picture <name>", so its bytes can be checked after it is
            // uploaded or moved.
            file.write("picture " + name.toUtf8());
        }
    }
    m_folder = m_pictures->path() + (trailingSeparator ? u"/"_s : QString());
    const QString config = tessling.folder().filePath(u"Config.ini"_s);
    TIniFile ini(config);
    ini.writeString(kSection, u"图片文件夹"_s, m_folder);
    ini.writeString(kSection, u"自动上传图片"_s, autoUpload ? u"是"_s : u"否"_s);
    ini.writeString(kSection, u"上传成功自动关闭"_s, autoClose ? u"是"_s : u"否"_s);
    // Taken after the three settings are written, so the later comparison only catches changes
    // made by the task.
    m_configBefore = TestUtil::readFile(config);

    const QString logFile = tessling.folder().filePath(u"upload.log"_s);
    tessling.setEnv(u"TESSLING_UPLOAD_LOG"_s, logFile);
    if (!answers.isEmpty()) {
        // Answers for message boxes are passed only when a test gives them.
        tessling.setEnv(u"KORVANE_MSGBOX_ANSWERS"_s, answers);
    }
    // A kind 10 task with empty text fields. The upload parameters travel as PictureUploadParams.
    TQBParcel parcel = taskParcel(10, QString(), QString(), QString(), QString());
    parcel.putText(u"PictureUploadParams"_s, params);
    const int id = tessling.storeTask(parcel);
    // The wait for the process is limited to 60000.
    outcome.exitCode = tessling.run(tessling.taskLine(id), 60000);
    outcome.boxes = tessling.boxes();
    outcome.closes = tessling.caller().of(WinMsg::WM_PRINTCLOSE);
    // The log holds one JSON object per line, and empty lines are skipped.
    for (const QByteArray& line : TestUtil::readFile(logFile).split('\n')) {
        if (!line.isEmpty()) {
            outcome.log.append(QJsonDocument::fromJson(line).object());
        }
    }
    m_configAfter = TestUtil::readFile(config);
    return outcome;
}

void TestUploadTessling::variantsInOrder_data()
{
    QTest::addColumn<int>("variant");
    QTest::addColumn<bool>("namesFromFolder");
    QTest::addColumn<bool>("trailingSeparator");
    QTest::newRow("variant 0, names from the request") << 0 << false << true;
    QTest::newRow("variant 1, names from the folder") << 1 << true << true;
    QTest::newRow("variant 0, folder without its separator") << 0 << false << false;
}

void TestUploadTessling::variantsInOrder()
{
    QFETCH(int, variant);
    QFETCH(bool, namesFromFolder);
    QFETCH(bool, trailingSeparator);
    // The success shapes differ by variant: code 100 with resultObject for variant 0, code 0 with
    // list for variant 1. Each queued answer serves one upload, in order.
    const QByteArray first = variant == 0 ? R"({"code":100,"resultObject":"https://f/A-1.jpg"})"
                                          : R"({"code":0,"list":["https://f/A-1.jpg"]})";
    const QByteArray second = variant == 0 ? R"({"code":100,"resultObject":"https://f/B-1.png"})"
                                           : R"({"code":0,"list":["https://f/B-1.png"]})";
    m_server.answerJson("/upload", first);
    m_server.answerJson("/upload", second);
    m_server.answerJson("/bind", R"({"code":100,"message":"绑定成功"})");
    const QString day = QDate::currentDate().toString(u"yyyyMMdd"_s);
    // The names from the request are split by a full-width comma. In every row only A-1 and B-1
    // are sent, and C-1.gif stays where it was.
    const Outcome out = run(params(namesFromFolder ? QString() : u"A-1，B-1"_s, variant),
        {u"A-1.jpg"_s, u"B-1.png"_s, u"C-1.gif"_s},
        true,
        true,
        {},
        trailingSeparator);
    QCOMPARE(out.exitCode, 0);
    QVERIFY2(out.boxes.isEmpty(), qPrintable(out.boxes.join(u'\n')));
    QCOMPARE(out.closes.size(), 1);
    // Close on success is on, so the caller gets exactly one close with wParam 0.
    QCOMPARE(out.closes[0].wParam, WinMsg::WPARAM(0));

    const QList<ReceivedRequest>& requests = m_server.requests();
    // Both uploads come first and a single bind follows.
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests[0].path, QByteArray("/upload"));
    QCOMPARE(requests[1].path, QByteArray("/upload"));
    QCOMPARE(requests[2].path, QByteArray("/bind"));
    for (const ReceivedRequest& request : requests) {
        QVERIFY(request.multipartOk);
    }
    const QString pathA = m_pictures->filePath(u"A-1.jpg"_s);
    if (variant == 0) {
        QCOMPARE(requests[0].parts.size(), 2);
        QCOMPARE(requests[0].parts[0].name, QByteArray("param"));
        // The same key order as in the unit test, with the picture's plain file name as filename.
        QCOMPARE(QString::fromUtf8(requests[0].parts[0].data),
            uR"({"userName":"金融用户","userPass":"密\"码%","tableName":"t_图","fileType":"business",)"
            uR"("filename":"A-1.jpg","sourceId":"9"})"_s);
        QCOMPARE(requests[0].parts[1].name, QByteArray("uploadFile"));
        QCOMPARE(QString::fromUtf8(requests[0].parts[1].fileName), pathA);
        QCOMPARE(requests[0].parts[1].contentType, QByteArray("application/octet-stream"));
        QCOMPARE(requests[0].parts[1].data, QByteArray("picture A-1.jpg"));
    } else {
        QStringList names;
        QStringList values;
        for (const FormDataPart& part : requests[0].parts) {
            names.append(QString::fromUtf8(part.name));
            values.append(QString::fromUtf8(part.data));
        }
        QCOMPARE(names,
            QStringList({u"userName"_s,
                u"userPass"_s,
                u"fileType"_s,
                u"sign"_s,
                u"timeStamp"_s,
                u"product"_s,
                u"fileName"_s,
                u"file"_s}));
        // The seven text fields in order. The password keeps its quote and %, and the sign keeps
        // %E2B.
        QCOMPARE(values.mid(0, 7),
            QStringList(
                {u"金融用户"_s, u"密\"码%"_s, u"business"_s, u"s%E2B"_s, u"1700000000"_s, u"财务"_s, u"A-1.jpg"_s}));
        QCOMPARE(QString::fromUtf8(requests[0].parts[7].fileName), pathA);
        QCOMPARE(requests[0].parts[7].data, QByteArray("picture A-1.jpg"));
    }
    // The bind lists the order numbers of all names and one file entry per upload, in upload
    // order. The url is taken from resultObject or from the first list item, so both variants give
    // the same body.
    QCOMPARE(QString::fromUtf8(requests[2].parts[0].data),
        uR"({"userName":"金融用户","userPass":"密\"码%","content":{"orderNos":"A,B","files":[)"
        uR"({"orderNo":"A","name":"A-1.jpg","url":"https://f/A-1.jpg"},)"
        uR"({"orderNo":"B","name":"B-1.png","url":"https://f/B-1.png"}],"imageType":"订单"}})"_s);

    // The sent pictures are in <folder>/yyyyMMdd/hhmmsszzz with their bytes; the GIF stays.
    const QStringList times = QDir(m_pictures->filePath(day)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(times.size(), 1);
    // The time folder has nine digits, hhmmsszzz.
    QVERIFY(QRegularExpression(u"^\\d{9}$"_s).match(times[0]).hasMatch());
    const QString moved = m_pictures->filePath(day + u'/' + times[0]);
    QCOMPARE(QDir(moved).entryList(QDir::Files, QDir::Name), QStringList({u"A-1.jpg"_s, u"B-1.png"_s}));
    QCOMPARE(TestUtil::readFile(moved + u"/B-1.png"_s), QByteArray("picture B-1.png"));
    QCOMPARE(QDir(m_pictures->path()).entryList(QDir::Files), QStringList {u"C-1.gif"_s});
    QCOMPARE(m_configAfter, m_configBefore);
    // A successful bind leaves its answer's message as the result text.
    QCOMPARE(out.log.last().value(u"resultTitle"_s).toString(), u"上传成功"_s);
    QCOMPARE(out.log.last().value(u"resultText"_s).toString(), u"绑定成功"_s);
}

void TestUploadTessling::partialFailure_data()
{
    QTest::addColumn<QString>("answer");
    QTest::newRow("yes: no bind") << u"6"_s;
    QTest::newRow("no: bind the uploaded one") << u"7"_s;
}

void TestUploadTessling::partialFailure()
{
    QFETCH(QString, answer);
    // The first upload succeeds and the second gets 500.
    m_server.answerJson("/upload", R"({"code":100,"resultObject":"u1"})");
    ScriptedAnswer failed;
    failed.status = 500;
    m_server.answer("/upload", failed);
    m_server.answerJson("/bind", R"({"code":100,"message":"ok"})");
    const Outcome out = run(params(u"A-1,B-1"_s), {u"A-1.jpg"_s, u"B-1.jpg"_s}, true, false, answer);
    QCOMPARE(out.exitCode, 0);
    // A partial failure asks one question, whose text carries the count of failed files.
    QCOMPARE(out.boxes, QStringList {u"上传图片失败数量：1\r重新上传失败的文件吗？"_s});
    QCOMPARE(out.statuses(), QStringList({u"A-1.jpg:上传成功"_s, u"B-1.jpg:上传失败"_s}));
    QVERIFY(out.details(1).endsWith(u"(HTTP状态码:500)"_s));
    const QList<ReceivedRequest> binds = m_server.requestsTo("/bind");
    // With the first answer, nothing is bound and no picture is moved.
    if (answer == u"6"_s) {
        QVERIFY(binds.isEmpty());
        QVERIFY(QFile::exists(m_pictures->filePath(u"A-1.jpg"_s)));
        return;
    }
    QCOMPARE(binds.size(), 1);
    // The bind still lists both order numbers but only the uploaded file. Only A-1 is moved
    // afterwards.
    QVERIFY(QString::fromUtf8(binds[0].parts[0].data)
                .contains(uR"("orderNos":"A,B","files":[{"orderNo":"A","name":"A-1.jpg","url":"u1"}])"_s));
    QVERIFY(!QFile::exists(m_pictures->filePath(u"A-1.jpg"_s)));
    QVERIFY(QFile::exists(m_pictures->filePath(u"B-1.jpg"_s)));
}

void TestUploadTessling::totalFailure()
{
    ScriptedAnswer failed;
    failed.status = 404;
    m_server.answer("/upload", failed);
    const Outcome out = run(params(u"A-1,B-1"_s), {u"A-1.jpg"_s, u"B-1.jpg"_s});
    QCOMPARE(out.exitCode, 0);
    QCOMPARE(out.boxes, QStringList {u"上传成功记录数为0，请重新上传！"_s});
    // Both pictures are tried, and with no success there is no bind and only the zero-success box.
    QCOMPARE(m_server.requestsTo("/upload").size(), 2);
    QVERIFY(m_server.requestsTo("/bind").isEmpty());
}

void TestUploadTessling::answerJudging()
{
    // Five answers in order. A-1 succeeds, and A-2 gets code 100 without resultObject. A-3 gets
    // code 500 with an empty resultObject and A-4 gets code 500 with a url. A-5 gets a body that
    // is not JSON.
    m_server.answerJson("/upload", R"({"code":100,"resultObject":"u1"})");
    m_server.answerJson("/upload", R"({"code":100})");
    m_server.answerJson("/upload", R"({"code":500,"resultObject":""})");
    m_server.answerJson("/upload", R"({"code":500,"resultObject":"u4"})");
    m_server.answerJson("/upload", "<html>busy</html>");
    m_server.answerJson("/bind", R"({"code":100,"message":"ok"})");
    const Outcome out = run(params(u"A-1,A-2,A-3,A-4,A-5"_s),
        {u"A-1.jpg"_s, u"A-2.jpg"_s, u"A-3.jpg"_s, u"A-4.jpg"_s, u"A-5.jpg"_s},
        true,
        false,
        u"7"_s);
    // A-2 and A-3 count as uploaded with no usable address, while A-4 and A-5 fail outright. All
    // four count as failures in the question.
    QCOMPARE(out.statuses(),
        QStringList({u"A-1.jpg:上传成功"_s,
            u"A-2.jpg:已上传/获取地址失败"_s,
            u"A-3.jpg:已上传/图片地址为空"_s,
            u"A-4.jpg:上传失败"_s,
            u"A-5.jpg:上传失败"_s}));
    // For an answer that is not JSON, the details are the raw body.
    QCOMPARE(out.details(4), u"<html>busy</html>"_s);
    QCOMPARE(out.boxes, QStringList {u"上传图片失败数量：4\r重新上传失败的文件吗？"_s});
    const QList<ReceivedRequest> binds = m_server.requestsTo("/bind");
    QCOMPARE(binds.size(), 1);
    // Only A-1, the one with an address, is bound.
    QVERIFY(QString::fromUtf8(binds[0].parts[0].data)
                .contains(uR"("files":[{"orderNo":"A","name":"A-1.jpg","url":"u1"}],)"_s));
}

void TestUploadTessling::bindFailures_data()
{
    QTest::addColumn<ScriptedAnswer>("answer");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("title");
    ScriptedAnswer refused;
    // The answer has HTTP success but a non-100 code. No box is shown, and the raw body becomes
    // the result text under the shown title.
    refused.body = R"({"code":300,"message":"订单已关闭"})";
    QTest::newRow("refused") << refused << QStringList() << u"上传失败"_s;
    ScriptedAnswer httpError;
    httpError.status = 502;
    // An HTTP error shows a box ending with its status and sets no result title.
    QTest::newRow("HTTP error") << httpError << QStringList {u"(HTTP状态码:502)"_s} << QString();
    ScriptedAnswer dropped;
    dropped.drop = true;
    QTest::newRow("connection dropped before the answer") << dropped << QStringList {u"(HTTP状态码:-1)"_s} << QString();
}

void TestUploadTessling::bindFailures()
{
    QFETCH(ScriptedAnswer, answer);
    QFETCH(QStringList, boxes);
    QFETCH(QString, title);
    m_server.answerJson("/upload", R"({"code":100,"resultObject":"u1"})");
    m_server.answer("/bind", answer);
    const Outcome out = run(params(u"A-1"_s), {u"A-1.jpg"_s}, true, true);
    QCOMPARE(out.exitCode, 0);
    QCOMPARE(out.boxes.size(), boxes.size());
    if (!boxes.isEmpty()) {
        QVERIFY2(
            out.boxes[0].startsWith(u"绑定图片失败："_s) && out.boxes[0].endsWith(boxes[0]), qPrintable(out.boxes[0]));
    }
    QCOMPARE(out.log.last().value(u"resultTitle"_s).toString(), title);
    if (!title.isEmpty()) {
        QCOMPARE(out.log.last().value(u"resultText"_s).toString(), uR"({"code":300,"message":"订单已关闭"})"_s);
    }
    QCOMPARE(m_server.requestsTo("/bind").size(), 1);
    // After any failed bind the picture stays in its folder, and upload stays enabled so the user
    // can try again.
    QVERIFY(QFile::exists(m_pictures->filePath(u"A-1.jpg"_s)));
    QVERIFY(out.log.last().value(u"uploadEnabled"_s).toBool());
}

void TestUploadTessling::checksSendNothing_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("fileType");
    QTest::addColumn<QString>("details");
    QTest::newRow("blank user") << u"\"   \""_s << u"business"_s << u"金融代码userName不能为空"_s;
    QTest::newRow("file type") << u"\"u\""_s << u"Business"_s << u"文件类型只能是business或system"_s;
}

void TestUploadTessling::checksSendNothing()
{
    QFETCH(QString, user);
    QFETCH(QString, fileType);
    QFETCH(QString, details);
    QString text = params(u"A-1"_s, 0, user);
    // The row's file type replaces business. Variant 0 is used here, and the capitalised type
    // still fails.
    text.replace(u"\"fileType\":\"business\""_s, u"\"fileType\":\""_s + fileType + u'"');
    const Outcome out = run(text, {u"A-1.jpg"_s});
    QCOMPARE(out.exitCode, 0);
    // A failed check sends no request. The row is marked failed with the check's message, and the
    // run ends with the zero-success box.
    QVERIFY(m_server.requests().isEmpty());
    QCOMPARE(out.statuses(), QStringList {u"A-1.jpg:上传失败"_s});
    QCOMPARE(out.details(0), details);
    QCOMPARE(out.boxes, QStringList {u"上传成功记录数为0，请重新上传！"_s});
}

void TestUploadTessling::postFailures_data()
{
    // The shared failure rows, as in the unit test.
    PostFailures::addRows(301);
}

void TestUploadTessling::postFailures()
{
    QFETCH(ScriptedAnswer, answer);
    QFETCH(bool, closedPort);
    QFETCH(QString, ending);
    const QString text = PostFailures::arm(m_server, answer, closedPort, params(u"A-1"_s));
    const Outcome out = run(text, {u"A-1.jpg"_s});
    QCOMPARE(out.exitCode, 0);
    QCOMPARE(out.statuses(), QStringList {u"A-1.jpg:上传失败"_s});
    QVERIFY2(out.details(0).endsWith(ending), qPrintable(out.details(0)));
    QVERIFY(m_server.requestsTo("/elsewhere").isEmpty());
    // A closed port gets no upload. Otherwise there is exactly one upload, with no retry.
    QCOMPARE(m_server.requestsTo("/upload").size(), closedPort ? 0 : 1);
}

void TestUploadTessling::automaticUploadOff()
{
    // Automatic upload is switched off, so the window opens and waits.
    const Outcome out = run(params(u"A-1"_s), {u"A-1.jpg"_s}, false);
    QCOMPARE(out.exitCode, 0);
    QVERIFY(m_server.requests().isEmpty());
    QVERIFY(out.boxes.isEmpty());
    // Only the opened state is logged: nothing is sent, no box appears, and the row shows its
    // not-uploaded status.
    QCOMPARE(out.log.size(), 1);
    QCOMPARE(out.log[0].value(u"event"_s).toString(), u"opened"_s);
    QCOMPARE(out.statuses(), QStringList {u"A-1.jpg:未上传"_s});
    QCOMPARE(out.log[0].value(u"pictureCountColor"_s).toString(), u"#008000"_s);
    QCOMPARE(m_configAfter, m_configBefore);
}

void TestUploadTessling::emptyParameters()
{
    // The window opens with the error of its parameters, runs nothing, and the task ends as usual.
    TesslingCase tessling;
    QVERIFY(tessling.isValid());
    tessling.setEnv(u"TESSLING_UPLOAD_LOG"_s, tessling.folder().filePath(u"upload.log"_s));
    // The parcel has no PictureUploadParams, so the parameters fail on their first missing key.
    const int id = tessling.storeTask(taskParcel(10, QString(), QString(), QString(), QString()));
    QCOMPARE(tessling.run(tessling.taskLine(id)), 0);
    // That key is imgNames, and the error is shown in one box.
    QCOMPARE(tessling.boxes(), QStringList {u"参数缺少键\"imgNames\""_s});
    QCOMPARE(tessling.boxKinds(), QStringList {u"-2|打印助手"_s});
    QCOMPARE(tessling.errRecords(), QStringList());
    // The caller still gets one close with wParam 0, and nothing is printed.
    QCOMPARE(tessling.caller().of(WinMsg::WM_PRINTCLOSE).size(), 1);
    QCOMPARE(tessling.caller().of(WinMsg::WM_PRINTCLOSE).at(0).wParam, WinMsg::WPARAM(0));
    QCOMPARE(tessling.printRows(), 0);
}

void TestUploadTessling::callerClosesDuringRun()
{
    ScriptedAnswer slow;
    slow.body = R"({"code":100,"resultObject":"u"})";
    // The delay keeps the first upload waiting for its answer while the window is closed.
    slow.delayMs = 1500;
    m_server.answer("/upload", slow);
    m_server.answerJson("/bind", R"({"code":100,"message":"ok"})");
    for (const char* name : {"A-1.jpg", "A-2.jpg"}) {
        QFile file(m_pictures->filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    TesslingCase tessling;
    QVERIFY(tessling.isValid());
    // Only the picture folder is written here, as run() is not used.
    TIniFile(tessling.folder().filePath(u"Config.ini"_s)).writeString(kSection, u"图片文件夹"_s, m_pictures->path());
    TQBParcel parcel = taskParcel(10, QString(), QString(), QString(), QString());
    parcel.putText(u"PictureUploadParams"_s, params(u"A-1,A-2"_s));
    // start returns at once, so the test can act while the task runs.
    QVERIFY(tessling.start(tessling.taskLine(tessling.storeTask(parcel))));
    // Waits until the first upload has reached the server before closing.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requests().size(), 1, 30000);

    const WinMsg::HWND window = WinMsg::findWindow(u"打印助手"_s);
    QVERIFY(window != 0);
    // The close is sent to the window found by its title, acting as the caller.
    WinMsg::sendMessage(window, WinMsg::WM_PRINTCLOSE, 0, 0);
    QCOMPARE(tessling.waitForEnd(20000), 0);
    // The task ends with 0 and sends no close back to the caller.
    QCOMPARE(tessling.caller().of(WinMsg::WM_PRINTCLOSE).size(), 0);
    // The second picture is never sent, no box appears, and A-1 is not moved even though its
    // upload was answered with success.
    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(tessling.boxes(), QStringList());
    QVERIFY(QFile::exists(m_pictures->filePath(u"A-1.jpg"_s)));
}

QTEST_MAIN(TestUploadTessling)
#include "tst_upload_tessling.moc"
