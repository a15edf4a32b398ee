// What each wrapper of the middleware module puts on the wire and how it reads the reply, checked against a
// recording stand-in server (the real server shares the item names with the client, so it cannot tell).
#include "data/dataset/TClientDataSet.h"
#include "middleware/client/TdmQBServer.h"
#include "middleware/protocol/MwProtocol.h"
#include "platform/core/AppPaths.h"

#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <future>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace
{

/// Accepts one client at a time on loopback, lets every log-in in, records each request and answers it with
/// the reply set beforehand (its Id taken from the request). Runs on a thread of its own, because the
/// module's calls block the test's thread.
class RecordingServer
{
public:
    // A promise hands the listening port from the worker thread back to this constructor. get()
    // blocks until run has called listen, so port() is valid as soon as construction returns. run
    // sets the promise only once, before its loop, so the local promise is used only while this
    // constructor is still waiting.
    RecordingServer()
    {
        std::promise<quint16> port;
        auto portFuture = port.get_future();
        m_thread = std::jthread([this, &port](std::stop_token stop) { run(stop, port); });
        m_port = portFuture.get();
    }

    quint16 port() const
    {
        return m_port;
    }

    // Every later non-log-in request is answered with this map; only its Id is replaced.
    void setReply(const QCborMap& reply)
    {
        QMutexLocker lock(&m_mutex);
        m_reply = reply;
    }

    // Returns the recorded requests and empties the list under one lock, so no request is lost or
    // counted twice.
    QList<QCborMap> takeRequests()
    {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_requests, {});
    }

private:
    // The QTcpServer is made on the worker thread, so its blocking waits run there. Each 50 ms
    // wait lets the loop see the stop token, and a connection is served to its end before the next
    // one is accepted.
    void run(std::stop_token stop, std::promise<quint16>& port)
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        port.set_value(server.serverPort());
        while (!stop.stop_requested()) {
            if (server.waitForNewConnection(50)) {
                std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
                serve(*socket, stop);
            }
        }
    }

    // Sends the Hello frame first, with the protocol version and a 16-byte nonce. The first frame
    // after it is taken as the log-in and always accepted. Later frames are recorded and answered
    // with the preset reply, carrying the request's Id so the client can pair them.
    void serve(QTcpSocket& socket, const std::stop_token& stop)
    {
        QCborMap hello;
        hello[u"Type"_s] = u"Hello"_s;
        hello[u"Protocol"_s] = Mw::ProtocolVersion;
        hello[u"Nonce"_s] = QByteArray(16, 'n');
        socket.write(Mw::encodeFrame(hello));
        Mw::FrameReader reader(Mw::MaxRequestFrame);
        bool loggedIn = false;
        while (!stop.stop_requested() && socket.state() == QAbstractSocket::ConnectedState) {
            // A short wait rather than a blocking one, so a stop request ends the loop within
            // about 50 ms.
            if (!socket.waitForReadyRead(50)) {
                continue;
            }
            reader.feed(socket.readAll());
            QCborMap frame;
            // One read can hold several frames or part of one; the loop drains every complete
            // frame, and the reader keeps the rest for the next feed.
            while (reader.next(frame)) {
                QCborMap reply;
                if (!loggedIn) {
                    loggedIn = true;
                    reply[u"Type"_s] = u"LoginReply"_s;
                    reply[u"Success"_s] = true;
                } else {
                    QMutexLocker lock(&m_mutex);
                    m_requests << frame;
                    reply = m_reply;
                    reply[u"Id"_s] = frame.value(u"Id"_s);
                }
                socket.write(Mw::encodeFrame(reply));
                // This thread has no event loop, so the write is flushed here before the next
                // frame is read.
                socket.waitForBytesWritten(1000);
            }
        }
    }

    quint16 m_port = 0;
    QMutex m_mutex;
    QCborMap m_reply; // guarded by m_mutex
    QList<QCborMap> m_requests; // guarded by m_mutex
    std::jthread m_thread; // last: stopped and joined before the fields above go
};

// Selects which wrapper a row of wrappers() calls; it travels through the data table as an int.
enum Operation {
    DirectoryExists,
    FileExists,
    CreateDir,
    FileMD5,
    FileList,
    OpenSQL,
    CreateIni,
    ReadIni,
    WriteIni,
};

// A failed reply carries ErrorCode "1003" and an error text. Items is always present, so a row can
// pair a failure with items that say yes and show that Success is checked first.
QCborMap reply(bool success, const QCborMap& items = {})
{
    QCborMap map;
    map[u"Success"_s] = success;
    map[u"ErrorCode"_s] = success ? QString() : u"1003"_s;
    map[u"ErrorText"_s] = success ? QString() : u"failed"_s;
    map[u"Items"_s] = items;
    return map;
}

// Builds a CBOR map from key/value pairs in order; a repeated key keeps the last value.
QCborMap items(std::initializer_list<std::pair<QString, QCborValue>> list)
{
    QCborMap map;
    for (const auto& [key, value] : list) {
        map[key] = value;
    }
    return map;
}

/// A packet of one text field @p field with one row @p value.
QByteArray onePacket(const QString& field, const QString& value)
{
    // Builds a dataset with one WideString field of width 100 and one posted row, and returns its
    // serialized packet as a server reply would carry it.
    TClientDataSet set;
    set.addFieldDef(field, FieldType::WideString, 100);
    set.createDataSet();
    set.append();
    set.setValue(0, value);
    set.post();
    return set.data();
}

// Windows-style server paths are sent as given; Dir ends in a backslash.
const auto Dir = u"X:\\ReportServer\\产品\\公司\\"_s;
const auto File = u"X:\\ReportServer\\产品\\公司\\运单-标准.rmf"_s;
const auto Ini = u"X:\\ReportServer\\产品\\公司\\version.ini"_s;
const auto Sql = u"SELECT SetValue1 FROM PublicSet WHERE SetName = 'x'"_s;

} // namespace

class TestQBServerWire : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void wrappers_data();
    void wrappers();

private:
    // Declaration order makes m_server exist before the module connects in initTestCase; m_module
    // is reset in cleanupTestCase, before the server thread is stopped.
    QTemporaryDir m_programDir;
    RecordingServer m_server;
    std::unique_ptr<TdmQBServer> m_module;
};

// The port and program folder are set before TdmQBServer is built, because its constructor
// connects and logs in; IsConnected confirms the log-in reply arrived.
void TestQBServerWire::initTestCase()
{
    QVERIFY(m_programDir.isValid());
    AppPaths::setProgramDirForTesting(m_programDir.path());
    TdmQBServer::setServerPortForTesting(m_server.port());
    m_module = std::make_unique<TdmQBServer>();
    QVERIFY(m_module->IsConnected());
}

// The module goes first so its connection closes while the server thread still runs; the test
// hooks are then restored.
void TestQBServerWire::cleanupTestCase()
{
    m_module.reset();
    TdmQBServer::setServerPortForTesting(0);
    AppPaths::setProgramDirForTesting({});
}

// FunctionId is checked only for the Public module; database-accessor rows carry 0, which is not
// compared.
void TestQBServerWire::wrappers_data()
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("moduleName"); // empty: the database accessor
    QTest::addColumn<int>("function");
    QTest::addColumn<QCborMap>("params"); // exactly these items
    QTest::addColumn<QCborMap>("answer");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QVariant>("out"); // the var argument or the target's first column afterwards

    const auto files = u"RemoteFiles"_s;
    const auto ini = u"RemoteIniFile"_s;
    const QVariant untouched;

    QTest::newRow("RemoteDirectoryExists: yes")
        << int(DirectoryExists) << files << 20 << items({{u"DirectoryName"_s, Dir}})
        << reply(true, items({{u"DirectoryExists"_s, true}})) << true << untouched;
    QTest::newRow("RemoteDirectoryExists: no")
        << int(DirectoryExists) << files << 20 << items({{u"DirectoryName"_s, Dir}})
        << reply(true, items({{u"DirectoryExists"_s, false}})) << false << untouched;
    QTest::newRow("RemoteFileExists: yes") << int(FileExists) << files << 19 << items({{u"FileName"_s, File}})
                                           << reply(true, items({{u"FileExists"_s, true}})) << true << untouched;
    // Success false gives false even though the items say the file exists.
    QTest::newRow("RemoteFileExists: failed call")
        << int(FileExists) << files << 19 << items({{u"FileName"_s, File}})
        << reply(false, items({{u"FileExists"_s, true}})) << false << untouched;
    QTest::newRow("RemoteCreateDir") << int(CreateDir) << files << 24 << items({{u"DirName"_s, Dir}}) << reply(true)
                                     << true << untouched;
    QTest::newRow("RemoteCreateDir: failed call")
        << int(CreateDir) << files << 24 << items({{u"DirName"_s, Dir}}) << reply(false) << false << untouched;
    QTest::newRow("RemoteFileMD5") << int(FileMD5) << files << 25 << items({{u"FileName"_s, File}})
                                   << reply(true, items({{u"FileMD5Value"_s, u"0123456789abcdef0123456789abcdef"_s}}))
                                   << true << QVariant(u"0123456789abcdef0123456789abcdef"_s);
    // On failure the var argument keeps its earlier value, "untouched".
    QTest::newRow("RemoteFileMD5: failed call") << int(FileMD5) << files << 25 << items({{u"FileName"_s, File}})
                                                << reply(false) << false << QVariant(u"untouched"_s);
    // The wrapper sends FileAttributes 63 together with the caller's mask. On success the reply's
    // packet replaces the target, so its first cell becomes the file name.
    QTest::newRow("RemoteFileList")
        << int(FileList) << files << 3
        << items({{u"Path"_s, Dir}, {u"FileAttributes"_s, 63}, {u"FileMask"_s, u"*运单-*.rmf"_s}})
        << reply(true, items({{u"FileList"_s, onePacket(u"FileName"_s, u"运单-标准.rmf"_s)}})) << true
        << QVariant(u"运单-标准.rmf"_s);
    // On failure the target keeps its "marker" row.
    QTest::newRow("RemoteFileList: failed call")
        << int(FileList) << files << 3
        << items({{u"Path"_s, Dir}, {u"FileAttributes"_s, 63}, {u"FileMask"_s, u"*运单-*.rmf"_s}}) << reply(false)
        << false << QVariant(u"marker"_s);
    // OpenSQL goes to the database accessor with target "UpgradeInfo" instead of a Public module
    // and function.
    QTest::newRow("OpenSQL") << int(OpenSQL) << QString() << 0 << items({{u"SQL"_s, Sql}})
                             << reply(true, items({{u"DataPacket"_s, onePacket(u"SetValue1"_s, u"D:\\R\\"_s)}})) << true
                             << QVariant(u"D:\\R\\"_s);
    QTest::newRow("OpenSQL: failed call")
        << int(OpenSQL) << QString() << 0 << items({{u"SQL"_s, Sql}}) << reply(false) << false << QVariant(u"marker"_s);
    QTest::newRow("CreateRemoteIni") << int(CreateIni) << ini << 1 << items({{u"IniFileName"_s, Ini}})
                                     << reply(true, items({{u"ProcessResult"_s, true}})) << true << untouched;
    // A successful reply whose ProcessResult is false still makes the INI wrappers return false,
    // as the rows below show.
    QTest::newRow("CreateRemoteIni: not processed")
        << int(CreateIni) << ini << 1 << items({{u"IniFileName"_s, Ini}})
        << reply(true, items({{u"ProcessResult"_s, false}})) << false << untouched;
    QTest::newRow("ReadRemoteIniInteger")
        << int(ReadIni) << ini << 8
        << items({{u"IniFileName"_s, Ini},
               {u"SectionName"_s, u"version"_s},
               {u"KeyName"_s, u"运单-标准"_s},
               {u"DefaultValue"_s, 0}})
        << reply(true, items({{u"IntegerValue"_s, 7}, {u"ProcessResult"_s, true}})) << true << QVariant(7);
    // When the result is not processed, the out value stays 12345 although the reply holds
    // IntegerValue 7.
    QTest::newRow("ReadRemoteIniInteger: not processed")
        << int(ReadIni) << ini << 8
        << items({{u"IniFileName"_s, Ini},
               {u"SectionName"_s, u"version"_s},
               {u"KeyName"_s, u"运单-标准"_s},
               {u"DefaultValue"_s, 0}})
        << reply(true, items({{u"IntegerValue"_s, 7}, {u"ProcessResult"_s, false}})) << false << QVariant(12345);
    QTest::newRow("WriteRemoteIniInteger") << int(WriteIni) << ini << 11
                                           << items({{u"IniFileName"_s, Ini},
                                                  {u"SectionName"_s, u"version"_s},
                                                  {u"KeyName"_s, u"运单-标准"_s},
                                                  {u"IntegerValue"_s, 8}})
                                           << reply(true, items({{u"ProcessResult"_s, true}})) << true << untouched;
    QTest::newRow("WriteRemoteIniInteger: not processed")
        << int(WriteIni) << ini << 11
        << items({{u"IniFileName"_s, Ini},
               {u"SectionName"_s, u"version"_s},
               {u"KeyName"_s, u"运单-标准"_s},
               {u"IntegerValue"_s, 8}})
        << reply(true, items({{u"ProcessResult"_s, false}})) << false << untouched;
}

// Each row drains leftover requests, sets the reply, and primes the out arguments ("untouched",
// 12345, a one-row "Marker" target) so any overwrite shows. It then calls one wrapper and checks
// its result, the out value, and the single request it sent.
void TestQBServerWire::wrappers()
{
    QFETCH(int, operation);
    QFETCH(QString, moduleName);
    QFETCH(int, function);
    QFETCH(QCborMap, params);
    QFETCH(QCborMap, answer);
    QFETCH(bool, result);
    QFETCH(QVariant, out);

    // Drops requests from earlier rows so that the count below belongs to this call alone.
    m_server.takeRequests();
    m_server.setReply(answer);
    bool ok = false;
    QVariant after;
    QString md5 = u"untouched"_s;
    int value = 12345;
    TClientDataSet target;
    target.addFieldDef(u"Marker"_s, FieldType::WideString, 10);
    target.createDataSet();
    target.append();
    target.setValue(0, u"marker"_s);
    target.post();
    switch (Operation(operation)) {
    case DirectoryExists:
        ok = m_module->RemoteDirectoryExists(Dir);
        break;
    case FileExists:
        ok = m_module->RemoteFileExists(File);
        break;
    case CreateDir:
        ok = m_module->RemoteCreateDir(Dir);
        break;
    case FileMD5:
        ok = m_module->RemoteFileMD5(File, md5);
        after = md5;
        break;
    case FileList:
        ok = m_module->RemoteFileList(Dir, u"*运单-*.rmf"_s, target);
        after = target.textAt(0, 0);
        break;
    case OpenSQL:
        ok = m_module->OpenSQL(Sql, target);
        after = target.textAt(0, 0);
        break;
    case CreateIni:
        ok = m_module->CreateRemoteIni(Ini);
        break;
    case ReadIni:
        ok = m_module->ReadRemoteIniInteger(Ini, u"version"_s, u"运单-标准"_s, 0, value);
        after = value;
        break;
    case WriteIni:
        ok = m_module->WriteRemoteIniInteger(Ini, u"version"_s, u"运单-标准"_s, 8);
        break;
    }
    QCOMPARE(ok, result);
    // An invalid out column means the wrapper has no out argument to compare.
    if (out.isValid()) {
        QCOMPARE(after, out);
    }

    const QList<QCborMap> requests = m_server.takeRequests();
    QCOMPARE(requests.size(), 1);
    const QCborMap& request = requests.first();
    if (moduleName.isEmpty()) {
        QCOMPARE(request.value(u"ModuleType"_s).toString(), u"DBAccessor"_s);
        QCOMPARE(request.value(u"TargetDatabaseId"_s).toString(), u"UpgradeInfo"_s);
    } else {
        QCOMPARE(request.value(u"ModuleType"_s).toString(), u"Public"_s);
        QCOMPARE(request.value(u"ModuleName"_s).toString(), moduleName);
        QCOMPARE(request.value(u"FunctionId"_s).toInteger(), function);
    }
    // The comparison goes through QVariantMap, so key order does not matter, but any missing or
    // extra parameter fails.
    QCOMPARE(request.value(u"Params"_s).toMap().toVariantMap(), params.toVariantMap());
}

QTEST_GUILESS_MAIN(TestQBServerWire)
#include "tst_qbserverwire.moc"
