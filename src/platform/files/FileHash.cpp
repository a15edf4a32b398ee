#include "platform/files/FileHash.h"

#include <QCryptographicHash>
#include <QFile>

namespace FileHash
{

QString md5Hex(const QString& path)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        if (!hash.addData(&file)) {
            // A read error midway: digest as unreadable, not as a truncated file.
            hash.reset();
        }
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace FileHash
