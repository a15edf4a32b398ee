/*
 * Test helpers that find the built programs and fixtures, stage a temporary program folder, drive
 * a CUPS PDF queue and read PDF text. ProgramFolder fills a temporary directory under the test
 * build tree with programs, the database, the Report tree and written files. PdfQueue must be
 * acquired before use: acquire checks that the PDFRAW queue exists, locks the output PDF against
 * other tests and deletes any old output, and waitForText then polls that file through pdfText.
 * copyRecursively mirrors a single file or a whole tree and overwrites files already there.
 */
#include "util/TestUtil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTest>
#include <unistd.h>

namespace TestUtil
{

QString binDir()
{
    return QStringLiteral(KORVANE_BIN_DIR);
}

QString fixturesDir()
{
    return QStringLiteral(KORVANE_TEST_DATA_DIR);
}

QString fixture(const QString& relative)
{
    return fixturesDir() + QLatin1Char('/') + relative;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ProgramFolder::ProgramFolder()
    // Below the build folder so that hard links to the built programs work (same file system).
    : m_dir(QStringLiteral(KORVANE_TEST_BIN_DIR) + QStringLiteral("/progdir-XXXXXX"))
{
}

bool ProgramFolder::isValid() const
{
    return m_dir.isValid();
}

QString ProgramFolder::path() const
{
    return m_dir.path();
}

QString ProgramFolder::filePath(const QString& relative) const
{
    return m_dir.filePath(relative);
}

bool ProgramFolder::installProgram(const QString& name)
{
    const QString from = binDir() + QLatin1Char('/') + name;
    const QString to = filePath(name);
    // A hard link shares the built file without copying it. When link fails, for example across
    // file systems or because the target exists, a full copy is tried instead.
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) {
        return true;
    }
    return QFile::copy(from, to);
}

bool ProgramFolder::installDatabase()
{
    return QFile::copy(binDir() + QStringLiteral("/Korvane.db"), filePath(QStringLiteral("Korvane.db")));
}

bool ProgramFolder::installReportTree()
{
    return copyRecursively(binDir() + QStringLiteral("/Report"), filePath(QStringLiteral("Report")));
}

bool ProgramFolder::writeFile(const QString& relative, const QByteArray& content)
{
    const QString target = filePath(relative);
    // Creates missing parent folders so that nested relative paths work. A failure here shows up
    // as the open below failing.
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    // A short write counts as failure.
    return file.write(content) == content.size();
}

namespace
{
QString runText(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A timeout or a crash gives an empty string, the same as a program that printed nothing.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit) {
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}
} // namespace

QString PdfQueue::name()
{
    return QStringLiteral("PDFRAW");
}

PdfQueue::PdfQueue()
    : m_out(qEnvironmentVariableIsEmpty("KORVANE_PDF_OUT") ? QStringLiteral("/tmp/korvane-pdf/out.pdf")
                                                           : qEnvironmentVariable("KORVANE_PDF_OUT"))
{
}

QString PdfQueue::acquire()
{
    QProcess lpstat;
    lpstat.start(QStringLiteral("lpstat"), {QStringLiteral("-p"), name()});
    // A nonzero exit code from lpstat -p means the queue is not defined.
    if (!lpstat.waitForFinished(10000) || lpstat.exitCode() != 0) {
        return QStringLiteral("the CUPS queue PDFRAW is missing: run scripts/start-cups.sh");
    }
    m_lock = std::make_unique<QLockFile>(m_out + QStringLiteral(".lock"));
    // A stale time of 0 means the lock is never dropped for its age alone.
    m_lock->setStaleLockTime(0);
    // Waits up to 300000 ms (5 minutes) for another test process to release the queue.
    if (!m_lock->tryLock(300000)) {
        return QStringLiteral("another test holds the PDF queue");
    }
    // Removes output from an earlier job so that waitForText cannot read an old PDF.
    clear();
    return QString();
}

QString PdfQueue::outputFile() const
{
    return m_out;
}

void PdfQueue::clear()
{
    QFile::remove(m_out);
}

QString PdfQueue::waitForText(const QString& needle, bool layout) const
{
    // The queue writes the file once the job has passed its filters.
    QString text;
    // 600 rounds of 100 ms give about 60 s. Whatever text was read last is returned even when it
    // lacks the needle, and an empty string if the file never appears.
    for (int i = 0; i < 600 && !text.contains(needle); ++i) {
        QTest::qWait(100);
        // Skips the file while it is missing or still empty.
        if (QFileInfo(m_out).size() > 0) {
            text = pdfText(m_out, layout);
        }
    }
    return text;
}

QString PdfQueue::queueState()
{
    return runText(QStringLiteral("lpstat"), {QStringLiteral("-p"), name(), QStringLiteral("-o"), name()});
}

QString pdfText(const QString& pdfFile, bool layout)
{
    QStringList arguments {QStringLiteral("-enc"), QStringLiteral("UTF-8")};
    if (layout) {
        arguments << QStringLiteral("-layout");
    }
    // The output file "-" makes pdftotext write to standard output.
    arguments << pdfFile << QStringLiteral("-");
    QProcess process;
    process.start(QStringLiteral("pdftotext"), arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        // Returns the error text instead of an empty string, so a failed match also shows why.
        return QStringLiteral("pdftotext: ") + QString::fromUtf8(process.readAllStandardError());
    }
    // Fonts that map "ff", "fi"... to one ligature glyph read back as that glyph: spell them out again.
    QString text = QString::fromUtf8(process.readAllStandardOutput());
    static const std::pair<char16_t, const char*> ligatures[] = {
        {u'\uFB00', "ff"}, {u'\uFB01', "fi"}, {u'\uFB02', "fl"}, {u'\uFB03', "ffi"}, {u'\uFB04', "ffl"}};
    for (const auto& [glyph, letters] : ligatures) {
        // For example, U+FB03 becomes "ffi", so "office" matches again.
        text.replace(QChar(glyph), QLatin1String(letters));
    }
    return text;
}

bool copyRecursively(const QString& from, const QString& to)
{
    const QFileInfo info(from);
    if (!info.isDir()) {
        QDir().mkpath(QFileInfo(to).absolutePath());
        // QFile::copy does not overwrite, so an existing target is removed first.
        QFile::remove(to);
        return QFile::copy(from, to);
    }
    if (!QDir().mkpath(to)) {
        return false;
    }
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        // Swaps the source prefix for the target. For example, from "/b/Report" with src
        // "/b/Report/x/y.txt" gives to + "/x/y.txt".
        const QString dst = to + src.mid(from.size());
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(dst)) {
                return false;
            }
        } else {
            QFile::remove(dst);
            if (!QFile::copy(src, dst)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace TestUtil
