/*
 * Maps a client's drive-style remote path to a local path under one root folder. The constructor
 * fixes the root once, and resolve() checks every component before matching it case-insensitively
 * against existing entries. Only existing entries are checked for links that lead out of the root;
 * any components after the first missing one are appended unchecked. fileName() only splits text
 * and never touches the disk.
 */
#include "middleware/server/RemotePathMapper.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace
{

// A ".." or a control character or any of : * ? " < > | makes the whole path refused.
bool isRefusedComponent(const QString& component)
{
    if (component == u".."_s) {
        return true;
    }
    for (const QChar c : component) {
        if (c.unicode() < 0x20 || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>'
            || c == u'|') {
            return true;
        }
    }
    return false;
}

/// @return the entry of @p dir named @p name ignoring case (the exact name first), or empty.
QString findEntry(const QString& dir, const QString& name)
{
    // An exact match skips listing the folder; otherwise the first entry in name order that
    // matches ignoring case wins.
    if (QFileInfo::exists(dir + u'/' + name)) {
        return name;
    }
    const QStringList entries =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0) {
            return entry;
        }
    }
    return {};
}

} // namespace

RemotePathMapper::RemotePathMapper(const QString& root)
{
    const QFileInfo info(root);
    // A root that does not exist yet has no canonical path, so it keeps its cleaned absolute form.
    m_root = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
}

QString RemotePathMapper::root() const
{
    return m_root;
}

QString RemotePathMapper::resolve(const QString& remotePath) const
{
    QString path = remotePath;
    path.replace(u'/', u'\\');
    if (path.isEmpty() || path.startsWith(u'\\')) {
        return {};
    }
    QStringList components;
    // A drive letter becomes the first folder under the root.
    if (path.size() >= 2 && path.at(1) == u':' && path.at(0).isLetter() && path.at(0).unicode() < 0x80) {
        if (path.size() > 2 && path.at(2) != u'\\') {
            return {}; // "X:name" is relative to a drive's current folder: no meaning here
        }
        components << path.left(1).toUpper();
        path = path.mid(2);
    }
    const QStringList parts = path.split(u'\\', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part == u"."_s) {
            continue;
        }
        if (isRefusedComponent(part)) {
            return {};
        }
        components << part;
    }
    if (components.isEmpty()) {
        return {};
    }

    QString current = m_root;
    int existing = 0; // components resolved to existing entries
    for (const QString& component : std::as_const(components)) {
        const QString entry = findEntry(current, component);
        if (entry.isEmpty()) {
            // Later components, such as a file still to be created, keep the case the client gave.
            break;
        }
        current += u'/' + entry;
        ++existing;
    }
    // An existing link must not lead out of the root.
    if (existing > 0) {
        const QString canonical = QFileInfo(current).canonicalFilePath();
        // An empty canonical path (for example, a dangling link) is refused too.
        if (canonical.isEmpty() || !(canonical == m_root || canonical.startsWith(m_root + u'/'))) {
            return {};
        }
    }
    for (qsizetype i = existing; i < components.size(); ++i) {
        current += u'/' + components.at(i);
    }
    return current;
}

QString RemotePathMapper::fileName(const QString& remotePath)
{
    QString path = remotePath;
    path.replace(u'/', u'\\');
    // A path that ends with a separator gives an empty name.
    return path.section(u'\\', -1);
}
