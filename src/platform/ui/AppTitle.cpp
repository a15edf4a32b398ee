/*
 * Holds one process-wide title behind a mutex; get() copies it under the lock.
 */
#include "platform/ui/AppTitle.h"

#include <QCoreApplication>
#include <QMutex>

namespace
{
QMutex s_mutex;
QString s_title; // guarded by s_mutex
} // namespace

namespace AppTitle
{

void set(const QString& title)
{
    QMutexLocker lock(&s_mutex);
    s_title = title;
}

QString get()
{
    {
        QMutexLocker lock(&s_mutex);
        // An empty title, including one set on purpose, falls back to the application name.
        if (!s_title.isEmpty()) {
            return s_title;
        }
    }
    return QCoreApplication::applicationName();
}

} // namespace AppTitle
