#include "platform/core/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <mutex>

namespace
{
QMutex s_mutex;
QString s_override; // guarded by s_mutex
std::once_flag s_userFolderFilled;

/// Copies @p from to @p to unless @p to exists; a second process doing the same at once never sees half a file.
void copyIfMissing(const QString& from, const QString& to)
{
    if (QFileInfo::exists(to) || !QFileInfo::exists(from)) {
        return;
    }
    const QString part = to + QStringLiteral(".part%1").arg(QCoreApplication::applicationPid());
    QFile::remove(part);
    if (!QFile::copy(from, part) || !QFile::rename(part, to)) {
        QFile::remove(part);
    }
}

/// Fills a user's program folder from the installed one: the programs as links (an upgrade of the package
/// reaches them at once), the delivered database, Config.ini and templates as copies. Nothing the user has is
/// replaced.
void fillUserFolder(const QString& installed, const QString& user)
{
    QDir().mkpath(user);
    const QFileInfoList programs = QDir(installed).entryInfoList(QDir::Files | QDir::Executable);
    for (const QFileInfo& program : programs) {
        const QString link = user + QLatin1Char('/') + program.fileName();
        if (!QFileInfo(link).isSymLink() && !QFileInfo::exists(link)) {
            QFile::link(program.filePath(), link);
        }
    }
    // Config.ini there is the administrator's start for every user (the package links it to /etc).
    for (const QString& name : {QStringLiteral("Korvane.db"), QStringLiteral("Config.ini")}) {
        copyIfMissing(installed + QLatin1Char('/') + name, user + QLatin1Char('/') + name);
    }
    const QString report = installed + QStringLiteral("/Report");
    QDirIterator it(report, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = user + QStringLiteral("/Report") + file.mid(report.size());
        QDir().mkpath(QFileInfo(target).absolutePath());
        copyIfMissing(file, target);
    }
}
} // namespace

namespace AppPaths
{

QString executableDir()
{
    if (QCoreApplication::instance()) {
        return QCoreApplication::applicationDirPath();
    }
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(QLatin1Char('/'), 0, -2);
}

QString programDir()
{
    {
        QMutexLocker lock(&s_mutex);
        if (!s_override.isEmpty()) {
            return s_override;
        }
    }
    const QString dir = executableDir();
    // The installed programs lie in a folder that users cannot write; each keeps the program folder's files in
    // a folder of their own, where an upgrade or removal of the package never reaches.
    static const bool forAllUsers = QFileInfo::exists(dir + QStringLiteral("/InstalledForAllUsers"));
    if (forAllUsers) {
        const QString user =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/korvane");
        std::call_once(s_userFolderFilled, [&] { fillUserFolder(dir, user); });
        return user;
    }
    return dir;
}

QString programFile(const QString& relative)
{
    return programDir() + QLatin1Char('/') + relative;
}

void setProgramDirForTesting(const QString& dir)
{
    QMutexLocker lock(&s_mutex);
    s_override = dir;
    while (s_override.size() > 1 && s_override.endsWith(QLatin1Char('/'))) {
        s_override.chop(1);
    }
}

} // namespace AppPaths
