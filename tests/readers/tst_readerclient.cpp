// Korvane's side of the reader module against the real KorvaneReaders and the simulated card reader: start,
// crash, a module ended from outside, a missing program, the end of the client, the queue of its thread,
// and the frames a module may send.
#include "readers/remote/ReaderClient.h"
#include "readers/simulators/SimCardImage.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <csignal>
#include <limits>
#include <thread>

namespace
{

const QString kModule = QStringLiteral(KORVANE_READERS_PROGRAM);
const ReaderCall kGetICId {ReaderCall::GetICId, {}};

// True while the process exists (a zombie included).
bool exists(qint64 pid)
{
    return QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

template <typename T> void put(QByteArray& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The payload of a result of call @p id: @p ok, then @p count and the tagged values as given.
QByteArray result(quint32 id, quint8 ok, quint8 count, const QByteArray& values)
{
    QByteArray out;
    put(out, id);
    put(out, ok);
    put(out, count);
    return out + values;
}

QByteArray text(const QByteArray& utf8)
{
    QByteArray out("t");
    put(out, quint32(utf8.size()));
    return out + utf8;
}

QByteArray integer(qint64 value)
{
    QByteArray out("i");
    put(out, value);
    return out;
}

// A result whose one value is a list in a list ... @p depth deep, as a serialised variant list writes it.
QByteArray nestedVariantLists(int depth)
{
    QByteArray out;
    put(out, quint8(1));
    put(out, quint32(0xFFFFFFFF));
    put(out, quint32(1));
    for (int i = 0; i < depth; ++i) {
        put(out, quint32(QMetaType::QVariantList));
        put(out, quint8(0));
        put(out, quint32(1));
    }
    return out;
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
    void clientEndsHangingCall();
    void jobsRunInOrderOnOneThread();
    void valuesRoundTrip();
    void garbledResults_data();
    void garbledResults();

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

// A module that ended while idle is reaped at once, and it never saw the next call: that call runs in a fresh
// module, not as a crash.
void TestReaderClient::moduleEndedBetweenCalls()
{
    QVERIFY(installReader());
    ReaderClient client(kModule, m_folder->path());
    QVERIFY(client.call(kGetICId).ok);
    const qint64 module = client.processId();
    QCOMPARE(::kill(pid_t(module), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!exists(module), 1000);
    QCOMPARE(client.processId(), 0);
    const ReaderResult result = client.call(kGetICId);
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY(client.processId() != module);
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

// A call that hangs does not hold the client's end: the module is killed, the waiting jobs still run.
void TestReaderClient::clientEndsHangingCall()
{
    QVERIFY(installReader(QStringLiteral("hang")));
    std::atomic<int> ran {0};
    qint64 module = 0;
    QElapsedTimer ending;
    ReaderResult hung;
    {
        ReaderClient client(kModule, m_folder->path());
        client.post([&] {
            hung = client.call(kGetICId);
            ++ran;
        });
        QTRY_VERIFY(client.processId() != 0);
        module = client.processId();
        const auto sleeps = [this] {
            QFile log(m_folder->filePath(QStringLiteral("readersim.log")));
            return log.open(QIODevice::ReadOnly) && log.readAll().contains("sleeps");
        };
        QTRY_VERIFY(sleeps());
        for (int i = 0; i < 20; ++i) {
            client.post([&] { ++ran; });
        }
        ending.start();
    }
    QVERIFY2(ending.elapsed() < 5000, qPrintable(QString::number(ending.elapsed())));
    QCOMPARE(ran.load(), 21);
    QCOMPARE(hung.error, QStringLiteral("读卡模块在调用dcrf32.dll时意外停止（信号SIGKILL）"));
    QVERIFY(!exists(module));
}

// Jobs posted from several threads run one after another on the client's own thread, each thread's in its
// order; call() from another thread waits behind the jobs before it.
void TestReaderClient::jobsRunInOrderOnOneThread()
{
    QVERIFY(installReader());
    ReaderClient client(kModule, m_folder->path());
    constexpr int kThreads = 4;
    constexpr int kJobs = 200;
    QMutex mutex;
    QList<QPair<int, int>> order; // guarded by mutex
    QSet<Qt::HANDLE> threads; // guarded by mutex
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kJobs; ++i) {
                client.post([&, t, i] {
                    const QMutexLocker lock(&mutex);
                    order.append({t, i});
                    threads.insert(QThread::currentThreadId());
                });
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    const ReaderResult last = client.call(kGetICId);
    QVERIFY2(last.ok, qPrintable(last.error));
    const QMutexLocker lock(&mutex);
    QCOMPARE(order.size(), kThreads * kJobs);
    QCOMPARE(threads.size(), 1);
    QVERIFY(!threads.contains(QThread::currentThreadId()));
    QList<int> next(kThreads, 0);
    for (const auto& [t, i] : std::as_const(order)) {
        QCOMPARE(i, next[t]++);
    }
}

void TestReaderClient::valuesRoundTrip()
{
    const QString chinese = QStringLiteral("张三 北京市朝阳区");
    const QVariantList values {true, false, qlonglong(-7), qlonglong(1) << 40, chinese, QString(), QDate(2024, 2, 29)};
    ReaderCall call {ReaderCall::SetBankCardInfo, values, 41};
    ReaderCall back;
    QVERIFY(ReaderCall::decode(call.encode(), back));
    QCOMPARE(back.op, ReaderCall::SetBankCardInfo);
    QCOMPARE(back.id, 41u);
    QCOMPARE(back.args, values);

    ReaderResult ok;
    ok.ok = true;
    ok.values = values;
    ReaderResult read;
    QVERIFY(ReaderResult::decode(ok.encode(9), 9, read));
    QVERIFY(read.ok);
    QCOMPARE(read.values, values);
    QVERIFY(ReaderResult::decode(ReaderResult::failure(chinese).encode(9), 9, read));
    QVERIFY(!read.ok);
    QCOMPARE(read.error, chinese);
    QVERIFY(read.values.isEmpty());

    // A text past the cap is cut, on a character's first byte.
    const QString longText = QString(ReaderCall::MaxTextBytes / 3, u'中') + u'a' + QString(10, u'中');
    ok.values = {longText};
    QVERIFY(ReaderResult::decode(ok.encode(1), 1, read));
    QCOMPARE(read.values.value(0).toString(), longText.left(ReaderCall::MaxTextBytes / 3 + 1));

    // A library's name is cut where it lands in a failure's text.
    QString stem;
    QVERIFY(ReaderCall::decodeNote(ReaderCall::encodeNote(5, QString(1000, u'x')), 5, stem));
    QCOMPARE(stem, QString(ReaderCall::MaxLibraryNameChars, u'x'));
    QVERIFY(!ReaderCall::decodeNote(ReaderCall::encodeNote(5, QStringLiteral("dcrf32")), 6, stem));
}

void TestReaderClient::garbledResults_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("accepted");
    const QByteArray twoTexts = text("a") + text("b");

    // The forms the module writes, for contrast.
    QTest::newRow("a text") << result(7, 1, 1, text("77")) << true;
    QTest::newRow("a failure") << result(7, 0, 1, text("加载失败")) << true;
    QTest::newRow("no values") << result(7, 1, 0, {}) << true;
    QTest::newRow("as many values as allowed")
        << result(7, 1, ReaderCall::MaxValues, integer(1).repeated(ReaderCall::MaxValues)) << true;
    QTest::newRow("the longest text") << result(7, 1, 1, text(QByteArray(ReaderCall::MaxTextBytes, 'x'))) << true;

    // Structure of any other kind.
    QTest::newRow("lists nested 1,000 deep") << nestedVariantLists(1000) << false;
    QTest::newRow("lists nested 100,000 deep") << nestedVariantLists(100000) << false;
    QTest::newRow("lists nested, behind the right number") << result(7, 1, 1, nestedVariantLists(1000)) << false;
    QTest::newRow("a tag of no kind") << result(7, 1, 1, "l" + text("a")) << false;
    QTest::newRow("more values than allowed")
        << result(7, 1, ReaderCall::MaxValues + 1, integer(1).repeated(ReaderCall::MaxValues + 1)) << false;
    QTest::newRow("a text past the cap") << result(7, 1, 1, text(QByteArray(ReaderCall::MaxTextBytes + 1, 'x')))
                                         << false;
    QTest::newRow("a text longer than the frame") << result(7, 1, 1, text("abc").chopped(1)) << false;
    QTest::newRow("fewer values than counted") << result(7, 1, 3, twoTexts) << false;
    QTest::newRow("a byte after the values") << result(7, 1, 2, twoTexts + 'x') << false;
    QTest::newRow("a cut integer") << result(7, 1, 1, integer(5).chopped(3)) << false;
    QTest::newRow("a flag of 2") << result(7, 1, 1, QByteArray("b\x02", 2)) << false;
    QTest::newRow("an outcome of 2") << result(7, 2, 1, text("a")) << false;
    QTest::newRow("a date out of range") << result(7, 1, 1, "d" + integer(std::numeric_limits<qint64>::max()).mid(1))
                                         << false;
    QTest::newRow("a failure without its text") << result(7, 0, 0, {}) << false;
    QTest::newRow("a failure with a number") << result(7, 0, 1, integer(3)) << false;
    QTest::newRow("a failure with two texts") << result(7, 0, 2, twoTexts) << false;
    QTest::newRow("empty") << QByteArray() << false;
    // Well formed, but no answer to the running call.
    QTest::newRow("another call's number") << result(6, 1, 1, text("77")) << false;
}

// A result is read only in the one flat form; everything else is refused whole, without recursion.
void TestReaderClient::garbledResults()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, accepted);
    ReaderResult read;
    QCOMPARE(ReaderResult::decode(payload, 7, read), accepted);
}

QTEST_GUILESS_MAIN(TestReaderClient)
#include "tst_readerclient.moc"
