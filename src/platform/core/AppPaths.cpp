#include "platform/core/AppPaths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>

namespace
{
QMutex s_mutex;
QString s_override; // guarded by s_mutex
} // namespace

namespace AppPaths
{

QString programDir()
{
    {
        QMutexLocker lock(&s_mutex);
        if (!s_override.isEmpty()) {
            return s_override;
        }
    }
    if (QCoreApplication::instance()) {
        return QCoreApplication::applicationDirPath();
    }
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(QLatin1Char('/'), 0, -2);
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
