// The server's block transfers driven by hand-made requests, as a faulty or hostile client could send them.
#include "middleware/protocol/MwProtocol.h"
#include "middleware/server/MwRequestHandler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace
{

// The function-local static counter gives each request a new Id across the whole run, starting at
// 1.
QCborMap transferRequest(int function, const QCborMap& params)
{
    static qint64 id = 0;
    QCborMap request;
    request[u"Id"_s] = ++id;
    request[u"ModuleType"_s] = Mw::ModuleFileTransfer;
    request[u"FunctionId"_s] = function;
    request[u"Params"_s] = params;
    return request;
}

} // namespace

class TestMwRequestHandler : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every data row, so each row gets a fresh directory, file and handler, and no
    // download handle carries over between rows.
    void init();
    void downloadBlockIndex_data();
    void downloadBlockIndex();

private:
    /// Sends one transfer request. @return the reply.
    QCborMap call(int function, const QCborMap& params);
    /// Opens a download of the 3-block file. @return its handle.
    qint64 beginDownload();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MwRequestHandler> m_handler;
    QByteArray m_content;
};

void TestMwRequestHandler::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The test expects the handler to resolve the name X:\ReportServer\a.rmf, used in
    // beginDownload, to this subdirectory of the root it is given.
    QVERIFY(QDir().mkpath(m_dir->filePath(u"X/ReportServer"_s)));
    m_content.clear();
    for (int block = 0; block < 3; ++block) {
        // Blocks 0 and 1 are full blocks of 'a' and 'b', and block 2 holds 100 bytes of 'c', so
        // index 2 is a short last block and index 3 lies past the end.
        m_content += QByteArray(block < 2 ? Mw::BlockSize : 100, char('a' + block));
    }
    QFile file(m_dir->filePath(u"X/ReportServer/a.rmf"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Checking the written size makes a short write fail setup instead of skewing the block
    // checks.
    QCOMPARE(file.write(m_content), m_content.size());
    file.close();
    m_handler = std::make_unique<MwRequestHandler>(m_dir->path(), m_dir->filePath(u"UpgradeInfo.db"_s));
}

QCborMap TestMwRequestHandler::call(int function, const QCborMap& params)
{
    // Only the reply map is checked; the outcome is discarded.
    MwRequestHandler::Outcome outcome;
    return m_handler->handle(transferRequest(function, params), outcome);
}

qint64 TestMwRequestHandler::beginDownload()
{
    QCborMap params;
    params[u"FileName"_s] = u"X:\\ReportServer\\a.rmf"_s;
    const QCborMap reply = call(Mw::FnDownloadBegin, params);
    // A failed begin, or a reply without a Handle because of toInteger(-1), gives -1, which the
    // handle >= 0 check in the test then rejects.
    if (!reply.value(u"Success"_s).toBool()) {
        return -1;
    }
    return reply.value(u"Items"_s).toMap().value(u"Handle"_s).toInteger(-1);
}

void TestMwRequestHandler::downloadBlockIndex_data()
{
    QTest::addColumn<qint64>("index");
    QTest::addColumn<int>("expectedBlock"); // -1: refused

    QTest::newRow("first block") << qint64(0) << 0;
    QTest::newRow("last, short block") << qint64(2) << 2;
    QTest::newRow("one past the end") << qint64(3) << -1;
    QTest::newRow("negative") << qint64(-1) << -1;
    // index * 65536 wraps round to 0 or into the file in 64-bit arithmetic.
    QTest::newRow("wraps to the first block") << (qint64(1) << 48) << -1;
    // (2^48 + 1) × 65536 = 2^64 + 65536, which wraps to 65536, the start of the second block.
    QTest::newRow("wraps to the second block") << ((qint64(1) << 48) + 1) << -1;
    // Multiplying the largest qint64 by the block size overflows, yet the request must still be
    // refused.
    QTest::newRow("largest index") << std::numeric_limits<qint64>::max() << -1;
}

void TestMwRequestHandler::downloadBlockIndex()
{
    QFETCH(qint64, index);
    QFETCH(int, expectedBlock);
    const qint64 handle = beginDownload();
    QVERIFY(handle >= 0);

    QCborMap params;
    params[u"Handle"_s] = handle;
    params[u"BlockIndex"_s] = index;
    const QCborMap reply = call(Mw::FnDownloadBlock, params);
    if (expectedBlock < 0) {
        QVERIFY(!reply.value(u"Success"_s).toBool());
        QCOMPARE(reply.value(u"ErrorCode"_s).toString(), QString::fromLatin1(Mw::TransferRefused.code));
        // A refused reply must also carry no Data, so no bytes from any block come back with the
        // error.
        QVERIFY(reply.value(u"Items"_s).toMap().value(u"Data"_s).toByteArray().isEmpty());
        return;
    }
    QVERIFY(reply.value(u"Success"_s).toBool());
    // For block 2, mid asks for BlockSize bytes but clamps at the end of the content, so only the
    // 100 trailing 'c' bytes are expected.
    QCOMPARE(reply.value(u"Items"_s).toMap().value(u"Data"_s).toByteArray(),
        m_content.mid(expectedBlock * Mw::BlockSize, Mw::BlockSize));
}

QTEST_GUILESS_MAIN(TestMwRequestHandler)
#include "tst_mwrequesthandler.moc"
