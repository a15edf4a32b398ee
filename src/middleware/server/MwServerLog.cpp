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
    // Every part may carry client text (a module name, a path, SQL echoed in an error): none may break
    // the log into extra lines.
    const auto oneLine = [](QString text) {
        for (QChar& c : text) {
            if (c.unicode() < 0x20) {
                c = u'?';
            }
        }
        return text;
    };
    const QString text = QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s) + u' ' + client + u' '
        + oneLine(call) + u" \""_s + oneLine(detail) + u"\" -> "_s + oneLine(result) + u'\n';
    const QByteArray bytes = text.toUtf8();
    QMutexLocker lock(&mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace MwServerLog
