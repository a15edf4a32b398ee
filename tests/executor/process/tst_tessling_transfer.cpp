// Template upload (kind 3) and download (kind 4) tasks of the real Tessling against the real middleware
// server: single files and company folders, digests, version numbers on both sides, failures.
#include "TesslingHarness.h"
#include "platform/files/FileLock.h"
#include "platform/ini/TIniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Harness;

namespace
{

using Files = QMap<QString, QString>; // file name -> content ("<dir>": a folder of that name)
using Versions = QMap<QString, int>; // version key -> number

// Relative to the run folder, with forward slashes; both folder paths end in a separator, so file
// names are appended directly.
const QString LocalFolder = u"Report/物流/总公司/"_s;
// A server-side path; mw.hostPath maps it to the real folder behind the test server.
const QString ServerFolder = u"D:\\Reports\\物流\\总公司\\"_s;

} // namespace

// These registrations let the QMap aliases be used as QTest columns and fetched with QFETCH.
Q_DECLARE_METATYPE(Files)
Q_DECLARE_METATYPE(Versions)

namespace
{

// Writes the files first, then the versions; each version opens the ini anew and writes one key
// under section "version", so when there are no versions no ini is written. Entries marked "<dir>"
// are handled by the caller's writeFile.
struct Side {
    /// Writes the files and the version file of one side; @p writeFile takes a name and content.
    template <typename Write>
    static void fill(const Files& files, const Versions& versions, const QString& iniPath, Write writeFile)
    {
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            writeFile(it.key(), it.value());
        }
        for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
            TIniFile(iniPath).writeInteger(u"version"_s, it.key(), it.value());
        }
    }
};

// Collects every key of section "version" into a QMap, which is sorted by key, so the comparison
// with the expected map ignores the order of writing.
Versions readVersions(const QString& iniPath)
{
    Versions versions;
    const TIniFile ini(iniPath);
    for (const QString& key : ini.readSection(u"version"_s)) {
        versions.insert(key, ini.readInteger(u"version"_s, key, 0));
    }
    return versions;
}

Files readFiles(const QString& folder)
{
    Files files;
    const QDir dir(folder);
    // Only entries matching *.rmf are listed, so version.ini never appears, even when it is a
    // folder; with QDir's default case-insensitive matching, "A.RMF" is listed too, and a folder
    // that does not exist gives an empty map.
    for (const QFileInfo& entry : dir.entryInfoList({u"*.rmf"_s}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(entry.filePath());
        files.insert(entry.fileName(),
            entry.isDir() ? u"<dir>"_s
                          : (file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString()));
    }
    return files;
}

struct Outcome {
    // Stays -1 when the process exits with a nonzero code or when it does not send exactly one
    // WM_PRINTCLOSE.
    int result = -1;
    QStringList boxes;
    QStringList boxKinds;
    QStringList records;
};

/// Runs a transfer task of @p kind (3 up, 4 down) for 运单-标准 (single) or the folder (empty print type).
Outcome runTransfer(TesslingCase& run, int kind, bool single)
{
    const int id = run.storeTask(
        taskParcel(kind, u"物流"_s, u"总公司"_s, single ? u"运单"_s : QString(), single ? u"标准"_s : QString()));
    Outcome outcome;
    if (run.run(run.taskLine(id)) != 0) {
        return outcome;
    }
    const QList<Received> closes = run.caller().of(WinMsg::WM_PRINTCLOSE);
    outcome.result = closes.size() == 1 ? int(closes.at(0).wParam) : -1;
    outcome.boxes = run.boxes();
    outcome.boxKinds = run.boxKinds();
    outcome.records = run.errRecords();
    return outcome;
}

} // namespace

class TestTesslingTransfer : public QObject
{
    Q_OBJECT

private slots:
    void transfer_data();
    void transfer();
    void downloadMarksTemplateInUse();
    void closeDuringFailingFolderRun();
};

void TestTesslingTransfer::transfer_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("single");
    QTest::addColumn<QString>("server"); // up, down, or an mwserver hook "--drop=<call>"
    QTest::addColumn<Files>("localBefore"); // with no files and no versions the company folder does not exist
    QTest::addColumn<Versions>("localVersionsBefore");
    QTest::addColumn<Files>("serverBefore"); // likewise on the server
    QTest::addColumn<Versions>("serverVersionsBefore");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("boxes"); // "*" at the end: prefix
    QTest::addColumn<QStringList>("records"); // "@" stands for the local company folder
    QTest::addColumn<Files>("localAfter");
    QTest::addColumn<Versions>("localVersionsAfter");
    QTest::addColumn<Files>("serverAfter");
    QTest::addColumn<Versions>("serverVersionsAfter");

    const QString key = u"运单-标准"_s;
    const QString file = u"运单-标准.rmf"_s;
    const Files none {};
    const Versions noVersions {};
    // The box text expected for each upload attempt made while the server is down.
    const QString notConnected = u"上传失败:0250102System not ready to transfer."_s;

    // --- upload, single file ---
    QTest::newRow("up single: new template gets version 1 on both sides")
        << 3 << true << u"up"_s << Files {{file, u"A"_s}} << noVersions << Files {{u"x.rmf"_s, u"X"_s}} << noVersions
        << 1 << QStringList() << QStringList() << Files {{file, u"A"_s}} << Versions {{key, 1}}
        << Files {{file, u"A"_s}, {u"x.rmf"_s, u"X"_s}} << Versions {{key, 1}};
    // The server's 4 is raised to 5 and the local file takes 5; the local 2 plays no part.
    QTest::newRow("up single: server number raised, local follows")
        << 3 << true << u"up"_s << Files {{file, u"A2"_s}} << Versions {{key, 2}} << Files {{file, u"A1"_s}}
        << Versions {{key, 4}} << 1 << QStringList() << QStringList() << Files {{file, u"A2"_s}} << Versions {{key, 5}}
        << Files {{file, u"A2"_s}} << Versions {{key, 5}};
    QTest::newRow("up single: server folder created")
        << 3 << true << u"up"_s << Files {{file, u"A"_s}} << noVersions << Files() << noVersions << 1 << QStringList()
        << QStringList() << Files {{file, u"A"_s}} << Versions {{key, 1}} << Files {{file, u"A"_s}}
        << Versions {{key, 1}};
    QTest::newRow("up single: local file missing")
        << 3 << true << u"up"_s << Files {{u"b.rmf"_s, u"B"_s}} << noVersions << Files {{u"x.rmf"_s, u"X"_s}}
        << noVersions << 2 << QStringList {u"上传失败，不存在该文件！"_s} << QStringList()
        << Files {{u"b.rmf"_s, u"B"_s}} << noVersions << Files {{u"x.rmf"_s, u"X"_s}} << noVersions;
    QTest::newRow("up single: transfer fails")
        << 3 << true << u"--drop=FileTransfer/*"_s << Files {{file, u"A2"_s}} << Versions {{key, 1}}
        << Files {{file, u"A1"_s}} << Versions {{key, 1}} << 2 << QStringList {u"上传失败:*"_s}
        << QStringList {u"报表|报表上传失败：@运单-标准.rmf"_s} << Files {{file, u"A2"_s}} << Versions {{key, 1}}
        << Files {{file, u"A1"_s}} << Versions {{key, 1}};
    // The server's number cannot be read, so the local file takes 0 while the server keeps 4.
    QTest::newRow("up single: server number unreadable is kept")
        << 3 << true << u"--drop=RemoteIniFile/8"_s << Files {{file, u"A2"_s}} << Versions {{key, 3}}
        << Files {{file, u"A1"_s}} << Versions {{key, 4}} << 1 << QStringList() << QStringList()
        << Files {{file, u"A2"_s}} << Versions {{key, 0}} << Files {{file, u"A2"_s}} << Versions {{key, 4}};
    QTest::newRow("up single: identical content still sent, number raised")
        << 3 << true << u"up"_s << Files {{file, u"A"_s}} << Versions {{key, 2}} << Files {{file, u"A"_s}}
        << Versions {{key, 2}} << 1 << QStringList() << QStringList() << Files {{file, u"A"_s}} << Versions {{key, 3}}
        << Files {{file, u"A"_s}} << Versions {{key, 3}};
    // The server's number cannot be written: no box, the local file takes what the server reads (0).
    QTest::newRow("up single: server version file unwritable")
        << 3 << true << u"up"_s << Files {{file, u"A2"_s}} << Versions {{key, 3}}
        << Files {{file, u"A1"_s}, {u"version.ini"_s, u"<dir>"_s}} << noVersions << 1 << QStringList() << QStringList()
        << Files {{file, u"A2"_s}} << Versions {{key, 0}} << Files {{file, u"A2"_s}} << noVersions;
    QTest::newRow("up single: server down")
        << 3 << true << u"down"_s << Files {{file, u"A"_s}} << noVersions << Files {{file, u"S"_s}} << noVersions << 2
        << QStringList {notConnected} << QStringList {u"报表|报表上传失败：@运单-标准.rmf"_s} << Files {{file, u"A"_s}}
        << noVersions << Files {{file, u"S"_s}} << noVersions;

    // --- upload, company folder ---
    QTest::newRow("up folder: only the changed file is sent")
        << 3 << false << u"up"_s << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"B2"_s}} << noVersions
        << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"B1"_s}} << Versions {{u"a"_s, 2}, {u"b"_s, 3}} << 1
        << QStringList() << QStringList() << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"B2"_s}}
        << Versions {{u"b"_s, 4}} << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"B2"_s}}
        << Versions {{u"a"_s, 2}, {u"b"_s, 4}};
    // On the server, b.rmf is a folder, so b fails, c is new and gets 1, and the result is 3
    // rather than 1.
    QTest::newRow("up folder: a failed file gives 3")
        << 3 << false << u"up"_s << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"B2"_s}, {u"c.rmf"_s, u"C"_s}}
        << noVersions << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"<dir>"_s}} << noVersions << 3
        << QStringList {u"上传失败:*"_s} << QStringList {u"报表|报表上传失败：@b.rmf"_s}
        << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"B2"_s}, {u"c.rmf"_s, u"C"_s}} << Versions {{u"c"_s, 1}}
        << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"<dir>"_s}, {u"c.rmf"_s, u"C"_s}} << Versions {{u"c"_s, 1}};
    QTest::newRow("up folder: missing locally")
        << 3 << false << u"up"_s << Files() << noVersions << Files {{u"a.rmf"_s, u"A"_s}} << noVersions << 3
        << QStringList {u"上传失败，不存在该目录！"_s} << QStringList() << Files() << noVersions
        << Files {{u"a.rmf"_s, u"A"_s}} << noVersions;
    QTest::newRow("up folder: upper-case name, key without .RMF")
        << 3 << false << u"up"_s << Files {{u"A.RMF"_s, u"A"_s}} << noVersions << Files {} << noVersions << 1
        << QStringList() << QStringList() << Files {{u"A.RMF"_s, u"A"_s}} << Versions {{u"A"_s, 1}}
        << Files {{u"A.RMF"_s, u"A"_s}} << Versions {{u"A"_s, 1}};
    // The local folder sub.rmf is neither sent nor given a number.
    QTest::newRow("up folder: a local folder named like a template is passed over")
        << 3 << false << u"up"_s << Files {{u"a.rmf"_s, u"A"_s}, {u"sub.rmf"_s, u"<dir>"_s}} << noVersions << Files {}
        << noVersions << 1 << QStringList() << QStringList() << Files {{u"a.rmf"_s, u"A"_s}, {u"sub.rmf"_s, u"<dir>"_s}}
        << Versions {{u"a"_s, 1}} << Files {{u"a.rmf"_s, u"A"_s}} << Versions {{u"a"_s, 1}};
    QTest::newRow("up folder: server down, every file fails")
        << 3 << false << u"down"_s << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"B"_s}} << noVersions << Files {}
        << noVersions << 3 << QStringList {notConnected, notConnected}
        << QStringList {u"报表|报表上传失败：@a.rmf"_s, u"报表|报表上传失败：@b.rmf"_s}
        << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"B"_s}} << noVersions << Files {} << noVersions;

    // --- download, single file ---
    QTest::newRow("down single: fetched even when identical")
        << 4 << true << u"up"_s << Files {{file, u"S"_s}} << Versions {{key, 1}} << Files {{file, u"S"_s}}
        << Versions {{key, 3}} << 1 << QStringList() << QStringList() << Files {{file, u"S"_s}} << Versions {{key, 3}}
        << Files {{file, u"S"_s}} << Versions {{key, 3}};
    QTest::newRow("down single: local folder created")
        << 4 << true << u"up"_s << Files() << noVersions << Files {{file, u"S"_s}} << Versions {{key, 2}} << 1
        << QStringList() << QStringList() << Files {{file, u"S"_s}} << Versions {{key, 2}} << Files {{file, u"S"_s}}
        << Versions {{key, 2}};
    // The box joins the server folder path and the file name after a "\r".
    QTest::newRow("down single: not on the server")
        << 4 << true << u"up"_s << Files {{file, u"L"_s}} << Versions {{key, 1}} << Files {{u"x.rmf"_s, u"X"_s}}
        << noVersions << 2 << QStringList {u"下载失败，服务器不存在该文件！\r"_s + ServerFolder + file} << QStringList()
        << Files {{file, u"L"_s}} << Versions {{key, 1}} << Files {{u"x.rmf"_s, u"X"_s}} << noVersions;
    QTest::newRow("down single: transfer fails, local kept")
        << 4 << true << u"--drop=FileTransfer/*"_s << Files {{file, u"L"_s}} << Versions {{key, 1}}
        << Files {{file, u"S"_s}} << Versions {{key, 2}} << 2 << QStringList {u"下载失败:*"_s}
        << QStringList {u"报表|报表下载失败：@运单-标准.rmf"_s} << Files {{file, u"L"_s}} << Versions {{key, 1}}
        << Files {{file, u"S"_s}} << Versions {{key, 2}};
    // The template arrives, so the run succeeds; the version copy reports its own failure.
    QTest::newRow("down single: local version file unwritable")
        << 4 << true << u"up"_s << Files {{file, u"L"_s}, {u"version.ini"_s, u"<dir>"_s}} << noVersions
        << Files {{file, u"S"_s}} << Versions {{key, 2}} << 1 << QStringList {u"拷贝版本报错：*"_s}
        << QStringList {u"TFrmReportPrint.CopyVersion|拷贝版本报错：无法写入文件：@version.ini"_s}
        << Files {{file, u"S"_s}} << noVersions << Files {{file, u"S"_s}} << Versions {{key, 2}};
    // With the server down, the box names the relative path under the company rather than the full
    // server folder.
    QTest::newRow("down single: server down")
        << 4 << true << u"down"_s << Files {{file, u"L"_s}} << noVersions << Files {{file, u"S"_s}} << noVersions << 2
        << QStringList {u"下载失败，服务器不存在该文件！\r物流\\总公司\\运单-标准.rmf"_s} << QStringList()
        << Files {{file, u"L"_s}} << noVersions << Files {{file, u"S"_s}} << noVersions;

    // --- download, company folder ---
    QTest::newRow("down folder: local folder missing, all fetched")
        << 4 << false << u"up"_s << Files() << noVersions << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"B"_s}}
        << Versions {{u"a"_s, 1}, {u"b"_s, 2}} << 1 << QStringList() << QStringList()
        << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"B"_s}} << Versions {{u"a"_s, 1}, {u"b"_s, 2}}
        << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"B"_s}} << Versions {{u"a"_s, 1}, {u"b"_s, 2}};
    // Only b is fetched and takes 6; a is identical, so its local number stays 1 although the
    // server has 5.
    QTest::newRow("down folder: only differing files fetched")
        << 4 << false << u"up"_s << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"B1"_s}} << Versions {{u"a"_s, 1}}
        << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"B2"_s}} << Versions {{u"a"_s, 5}, {u"b"_s, 6}} << 1
        << QStringList() << QStringList() << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"B2"_s}}
        << Versions {{u"a"_s, 1}, {u"b"_s, 6}} << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"B2"_s}}
        << Versions {{u"a"_s, 5}, {u"b"_s, 6}};
    QTest::newRow("down folder: upper-case name, key without .RMF")
        << 4 << false << u"up"_s << Files() << noVersions << Files {{u"A.RMF"_s, u"A"_s}} << Versions {{u"A"_s, 7}} << 1
        << QStringList() << QStringList() << Files {{u"A.RMF"_s, u"A"_s}} << Versions {{u"A"_s, 7}}
        << Files {{u"A.RMF"_s, u"A"_s}} << Versions {{u"A"_s, 7}};
    // The local b.rmf is a folder, so b cannot be written; a still arrives with its number 1, and
    // the result is 3.
    QTest::newRow("down folder: a failed file gives 3")
        << 4 << false << u"up"_s << Files {{u"b.rmf"_s, u"<dir>"_s}} << noVersions
        << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"B"_s}} << Versions {{u"a"_s, 1}, {u"b"_s, 1}} << 3
        << QStringList {u"下载失败:*"_s} << QStringList {u"报表|报表下载失败：@b.rmf"_s}
        << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"<dir>"_s}} << Versions {{u"a"_s, 1}}
        << Files {{u"a.rmf"_s, u"A"_s}, {u"b.rmf"_s, u"B"_s}} << Versions {{u"a"_s, 1}, {u"b"_s, 1}};
    QTest::newRow("down folder: a server folder named like a template is passed over")
        << 4 << false << u"up"_s << Files() << noVersions << Files {{u"a.rmf"_s, u"A"_s}, {u"sub.rmf"_s, u"<dir>"_s}}
        << Versions {{u"a"_s, 4}} << 1 << QStringList() << QStringList() << Files {{u"a.rmf"_s, u"A"_s}}
        << Versions {{u"a"_s, 4}} << Files {{u"a.rmf"_s, u"A"_s}, {u"sub.rmf"_s, u"<dir>"_s}} << Versions {{u"a"_s, 4}};
    QTest::newRow("down folder: missing on the server")
        << 4 << false << u"up"_s << Files {{u"a.rmf"_s, u"L"_s}} << noVersions << Files() << noVersions << 3
        << QStringList {u"下载失败，服务器不存在该目录！"_s} << QStringList() << Files {{u"a.rmf"_s, u"L"_s}}
        << noVersions << Files() << noVersions;
    QTest::newRow("down folder: listing fails gives 3, not success")
        << 4 << false << u"--drop=RemoteFiles/3"_s << Files {{u"a.rmf"_s, u"L"_s}} << noVersions
        << Files {{u"a.rmf"_s, u"S"_s}} << noVersions << 3
        << QStringList {u"报表下载失败，无法列出服务端文件夹："_s + ServerFolder}
        << QStringList {u"报表|报表下载失败，无法列出服务端文件夹："_s + ServerFolder} << Files {{u"a.rmf"_s, u"L"_s}}
        << noVersions << Files {{u"a.rmf"_s, u"S"_s}} << noVersions;
    // With the server down, a folder download reports the same box as a company folder missing on
    // the server.
    QTest::newRow("down folder: server down")
        << 4 << false << u"down"_s << Files {{u"a.rmf"_s, u"L"_s}} << noVersions << Files {{u"a.rmf"_s, u"S"_s}}
        << noVersions << 3 << QStringList {u"下载失败，服务器不存在该目录！"_s} << QStringList()
        << Files {{u"a.rmf"_s, u"L"_s}} << noVersions << Files {{u"a.rmf"_s, u"S"_s}} << noVersions;
}

void TestTesslingTransfer::transfer()
{
    QFETCH(int, kind);
    QFETCH(bool, single);
    QFETCH(QString, server);
    QFETCH(Files, localBefore);
    QFETCH(Versions, localVersionsBefore);
    QFETCH(Files, serverBefore);
    QFETCH(Versions, serverVersionsBefore);
    QFETCH(int, result);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, records);
    QFETCH(Files, localAfter);
    QFETCH(Versions, localVersionsAfter);
    QFETCH(Files, serverAfter);
    QFETCH(Versions, serverVersionsAfter);

    TesslingCase run;
    QVERIFY(run.isValid());
    MwServer mw;
    QStringList hooks;
    if (server.startsWith(u"--")) {
        hooks = server.split(u'=');
    }
    // "D:\\Reports" is the server root under which ServerFolder lies; the hooks list is empty
    // unless the row names one.
    QVERIFY(mw.start(u"D:\\Reports"_s, hooks));
    run.setEnv(u"KORVANE_MW_TASK_TIMEOUT_MS"_s, u"1500"_s);
    const QString localDir = run.folder().filePath(LocalFolder);
    const QString serverDir = mw.hostPath(ServerFolder);

    // A side's folder is created only when that side has files or versions, as the column comment
    // describes.
    if (!localBefore.isEmpty() || !localVersionsBefore.isEmpty()) {
        QDir().mkpath(localDir);
    }
    Side::fill(localBefore,
        localVersionsBefore,
        localDir + u"version.ini"_s,
        [&](const QString& name, const QString& content) {
            if (content == u"<dir>") {
                QDir().mkpath(localDir + name);
            } else {
                run.folder().writeFile(LocalFolder + name, content.toUtf8());
            }
        });
    if (!serverBefore.isEmpty() || !serverVersionsBefore.isEmpty()) {
        QDir().mkpath(serverDir);
    }
    Side::fill(serverBefore,
        serverVersionsBefore,
        serverDir + u"version.ini"_s,
        [&](const QString& name, const QString& content) {
            if (content == u"<dir>") {
                QDir().mkpath(serverDir + name);
            } else {
                mw.writeFile(ServerFolder + name, content.toUtf8());
            }
        });
    // The server is stopped only after its files are seeded, and the run is then given no server
    // at all.
    if (server == u"down") {
        mw.stop();
    }
    run.useServer(server == u"down" ? nullptr : &mw);

    const Outcome outcome = runTransfer(run, kind, single);
    QCOMPARE(outcome.result, result);
    QCOMPARE(outcome.boxes.size(), boxes.size());
    for (int i = 0; i < boxes.size(); ++i) {
        // A trailing "*" means only the text before it must begin the box, because the rest
        // depends on the failure.
        if (boxes.at(i).endsWith(u'*')) {
            QVERIFY2(outcome.boxes.at(i).startsWith(boxes.at(i).chopped(1)), qPrintable(outcome.boxes.at(i)));
        } else {
            QCOMPARE(outcome.boxes.at(i), boxes.at(i));
        }
    }
    for (const QString& boxKind : outcome.boxKinds) {
        QCOMPARE(boxKind, u"-1|打印助手"_s); // every box of a transfer is the plain one
    }
    // replaceInStrings changes the expected records in place, putting the real local company
    // folder where "@" stands.
    QCOMPARE(outcome.records, records.replaceInStrings(u"@"_s, localDir));
    QCOMPARE(readFiles(localDir), localAfter);
    QCOMPARE(readVersions(localDir + u"version.ini"_s), localVersionsAfter);
    QCOMPARE(readFiles(serverDir), serverAfter);
    QCOMPARE(readVersions(serverDir + u"version.ini"_s), serverVersionsAfter);
}

void TestTesslingTransfer::downloadMarksTemplateInUse()
{
    TesslingCase run;
    QVERIFY(run.isValid());
    MwServer mw;
    // The delay hook slows each FileTransfer call, which gives the 5 ms polling loop time to see
    // the file in use.
    QVERIFY(mw.start(u"D:\\Reports"_s, {u"--delay"_s, u"FileTransfer/*=300"_s}));
    run.useServer(&mw);
    const QString localFile = run.folder().filePath(LocalFolder + u"运单-标准.rmf"_s);
    run.folder().writeFile(LocalFolder + u"运单-标准.rmf"_s, "L");
    mw.writeFile(ServerFolder + u"运单-标准.rmf"_s, "S");
    const int id = run.storeTask(taskParcel(4, u"物流"_s, u"总公司"_s, u"运单"_s, u"标准"_s));

    // Another Tessling loading the template meanwhile would see it in use and wait.
    QVERIFY(run.start(run.taskLine(id)));
    bool sawInUse = false;
    while (run.process().state() != QProcess::NotRunning) {
        // The flag latches, so a single sighting during the run is enough.
        sawInUse = sawInUse || FileLock::isFileInUse(localFile);
        QTest::qWait(5);
    }
    QCOMPARE(run.waitForEnd(), 0);
    QVERIFY(sawInUse);
    // After the process ends the lock must be gone, and the local file holds the server's content.
    QVERIFY(!FileLock::isFileInUse(localFile));
    QCOMPARE(readFiles(run.folder().filePath(LocalFolder)), (Files {{u"运单-标准.rmf"_s, u"S"_s}}));
    // wParam 1 is the success value of a single-file transfer.
    QCOMPARE(run.caller().of(WinMsg::WM_PRINTCLOSE).at(0).wParam, WinMsg::WPARAM(1));
}

void TestTesslingTransfer::closeDuringFailingFolderRun()
{
    // Real (offscreen) boxes that nobody answers; the server is down, so each file fails with a box.
    TesslingCase run;
    QVERIFY(run.isValid());
    run.setEnv(u"KORVANE_MSGBOX_LOG"_s, QString());
    // No server is passed to the run, so each of the three uploads fails and opens a box that
    // nobody answers.
    for (const QString& name : {u"a.rmf"_s, u"b.rmf"_s, u"c.rmf"_s}) {
        run.folder().writeFile(LocalFolder + name, "L");
    }
    const int id = run.storeTask(taskParcel(3, u"物流"_s, u"总公司"_s, QString(), QString()));
    QVERIFY(run.start(run.taskLine(id)));
    // The first failure is recorded just before its box opens: the task is running.
    QTRY_VERIFY_WITH_TIMEOUT(!run.errRecords().isEmpty(), 20000);
    const WinMsg::HWND tessling = WinMsg::findWindow(u"打印助手"_s);
    QVERIFY(tessling != 0);

    // The caller's close cancels the open box and every later one: the program ends without reporting.
    WinMsg::sendMessage(tessling, WinMsg::WM_PRINTCLOSE, 0, 0);
    // The process must end within 20000 ms, without waiting for the two files left and without
    // sending WM_PRINTCLOSE back.
    QCOMPARE(run.waitForEnd(20000), 0);
    QCOMPARE(run.caller().of(WinMsg::WM_PRINTCLOSE).size(), 0);
}

QTEST_MAIN(TestTesslingTransfer)
#include "tst_tessling_transfer.moc"
