#include "middleware/server/MwServerLog.h"

#include <QDateTime>
#include <QMutex>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace MwServerLog
{

void line(const QString& client, const QString& call, const QString& detail, const QString& result)
{
    static QMutex mutex;
    // A path or SQL text from a client must not break the log into extra lines.
    QString safeDetail = detail;
    for (QChar& c : safeDetail) {
        if (c.unicode() < 0x20) {
            c = u'?';
        }
    }
    const QString text = QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s) + u' ' + client + u' '
        + call + u" \""_s + safeDetail + u"\" -> "_s + result + u'\n';
    const QByteArray bytes = text.toUtf8();
    QMutexLocker lock(&mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace MwServerLog
