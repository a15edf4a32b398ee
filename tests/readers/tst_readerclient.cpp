// Korvane's side of the reader module against the real KorvaneReaders and the simulated card reader: start,
// crash, a module ended from outside, a missing program, and the end of the client.
#include "readers/remote/ReaderClient.h"
#include "readers/simulators/SimCardImage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace
{

const QString kModule = QStringLiteral(KORVANE_READERS_PROGRAM);
const ReaderCall kGetICId {ReaderCall::GetICId, {}};

// True while the process exists (a zombie included).
bool exists(qint64 pid)
{
    return QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

// True when @p pid has ended (all its threads) and waits to be reaped.
bool isZombie(qint64 pid)
{
    // The first thread shows as a zombie while other threads still end (and hold the descriptors).
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    if (tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() != 1) {
        return false;
    }
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray stat = file.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && stat.mid(close + 2, 1) == "Z";
}

} // namespace

class TestReaderClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void callsRunInOneModule();
    void crashNamesLibraryAndSignal();
    void moduleEndedBetweenCalls();
    void programMissing_data();
    void programMissing();
    void clientEndsModule();

private:
    /// Puts the simulated reader, in the variant given (empty: the plain one), and a card into m_folder.
    bool installReader(const QString& variant = {});

    std::unique_ptr<QTemporaryDir> m_folder;
};

void TestReaderClient::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

bool TestReaderClient::installReader(const QString& variant)
{
    const QString from = QStringLiteral(KORVANE_SIMULATOR_DIR)
        + (variant.isEmpty() ? QString() : QStringLiteral("/variants/") + variant) + QStringLiteral("/libdcrf32.so");
    const QString to = m_folder->filePath(QStringLiteral("libdcrf32.so"));
    QFile::remove(to);
    return QFile::copy(from, to)
        && simcard::writeImage(m_folder->filePath(QStringLiteral("card.bin")).toStdString(), simcard::blankCard(77));
}

void TestReaderClient::callsRunInOneModule()
{
    QVERIFY(installReader());
    ReaderClient client(kModule, m_folder->path());
    QCOMPARE(client.processId(), 0);
    const ReaderResult first = client.call(kGetICId);
    QVERIFY2(first.ok, qPrintable(first.error));
    QCOMPARE(first.values, QVariantList {QStringLiteral("77")});
    const qint64 module = client.processId();
    QVERIFY(module > 0);
    const ReaderResult beep = client.call({ReaderCall::Beep, {10}});
    QVERIFY2(beep.ok, qPrintable(beep.error));
    QCOMPARE(beep.values, QVariantList {true});
    QCOMPARE(client.processId(), module);
    // A library's own failure is a result like any other, and the module stays.
    QVERIFY(QFile::remove(m_folder->filePath(QStringLiteral("libdcrf32.so"))));
    const ReaderResult stillLoaded = client.call(kGetICId);
    QVERIFY(stillLoaded.ok);
    QCOMPARE(client.processId(), module);
}

void TestReaderClient::crashNamesLibraryAndSignal()
{
    QVERIFY(installReader(QStringLiteral("abort")));
    ReaderClient client(kModule, m_folder->path());
    QVERIFY(client.call(kGetICId).ok);
    const qint64 module = client.processId();
    const ReaderResult crashed = client.call({ReaderCall::Beep, {10}});
    QVERIFY(!crashed.ok);
    QCOMPARE(crashed.error, QStringLiteral("读卡模块在调用dcrf32.dll时意外停止（信号SIGABRT）"));
    // Reaped before the answer: not even a zombie is left.
    QCOMPARE(client.processId(), 0);
    QVERIFY(!exists(module));
    const ReaderResult fresh = client.call(kGetICId);
    QVERIFY2(fresh.ok, qPrintable(fresh.error));
    QVERIFY(client.processId() != module);
}

// A module that ended while idle never saw the next call: that call runs in a fresh module, not as a crash.
void TestReaderClient::moduleEndedBetweenCalls()
{
    QVERIFY(installReader());
    ReaderClient client(kModule, m_folder->path());
    QVERIFY(client.call(kGetICId).ok);
    const qint64 module = client.processId();
    QCOMPARE(::kill(pid_t(module), SIGKILL), 0);
    QTRY_VERIFY(isZombie(module));
    const ReaderResult result = client.call(kGetICId);
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY(client.processId() != module);
    QVERIFY(!exists(module));
}

void TestReaderClient::programMissing_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("message");
    QTest::newRow("no file") << false << QStringLiteral("无法启动读卡模块KorvaneReaders：找不到程序文件");
    QTest::newRow("not executable") << true << QStringLiteral("无法启动读卡模块KorvaneReaders：没有执行权限");
}

void TestReaderClient::programMissing()
{
    QFETCH(bool, present);
    QFETCH(QString, message);
    const QString program = m_folder->filePath(QStringLiteral("KorvaneReaders"));
    if (present) {
        QVERIFY(QFile::copy(kModule, program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner));
    }
    ReaderClient client(program, m_folder->path());
    const ReaderResult result = client.call(kGetICId);
    QVERIFY(!result.ok);
    QCOMPARE(result.error, message);
    QCOMPARE(client.processId(), 0);
}

void TestReaderClient::clientEndsModule()
{
    QVERIFY(installReader());
    qint64 module = 0;
    {
        ReaderClient client(kModule, m_folder->path());
        QVERIFY(client.call(kGetICId).ok);
        module = client.processId();
        QVERIFY(exists(module));
    }
    QVERIFY(!exists(module));
}

QTEST_GUILESS_MAIN(TestReaderClient)
#include "tst_readerclient.moc"
