/*
 * Stores the prepared pages and serialises them to a binary file. The file holds a header (magic,
 * format version, page count), then for each page its size, object count and each object's fields.
 * Loading reads into a temporary list and replaces the pages only when the whole stream reads
 * cleanly to its end. Version-1 files lack the trailing text, value and band fields, which keep
 * their defaults. find scans only text objects.
 */
#include "report/prepared/PreparedReport.h"

#include <QDataStream>
#include <QFile>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace Report
{

namespace
{

constexpr quint32 Magic = 0x4B525050; // "KRPP"
constexpr quint32 Version = 2; ///< 2 added the unwrapped text, the value and the band
// These limits reject oversized files (1024·1024·1024 bytes) and absurd counts before any large
// allocation.
constexpr qint64 MaxFileSize = 1024LL * 1024 * 1024;
constexpr qint32 MaxPages = 1000000;
constexpr qint32 MaxObjects = 10000000;

QDataStream& operator<<(QDataStream& out, const PreparedObject& o)
{
    // The field order must match readObject exactly; enums are written as qint32, and the band as
    // quint8.
    out << qint32(o.kind) << o.name << o.rect << o.lines << o.lineHeight << o.font << o.textColor << qint32(o.hAlign)
        << qint32(o.vAlign) << qint32(o.frame) << o.penWidth << o.penColor << qint32(o.penStyle) << o.fillColor
        << o.image << o.keepAspect << o.center << o.drawing << o.fullText << o.value << o.valueFormat << quint8(o.band);
    return out;
}

/// Reads an object written by a file of @p version.
void readObject(QDataStream& in, PreparedObject& o, quint32 version)
{
    qint32 kind = 0;
    qint32 hAlign = 0;
    qint32 vAlign = 0;
    qint32 frame = 0;
    qint32 penStyle = 0;
    in >> kind >> o.name >> o.rect >> o.lines >> o.lineHeight >> o.font >> o.textColor >> hAlign >> vAlign >> frame
        >> o.penWidth >> o.penColor >> penStyle >> o.fillColor >> o.image >> o.keepAspect >> o.center >> o.drawing;
    // Older files stop here: fullText stays null so unwrappedText falls back to the lines, value
    // stays invalid, and band stays None.
    if (version >= 2) {
        quint8 band = 0;
        in >> o.fullText >> o.value >> o.valueFormat >> band;
        // An out-of-range band marks the stream corrupt; the load loop sees the status and fails.
        if (band > quint8(PreparedObject::Band::ReportSummary)) {
            in.setStatus(QDataStream::ReadCorruptData);
        }
        o.band = static_cast<PreparedObject::Band>(band);
    }
    // The kind is checked after all fields are read, and a bad kind is reported through the stream
    // status.
    if (kind < PreparedObject::Text || kind > PreparedObject::Drawing) {
        in.setStatus(QDataStream::ReadCorruptData);
    }
    o.kind = static_cast<PreparedObject::Kind>(kind);
    o.hAlign = hAlign;
    o.vAlign = vAlign;
    o.frame = frame;
    o.penStyle = penStyle;
}

} // namespace

QString PreparedObject::text() const
{
    return lines.join(u'\n');
}

QString PreparedObject::unwrappedText() const
{
    // Only a null fullText falls back; an empty non-null one is returned as is.
    return fullText.isNull() ? text() : fullText;
}

QList<PreparedPage>& PreparedReport::pages()
{
    return m_pages;
}

const QList<PreparedPage>& PreparedReport::pages() const
{
    return m_pages;
}

int PreparedReport::pageCount() const
{
    return static_cast<int>(m_pages.size());
}

bool PreparedReport::isEmpty() const
{
    return m_pages.isEmpty();
}

void PreparedReport::clear()
{
    m_pages.clear();
}

bool PreparedReport::find(const QString& text, int fromPage, int fromObject, int* page, int* object) const
{
    if (text.isEmpty()) {
        return false;
    }
    // A negative fromPage starts at page 0.
    for (int p = std::max(0, fromPage); p < pageCount(); ++p) {
        const QList<PreparedObject>& objects = m_pages[p].objects;
        // fromObject applies only on page fromPage; later pages start at 0. To find the next hit
        // after page 2, object 5, pass 2 and 6.
        for (int o = p == fromPage ? std::max(0, fromObject) : 0; o < objects.size(); ++o) {
            if (objects[o].kind == PreparedObject::Text
                && objects[o].unwrappedText().contains(text, Qt::CaseInsensitive)) {
                *page = p;
                *object = o;
                return true;
            }
        }
    }
    return false;
}

bool PreparedReport::saveToFile(const QString& fileName, QString* error) const
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves the old file intact.
    QSaveFile file(fileName);
    if (file.open(QIODevice::WriteOnly)) {
        QDataStream out(&file);
        // A fixed stream version keeps the encoding stable; loadFromFile sets the same one.
        out.setVersion(QDataStream::Qt_6_4);
        out << Magic << Version << qint32(m_pages.size());
        for (const PreparedPage& page : m_pages) {
            out << page.size << qint32(page.objects.size());
            for (const PreparedObject& object : page.objects) {
                out << object;
            }
        }
        // Stream errors prevent the commit, and an uncommitted QSaveFile is discarded.
        if (out.status() == QDataStream::Ok && file.commit()) {
            return true;
        }
    }
    if (error) {
        *error = u"保存报表文件失败：%1（%2）"_s.arg(fileName, file.errorString());
    }
    return false;
}

bool PreparedReport::loadFromFile(const QString& fileName, QString* error)
{
    auto fail = [&](const QString& message) {
        if (error) {
            *error = message;
        }
        return false;
    };
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(u"无法读取报表文件：%1（%2）"_s.arg(fileName, file.errorString()));
    }
    // The size is checked before anything is read.
    if (file.size() > MaxFileSize) {
        return fail(u"报表文件太大：%1"_s.arg(fileName));
    }
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    quint32 version = 0;
    qint32 count = 0;
    in >> magic >> version >> count;
    // A bad magic number or a truncated header is reported as a foreign file.
    if (in.status() != QDataStream::Ok || magic != Magic) {
        return fail(u"不是本程序保存的报表文件：%1"_s.arg(fileName));
    }
    // Older versions are accepted; only newer ones are rejected.
    if (version > Version) {
        return fail(u"报表文件的版本太新：%1"_s.arg(fileName));
    }
    if (count < 0 || count > MaxPages) {
        return fail(u"报表文件已损坏：%1"_s.arg(fileName));
    }
    QList<PreparedPage> pages;
    // Stops early once the stream reports an error.
    for (qint32 p = 0; p < count && in.status() == QDataStream::Ok; ++p) {
        PreparedPage page;
        qint32 objects = 0;
        in >> page.size >> objects;
        // Negative or huge object counts mark the stream corrupt.
        if (objects < 0 || objects > MaxObjects) {
            in.setStatus(QDataStream::ReadCorruptData);
            break;
        }
        for (qint32 o = 0; o < objects && in.status() == QDataStream::Ok; ++o) {
            PreparedObject object;
            readObject(in, object, version);
            page.objects.append(std::move(object));
        }
        pages.append(std::move(page));
    }
    // Trailing bytes after the last page also count as corruption.
    if (in.status() != QDataStream::Ok || !in.atEnd()) {
        return fail(u"报表文件已损坏：%1"_s.arg(fileName));
    }
    // The pages are replaced only after the whole file has read cleanly.
    m_pages = std::move(pages);
    return true;
}

} // namespace Report
