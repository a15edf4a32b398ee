// Black-box tests of the middleware client against the real mwserver process on loopback.
#include "MwTestServer.h"
#include "data/dataset/TClientDataSet.h"
#include "middleware/client/InterruptibleWait.h"
#include "middleware/client/TRemoteFiles.h"
#include "middleware/client/TdmQBServer.h"
#include "platform/core/AppPaths.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace
{

// Runs the TdmQBServer client against a live middleware server on loopback and checks both what
// each call answers and what it leaves behind on the client and server sides. initTestCase sets up
// one shared server and module with a fixed tree of files below the server root. init restores the
// process-wide test settings that single tests change. Tests that need special server behaviour
// (frozen answers, cut connections, delays, other options) start their own MwTestServer and build
// their own module through createModule, which sets the port before construction. Many checks pass
// in a marker data set or a sentinel value and expect a failed call to leave it as it was.
const auto CompanyDir = u"X:\\ReportServer\\产品\\公司\\"_s;
// Host-side spelling of CompanyDir below the server root: the drive letter becomes a folder and
// backslashes become slashes. This is the form that MwTestServer's writeFile, readFile, entries
// and hostPath take.
const auto CompanyHost = u"X/ReportServer/产品/公司/"_s;
// A folder that only the listing tests read.
const auto ListDir = u"X:\\ReportServer\\产品\\列表\\"_s;
// Uploads, ini writes and new folders land in CompanyDir, which would change a listing there; this
// folder holds its own copy of the names so the expected listings stay fixed.
const auto ListHost = u"X/ReportServer/产品/列表/"_s;

// The data set that a failed call must leave as it was.
TClientDataSet markerSet()
{
    // One Integer field and one posted row holding 42. isMarkerSet checks exactly this shape, so a
    // call that adds a field, appends a row or changes the value is caught.
    TClientDataSet set;
    set.addFieldDef(u"Marker"_s, FieldType::Integer);
    set.createDataSet();
    set.append();
    set.setValue(0, 42);
    set.post();
    return set;
}

// True only for the exact shape markerSet builds: one field named Marker at index 0, one record,
// and 42 in it.
bool isMarkerSet(const TClientDataSet& set)
{
    return set.fieldCount() == 1 && set.findField(u"Marker"_s) == 0 && set.recordCount() == 1
        && set.valueAt(0, 0).toInt() == 42;
}

// Collects the text of one field over all rows in row order, so a QCOMPARE against a list also
// checks the order of the rows.
QStringList column(const TClientDataSet& set, const QString& field)
{
    QStringList values;
    const int index = set.findField(field);
    for (int row = 0; row < set.recordCount(); ++row) {
        values << set.textAt(row, index);
    }
    return values;
}

QByteArray randomBytes(qsizetype size)
{
    // Uninitialized skips zero-filling because the loop writes every byte; bounded(256) gives each
    // byte a value in 0..255.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    }
    return bytes;
}

QString md5Of(const QByteArray& bytes)
{
    // Lower-case hex of the MD5 digest, the form that RemoteFileMD5 results are compared against
    // in fileMd5 and transferRoundTrip.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

/// The query the programs send for the server report folder.
QString reportFolderSql()
{
    // Two parts joined by 38 spaces. openSqlReadsPublicSet and concurrentCallsFromThreads expect
    // this query to return exactly one row whose third field is X:\ReportServer.
    return u"SELECT OrganizationCode, SetName, SetValue1 FROM PublicSet"_s + QString(38, u' ')
        + u"WHERE OrganizationCode = 'nbsKorvane' AND SetName = '服务端报表保存目录'"_s;
}

} // namespace

// Each private slot is one QTest test, run in declaration order. A _data slot supplies the rows
// for the slot of the same name without the suffix. The shared module and server live for the
// whole run, so tests that stop, freeze or reconfigure a server do it on a local MwTestServer.
class TestTdmQBServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    // Remote file queries
    void existenceTests_data();
    void existenceTests();
    void createDir_data();
    void createDir();
    void fileMd5_data();
    void fileMd5();
    void fileList_data();
    void fileList();
    void fileListFailureKeepsTarget();
    void fileInfoAndModifyTime();

    // Remote SQL
    void openSqlReadsPublicSet();
    void openSqlKeepsValues();
    void openSqlRefusesAndFails_data();
    void openSqlRefusesAndFails();
    void openSqlWithoutDatabase();

    // Remote ini files
    void iniRead_data();
    void iniRead();
    void iniWrite_data();
    void iniWrite();
    void iniCreate_data();
    void iniCreate();

    // Transfers
    void transferRoundTrip_data();
    void transferRoundTrip();
    void transferFailures_data();
    void transferFailures();
    void brokenTransfersLeaveFilesAsTheyWere();
    void serverStopDropsUnfinishedUpload();
    void transferKeepsCallerEventsTurning();

    // Connection
    void configAddress_data();
    void configAddress();
    void serverOptions_data();
    void serverOptions();
    void environmentHooks();
    void notConnectedAnswers();
    void serverDownAtCreationStaysUnconnected();
    void wrongPasswordRefused();
    void serverRestartReconnects();
    void silentServerCountsAsLost();
    void slowSteadyAnswersKeepTheConnection();
    void unansweredCallTimesOut();
    void interruptedCalls_data();
    void interruptedCalls();
    void remoteFailureReasons();
    void concurrentCallsFromThreads();
    void serverLogsEachCall();

private:
    // Builds a module for the given port, which the module pairs with its default loopback
    // address. Setting the port and constructing the module happen together, so every module gets
    // the port passed here.
    std::unique_ptr<TdmQBServer> createModule(quint16 port);

    // Program folder handed to AppPaths. It holds no Config.ini, so modules fall back to their
    // built-in address.
    QTemporaryDir m_programDir;
    QTemporaryDir m_local; // local files of the transfers
    // Shared server whose root holds the files written in initTestCase; its content changes as
    // tests upload files, create folders and write ini keys.
    MwTestServer m_server;
    // Connected module used by every test that does not start its own server; created in
    // initTestCase and released in cleanupTestCase.
    std::unique_ptr<TdmQBServer> m_module;
};

void TestTdmQBServer::initTestCase()
{
    // Both temporary folders must exist before any path below them is handed out.
    QVERIFY(m_programDir.isValid());
    QVERIFY(m_local.isValid());
    AppPaths::setProgramDirForTesting(m_programDir.path()); // no Config.ini: the built-in address
    // A 200 ms reconnect interval lets the tests that wait for a reconnection finish within the
    // default QTRY timeout of 5 s.
    TdmQBServer::setReconnectIntervalForTesting(200);
    // Ten seconds per call leaves room for large transfers on a slow machine. init sets it again
    // before each test because some tests shorten it.
    TdmQBServer::setTaskTimeoutForTesting(10000);

    // The database must exist before start, so the SQL tests find the PublicSet and Numbers
    // tables; openSqlWithoutDatabase covers a server without one.
    QVERIFY(m_server.createDatabase());
    // These files are read, listed, hashed and overwritten by the tests. fileMd5 and
    // fileInfoAndModifyTime compare against their contents; for example, A.RMF holds the 5 bytes
    // of upper.
    QVERIFY(m_server.writeFile(CompanyHost + u"运单-标准.rmf"_s, "template"));
    QVERIFY(m_server.writeFile(CompanyHost + u"A.RMF"_s, "upper"));
    QVERIFY(m_server.writeFile(CompanyHost + u"b.rmf"_s, "lower"));
    QVERIFY(m_server.writeFile(CompanyHost + u"notes.txt"_s, "notes"));
    // CRLF line ends and one key with value 3, which iniRead and iniWrite expect to read back.
    QVERIFY(m_server.writeFile(CompanyHost + u"version.ini"_s, "[version]\r\n运单-标准=3\r\n"));
    // Overwritten by the transferRoundTrip row that checks replacement of an existing file.
    QVERIFY(m_server.writeFile(CompanyHost + u"replace.rmf"_s, "to be replaced"));
    // A folder named like a template, so listings, downloads, MD5, ini writes and uploads must
    // tell it from a file.
    QVERIFY(QDir().mkpath(m_server.hostPath(CompanyHost + u"folder.rmf"_s)));
    // Each listing file holds its own name as content; the tests check only names and attributes.
    for (const QString& name : {u"运单-标准.rmf"_s, u"A.RMF"_s, u"b.rmf"_s, u"notes.txt"_s, u"version.ini"_s}) {
        QVERIFY(m_server.writeFile(ListHost + name, name.toUtf8()));
    }
    QVERIFY(QDir().mkpath(m_server.hostPath(ListHost + u"folder.rmf"_s)));
    // Targets outside the root that no request may reach.
    QVERIFY(writeLocalFile(m_server.rootPath() + u"/../secret.txt"_s, "secret"));
    QVERIFY(QFile::link(m_server.rootPath() + u"/.."_s, m_server.hostPath(u"X/link"_s)));
    // Started only after the tree exists, so the server finds every file from its first request.
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));

    // The check on the next line expects the module to be connected right after construction.
    m_module = createModule(m_server.port());
    QVERIFY(m_module->IsConnected());
}

void TestTdmQBServer::init()
{
    // silentServerCountsAsLost, unansweredCallTimesOut and remoteFailureReasons shorten this
    // process-wide limit and do not restore it. Resetting it here keeps their values out of later
    // tests.
    TdmQBServer::setTaskTimeoutForTesting(10000);
    // configAddress points the program folder at a temporary folder of its own, which no longer
    // exists once that test ends.
    AppPaths::setProgramDirForTesting(m_programDir.path());
}

void TestTdmQBServer::cleanupTestCase()
{
    // The module is released before the program folder setting is cleared.
    m_module.reset();
    AppPaths::setProgramDirForTesting({});
}

std::unique_ptr<TdmQBServer> TestTdmQBServer::createModule(quint16 port)
{
    // The port is a process-wide setting, so it is set right before make_unique; each module then
    // gets the port passed here.
    TdmQBServer::setServerPortForTesting(port);
    return std::make_unique<TdmQBServer>();
}

// --- remote file queries ---------------------------------------------------------------------------

void TestTdmQBServer::existenceTests_data()
{
    // folder true selects RemoteDirectoryExists, false selects RemoteFileExists; both get the same
    // path.
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expected");

    QTest::newRow("file under the drive folder") << false << CompanyDir + u"运单-标准.rmf"_s << true;
    // The server ignores case: the host file is A.RMF, and here it is asked for as a.rmf with
    // lower-case folder names too.
    QTest::newRow("file named in another case") << false << u"x:\\reportserver\\产品\\公司\\a.rmf"_s << true;
    QTest::newRow("file with forward slashes") << false << u"X:/ReportServer/产品/公司/b.rmf"_s << true;
    QTest::newRow("missing file") << false << CompanyDir + u"missing.rmf"_s << false;
    // Without a trailing backslash this names the company folder itself, so a file query must
    // answer false.
    QTest::newRow("a folder is not a file") << false << u"X:\\ReportServer\\产品\\公司"_s << false;
    QTest::newRow("folder with trailing backslash") << true << CompanyDir << true;
    QTest::newRow("folder named in another case") << true << u"x:\\REPORTSERVER\\产品"_s << true;
    QTest::newRow("a file is not a folder") << true << CompanyDir + u"b.rmf"_s << false;
    QTest::newRow("missing folder") << true << u"X:\\ReportServer\\无"_s << false;

    // Paths that would leave the root answer like missing ones.
    QTest::newRow("dot-dot above the drive") << false << u"X:\\..\\..\\secret.txt"_s << false;
    QTest::newRow("dot-dot in the middle") << false << u"X:\\ReportServer\\..\\..\\..\\secret.txt"_s << false;
    QTest::newRow("relative dot-dot") << false << u"..\\secret.txt"_s << false;
    // An absolute host path is not taken as a location on the host; it is answered false like a
    // missing file.
    QTest::newRow("host absolute path") << false << m_server.rootPath() + u"/../secret.txt"_s << false;
    QTest::newRow("UNC path") << false << u"\\\\localhost\\share\\secret.txt"_s << false;
    // X: followed by a folder name without a backslash is refused, even though the rest of the
    // path names an existing file.
    QTest::newRow("drive-relative path") << false << u"X:ReportServer\\产品\\公司\\b.rmf"_s << false;
    // The link made in initTestCase resolves to the parent of the root, so following it counts as
    // leaving the root.
    QTest::newRow("link out of the root") << false << u"X:\\link\\secret.txt"_s << false;
    QTest::newRow("folder above the root") << true << u"X:\\..\\.."_s << false;
    // A null QString names nothing and is answered false.
    QTest::newRow("empty path") << false << QString() << false;
}

void TestTdmQBServer::existenceTests()
{
    QFETCH(bool, folder);
    QFETCH(QString, path);
    QFETCH(bool, expected);
    const bool answer = folder ? m_module->RemoteDirectoryExists(path) : m_module->RemoteFileExists(path);
    QCOMPARE(answer, expected);
}

void TestTdmQBServer::createDir_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("hostDir"); // below the root; empty: nothing to check

    // Both levels are new, so the call must create the intermediate folder as well; the trailing
    // backslash is accepted.
    QTest::newRow("nested new folders") << u"X:\\ReportServer\\新产品\\新公司\\"_s << true
                                        << u"X/ReportServer/新产品/新公司"_s;
    QTest::newRow("existing folder") << u"X:\\ReportServer\\产品"_s << true << u"X/ReportServer/产品"_s;
    // The lower-case drive letter d maps to the upper-case host folder D.
    QTest::newRow("new drive folder") << u"d:\\Reports"_s << true << u"D/Reports"_s;
    // b.rmf is a file, so no folder can be created below it.
    QTest::newRow("over an existing file") << CompanyDir + u"b.rmf\\sub"_s << false << QString();
    QTest::newRow("dot-dot escape") << u"X:\\..\\..\\escaped"_s << false << QString();
}

void TestTdmQBServer::createDir()
{
    QFETCH(QString, path);
    QFETCH(bool, expected);
    QFETCH(QString, hostDir);
    QCOMPARE(m_module->RemoteCreateDir(path), expected);
    if (!hostDir.isEmpty()) {
        QVERIFY(QFileInfo(m_server.hostPath(hostDir)).isDir());
    }
    // Checked in every row, not only in the escape row, so no row leaves a folder above the root.
    QVERIFY(!QFileInfo::exists(m_server.rootPath() + u"/../escaped"_s));
    // An existing folder named in another case is reused, never doubled.
    QVERIFY(m_module->RemoteCreateDir(u"x:\\reportserver\\产品\\"_s));
    QCOMPARE(m_server.entries(u"X"_s).filter(u"reportserver"_s, Qt::CaseInsensitive), QStringList {u"ReportServer"_s});
}

void TestTdmQBServer::fileMd5_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("md5");

    QTest::newRow("Chinese file name") << CompanyDir + u"运单-标准.rmf"_s << true << md5Of("template");
    QTest::newRow("other case") << u"X:\\REPORTSERVER\\产品\\公司\\B.RMF"_s << true << md5Of("lower");
    QTest::newRow("missing file") << CompanyDir + u"missing.rmf"_s << false << QString();
    QTest::newRow("folder") << CompanyDir + u"folder.rmf"_s << false << QString();
    QTest::newRow("outside the root") << u"X:\\..\\..\\secret.txt"_s << false << QString();
}

void TestTdmQBServer::fileMd5()
{
    QFETCH(QString, path);
    QFETCH(bool, expected);
    QFETCH(QString, md5);
    // A sentinel that shows whether the call wrote its out value; a failing call must leave it
    // unchanged.
    QString value = u"untouched"_s;
    QCOMPARE(m_module->RemoteFileMD5(path, value), expected);
    QCOMPARE(value, expected ? md5 : u"untouched"_s);
}

void TestTdmQBServer::fileList_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QStringList>("names");

    // folder.rmf is a folder, yet it matches *.rmf, so listings include folders. The expected
    // lists are in the order the server returns, and the exact comparison checks that order.
    const QStringList templates {u"A.RMF"_s, u"b.rmf"_s, u"folder.rmf"_s, u"运单-标准.rmf"_s};
    QTest::newRow("*.rmf ignores case, keeps folders") << u"*.rmf"_s << templates;
    QTest::newRow("upper-case mask") << u"*.RMF"_s << templates;
    // A mask can mix literal non-ASCII text with wildcards.
    QTest::newRow("report manager mask") << u"*运单-*.rmf"_s << QStringList {u"运单-标准.rmf"_s};
    // ? matches exactly one character, so only the one-letter names A.RMF and b.rmf match.
    QTest::newRow("question mark") << u"?.rmf"_s << QStringList {u"A.RMF"_s, u"b.rmf"_s};
    QTest::newRow("everything")
        << u"*.*"_s
        << QStringList {u"A.RMF"_s, u"b.rmf"_s, u"folder.rmf"_s, u"notes.txt"_s, u"version.ini"_s, u"运单-标准.rmf"_s};
    // A mask that matches nothing gives a successful, empty listing rather than a failure.
    QTest::newRow("nothing matches") << u"*.doc"_s << QStringList();
}

void TestTdmQBServer::fileList()
{
    QFETCH(QString, mask);
    QFETCH(QStringList, names);
    // Starting from the marker set shows that a successful listing replaces both the fields and
    // the rows of its target.
    TClientDataSet list = markerSet();
    QVERIFY(m_module->RemoteFileList(ListDir, mask, list));
    QCOMPARE(column(list, u"FileName"_s), names);
    for (int row = 0; row < list.recordCount(); ++row) {
        const bool isFolder = list.textAt(row, list.findField(u"FileName"_s)) == u"folder.rmf"_s;
        const int attributes = list.valueAt(row, list.findField(u"FileAttributes"_s)).toInt();
        // The 0x10 bit of FileAttributes must be set for the folder row and clear for every file
        // row.
        QCOMPARE(bool(attributes & 0x10), isFolder);
    }
}

void TestTdmQBServer::fileListFailureKeepsTarget()
{
    TClientDataSet list = markerSet();
    // A missing folder fails and leaves the target untouched. The same set is then reused for a
    // path above the root, which also fails without touching it.
    QVERIFY(!m_module->RemoteFileList(u"X:\\ReportServer\\无\\"_s, u"*.rmf"_s, list));
    QVERIFY(isMarkerSet(list));
    QVERIFY(!m_module->RemoteFileList(u"X:\\..\\..\\"_s, u"*"_s, list));
    QVERIFY(isMarkerSet(list));
}

void TestTdmQBServer::fileInfoAndModifyTime()
{
    const QString path = CompanyDir + u"A.RMF"_s;
    // The time has no milliseconds part, and QCOMPARE below needs the value read back to equal it
    // exactly.
    const QDateTime when(QDate(2023, 4, 5), QTime(6, 7, 8));
    QVERIFY(m_module->RemoteFiles()->SetFileModifyTime(path, when));
    TRemoteFileInfo info;
    // Read back under another case. The info carries the stored name A.RMF and size 5, the length
    // of upper.
    QVERIFY(m_module->RemoteFiles()->GetFileInfo(u"x:\\reportserver\\产品\\公司\\a.rmf"_s, info));
    QCOMPARE(info.FileModifyTime, when);
    QCOMPARE(info.FileName, u"A.RMF"_s);
    QCOMPARE(info.FileSize, qint64(5));
    QVERIFY(!(info.FileAttributes & 0x10));

    // A failing GetFileInfo must not write into the info it was given, which the FileName sentinel
    // shows.
    TRemoteFileInfo untouched;
    untouched.FileName = u"untouched"_s;
    QVERIFY(!m_module->RemoteFiles()->GetFileInfo(CompanyDir + u"missing.rmf"_s, untouched));
    QVERIFY(!m_module->RemoteFiles()->GetFileInfo(u"X:\\..\\..\\secret.txt"_s, untouched));
    QCOMPARE(untouched.FileName, u"untouched"_s);
    QVERIFY(!m_module->RemoteFiles()->SetFileModifyTime(CompanyDir + u"missing.rmf"_s, when));
    QVERIFY(!m_module->RemoteFiles()->SetFileModifyTime(u"X:\\..\\..\\secret.txt"_s, when));
}

// --- remote SQL ------------------------------------------------------------------------------------

void TestTdmQBServer::openSqlReadsPublicSet()
{
    TClientDataSet result = markerSet();
    // LastDbError is printed only when the query fails, to show why.
    QVERIFY2(m_module->OpenSQL(reportFolderSql(), result), qPrintable(m_module->LastDbError()));
    QCOMPARE(result.recordCount(), 1);
    result.first();
    QCOMPARE(result.text(u"SetValue1"_s), u"X:\\ReportServer"_s);
    QCOMPARE(result.text(u"OrganizationCode"_s), u"nbsKorvane"_s);

    // Quotes doubled inside SQL text literals.
    QVERIFY(m_module->OpenSQL(u"SELECT SetValue1 FROM PublicSet WHERE SetName = 'Other''s'"_s, result));
    // The doubled quote in the literal stands for a single quote in the value matched. The row
    // that matches holds O'Brien.
    QCOMPARE(column(result, u"SetValue1"_s), QStringList {u"O'Brien"_s});

    // A query without rows still succeeds, with the fields.
    QVERIFY(m_module->OpenSQL(u"SELECT SetValue1 FROM PublicSet WHERE 1 = 0"_s, result));
    QCOMPARE(result.recordCount(), 0);
    QCOMPARE(result.findField(u"SetValue1"_s), 0);
}

void TestTdmQBServer::openSqlKeepsValues()
{
    TClientDataSet result;
    // ORDER BY Big DESC puts the row with 5000000000 first and the row with -1 second, so the row
    // indexes below are fixed.
    QVERIFY2(m_module->OpenSQL(u"SELECT Small, Big, Amount, Name FROM Numbers ORDER BY Big DESC"_s, result),
        qPrintable(m_module->LastDbError()));
    QCOMPARE(result.recordCount(), 2);
    QCOMPARE(result.valueAt(0, 0).toInt(), 7);
    QCOMPARE(result.valueAt(0, 1).toLongLong(), 5000000000LL); // beyond 32 bits
    QCOMPARE(result.valueAt(0, 2).toDouble(), 2.5);
    QCOMPARE(result.textAt(0, 3), u"运单"_s);
    for (int field : {0, 2, 3}) {
        // In the second row the other three fields are empty. A NULL may arrive either as a null
        // value or as empty text, and both pass.
        QVERIFY(result.valueAt(1, field).isNull() || result.textAt(1, field).isEmpty());
    }
    // The negative value keeps its sign through the transfer.
    QCOMPARE(result.valueAt(1, 1).toLongLong(), -1LL);
}

void TestTdmQBServer::openSqlRefusesAndFails_data()
{
    QTest::addColumn<QString>("sql");

    // The first six rows are refused because they would or could change the database. The last
    // three fail inside the database or on empty text. All must fail the same way for the caller.
    QTest::newRow("delete") << u"DELETE FROM PublicSet"_s;
    QTest::newRow("drop") << u"DROP TABLE PublicSet"_s;
    QTest::newRow("pragma") << u"PRAGMA writable_schema = 1"_s;
    QTest::newRow("attach") << u"ATTACH DATABASE 'x.db' AS x"_s;
    // A leading SELECT does not let a second statement through.
    QTest::newRow("second statement after a select") << u"SELECT 1; DELETE FROM PublicSet"_s;
    // A comment that mentions SELECT in front of a DELETE is still refused.
    QTest::newRow("comment hides nothing") << u"/* SELECT */ DELETE FROM PublicSet"_s;
    QTest::newRow("missing table") << u"SELECT * FROM Missing"_s;
    QTest::newRow("syntax error") << u"SELECT FROM WHERE"_s;
    QTest::newRow("empty text") << QString();
}

void TestTdmQBServer::openSqlRefusesAndFails()
{
    QFETCH(QString, sql);
    TClientDataSet result = markerSet();
    QVERIFY(!m_module->OpenSQL(sql, result));
    QVERIFY(isMarkerSet(result));
    // Every failure leaves a LastDbError text that contains a dash, as in the 2003- prefix checked
    // in openSqlWithoutDatabase.
    QVERIFY2(m_module->LastDbError().contains(u'-'), qPrintable(m_module->LastDbError()));
    // The table is intact.
    QVERIFY(m_module->OpenSQL(u"SELECT COUNT(*) AS N FROM PublicSet"_s, result));
    // PublicSet holds 3 rows in the database that createDatabase builds; a refused statement that
    // had run anyway would change this count or the table.
    QCOMPARE(result.valueAt(0, 0).toInt(), 3);
}

void TestTdmQBServer::openSqlWithoutDatabase()
{
    // A server started with a database file that does not exist says so at its start and answers
    // every query with "no database"; remote files still work.
    MwTestServer bare;
    // This server gets a file but no createDatabase call, so databasePath names a file that does
    // not exist.
    QVERIFY(bare.writeFile(u"X/a.rmf"_s, "a"));
    QVERIFY2(bare.start(), qPrintable(bare.error()));
    // QTRY_ retries because the server process writes its log after it has started.
    QTRY_VERIFY(bare.log().contains(u"database not found"_s));
    auto module = createModule(bare.port());
    TClientDataSet result = markerSet();
    QVERIFY(!module->OpenSQL(reportFolderSql(), result));
    QVERIFY(isMarkerSet(result));
    // A refused query reports its error with the 2003- prefix.
    QVERIFY2(module->LastDbError().startsWith(u"2003-"_s), qPrintable(module->LastDbError()));
    QVERIFY(module->RemoteFileExists(u"X:\\a.rmf"_s));
    // The query must not create the missing database file as a side effect.
    QVERIFY(!QFileInfo::exists(bare.databasePath())); // the query did not create it
}

// --- remote ini files ------------------------------------------------------------------------------

void TestTdmQBServer::iniRead_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("defaultValue");
    QTest::addColumn<int>("expected");

    // Each row gives a default and an expected value. When the file, section or key is missing,
    // the expected value equals the default.
    const QString ini = CompanyDir + u"version.ini"_s;
    QTest::newRow("existing key") << ini << u"version"_s << u"运单-标准"_s << 0 << 3;
    // Sections match regardless of case: VERSION finds [version].
    QTest::newRow("section in another case") << ini << u"VERSION"_s << u"运单-标准"_s << 0 << 3;
    QTest::newRow("missing key") << ini << u"version"_s << u"运单-其他"_s << 7 << 7;
    // The key exists only under [version], so a missing section returns the default 0.
    QTest::newRow("missing section") << ini << u"other"_s << u"运单-标准"_s << 0 << 0;
    QTest::newRow("missing file") << CompanyDir + u"none.ini"_s << u"version"_s << u"a"_s << 5 << 5;
    // A path above the root succeeds like a missing file and returns the default 9 instead of
    // failing.
    QTest::newRow("outside the root reads like a missing file")
        << u"X:\\..\\..\\secret.txt"_s << u"version"_s << u"a"_s << 9 << 9;
}

void TestTdmQBServer::iniRead()
{
    QFETCH(QString, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(int, defaultValue);
    QFETCH(int, expected);
    // No row expects -12345, so a call that did not write its out value fails the comparison.
    int value = -12345;
    // Returns true in every row here, missing files included; notConnectedAnswers shows it
    // returning false when there is no connection.
    QVERIFY(m_module->ReadRemoteIniInteger(file, section, key, defaultValue, value));
    QCOMPARE(value, expected);
}

void TestTdmQBServer::iniWrite_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("expected");

    QTest::newRow("existing file") << CompanyDir + u"version.ini"_s << true;
    QTest::newRow("new file in an existing folder") << CompanyDir + u"新.ini"_s << true;
    QTest::newRow("missing folder") << u"X:\\ReportServer\\无\\version.ini"_s << false;
    QTest::newRow("outside the root") << u"X:\\..\\..\\evil.ini"_s << false;
    QTest::newRow("a folder") << CompanyDir + u"folder.rmf"_s << false;
}

void TestTdmQBServer::iniWrite()
{
    QFETCH(QString, file);
    QFETCH(bool, expected);
    // Writes 11 under a key that none of the files held before, so the read below shows whether
    // this write took effect.
    QCOMPARE(m_module->WriteRemoteIniInteger(file, u"version"_s, u"运单-新"_s, 11), expected);
    int value = -1;
    QVERIFY(m_module->ReadRemoteIniInteger(file, u"version"_s, u"运单-新"_s, 0, value));
    // A failed write leaves no key behind, so the read returns its default 0.
    QCOMPARE(value, expected ? 11 : 0);
    QVERIFY(!QFileInfo::exists(m_server.rootPath() + u"/../evil.ini"_s));
    // The other keys of the file stay.
    QVERIFY(m_module->ReadRemoteIniInteger(CompanyDir + u"version.ini"_s, u"version"_s, u"运单-标准"_s, 0, value));
    QCOMPARE(value, 3);
}

void TestTdmQBServer::iniCreate_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QByteArray>("content"); // of the host file afterwards

    // A new file is created empty.
    QTest::newRow("new file") << CompanyDir + u"created.ini"_s << true << QByteArray("");
    // An existing file is not truncated: notes.txt keeps its content even though it is no ini
    // file.
    QTest::newRow("existing file is kept") << CompanyDir + u"notes.txt"_s << true << QByteArray("notes");
    QTest::newRow("missing folder") << u"X:\\ReportServer\\无\\version.ini"_s << false << QByteArray();
    QTest::newRow("outside the root") << u"X:\\..\\..\\created.ini"_s << false << QByteArray();
}

void TestTdmQBServer::iniCreate()
{
    QFETCH(QString, file);
    QFETCH(bool, expected);
    QFETCH(QByteArray, content);
    QCOMPARE(m_module->CreateRemoteIni(file), expected);
    if (expected) {
        // The file name is the part after the last backslash. Both success rows lie in CompanyDir,
        // so CompanyHost plus that name is the host path.
        const QString name = file.section(u'\\', -1);
        QCOMPARE(m_server.readFile(CompanyHost + name), content);
        QVERIFY(QFileInfo(m_server.hostPath(CompanyHost + name)).isFile());
    }
    QVERIFY(!QFileInfo::exists(m_server.rootPath() + u"/../created.ini"_s));
}

// --- transfers -------------------------------------------------------------------------------------

void TestTdmQBServer::transferRoundTrip_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("remote");

    QTest::newRow("empty file") << 0 << CompanyDir + u"空.rmf"_s;
    QTest::newRow("one byte") << 1 << CompanyDir + u"one.rmf"_s;
    // The sizes straddle the 65536-byte block. 65535 leaves one byte of the block unused, 65536
    // fills it exactly, and 65537 needs a second block holding one byte.
    QTest::newRow("one block less a byte") << 65535 << CompanyDir + u"block-.rmf"_s;
    QTest::newRow("exactly one block") << 65536 << CompanyDir + u"block.rmf"_s;
    QTest::newRow("one block and a byte") << 65537 << CompanyDir + u"block+.rmf"_s;
    // 20 * 65536 + 5 = 1310725 bytes, which is twenty full blocks and a twenty-first of 5 bytes.
    QTest::newRow("many blocks, Chinese name") << 20 * 65536 + 5 << CompanyDir + u"运单-大.rmf"_s;
    QTest::newRow("replaces an existing file") << 300 << CompanyDir + u"replace.rmf"_s;
    // 新公司 does not yet exist below 产品, so the upload must create the folder.
    QTest::newRow("into a new folder") << 10 << u"X:\\ReportServer\\产品\\新公司\\新.rmf"_s;
}

void TestTdmQBServer::transferRoundTrip()
{
    QFETCH(int, size);
    QFETCH(QString, remote);
    const QByteArray content = randomBytes(size);
    // Every row reuses both local paths. The download target is first given old content, so each
    // row shows that the download replaced it.
    const QString upload = m_local.filePath(u"上传.rmf"_s);
    // The download goes into a subfolder, so the check at the end sees only what the download left
    // there.
    const QString download = m_local.filePath(u"下载/结果.rmf"_s);
    QVERIFY(writeLocalFile(upload, content));
    QVERIFY(writeLocalFile(download, "old local content"));

    QVERIFY2(m_module->UploadFile(upload, remote), qPrintable(m_module->LastTransferCode()));
    QString md5;
    // The server-side MD5 confirms the upload before the download runs, which tells whether a
    // mismatch comes from the upload or the download.
    QVERIFY(m_module->RemoteFileMD5(remote, md5));
    QCOMPARE(md5, md5Of(content));

    QVERIFY2(m_module->DownloadFile(remote, download), qPrintable(m_module->LastTransferCode()));
    QCOMPARE(readLocalFile(download), content);
    // Nothing but the target stays beside it.
    QCOMPARE(QDir(m_local.filePath(u"下载"_s)).entryList(QDir::Files | QDir::Hidden), QStringList {u"结果.rmf"_s});
}

void TestTdmQBServer::transferFailures_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("local"); // below the local folder
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("text");

    // Each code comes with its text: 0250103 for a missing local source, 0250104 for a missing
    // remote source, 0250105 for a local target that cannot be written, and 0250107 for a remote
    // target that cannot be written.
    QTest::newRow("upload of a missing local file")
        << true << u"none.rmf"_s << CompanyDir + u"x.rmf"_s << u"0250103"_s << u"Local file not found."_s;
    // A local folder is not a file to upload and gets the same answer as a missing file.
    QTest::newRow("upload of a local folder")
        << true << u"folder"_s << CompanyDir + u"x.rmf"_s << u"0250103"_s << u"Local file not found."_s;
    QTest::newRow("upload onto a remote folder")
        << true << u"keep.rmf"_s << CompanyDir + u"folder.rmf"_s << u"0250107"_s << u"Remote file cannot be written."_s;
    QTest::newRow("upload outside the root")
        << true << u"keep.rmf"_s << u"X:\\..\\..\\evil.rmf"_s << u"0250107"_s << u"Remote file cannot be written."_s;
    QTest::newRow("download of a missing file")
        << false << u"keep.rmf"_s << CompanyDir + u"missing.rmf"_s << u"0250104"_s << u"Remote file not found."_s;
    QTest::newRow("download of a folder")
        << false << u"keep.rmf"_s << CompanyDir + u"folder.rmf"_s << u"0250104"_s << u"Remote file not found."_s;
    QTest::newRow("download from outside the root")
        << false << u"keep.rmf"_s << u"X:\\..\\..\\secret.txt"_s << u"0250104"_s << u"Remote file not found."_s;
    // The local folder 无 does not exist, and the failed download must not create it.
    QTest::newRow("download into a missing local folder")
        << false << u"无/keep.rmf"_s << CompanyDir + u"b.rmf"_s << u"0250105"_s << u"Local file cannot be written."_s;
}

void TestTdmQBServer::transferFailures()
{
    QFETCH(bool, upload);
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(QString, code);
    QFETCH(QString, text);
    // A fresh folder per row, so the entry lists before and after belong to this row alone.
    QTemporaryDir folder;
    QVERIFY(writeLocalFile(folder.filePath(u"keep.rmf"_s), "local template"));
    QVERIFY(QDir().mkpath(folder.filePath(u"folder"_s)));
    // Taken after setup; the call may add nothing to the folder, not even a partial file.
    const QStringList before = QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    const QString localPath = folder.filePath(local);
    const bool ok = upload ? m_module->UploadFile(localPath, remote) : m_module->DownloadFile(remote, localPath);
    QVERIFY(!ok);
    QCOMPARE(m_module->LastTransferCode(), code);
    QCOMPARE(m_module->LastTransferError(), text);
    QCOMPARE(readLocalFile(folder.filePath(u"keep.rmf"_s)), QByteArray("local template"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    QVERIFY(!QFileInfo::exists(m_server.rootPath() + u"/../evil.rmf"_s));
    // readFile takes paths relative to the root, so ../secret.txt reads the file above the root,
    // which must still hold secret.
    QCOMPARE(m_server.readFile(u"../secret.txt"_s), QByteArray("secret"));
}

void TestTdmQBServer::brokenTransfersLeaveFilesAsTheyWere()
{
    // The server drops the connection at the 2nd download block and at the 3rd upload block.
    MwTestServer server;
    QVERIFY(server.writeFile(CompanyHost + u"big.rmf"_s, randomBytes(5 * 65536)));
    QVERIFY(server.writeFile(CompanyHost + u"old.rmf"_s, "old server content"));
    // Each --disconnect names a call and, after @, the block at which the server cuts the
    // connection.
    QVERIFY2(server.start({u"--disconnect"_s, u"FileTransfer/5@2"_s, u"--disconnect"_s, u"FileTransfer/2@3"_s}),
        qPrintable(server.error()));
    auto module = createModule(server.port());
    QVERIFY(module->IsConnected());

    QTemporaryDir folder;
    const QString local = folder.filePath(u"运单.rmf"_s);
    QVERIFY(writeLocalFile(local, "local template"));
    // 5 * 65536 bytes is five blocks, so the cut at the second block ends the download partway.
    QVERIFY(!module->DownloadFile(CompanyDir + u"big.rmf"_s, local));
    // Both broken transfers report 0250109.
    QCOMPARE(module->LastTransferCode(), u"0250109"_s);
    QCOMPARE(readLocalFile(local), QByteArray("local template"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList {u"运单.rmf"_s});

    QTRY_VERIFY(module->IsConnected()); // the reconnector restores the connection
    const QString bigLocal = folder.filePath(u"big.rmf"_s);
    // A new five-block local file, so the upload reaches the third block, where the server cuts
    // it.
    QVERIFY(writeLocalFile(bigLocal, randomBytes(5 * 65536)));
    QVERIFY(!module->UploadFile(bigLocal, CompanyDir + u"old.rmf"_s));
    QCOMPARE(module->LastTransferCode(), u"0250109"_s);
    // The server drops the half-written upload; the old file stays under its name.
    QTRY_COMPARE(server.entries(CompanyHost), (QStringList {u"big.rmf"_s, u"old.rmf"_s}));
    QCOMPARE(server.readFile(CompanyHost + u"old.rmf"_s), QByteArray("old server content"));
}

void TestTdmQBServer::serverStopDropsUnfinishedUpload()
{
    MwTestServer server;
    QVERIFY(server.writeFile(CompanyHost + u"kept.rmf"_s, "kept"));
    // A 100 ms delay per upload block stretches the 40-block upload over several seconds, which
    // leaves time to stop the server partway.
    QVERIFY2(server.start({u"--delay"_s, u"FileTransfer/2=100"_s}), qPrintable(server.error()));
    auto module = createModule(server.port());
    QVERIFY(module->IsConnected());
    const QString local = m_local.filePath(u"stopped.rmf"_s);
    QVERIFY(writeLocalFile(local, randomBytes(40 * 65536)));

    // -1 means the thread has not finished yet; it becomes 1 or 0 with the upload's result.
    std::atomic<int> uploaded {-1};
    // The upload runs on its own thread because this thread must watch the log and stop the server
    // while the call waits.
    std::jthread uploader([&] { uploaded = module->UploadFile(local, CompanyDir + u"kept.rmf"_s) ? 1 : 0; });
    // Stop the server once it has written some blocks of the upload.
    QTRY_VERIFY(server.log().contains(u"FileTransfer/2"_s));
    server.stop();
    // Joining before the checks makes the value written by the thread final.
    uploader.join();
    QCOMPARE(uploaded.load(), 0);
    // Only the old file remains: neither a temporary file nor a partial replacement.
    QCOMPARE(server.entries(CompanyHost), QStringList {u"kept.rmf"_s});
    QCOMPARE(server.readFile(CompanyHost + u"kept.rmf"_s), QByteArray("kept"));
}

void TestTdmQBServer::transferKeepsCallerEventsTurning()
{
    MwTestServer server;
    // A 20 ms delay per upload block stretches the 12-block upload to about 240 ms, so the 5 ms
    // timer fires many times during it.
    QVERIFY2(server.start({u"--delay"_s, u"FileTransfer/2=20"_s}), qPrintable(server.error()));
    auto module = createModule(server.port());
    QVERIFY(module->IsConnected());
    // Written after the server started; the nested probe below must still find it.
    QVERIFY(server.writeFile(CompanyHost + u"probe.rmf"_s, "x"));

    const QString local = m_local.filePath(u"slow.rmf"_s);
    QVERIFY(writeLocalFile(local, randomBytes(12 * 65536)));
    int ticks = 0;
    int nestedAnswers = 0;
    QTimer timer;
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, this, [&] {
        // A timer may even call the module while the transfer waits.
        if (++ticks == 1 && module->RemoteFileExists(CompanyDir + u"probe.rmf"_s)) {
            ++nestedAnswers;
        }
    });
    timer.start();
    QVERIFY(module->UploadFile(local, CompanyDir + u"slow.rmf"_s));
    timer.stop();
    // More than one tick shows that the upload kept the caller's events turning while it waited.
    QVERIFY(ticks > 1);
    QCOMPARE(nestedAnswers, 1);
    QCOMPARE(server.readFile(CompanyHost + u"slow.rmf"_s), readLocalFile(local));
}

// --- connection ------------------------------------------------------------------------------------

void TestTdmQBServer::configAddress_data()
{
    QTest::addColumn<QByteArray>("config"); // null: no Config.ini
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("connected");

    QTest::newRow("no Config.ini") << QByteArray() << u"127.0.0.1"_s << true;
    QTest::newRow("no Address key") << QByteArray("[ParamConfig]\r\nPort=8889\r\n") << u"127.0.0.1"_s << true;
    QTest::newRow("Address given") << QByteArray("[ParamConfig]\r\nAddress=localhost\r\n") << u"localhost"_s << true;
    QTest::newRow("empty Address") << QByteArray("[ParamConfig]\r\nAddress=\r\n") << QString() << false;
    // PORT stands for the test server's port; a port in the address wins over the fixed one.
    QTest::newRow("host and port") << QByteArray("[ParamConfig]\r\nAddress=127.0.0.1:PORT\r\n") << u"127.0.0.1:PORT"_s
                                   << true;
    // Spaces around the key and around the value are trimmed.
    QTest::newRow("host name and port") << QByteArray("[ParamConfig]\r\nAddress = localhost:PORT \r\n")
                                        << u"localhost:PORT"_s << true;
    // The port given in the address is used even though nothing listens on port 1.
    QTest::newRow("wrong port in the address")
        << QByteArray("[ParamConfig]\r\nAddress=127.0.0.1:1\r\n") << u"127.0.0.1:1"_s << false;
    // A port that is not a number leaves the module unconnected, while serverAddress still reports
    // the text as written.
    QTest::newRow("port that is no number")
        << QByteArray("[ParamConfig]\r\nAddress=127.0.0.1:x\r\n") << u"127.0.0.1:x"_s << false;
    QTest::newRow("bracketed IPv6 without port") << QByteArray("[ParamConfig]\r\nAddress=[::1]\r\n") << u"[::1]"_s
                                                 << false; // the test server listens on IPv4 only
}

void TestTdmQBServer::configAddress()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, address);
    QFETCH(bool, connected);
    QTemporaryDir programDir;
    const QByteArray port = QByteArray::number(m_server.port());
    if (!config.isNull()) {
        // replace changes config in place, so the contains(':') check below sees the text after
        // substitution.
        QVERIFY(writeLocalFile(programDir.filePath(u"Config.ini"_s), config.replace("PORT", port)));
    }
    AppPaths::setProgramDirForTesting(programDir.path());
    // The fixed port leads nowhere: only a port in the address reaches the server.
    const bool portInAddress = config.contains(':');
    // With port 1 as the fixed port, any connection that succeeds can only come from a port in the
    // address.
    auto module = createModule(portInAddress ? 1 : m_server.port());
    // address.replace also changes the fetched copy in place, so the PORT rows are compared
    // against the real port number.
    QCOMPARE(module->serverAddress(), address.replace(u"PORT"_s, QString::fromLatin1(port)));
    QCOMPARE(module->IsConnected(), connected);
    QCOMPARE(module->RemoteFileExists(CompanyDir + u"b.rmf"_s), connected);
}

void TestTdmQBServer::serverOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("refusal"); // empty: the server starts and the programs reach it
    QTest::addColumn<QString>("warning"); // written to the log at the start

    QTest::newRow("loopback address") << QStringList {u"--listen"_s, u"127.0.0.1"_s} << QString() << QString();
    QTest::newRow("host name") << QStringList {u"--listen"_s, u"localhost"_s} << QString() << QString();
    // A listen name that does not resolve makes start fail and writes cannot listen to the log.
    QTest::newRow("name that does not resolve")
        << QStringList {u"--listen"_s, u"no-such-host.invalid"_s} << u"cannot listen"_s << QString();
    QTest::newRow("connection count") << QStringList {u"--max-connections"_s, u"8"_s} << QString() << QString();
    // Starts, but says that the clients could reach the database.
    QTest::newRow("database inside the root")
        << QStringList {u"--database"_s, u"ROOT/UpgradeInfo.db"_s} << QString() << u"lies in the server folder"_s;
    // 25O ends in a letter, and the count is refused rather than read as 25.
    QTest::newRow("connection count with a typo")
        << QStringList {u"--max-connections"_s, u"25O"_s} << u"invalid connection count"_s << QString();
    QTest::newRow("no connections") << QStringList {u"--max-connections"_s, u"0"_s} << u"invalid connection count"_s
                                    << QString();
    QTest::newRow("reply size too small")
        << QStringList {u"--max-reply-bytes"_s, u"100"_s} << u"invalid reply size"_s << QString();
    // 70000 lies above the largest TCP port, 65535.
    QTest::newRow("port out of range") << QStringList {u"--port"_s, u"70000"_s} << u"invalid port"_s << QString();
}

void TestTdmQBServer::serverOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, refusal);
    QFETCH(QString, warning);
    MwTestServer server;
    // ROOT is replaced with this server's own root, so the database path lies inside the folder it
    // serves.
    arguments.replaceInStrings(u"ROOT"_s, server.rootPath());
    // start succeeds exactly for the rows without a refusal.
    QCOMPARE(server.start(arguments), refusal.isEmpty());
    if (warning.isEmpty()) {
        // Rows without an expected warning must log no warning at all; this is checked once,
        // without retrying.
        QVERIFY2(!server.log().contains(u"warning"_s), qPrintable(server.log()));
    } else {
        QTRY_VERIFY2(server.log().contains(warning), qPrintable(server.log()));
    }
    if (!refusal.isEmpty()) {
        QTRY_VERIFY2(server.log().contains(refusal), qPrintable(server.log()));
        return;
    }
    auto module = createModule(server.port()); // the built-in 127.0.0.1
    QVERIFY(module->IsConnected());
}

void TestTdmQBServer::environmentHooks()
{
    // Programs started by black-box tests find a server on a free port through the environment.
    TdmQBServer::setServerPortForTesting(0);
    qputenv("KORVANE_MW_PORT", QByteArray::number(m_server.port()));
    auto module = std::make_unique<TdmQBServer>();
    // The variable is removed right after construction, and the connection made at that point
    // keeps working.
    qunsetenv("KORVANE_MW_PORT");
    QVERIFY(module->IsConnected());
    QVERIFY(module->RemoteFileExists(CompanyDir + u"b.rmf"_s));
}

void TestTdmQBServer::notConnectedAnswers()
{
    auto module = createModule(1); // nothing listens on port 1
    QVERIFY(!module->IsConnected());

    QVERIFY(writeLocalFile(m_local.filePath(u"exists.rmf"_s), "content"));
    QVERIFY(writeLocalFile(m_local.filePath(u"target.rmf"_s), "target"));
    // Both transfers report 0250102 with its text when there is no connection, and the download
    // leaves its target's content as it was.
    QVERIFY(!module->UploadFile(m_local.filePath(u"exists.rmf"_s), CompanyDir + u"x.rmf"_s));
    QCOMPARE(module->LastTransferCode(), u"0250102"_s);
    QCOMPARE(module->LastTransferError(), u"System not ready to transfer."_s);
    QVERIFY(!module->DownloadFile(CompanyDir + u"b.rmf"_s, m_local.filePath(u"target.rmf"_s)));
    QCOMPARE(module->LastTransferCode(), u"0250102"_s);
    QCOMPARE(readLocalFile(m_local.filePath(u"target.rmf"_s)), QByteArray("target"));

    // Every other call answers false and leaves its out value, data set or integer as it was.
    QVERIFY(!module->RemoteFileExists(CompanyDir + u"b.rmf"_s));
    QVERIFY(!module->RemoteDirectoryExists(CompanyDir));
    QVERIFY(!module->RemoteCreateDir(u"X:\\ReportServer\\nc"_s));
    QString md5 = u"untouched"_s;
    QVERIFY(!module->RemoteFileMD5(CompanyDir + u"b.rmf"_s, md5));
    QCOMPARE(md5, u"untouched"_s);
    TClientDataSet set = markerSet();
    QVERIFY(!module->RemoteFileList(CompanyDir, u"*.rmf"_s, set));
    QVERIFY(isMarkerSet(set));
    QVERIFY(!module->OpenSQL(reportFolderSql(), set));
    QVERIFY(isMarkerSet(set));
    QVERIFY(!module->CreateRemoteIni(CompanyDir + u"nc.ini"_s));
    int value = 12345;
    QVERIFY(!module->ReadRemoteIniInteger(CompanyDir + u"version.ini"_s, u"version"_s, u"运单-标准"_s, 0, value));
    QCOMPARE(value, 12345);
    QVERIFY(!module->WriteRemoteIniInteger(CompanyDir + u"version.ini"_s, u"version"_s, u"运单-标准"_s, 1));
    TRemoteFileInfo info;
    QVERIFY(!module->RemoteFiles()->GetFileInfo(CompanyDir + u"b.rmf"_s, info));
    QVERIFY(!module->RemoteFiles()->SetFileModifyTime(CompanyDir + u"b.rmf"_s, QDateTime::currentDateTime()));
    // The failed RemoteCreateDir made no folder on the shared server.
    QVERIFY(!QFileInfo::exists(m_server.hostPath(u"X/ReportServer/nc"_s)));
}

void TestTdmQBServer::serverDownAtCreationStaysUnconnected()
{
    const ReservedPort reserved; // nothing listens there, and nothing else takes it before the server below
    const quint16 port = reserved.port();
    QVERIFY(port != 0);
    MwTestServer server;

    // The module is built before the server starts, so its first log-in fails.
    auto module = createModule(port);
    QVERIFY(!module->IsConnected());
    QVERIFY2(server.start({}, port), qPrintable(server.error()));
    QVERIFY(QDir().mkpath(server.hostPath(u"X/up"_s)));
    // Several reconnector intervals pass: no log-in is tried after a failed first one.
    QTest::qWait(1000);
    QVERIFY(!module->IsConnected());
    QVERIFY(!module->RemoteDirectoryExists(u"X:\\up"_s));
    QVERIFY(!server.log().contains(u"Login"_s));
}

void TestTdmQBServer::wrongPasswordRefused()
{
    MwTestServer server;
    // The server expects a different password from the one the module sends, so the log-in is
    // refused and the module stays unconnected.
    QVERIFY2(server.start({u"--password"_s, u"another"_s}), qPrintable(server.error()));
    auto module = createModule(server.port());
    QVERIFY(!module->IsConnected());
    QVERIFY(!module->RemoteDirectoryExists(u"X:\\"_s));
    QVERIFY(server.log().contains(u"refused"_s));
}

void TestTdmQBServer::serverRestartReconnects()
{
    const ReservedPort reserved; // kept while the server is down, so that it can start there again
    const quint16 port = reserved.port();
    QVERIFY(port != 0);
    MwTestServer server;
    QVERIFY(server.writeFile(CompanyHost + u"b.rmf"_s, "b"));
    QVERIFY2(server.start({}, port), qPrintable(server.error()));
    auto module = createModule(port);
    QVERIFY(module->RemoteFileExists(CompanyDir + u"b.rmf"_s));

    server.stop();
    // QTRY waits until the module notices that the server has stopped.
    QTRY_VERIFY(!module->IsConnected());
    // A call made while unconnected fails.
    QVERIFY(!module->RemoteFileExists(CompanyDir + u"b.rmf"_s));
    QVERIFY2(server.start({}, port), qPrintable(server.error()));
    // The next reconnector tick logs in again; the caller does nothing.
    QTRY_VERIFY_WITH_TIMEOUT(module->IsConnected(), 10000);
    QVERIFY(module->RemoteFileExists(CompanyDir + u"b.rmf"_s));
}

void TestTdmQBServer::silentServerCountsAsLost()
{
    // A server that answers nothing but keeps the connection open, as behind a failed network path.
    MwTestServer server;
    QVERIFY(server.writeFile(CompanyHost + u"b.rmf"_s, "b"));
    QVERIFY2(server.start(), qPrintable(server.error()));
    // Heartbeat 200 ms and a 1000 ms call limit apply to the module built next. The heartbeat and
    // the reconnect interval are then set back for later modules, and the call limit stays until
    // init resets it.
    TdmQBServer::setHeartbeatIntervalForTesting(200);
    TdmQBServer::setTaskTimeoutForTesting(1000);
    // Ticks seldom enough that no log-in attempt (which waits for the frozen server) starts before the
    // loss has been seen.
    TdmQBServer::setReconnectIntervalForTesting(2000);
    auto module = createModule(server.port());
    TdmQBServer::setHeartbeatIntervalForTesting(0);
    TdmQBServer::setReconnectIntervalForTesting(200);
    QVERIFY(module->IsConnected());

    // freeze keeps the connection open but stops all answers. The scope guard thaws the server
    // even when a check fails and the test returns early.
    server.freeze(true);
    auto thaw = qScopeGuard([&] { server.freeze(false); });
    // The unanswered probe ends the connection: calls answer false at once instead of waiting.
    QTRY_VERIFY(!module->IsConnected());
    QVERIFY(!module->RemoteFileExists(CompanyDir + u"b.rmf"_s));
    server.freeze(false);
    // The reconnector logs in again once the server answers; the caller does nothing.
    QTRY_VERIFY_WITH_TIMEOUT(module->IsConnected(), 10000);
    // Retried because the first answers after the thaw may still be pending.
    QTRY_VERIFY(module->RemoteFileExists(CompanyDir + u"b.rmf"_s));
}

void TestTdmQBServer::slowSteadyAnswersKeepTheConnection()
{
    // Each block answer comes 500 ms after the one before; a probe waits behind the 8 blocks in flight
    // for longer than the time limit, yet the bytes arriving show the link alive. The limit leaves a busy
    // machine 1.5 s between two answers.
    MwTestServer server;
    const QByteArray content = randomBytes(12 * 65536);
    QVERIFY(server.writeFile(CompanyHost + u"slow.rmf"_s, content));
    // Each --delay names a call and, after =, milliseconds. At 500 ms per answer the 12 blocks
    // take about 6 s, three times the 2000 ms limit.
    QVERIFY2(server.start({u"--delay"_s, u"FileTransfer/5=500"_s}), qPrintable(server.error()));
    TdmQBServer::setHeartbeatIntervalForTesting(100);
    TdmQBServer::setTaskTimeoutForTesting(2000);
    auto module = createModule(server.port());
    // Only this module probes every 100 ms; the heartbeat setting goes back to 0 for later
    // modules.
    TdmQBServer::setHeartbeatIntervalForTesting(0);
    QVERIFY(module->IsConnected());

    const QString local = m_local.filePath(u"slow-down.rmf"_s);
    QVERIFY2(module->DownloadFile(CompanyDir + u"slow.rmf"_s, local), qPrintable(module->LastTransferCode()));
    QCOMPARE(readLocalFile(local), content);
    // The link counts as alive because bytes keep arriving, even though single answers take longer
    // than the limit.
    QVERIFY(module->IsConnected());
}

void TestTdmQBServer::unansweredCallTimesOut()
{
    // Long enough for an answered call on a busy machine, short enough for the dropped one to end soon.
    constexpr int TimeoutMs = 2000;
    MwTestServer server;
    QVERIFY(QDir().mkpath(server.hostPath(u"X/dir"_s)));
    QVERIFY(server.writeFile(u"X/dir/a.rmf"_s, "a"));
    // The server leaves RemoteFiles/19 calls unanswered; serverLogsEachCall shows that this is the
    // call RemoteFileExists makes.
    QVERIFY2(server.start({u"--drop"_s, u"RemoteFiles/19"_s}), qPrintable(server.error()));
    TdmQBServer::setTaskTimeoutForTesting(TimeoutMs);
    auto module = createModule(server.port());
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!module->RemoteFileExists(u"X:\\dir\\a.rmf"_s));
    // It failed by waiting out its time limit, not early.
    QVERIFY2(waited.elapsed() >= TimeoutMs * 9 / 10, qPrintable(QString::number(waited.elapsed())));
    // The connection stays usable for the next call.
    QVERIFY(module->IsConnected());
    // RemoteDirectoryExists uses a different call that is answered, so it returns true on the same
    // connection.
    QVERIFY(module->RemoteDirectoryExists(u"X:\\dir"_s));
}

void TestTdmQBServer::interruptedCalls_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("inner"); // made under a second wait inside the interrupted one
    // The server goes on as the wait is interrupted and answers before the thread's events turn again.
    QTest::addColumn<bool>("answered");

    // Each call waits on the frozen server until the wait is interrupted at 300 ms. The answered
    // rows also thaw the server first, so the reply arrives while the call is giving up.
    QTest::newRow("file list") << u"list"_s << false << false;
    QTest::newRow("file list, answered while giving up") << u"list"_s << false << true;
    QTest::newRow("file information, inside another wait") << u"info"_s << true << false;
    QTest::newRow("upload") << u"upload"_s << false << false;
    QTest::newRow("upload, answered while giving up") << u"upload"_s << false << true;
    QTest::newRow("download") << u"download"_s << false << false;
    QTest::newRow("download, answered while giving up") << u"download"_s << false << true;
    // The log-in row builds its module inside the wait, so the log-in itself is interrupted.
    QTest::newRow("log-in") << u"login"_s << false << false;
}

void TestTdmQBServer::interruptedCalls()
{
    // A window that waits for a stalled server: its events turn, and its close ends the wait at once; the
    // connection goes on, and what was given up leaves no file behind on either side.
    QFETCH(QString, call);
    QFETCH(bool, inner);
    QFETCH(bool, answered);
    MwTestServer server;
    QVERIFY(server.writeFile(CompanyHost + u"a.rmf"_s, "server copy"));
    QVERIFY2(server.start(), qPrintable(server.error()));
    // The log-in row has no module yet; it is built inside the wait below.
    std::unique_ptr<TdmQBServer> module = call == u"login"_s ? nullptr : createModule(server.port());
    QTemporaryDir localDir;
    const QString upload = localDir.filePath(u"give-up.rmf"_s);
    QVERIFY(writeLocalFile(upload, "local copy"));
    const QString target = localDir.filePath(u"kept.rmf"_s);
    // The download target holds kept, and giving up must leave it so.
    QVERIFY(writeLocalFile(target, "kept"));

    server.freeze(true);
    const auto thaw = qScopeGuard([&] { server.freeze(false); });
    QString code;
    // Stays -1 until the interrupt has run and the call has returned; the check at the end needs a
    // value in 0..999.
    qint64 afterInterrupt = -1;
    int ticks = 0;
    {
        // Scoped to this block: inside it later calls give up at once, and after it ConnectServer
        // and the calls that follow work again.
        InterruptibleWait wait;
        std::optional<InterruptibleWait> innerWait;
        if (inner) {
            // The inner row opens a second wait inside the first, and interrupting the outer wait
            // must also mark the inner one.
            innerWait.emplace();
        }
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        // Ticks every 5 ms show that the thread's events keep running while the call waits; the
        // end expects more than 10.
        ticker.start(5);
        QElapsedTimer sinceInterrupt;
        // At 300 ms, from inside the events that the waiting call keeps turning, the outer wait is
        // interrupted.
        QTimer::singleShot(300, this, [&] {
            wait.interrupt();
            if (answered) {
                // The connection's thread gets the answer to what waited, and would take the next steps: the
                // last one the server sees is the listing, or the transfer's end or close.
                server.freeze(false);
                const auto servedLast = [&] {
                    const QString log = server.log();
                    return call == u"list"_s ? log.contains(u"RemoteFiles/3"_s)
                                             : log.contains(u"FileTransfer/3"_s) || log.contains(u"FileTransfer/6"_s);
                };
                // Polls the log for up to 5 s inside the timer handler, which holds the thread's
                // events, so the answer arrives before the call can see the interrupt.
                const QDeadlineTimer deadline(5000);
                while (!servedLast() && !deadline.hasExpired()) {
                    QThread::msleep(5);
                }
                QThread::msleep(200); // room for the connection's thread to take the last answer
            }
            // Started only after any answered-row work, so afterInterrupt measures only the time
            // the call takes to give up.
            sinceInterrupt.start();
        });
        TRemoteFailure failure;
        if (call == u"list"_s) {
            TClientDataSet set = markerSet();
            QVERIFY(!module->RemoteFileList(CompanyDir, u"*"_s, set, &failure));
            QVERIFY(isMarkerSet(set));
            code = failure.code;
        } else if (call == u"info"_s) {
            TRemoteFileInfo info;
            QVERIFY(!module->RemoteFiles()->GetFileInfo(CompanyDir + u"a.rmf"_s, info, &failure));
            code = failure.code;
        } else if (call == u"upload"_s) {
            QVERIFY(!module->UploadFile(upload, CompanyDir + u"new.rmf"_s));
            code = module->LastTransferCode();
        } else if (call == u"download"_s) {
            QVERIFY(!module->DownloadFile(CompanyDir + u"a.rmf"_s, target));
            code = module->LastTransferCode();
        } else {
            module = createModule(server.port());
            QVERIFY(!module->IsConnected());
            code = u"0250112"_s;
        }
        // Stays -1 if the call returned before the interrupt fired, which the check below rejects.
        afterInterrupt = sinceInterrupt.isValid() ? sinceInterrupt.elapsed() : -1;
        QVERIFY(wait.isInterrupted() && (!inner || innerWait->isInterrupted()));
        // Later calls of the thread give up at once.
        QElapsedTimer later;
        later.start();
        // Inside the interrupted wait a new call fails within 500 ms, even for a file that exists.
        QVERIFY(!module->RemoteFileExists(CompanyDir + u"a.rmf"_s));
        QVERIFY2(later.elapsed() < 500, qPrintable(QString::number(later.elapsed())));
    }
    server.freeze(false);
    // The call must return less than 1000 ms after the interrupt.
    QVERIFY2(afterInterrupt >= 0 && afterInterrupt < 1000, qPrintable(QString::number(afterInterrupt)));
    QVERIFY(ticks > 10);
    QCOMPARE(code, u"0250112"_s);
    // ConnectServer logs in again, and the file is then found.
    QVERIFY(module->ConnectServer());
    QVERIFY(module->RemoteFileExists(CompanyDir + u"a.rmf"_s));
    QCOMPARE(readLocalFile(target), QByteArray("kept"));
    // Only the two files written at the start are left locally: no partial download and no
    // temporary file.
    QCOMPARE(
        QDir(localDir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({u"give-up.rmf"_s, u"kept.rmf"_s}));
    // The server drops the transfer it opened after the client had given it up.
    if (call == u"upload"_s || call == u"download"_s) {
        // QTRY retries because the server closes the transfer after the client has returned.
        QTRY_VERIFY(server.log().contains(u"FileTransfer/6"_s));
        QVERIFY(server.log().contains(u"-> closed"_s));
    }
    // Neither new.rmf nor a partial file is left on the server.
    QCOMPARE(server.entries(CompanyHost), QStringList {u"a.rmf"_s});
}

void TestTdmQBServer::remoteFailureReasons()
{
    // Callers tell a missing file or folder from a server that did not answer.
    TRemoteFailure failure;
    TClientDataSet set = markerSet();
    QVERIFY(!m_module->RemoteFileList(u"X:\\ReportServer\\无\\"_s, u"*"_s, set, &failure));
    // A missing folder gives code 1002. notFound is true for it and for a missing file.
    QCOMPARE(failure.code, u"1002"_s);
    QVERIFY(failure.notFound());
    TRemoteFileInfo info;
    failure = {};
    QVERIFY(!m_module->RemoteFiles()->GetFileInfo(CompanyDir + u"missing.rmf"_s, info, &failure));
    QVERIFY(failure.notFound());

    MwTestServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    // 500 ms keeps the frozen call short; the module built next uses this limit.
    TdmQBServer::setTaskTimeoutForTesting(500);
    auto module = createModule(server.port());
    server.freeze(true);
    const auto thaw = qScopeGuard([&] { server.freeze(false); });
    failure = {};
    QVERIFY(!module->RemoteFiles()->GetFileInfo(CompanyDir + u"a.rmf"_s, info, &failure));
    // 0250108 marks a call that got no answer in time, and notFound is false for it.
    QCOMPARE(failure.code, u"0250108"_s);
    QVERIFY(!failure.notFound());
    server.freeze(false);
    server.stop();
    // QTRY waits until the module notices that the server has stopped.
    QTRY_VERIFY(!module->IsConnected());
    failure = {};
    QVERIFY(!module->RemoteFileList(CompanyDir, u"*"_s, set, &failure));
    // Once unconnected, a call reports 0250102, the same code the transfers report without a
    // connection, and the set stays as it was.
    QCOMPARE(failure.code, u"0250102"_s);
    QVERIFY(isMarkerSet(set));
}

void TestTdmQBServer::concurrentCallsFromThreads()
{
    // A second module shares the server with the test case's module.
    auto other = createModule(m_server.port());
    QVERIFY(other->IsConnected());
    std::atomic<int> failures {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Even threads use the shared module and odd threads the second one, so each module serves
        // four threads at once.
        TdmQBServer* module = t % 2 ? other.get() : m_module.get();
        threads.emplace_back([module, t, &failures, this] {
            const QString local = m_local.filePath(u"thread-%1.rmf"_s.arg(t));
            const QString back = m_local.filePath(u"thread-%1-back.rmf"_s.arg(t));
            // Three full blocks plus t bytes gives each thread its own size; thread 0 fills
            // exactly three blocks.
            const QByteArray content = randomBytes(3 * 65536 + t);
            // Each thread has its own remote name, so the uploads never overwrite each other.
            const QString remote = CompanyDir + u"thread-%1.rmf"_s.arg(t);
            if (!writeLocalFile(local, content) || !module->UploadFile(local, remote)
                || !module->DownloadFile(remote, back) || readLocalFile(back) != content) {
                // All eight threads count into failures, which is why it is atomic; the QTest
                // macros are not used inside the threads.
                ++failures;
            }
            // Forty rounds of mixed file queries and SQL per thread interleave with the other
            // threads' transfers.
            for (int i = 0; i < 40; ++i) {
                TClientDataSet result;
                const bool ok = module->RemoteFileExists(CompanyDir + u"b.rmf"_s)
                    && !module->RemoteFileExists(CompanyDir + u"missing.rmf"_s)
                    && module->RemoteDirectoryExists(CompanyDir) && module->OpenSQL(reportFolderSql(), result)
                    && result.recordCount() == 1 && result.valueAt(0, 2).toString() == u"X:\\ReportServer"_s;
                if (!ok) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    QCOMPARE(failures.load(), 0);
}

void TestTdmQBServer::serverLogsEachCall()
{
    const QString path = CompanyDir + u"logged-运单.rmf"_s;
    // The file does not exist, so the log must show this call with its path and false.
    QVERIFY(!m_module->RemoteFileExists(path));
    TClientDataSet result;
    QVERIFY(m_module->OpenSQL(u"SELECT SetName FROM PublicSet WHERE OrganizationCode = 'other'"_s, result));
    // QTRY retries because the server may write its log after the client already has its answer.
    QTRY_VERIFY(m_server.log().contains(u"RemoteFiles/19 \""_s + path + u"\" -> false"_s));
    QVERIFY(m_server.log().contains(u"SQL \"SELECT SetName FROM PublicSet WHERE OrganizationCode = 'other'\" -> ok"_s));
    // Client text echoed in an error stays on its call's line.
    QVERIFY(!m_module->OpenSQL(u"SELECT 'a' 'b' 'x\nforged line'"_s, result));
    // The newline is logged as ?, so the echoed text stays on the line of its call.
    QTRY_VERIFY(m_server.log().contains(u"x?forged line"_s));
    QVERIFY(!m_server.log().contains(u"\nforged line"_s));
}

// Builds main without a GUI application; the .moc include provides the meta-object code for the
// Q_OBJECT class defined in this .cpp file.
QTEST_GUILESS_MAIN(TestTdmQBServer)
#include "tst_tdmqbserver.moc"
