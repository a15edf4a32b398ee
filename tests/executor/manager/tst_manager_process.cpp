// The report manager end to end: a toCustomPrint request sent to the real Korvane starts the real Tessling,
// whose window plays a user's steps (TESSLING_MANAGER_SCRIPT) over real templates, the request's data sets and
// a real middleware server; print jobs come back through the print seam or the CUPS PDF queue.
#include "KorvaneHarness.h"
#include "ManagerTestData.h"
#include "MwTestServer.h"
#include "TesslingHarness.h"
#include "data/dataset/TClientDataSet.h"
#include "util/TestUtil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUuid>
#include <memory>

using namespace Qt::StringLiterals;
using namespace ManagerTestData;

namespace
{

const QString CompanyFolder = u"Report/物流/总公司/"_s;
const QString ServerFolder = u"X/ReportServer/物流/总公司/"_s;

/// Rows "name|group" as a JSON data set.
QJsonArray rows(const QStringList& values)
{
    QJsonArray array;
    for (const QString& value : values) {
        array.append(QJsonObject {{u"Name"_s, value.section(u'|', 0, 0)}, {u"Group"_s, value.section(u'|', 1, 1)}});
    }
    return array;
}

/// @return true while a process runs the program file @p program.
bool isRunning(const QString& program)
{
    const QString target = QFileInfo(program).canonicalFilePath();
    for (const QString& pid : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        const QString exe = QFileInfo(u"/proc/"_s + pid + u"/exe"_s).symLinkTarget();
        if (!exe.isEmpty() && (exe == target || exe == program)) {
            return true;
        }
    }
    return false;
}

} // namespace

/// One toCustomPrint task run through Korvane and Tessling in a temporary program folder.
class ManagerCase
{
public:
    explicit ManagerCase(quint16 middlewarePort, bool realPrinting = false)
        : m_middlewarePort(middlewarePort)
        , m_realPrinting(realPrinting)
    {
        QDir(m_runtime.path()).mkpath(u"jobs"_s);
    }

    /// Files written into the program folder before the start (paths relative to it).
    QMap<QString, QByteArray> files;
    /// Modification times of some of those files.
    QMap<QString, QDateTime> times;
    /// Answers of Tessling's message boxes, in order ("x": the default button).
    QStringList answers;

    /// Sends the request with @p param and waits until Tessling has played @p script and ended.
    /// "{state}" in the script stands for the state file.
    bool run(const QJsonObject& param, const QStringList& script, QString* error)
    {
        QString text = script.join(u'\n');
        text.replace(u"{state}"_s, stateFile());
        if (!writeLocalFile(m_runtime.filePath(u"script.txt"_s), text.toUtf8())) {
            *error = u"cannot write the script"_s;
            return false;
        }
        m_korvane = std::make_unique<KorvaneInstance>(options());
        if (!m_korvane->start(error)) {
            return false;
        }
        ServiceClient client;
        if (!client.open(m_korvane->url())) {
            *error = u"no connection"_s;
            return false;
        }
        const QJsonObject request {{u"actionType"_s, u"toCustomPrint"_s},
            {u"requestId"_s, u"m1"_s},
            {u"version"_s, u"1"_s},
            {u"param"_s, param}};
        const QByteArray reply = client.request(QJsonDocument(request).toJson(QJsonDocument::Compact));
        if (!reply.contains("\"result\":true")) {
            *error = u"reply: "_s + QString::fromUtf8(reply);
            return false;
        }
        // The window writes its last state just before it closes; Tessling then ends.
        const QString program = m_korvane->folder().filePath(u"Tessling"_s);
        const QDeadlineTimer deadline(90000);
        while (!deadline.hasExpired() && (states().size() < script.count(u"state\t{state}"_s) || isRunning(program))) {
            QTest::qWait(50);
        }
        if (isRunning(program) || states().size() < script.count(u"state\t{state}"_s)) {
            *error = u"Tessling did not play the script to its end; boxes: "_s + boxes().join(u" / "_s)
                + u"; states: "_s + QString::fromUtf8(readLocalFile(stateFile()));
            return false;
        }
        return true;
    }

    QString path(const QString& relative)
    {
        return m_korvane->folder().filePath(relative);
    }

    /// Tessling's message boxes: "kind|text".
    QStringList boxes() const
    {
        QStringList result;
        for (const QByteArray& line : m_korvane->messageBoxes()) {
            const QJsonObject box = QJsonDocument::fromJson(line).object();
            if (box.value(u"program"_s).toString() == u"Tessling"_s) {
                result << QString::number(box.value(u"kind"_s).toInt()) + u'|' + box.value(u"text"_s).toString();
            }
        }
        return result;
    }

    QList<QJsonObject> states() const
    {
        QList<QJsonObject> result;
        for (const QString& line : lines(QString::fromUtf8(readLocalFile(stateFile())))) {
            result << QJsonDocument::fromJson(line.toUtf8()).object();
        }
        return result;
    }

    /// The print seam's jobs, each job's text lines joined by blanks.
    QStringList jobs() const
    {
        QStringList texts;
        for (int n = 1; QFileInfo::exists(m_runtime.filePath(u"jobs/job-%1.pdf"_s.arg(n))); ++n) {
            texts << lines(TestUtil::pdfText(m_runtime.filePath(u"jobs/job-%1.pdf"_s.arg(n)))).join(u' ');
        }
        return texts;
    }

    /// The preview seam's lines: "buttons\tpages".
    QStringList previews() const
    {
        return lines(QString::fromUtf8(readLocalFile(m_runtime.filePath(u"previews.log"_s))));
    }

private:
    QString stateFile() const
    {
        return m_runtime.filePath(u"state.log"_s);
    }

    KorvaneInstance::Options options() const
    {
        KorvaneInstance::Options o;
        o.installTessling = false;
        o.middlewarePort = m_middlewarePort;
        o.printers = m_realPrinting ? QString() : u"PDFRAW"_s;
        o.prepare = [files = files, times = times](TestUtil::ProgramFolder& folder) {
            folder.installProgram(u"Tessling"_s);
            folder.installReportTree();
            for (auto it = files.cbegin(); it != files.cend(); ++it) {
                folder.writeFile(it.key(), it.value());
            }
            for (auto it = times.cbegin(); it != times.cend(); ++it) {
                setFileTime(folder.filePath(it.key()), it.value());
            }
        };
        o.environment << u"TESSLING_MANAGER_SCRIPT="_s + m_runtime.filePath(u"script.txt"_s)
                      << u"TESSLING_PREVIEW_LOG="_s + m_runtime.filePath(u"previews.log"_s)
                      << u"KORVANE_MW_TASK_TIMEOUT_MS=5000"_s;
        if (!m_realPrinting) {
            o.environment << u"TESSLING_PRINT_TO_DIR="_s + m_runtime.filePath(u"jobs"_s)
                          << u"KORVANE_DEFAULT_PRINTER=PDFRAW"_s;
        }
        // Unreadable answers ("-") stand for the default button.
        o.environment << u"KORVANE_MSGBOX_ANSWERS="_s + answers.join(u',').replace(u'x', u'-');
        return o;
    }

    quint16 m_middlewarePort;
    bool m_realPrinting;
    QTemporaryDir m_runtime;
    std::unique_ptr<KorvaneInstance> m_korvane;
};

class TestManagerProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void printingModes();
    void listModeAndRefusals();
    void maintenance();
    void typedNamesAndKeys();
    void printsOnTheCupsQueue();
    void windowTaskEndsWithPrintClose();
    void callerCloseDuringARun_data();
    void callerCloseDuringARun();

private:
    QJsonObject param(const QJsonObject& datasets = {}) const;

    MwTestServer m_server;
};

void TestManagerProcess::initTestCase()
{
    QVERIFY(m_server.createDatabase());
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
}

void TestManagerProcess::init()
{
    QDir(m_server.hostPath(ServerFolder)).removeRecursively();
}

QJsonObject TestManagerProcess::param(const QJsonObject& datasets) const
{
    return QJsonObject {{u"productName"_s, u"物流"_s},
        {u"companyName"_s, u"总公司"_s},
        {u"operator"_s, u"测试员"_s},
        {u"printType"_s, u"运单"_s},
        {u"exportExcel"_s, false},
        {u"datasetList"_s, datasets.isEmpty() ? QJsonObject {{u"dataset1"_s, rows({u"甲|A"_s})}} : datasets}};
}

void TestManagerProcess::printingModes()
{
    ManagerCase run(m_server.port());
    run.files[CompanyFolder + u"运单-标签[px1=Name,Name]-按主项循环.rmf"_s] =
        templateBytes(u"标签"_s, u"第[Line#]张"_s);
    run.files[CompanyFolder + u"运单-明细-按明细循环.rmf"_s] =
        templateBytes(u"明细"_s, u"第[Line#]张"_s, u"DataSet2"_s);
    run.files[CompanyFolder + u"运单-分单-按[Group]分组.rmf"_s] =
        templateBytes(u"分单"_s, u"[Line#]"_s, u"DataSet1"_s, {}, true, true);
    run.files[CompanyFolder + u"运单-分单-按[客户]分组.rmf"_s] = templateBytes(u"分单"_s, u"[Line#]"_s);
    run.files[CompanyFolder + u"运单-普通.rmf"_s] = templateBytes(u"普通"_s);
    run.files[CompanyFolder + u"其他-别的.rmf"_s] = templateBytes(u"别的"_s);
    run.files[CompanyFolder + u"运单-大写.RMF"_s] = templateBytes(u"大写"_s);
    run.files[CompanyFolder + u"sub/运单-子.rmf"_s] = templateBytes(u"子"_s);
    const QJsonObject datasets {{u"dataset1"_s, rows({u"甲|A"_s, u"乙|A"_s, u"丙|B"_s, u"丁|B"_s, u"戊|A"_s})},
        {u"dataset2"_s, rows({u"子一|X"_s, u"子二|Y"_s})}};
    QString error;
    QVERIFY2(run.run(param(datasets),
                 {u"state\t{state}"_s,
                     u"choose\t标签[px1=Name,Name]-按主项循环"_s,
                     u"click\tbtnPrint"_s,
                     u"choose\t明细-按明细循环"_s,
                     u"click\tbtnPrint"_s,
                     u"choose\t分单-按[Group]分组"_s,
                     u"click\tbtnPrint"_s,
                     u"choose\t分单-按[客户]分组"_s,
                     u"click\tbtnPreviewReport"_s,
                     u"choose\t普通"_s,
                     u"click\tbtnPrint"_s,
                     u"state\t{state}"_s},
                 &error),
        qPrintable(error));

    const QList<QJsonObject> states = run.states();
    QStringList items;
    for (const QJsonValue& item : states[0].value(u"items"_s).toArray()) {
        items << item.toString();
    }
    // Exact ".rmf" and the print type's prefix; a subfolder's report after the folder's own.
    QCOMPARE(items.size(), 6);
    QCOMPARE(items.last(), u"子"_s);
    QVERIFY(!items.contains(u"大写"_s) && !items.contains(u"别的"_s));

    // Per master record, sorted by name descending (pinyin: 乙 戊 甲 丁 丙); per detail record; plain unsorted.
    const QString sorted = u"乙 戊 甲 丁 丙"_s;
    QStringList expected;
    for (int n = 1; n <= 5; ++n) {
        expected << u"标签 第%1张 标题 "_s.arg(n) + sorted;
    }
    expected << u"明细 第1张 标题 子一 子二"_s << u"明细 第2张 标题 子一 子二"_s << u"普通 标题 甲 乙 丙 丁 戊"_s;
    QCOMPARE(run.jobs(), expected);
    // Grouping previews runs of equal values (A A | B B | A), one page per row here, even from the print button.
    QCOMPARE(run.previews(), QStringList({u"127\t2"_s, u"127\t2"_s, u"127\t1"_s}));
    QCOMPARE(run.boxes(), QStringList {u"1|字段名【客户】不存在！"_s});
}

void TestManagerProcess::listModeAndRefusals()
{
    ManagerCase run(m_server.port());
    run.files[CompanyFolder + u"sub/发货.rmf"_s] = templateBytes(u"发货"_s);
    run.files[u"Report/运单-外.rmf"_s] = "outside";
    QJsonObject request = param();
    request.insert(u"reportFileList"_s,
        QJsonArray {QJsonObject {{u"reportFileName"_s, u"..\\..\\运单-外.rmf"_s}, {u"reportFileRemark"_s, u"外"_s}},
            QJsonObject {{u"reportFileName"_s, u"sub\\发货.rmf"_s}, {u"reportFileRemark"_s, u"发货单"_s}}});
    QString error;
    QVERIFY2(run.run(request,
                 {u"state\t{state}"_s,
                     u"choose\t外"_s,
                     u"click\tbtnDesignReport"_s,
                     u"click\tbtnDeleteReport"_s,
                     u"click\tbtnUploadReport"_s,
                     u"click\tbtnUpload"_s,
                     u"choose\t发货单"_s,
                     u"click\tbtnEditReportNameMain"_s,
                     u"type\tedtNewReportName_Edit\t../../逃"_s,
                     u"click\tbtnEditReportName"_s,
                     u"type\tedtNewReportName_Edit\t收货"_s,
                     u"click\tbtnEditReportName"_s,
                     u"state\t{state}"_s},
                 &error),
        qPrintable(error));
    const QString outside = run.path(CompanyFolder) + u"..\\..\\运单-外.rmf"_s;
    // Only design and close can be reached: delete, upload and rename lie folded away and do nothing.
    QCOMPARE(run.boxes(), QStringList({u"1|报表文件("_s + outside + u")不存在，不能设计！"_s}));
    const QList<QJsonObject> states = run.states();
    QCOMPARE(states[0].value(u"items"_s).toArray(), QJsonArray({u"外"_s, u"发货单"_s}));
    // The folded panel offers design and close only; the rows below it are there but cannot be used.
    QCOMPARE(states[0].value(u"buttons"_s).toArray(),
        QJsonArray({u"btnClose"_s,
            u"btnAddReport"_s,
            u"btnDeleteReport"_s,
            u"btnDesignReport"_s,
            u"btnEditReportNameMain"_s,
            u"btnUploadReport"_s,
            u"btnDownloadReport"_s,
            u"RzBitBtn2"_s,
            u"rbbOpenReportDir"_s}));
    QCOMPARE(states[0].value(u"enabled"_s).toArray(), QJsonArray({u"btnClose"_s, u"btnDesignReport"_s}));
    QCOMPARE(states[1].value(u"list"_s), states[0].value(u"list"_s));
    QCOMPARE(states[1].value(u"panels"_s).toArray(), QJsonArray());
    QVERIFY(QFileInfo::exists(run.path(CompanyFolder + u"sub/发货.rmf"_s)));
    QVERIFY(!QFileInfo::exists(run.path(CompanyFolder + u"收货.rmf"_s)));
    QCOMPARE(readLocalFile(run.path(u"Report/运单-外.rmf"_s)), QByteArray("outside"));
    QVERIFY(!QFileInfo::exists(run.path(u"Report/逃.rmf"_s)));
    QVERIFY(m_server.entries(ServerFolder).isEmpty());
}

void TestManagerProcess::maintenance()
{
    ManagerCase run(m_server.port());
    const QByteArray mine = templateBytes(u"本地甲"_s);
    run.files[u"Report/物流/报表模版/[空报表].rmf"_s] = templateBytes(u"空白"_s, {}, {});
    run.files[CompanyFolder + u"运单-甲.rmf"_s] = mine;
    run.files[CompanyFolder + u"运单-五兆.rmf"_s] = QByteArray(5242880, 'x');
    run.files[CompanyFolder + u"运单-超.rmf"_s] = QByteArray(5242881, 'x');
    QVERIFY(m_server.writeFile(ServerFolder + u"运单-甲.rmf"_s, "old"));
    QVERIFY(setFileTime(m_server.hostPath(ServerFolder + u"运单-甲.rmf"_s), QDateTime(QDate(2024, 1, 1), QTime(8, 0))));
    QVERIFY(m_server.writeFile(ServerFolder + u"运单-远程.rmf"_s, "server copy"));
    QVERIFY(setFileTime(
        m_server.hostPath(ServerFolder + u"运单-远程.rmf"_s), QDateTime(QDate(2022, 2, 3), QTime(4, 5, 7, 500))));
    // One answer per box, in order: add; upload No, Yes; 5 MB; over 5 MB; download; download again No, and
    // Yes; delete No, Yes; save as out of the folder; save as.
    run.answers = u"x 7 6 x x x x 7 6 x 7 6 x x x"_s.split(u' ');
    const QDateTime localTime(QDate(2023, 3, 4), QTime(5, 6, 7));
    run.times[CompanyFolder + u"运单-甲.rmf"_s] = localTime;
    QString error;
    QVERIFY2(run.run(param(),
                 {u"click\trbbMore"_s,
                     u"click\tbtnAddReport"_s,
                     u"pick\tflbReportTemp\t[空报表].rmf"_s,
                     u"type\tedtNewReportName\t 新单 "_s,
                     u"click\tbtnAddNewReport"_s,
                     u"choose\t甲"_s,
                     u"click\tbtnUploadReport"_s,
                     u"click\tbtnUpload"_s,
                     u"click\tbtnUpload"_s,
                     u"choose\t五兆"_s,
                     u"click\tbtnUploadReport"_s,
                     u"click\tbtnUpload"_s,
                     u"choose\t超"_s,
                     u"click\tbtnUploadReport"_s,
                     u"click\tbtnUpload"_s,
                     u"click\tbtnCloseUpload"_s, // the refused upload leaves its panel over the buttons
                     u"click\tbtnDownloadReport"_s,
                     u"pick\tlstDownloadReportList\t远程"_s,
                     u"type\tedtDownloadReportName\t存为"_s,
                     u"click\tbtnDownload"_s,
                     u"click\tbtnDownloadReport"_s,
                     u"pick\tlstDownloadReportList\t远程"_s,
                     u"type\tedtDownloadReportName\t存为"_s,
                     u"click\tbtnDownload"_s,
                     u"click\tbtnDownload"_s,
                     u"choose\t新单"_s,
                     u"click\tbtnDeleteReport"_s,
                     u"click\tbtnDeleteReport"_s,
                     u"choose\t甲"_s,
                     u"click\tRzBitBtn2"_s,
                     u"type\tedtNewReportName_Edit\t/../../逃"_s,
                     u"click\tbtnEditReportName"_s,
                     u"type\tedtNewReportName_Edit\t甲副本"_s,
                     u"click\tbtnEditReportName"_s,
                     u"state\t{state}"_s},
                 &error),
        qPrintable(error));
    const QStringList boxes = run.boxes();
    QCOMPARE(boxes.size(), 15);
    QCOMPARE(boxes[0], u"2|添加报表成功！"_s);
    QVERIFY2(boxes[1].startsWith(
                 u"4|是否替换文件“甲”？\r\n\r\n修改时间“2024-01-01 08:00:00(较新)”\r\n替换为\r\n修改时间“"_s),
        qPrintable(boxes[1]));
    QCOMPARE(boxes[2], boxes[1]);
    QCOMPARE(boxes.mid(3, 4),
        QStringList({u"1|上传成功！"_s, u"1|上传成功！"_s, u"1|报表文件不能大于5M！"_s, u"1|下载成功！"_s}));
    QCOMPARE(boxes[7],
        u"4|是否替换文件“存为”？\r\n\r\n修改时间“2022-02-03 04:05:06”\r\n替换为\r\n修改时间“2022-02-03 04:05:07(较新)”"_s);
    QCOMPARE(boxes[8], boxes[7]);
    QCOMPARE(boxes.mid(9),
        QStringList({u"1|下载成功！"_s,
            u"6|确实要删除报表【新单】吗？"_s,
            u"6|确实要删除报表【新单】吗？"_s,
            u"2|删除成功！"_s,
            u"3|另存报表失败！"_s,
            u"2|另存报表成功！"_s}));
    // The add preview offered the design button.
    QCOMPARE(run.previews().size(), 1);
    QVERIFY(run.previews()[0].section(u'\t', 0, 0).toInt() & 0x100);

    // Server: the upload replaced 甲 and carries the local file's time; 5 MB went, one byte more did not.
    QCOMPARE(m_server.readFile(ServerFolder + u"运单-甲.rmf"_s), mine);
    QCOMPARE(QFileInfo(m_server.hostPath(ServerFolder + u"运单-甲.rmf"_s)).lastModified(), localTime);
    QCOMPARE(m_server.readFile(ServerFolder + u"运单-五兆.rmf"_s).size(), 5242880);
    QVERIFY(!QFileInfo::exists(m_server.hostPath(ServerFolder + u"运单-超.rmf"_s)));
    // Local: the download under the typed name with the server's time down to an even second.
    QCOMPARE(readLocalFile(run.path(CompanyFolder + u"运单-存为.rmf"_s)), QByteArray("server copy"));
    QCOMPARE(QFileInfo(run.path(CompanyFolder + u"运单-存为.rmf"_s)).lastModified(),
        QDateTime(QDate(2022, 2, 3), QTime(4, 5, 6)));
    QVERIFY(!QFileInfo::exists(run.path(CompanyFolder + u"运单-新单.rmf"_s)));
    QCOMPARE(readLocalFile(run.path(CompanyFolder + u"运单-甲副本.rmf"_s)), mine);
    QVERIFY(!QFileInfo::exists(run.path(u"Report/物流/逃.rmf"_s)) && !QFileInfo::exists(run.path(u"Report/逃.rmf"_s)));
    const QJsonObject state = run.states().last();
    QCOMPARE(state.value(u"current"_s).toString(), u"甲副本"_s);
}

void TestManagerProcess::typedNamesAndKeys()
{
    // Folded buttons cannot be used, Escape closes the open panel, and typed names with a folder separator
    // fail instead of making subfolders here or on the server.
    ManagerCase run(m_server.port());
    run.files[u"Report/物流/报表模版/[空报表].rmf"_s] = templateBytes(u"空白"_s, {}, {});
    run.files[CompanyFolder + u"运单-甲.rmf"_s] = templateBytes(u"甲"_s);
    QVERIFY(m_server.writeFile(ServerFolder + u"运单-远程.rmf"_s, "server copy"));
    QString error;
    QVERIFY2(run.run(param(),
                 {u"state\t{state}"_s,
                     u"click\tbtnDeleteReport"_s, // folded away: nothing happens
                     u"click\trbbMore"_s,
                     u"click\tRzBitBtn2"_s,
                     u"type\tedtNewReportName_Edit\ta/b"_s,
                     u"click\tbtnEditReportName"_s,
                     u"state\t{state}"_s,
                     u"key\tEsc"_s,
                     u"state\t{state}"_s,
                     u"click\tbtnEditReportNameMain"_s,
                     u"type\tedtNewReportName_Edit\tsub2\\x"_s,
                     u"click\tbtnEditReportName"_s,
                     u"key\tEsc"_s,
                     u"click\tbtnUploadReport"_s,
                     u"type\tedtUploadReportName\tsub2/x"_s,
                     u"click\tbtnUpload"_s,
                     u"key\tEsc"_s,
                     u"click\tbtnAddReport"_s,
                     u"pick\tflbReportTemp\t[空报表].rmf"_s,
                     u"type\tedtNewReportName\ta/b"_s,
                     u"click\tbtnAddNewReport"_s,
                     u"key\tEsc"_s,
                     u"click\tbtnDownloadReport"_s,
                     u"pick\tlstDownloadReportList\t远程"_s,
                     u"type\tedtDownloadReportName\ta\\b"_s,
                     u"click\tbtnDownload"_s,
                     u"key\tEsc"_s,
                     u"state\t{state}"_s},
                 &error),
        qPrintable(error));
    QCOMPARE(run.boxes(),
        QStringList({u"3|另存报表失败！"_s,
            u"3|修改报表名称失败！"_s,
            u"1|上传失败！"_s,
            u"3|添加报表失败！"_s,
            u"1|下载失败！"_s}));
    const QList<QJsonObject> states = run.states();
    QCOMPARE(states[0].value(u"enabled"_s).toArray(),
        QJsonArray({u"btnPrint"_s, u"btnPreviewReport"_s, u"rbbMore"_s, u"btnClose"_s}));
    QCOMPARE(states[1].value(u"panels"_s).toArray(), QJsonArray {u"pnlEditReportName"_s});
    QCOMPARE(states[2].value(u"panels"_s).toArray(), QJsonArray());
    QCOMPARE(states[2].value(u"enabled"_s).toArray().size(), 12);
    QCOMPARE(states[3].value(u"panels"_s).toArray(), QJsonArray());
    QCOMPARE(states[3].value(u"items"_s).toArray(), QJsonArray {u"甲"_s});
    // Nothing was added, moved or sent: no subfolder here or on the server, and the report stayed.
    const QDir company(run.path(CompanyFolder));
    QCOMPARE(company.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(company.entryList(QDir::Files | QDir::Hidden), QStringList {u"运单-甲.rmf"_s});
    QCOMPARE(m_server.entries(ServerFolder), QStringList {u"运单-远程.rmf"_s});
}

void TestManagerProcess::printsOnTheCupsQueue()
{
    TestUtil::PdfQueue queue;
    const QString held = queue.acquire();
    QVERIFY2(held.isEmpty(), qPrintable(held));
    ManagerCase run(m_server.port(), true);
    const QString marker = u"收件人"_s + QUuid::createUuid().toString(QUuid::Id128).left(8);
    run.files[CompanyFolder + u"运单-标签-按主项循环.rmf"_s] =
        templateBytes(u"标签"_s, u"第[Line#]张"_s, u"DataSet1"_s, TestUtil::PdfQueue::name());
    QString error;
    QVERIFY2(run.run(param(QJsonObject {{u"dataset1"_s, rows({u"甲|A"_s, marker + u"|B"_s})}}),
                 {u"choose\t标签-按主项循环"_s, u"click\tbtnPrint"_s, u"state\t{state}"_s},
                 &error),
        qPrintable(error));
    QCOMPARE(run.boxes(), QStringList {});
    // Jobs of the queue land in one file: the last job is the second record's.
    const QString text = queue.waitForText(u"第2张"_s);
    QVERIFY2(text.contains(u"第2张"_s) && text.contains(marker), qPrintable(text + TestUtil::PdfQueue::queueState()));
}

void TestManagerProcess::windowTaskEndsWithPrintClose()
{
    // A stored task of kind 8 without data sets and without a server, straight to Tessling.
    Harness::TesslingCase run;
    QVERIFY(run.isValid());
    QTemporaryDir runtime;
    const QString state = runtime.filePath(u"state.log"_s);
    QVERIFY(writeLocalFile(runtime.filePath(u"script.txt"_s),
        (u"click\trbbMore\nclick\tbtnDownloadReport\nstate\t"_s + state + u'\n').toUtf8()));
    run.setEnv(u"TESSLING_MANAGER_SCRIPT"_s, runtime.filePath(u"script.txt"_s));
    QVERIFY(run.folder().writeFile(CompanyFolder + u"运单-标准.rmf"_s, templateBytes(u"标准"_s)));
    const int id = run.storeTask(Harness::taskParcel(8, u"物流"_s, u"总公司"_s, u"运单"_s, QString()));
    QCOMPARE(run.run(run.taskLine(id)), 0);
    const QList<Harness::Received> closes = run.caller().of(WinMsg::WM_PRINTCLOSE);
    QCOMPARE(closes.size(), 1);
    QCOMPARE(closes.at(0).wParam, WinMsg::WPARAM(0));
    // No server is not a server without reports.
    QCOMPARE(run.boxes(),
        QStringList({u"获取不到数据集1！\r请先查询！"_s,
            u"下载失败！\r\n不能读取服务器上的报表列表：没有连接到中间件服务器"_s}));
    QCOMPARE(run.boxKinds(), QStringList({u"3|系统提示"_s, u"1|系统提示"_s}));
    QCOMPARE(run.errRecords(), QStringList());
    const QJsonObject shown = QJsonDocument::fromJson(readLocalFile(state)).object();
    QCOMPARE(shown.value(u"items"_s).toArray(), QJsonArray {u"标准"_s});
}

void TestManagerProcess::callerCloseDuringARun_data()
{
    QTest::addColumn<QString>("report"); // the report file under the company folder, without ".rmf"
    QTest::addColumn<QStringList>("script"); // steps after which a preview stays open

    QTest::newRow("per master record: the later records' previews")
        << u"运单-标签-按主项循环"_s << QStringList {u"choose\t标签-按主项循环"_s, u"click\tbtnPreviewReport"_s};
    QTest::newRow("grouping: the later groups' previews")
        << u"运单-分单-按[Name]分组"_s << QStringList {u"choose\t分单-按[Name]分组"_s, u"click\tbtnPrint"_s};
    QTest::newRow("added report: its success box") << u"运单-标准"_s
                                                   << QStringList {u"click\trbbMore"_s,
                                                          u"click\tbtnAddReport"_s,
                                                          u"pick\tflbReportTemp\t[空报表].rmf"_s,
                                                          u"type\tedtNewReportName\t新单"_s,
                                                          u"click\tbtnAddNewReport"_s};
}

void TestManagerProcess::callerCloseDuringARun()
{
    // The caller asks Tessling to close while the manager's run has its first preview open: the run's later
    // windows and boxes close as cancelled at once, and Tessling ends without a word back.
    QFETCH(QString, report);
    QFETCH(QStringList, script);
    Harness::TesslingCase run;
    QVERIFY(run.isValid());
    QTemporaryDir runtime;
    const QString state = runtime.filePath(u"state.log"_s);
    QVERIFY(writeLocalFile(
        runtime.filePath(u"script.txt"_s), (u"state\t"_s + state + u'\n' + script.join(u'\n')).toUtf8()));
    run.setEnv(u"TESSLING_MANAGER_SCRIPT"_s, runtime.filePath(u"script.txt"_s));
    run.setEnv(u"TESSLING_PREVIEW_LOG"_s, QString()); // previews stay open
    QVERIFY(run.folder().writeFile(CompanyFolder + report + u".rmf"_s, templateBytes(u"标签"_s, u"[Line#]"_s)));
    QVERIFY(run.folder().writeFile(u"Report/物流/报表模版/[空报表].rmf"_s, templateBytes(u"空白"_s, {}, {})));
    TQBParcel parcel = Harness::taskParcel(8, u"物流"_s, u"总公司"_s, u"运单"_s, QString());
    parcel.putDataSet(u"Dataset1"_s, Harness::nameRows({u"甲"_s, u"乙"_s, u"丙"_s}));
    const int id = run.storeTask(parcel);
    QVERIFY(run.start(run.taskLine(id)));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(state), 30000);
    QTest::qWait(1500); // the first preview comes up

    const WinMsg::HWND tessling = WinMsg::findWindow(u"打印助手"_s);
    QVERIFY(tessling != 0);
    WinMsg::sendMessage(tessling, WinMsg::WM_PRINTCLOSE, 0, 0);
    QCOMPARE(run.waitForEnd(20000), 0);
    QCOMPARE(run.caller().of(WinMsg::WM_PRINTCLOSE).size(), 0);
    QCOMPARE(run.boxes(), QStringList());
    QCOMPARE(run.errRecords(), QStringList());
}

QTEST_MAIN(TestManagerProcess)
#include "tst_manager_process.moc"
