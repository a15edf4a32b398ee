/*
 * Tests FileLock and FileHash. The lock tests start the filelockholder helper, found through the
 * FILELOCKHOLDER build macro, as a second process, wait for its "locked" line, and then ask
 * isFileInUse or lock() from this process while the holder holds the lock, finishes, or is killed.
 * init gives each test a fresh temporary folder, so files never carry over. The md5 rows compare
 * FileHash::md5Hex with fixed hex digests, and for a large file with QCryptographicHash.
 */
#include "platform/files/FileHash.h"
#include "platform/files/FileLock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

class TestFileLock : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row; replacing m_dir removes the previous
    // folder, so names such as w.rmf can be reused.
    void init();

    // --- in-use test against a second process ---
    void inUseWhileAnotherProcessHoldsTheLock();
    void freeAgainWhenTheHolderDies();
    void inUseAnswers_data();
    void inUseAnswers();
    void lockWaitsForTheOtherWriter();
    void lockGivesUpAfterTimeout();
    void lockOfMissingFile();

    // --- digests ---
    void md5_data();
    void md5();

private:
    // Returns the path even when the file cannot be opened; callers that rely on the file's
    // content check it afterwards.
    QString writeFile(const QString& name, const QByteArray& content);
    // Returns true only once the holder has printed "locked", so the caller can rely on the other
    // process holding the lock.
    bool startHolder(QProcess& holder, const QString& file, int holdMs, const QString& content = {});

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileLock::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString TestFileLock::writeFile(const QString& name, const QByteArray& content)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(content);
    }
    return path;
}

bool TestFileLock::startHolder(QProcess& holder, const QString& file, int holdMs, const QString& content)
{
    QStringList args {file, QString::number(holdMs)};
    // An empty content passes no third argument, so the holder takes the lock without rewriting
    // the file.
    if (!content.isEmpty()) {
        args << content;
    }
    holder.start(QStringLiteral(FILELOCKHOLDER), args);
    if (!holder.waitForStarted(5000)) {
        return false;
    }
    // Waits for a whole line or for the holder to end; a holder that exits without one leaves
    // readLine empty and the result false.
    while (holder.state() == QProcess::Running && !holder.canReadLine()) {
        holder.waitForReadyRead(5000);
    }
    return holder.readLine().trimmed() == "locked";
}

void TestFileLock::inUseWhileAnotherProcessHoldsTheLock()
{
    const QString path = writeFile(u"运单-标准.rmf"_s, "old");
    QVERIFY(!FileLock::isFileInUse(path));

    QProcess holder;
    // The holder writes "new content" under the lock and holds it for 1000 ms, long enough for the
    // check on the next line.
    QVERIFY(startHolder(holder, path, 1000, u"new content"_s));
    QVERIFY(FileLock::isFileInUse(path));
    // Once the holder has ended normally the file is free again and shows what the holder wrote.
    QVERIFY(holder.waitForFinished(5000));
    QCOMPARE(holder.exitCode(), 0);
    QVERIFY(!FileLock::isFileInUse(path));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("new content"));
}

void TestFileLock::freeAgainWhenTheHolderDies()
{
    const QString path = writeFile(u"a.rmf"_s, "x");
    QProcess holder;
    // A hold time of -1 makes the holder sleep until killed, so the lock can only go away with the
    // process.
    QVERIFY(startHolder(holder, path, -1));
    QVERIFY(FileLock::isFileInUse(path));
    holder.kill();
    QVERIFY(holder.waitForFinished(5000));
    // Killing the holder must free the file without any unlock from it.
    QVERIFY(!FileLock::isFileInUse(path));
}

void TestFileLock::inUseAnswers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("inUse");

    QTest::newRow("missing file is not in use") << u"missing"_s << false;
    QTest::newRow("plain file is free") << u"plain"_s << false;
    QTest::newRow("unreadable file is in use") << u"unreadable"_s << true;
    QTest::newRow("folder is in use") << u"folder"_s << true;
    QTest::newRow("own lock counts too") << u"ownlock"_s << true;
    QTest::newRow("named pipe is in use, answered without waiting for a writer") << u"fifo"_s << true;
}

void TestFileLock::inUseAnswers()
{
    QFETCH(QString, kind);
    QFETCH(bool, inUse);

    QString path = m_dir->filePath(u"t.rmf"_s);
    // A FileLock is made for every row but locked only in the "ownlock" row, to show that a lock
    // this process holds also counts as in use.
    FileLock own(path);
    if (kind == u"plain" || kind == u"unreadable" || kind == u"ownlock") {
        writeFile(u"t.rmf"_s, "x");
    }
    if (kind == u"unreadable") {
        // Leaves the owner only write permission; when the file can still be opened for reading
        // (as root) the row is skipped, since the premise does not hold.
        QFile::setPermissions(path, QFileDevice::WriteOwner);
        if (QFile(path).open(QIODevice::ReadOnly)) {
            QSKIP("running as root: permissions do not stop reading");
        }
    }
    if (kind == u"folder") {
        // The "folder" row asks about the temporary folder itself.
        path = m_dir->path();
    }
    if (kind == u"fifo") {
        // mkfifo returns 0 on success; opening a named pipe for reading normally waits for a
        // writer, and this row expects the answer without such a wait.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    }
    if (kind == u"ownlock") {
        QVERIFY(own.lock());
    }
    QCOMPARE(FileLock::isFileInUse(path), inUse);
}

void TestFileLock::lockWaitsForTheOtherWriter()
{
    const QString path = writeFile(u"w.rmf"_s, "x");
    QProcess holder;
    // The holder lets go after 500 ms, well inside the 10-second wait given to lock().
    QVERIFY(startHolder(holder, path, 500));
    FileLock mine(path);
    QString error;
    // On failure the error text that lock() fills in becomes the test message.
    QVERIFY2(mine.lock(10000, &error), qPrintable(error));
    QVERIFY(mine.isLocked());
    QVERIFY(holder.waitForFinished(5000));
    QCOMPARE(holder.exitCode(), 0);
}

void TestFileLock::lockGivesUpAfterTimeout()
{
    const QString path = writeFile(u"w.rmf"_s, "x");
    QProcess holder;
    QVERIFY(startHolder(holder, path, -1));
    FileLock mine(path);
    // 100 ms against a holder that never lets go: lock() must give up and leave the lock not held.
    QVERIFY(!mine.lock(100));
    QVERIFY(!mine.isLocked());
    holder.kill();
    holder.waitForFinished(5000);
    // After the holder is killed the same FileLock object can take the lock.
    QVERIFY(mine.lock(1000));
}

void TestFileLock::lockOfMissingFile()
{
    const QString path = m_dir->filePath(u"new.rmf"_s);
    FileLock existingOnly(path);
    // With the third argument false the lock must fail on a missing file and leave no file behind;
    // the default call below creates the file.
    QVERIFY(!existingOnly.lock(0, nullptr, false));
    QVERIFY(!QFile::exists(path)); // a writer that fails leaves no trace
    FileLock creating(path);
    QVERIFY(creating.lock());
    QVERIFY(QFile::exists(path));
    QVERIFY(FileLock::isFileInUse(path));
    creating.unlock();
    // After unlock the file no longer counts as in use.
    QVERIFY(!FileLock::isFileInUse(path));
}

void TestFileLock::md5_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty file") << QByteArray() << true << u"d41d8cd98f00b204e9800998ecf8427e"_s;
    QTest::newRow("abc") << QByteArray("abc") << true << u"900150983cd24fb0d6963f7d28e17f72"_s;
    QTest::newRow("fox") << QByteArray("The quick brown fox jumps over the lazy dog") << true
                         << u"9e107d9d372bb6826bd81d3542a419d6"_s;
    // A missing file gives the same digest as an empty one, not an error.
    QTest::newRow("missing file digests as empty") << QByteArray() << false << u"d41d8cd98f00b204e9800998ecf8427e"_s;
    // 300000 bytes are spread over many read blocks; i * 7 wraps in a char, so the bytes cycle and
    // include zeros (i = 0 gives 0, i = 37 gives 259, stored as 3).
    QByteArray big(300000, '\0');
    for (int i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i * 7);
    }
    QTest::newRow("several blocks, zero bytes")
        << big << true << QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Md5).toHex());
}

void TestFileLock::md5()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    QFETCH(QString, expected);

    // The missing row asks about "none", a name that is never written.
    const QString path = exists ? writeFile(u"f.bin"_s, content) : m_dir->filePath(u"none"_s);
    QCOMPARE(FileHash::md5Hex(path), expected);
}

// The tests use no widgets, so an application without a GUI is enough.
QTEST_GUILESS_MAIN(TestFileLock)
#include "tst_filelock.moc"
