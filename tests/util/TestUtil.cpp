#include "util/TestUtil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace TestUtil {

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
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return file.write(content) == content.size();
}

bool copyRecursively(const QString& from, const QString& to)
{
    const QFileInfo info(from);
    if (!info.isDir()) {
        QDir().mkpath(QFileInfo(to).absolutePath());
        QFile::remove(to);
        return QFile::copy(from, to);
    }
    if (!QDir().mkpath(to)) {
        return false;
    }
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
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
