/*
 * Builds a report picture from one of three sources and emits it as a prepared Picture object.
 * compile clears earlier state and records the template folder. It then either compiles the
 * data-field expression or decodes the file or embedded bytes once into m_fixedImage. A field
 * takes precedence over a file, and a file over embedded bytes. produce evaluates the field for
 * each row and decodes the value through m_cache, or it reuses the fixed image. compile must run
 * before produce, because produce reads m_field, m_fixedImage and m_baseDir, which compile sets.
 */
#include "report/items/PictureItem.h"

#include "report/expr/Expression.h"
#include "report/prepared/PreparedReport.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Report
{

namespace
{

/// A picture from a field or file name: the picture's bytes, a file path (relative to @p baseDir), or the
/// Base64 text of the bytes (plain or as a "data:image/...;base64," address, as web pages send pictures).
QImage imageFromValue(const QVariant& value, const QString& baseDir)
{
    // Raw bytes are decoded directly. Data that cannot be decoded yields a null QImage, which
    // prints as an empty picture.
    if (value.typeId() == QMetaType::QByteArray) {
        return QImage::fromData(value.toByteArray());
    }
    const QString text = value.toString().trimmed();
    if (text.isEmpty()) {
        return {};
    }
    // For a data address such as data:image/png;base64,AAAA, the text after the first comma is
    // decoded.
    if (text.startsWith(u"data:"_s, Qt::CaseInsensitive) && text.contains(u";base64,"_s)) {
        return QImage::fromData(QByteArray::fromBase64(text.section(u',', 1).toLatin1()));
    }
    // A relative path is joined to the template folder: with baseDir /r and text img/a.png, the
    // file read is /r/img/a.png. An absolute path, or an empty baseDir, leaves the text unchanged.
    const QString full = QFileInfo(text).isRelative() && !baseDir.isEmpty() ? QDir(baseDir).filePath(text) : text;
    if (QFileInfo::exists(full)) {
        return QImage(full);
    }
    // As a last resort the text is tried as bare Base64. Any decoding error gives a null image
    // rather than a picture built from partial data.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? QImage::fromData(*decoded) : QImage();
}

} // namespace

PictureItem::PictureItem(QObject* parent)
    : Item(parent)
{
    setWidth(30);
    setHeight(30);
}

PictureItem::~PictureItem() = default;

QString PictureItem::kind() const
{
    return u"Picture"_s;
}

QString PictureItem::fileName() const
{
    return m_fileName;
}

void PictureItem::setFileName(const QString& path)
{
    m_fileName = path;
}

QString PictureItem::dataField() const
{
    return m_dataField;
}

void PictureItem::setDataField(const QString& field)
{
    m_dataField = field;
}

QByteArray PictureItem::imageData() const
{
    return m_imageData;
}

void PictureItem::setImageData(const QByteArray& bytes)
{
    m_imageData = bytes;
}

bool PictureItem::keepAspect() const
{
    return m_keepAspect;
}

void PictureItem::setKeepAspect(bool on)
{
    m_keepAspect = on;
}

bool PictureItem::center() const
{
    return m_center;
}

void PictureItem::setCenter(bool on)
{
    m_center = on;
}

bool PictureItem::compile(CompileContext& context, QString* error)
{
    // Clears the results of an earlier compile so that an edited template keeps no stale
    // expression, image or cached decodes.
    m_field.reset();
    m_fixedImage = QImage();
    m_cache.clear();
    m_baseDir = context.templateDir();
    // A non-blank field takes precedence: the file name and embedded bytes are then ignored, even
    // if they are set.
    if (!m_dataField.trimmed().isEmpty()) {
        QString why;
        m_field = Expression::compile(m_dataField, context, &why);
        if (!m_field) {
            if (error) {
                *error = u"对象 %1：%2"_s.arg(name(), why);
            }
            return false;
        }
        return true;
    }
    // A missing or unreadable picture file prints as an empty frame rather than stopping the report.
    if (!m_fileName.isEmpty()) {
        m_fixedImage = imageFromValue(m_fileName, context.templateDir());
    } else if (!m_imageData.isEmpty()) {
        m_fixedImage = QImage::fromData(m_imageData);
    }
    return true;
}

double PictureItem::produce(const EvalContext& context, QList<PreparedObject>& out) const
{
    PreparedObject object;
    object.kind = PreparedObject::Picture;
    object.name = name();
    object.rect = geometry();
    object.keepAspect = m_keepAspect;
    object.center = m_center;
    if (m_field) {
        // Rows often repeat a picture: decode each value once per prepare and share the image.
        const QVariant value = m_field->evaluate(context);
        // The cache key is the value itself, as raw bytes or as UTF-8 text. Rows with the same
        // path or the same bytes therefore share one decoded image.
        const QByteArray key =
            value.typeId() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toUtf8();
        auto it = m_cache.constFind(key);
        if (it == m_cache.constEnd()) {
            // Bounds memory: when 256 distinct values are cached, the whole cache is dropped at
            // once instead of evicting single entries.
            if (m_cache.size() >= 256) {
                m_cache.clear();
            }
            it = m_cache.insert(key, imageFromValue(value, m_baseDir));
        }
        object.image = *it;
    } else {
        object.image = m_fixedImage;
    }
    out.append(object);
    // Reports the designed height whatever the image's own size.
    return height();
}

} // namespace Report
