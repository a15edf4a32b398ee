/*
 * A picture item prints an image either from an expression evaluated per printed instance, or from
 * a fixed file or embedded bytes loaded once. compile must run before produce: it fills m_field,
 * m_fixedImage and m_baseDir, which produce only reads. A data field takes precedence over the
 * file name, which in turn takes precedence over the embedded bytes.
 */
#include "report/model/PictureItem.h"

#include "report/expr/Expression.h"
#include "report/render/PreparedReport.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Report
{

namespace
{

QImage imageFromValue(const QVariant& value, const QString& baseDir)
{
    // Byte-array values are decoded as image data; any other value is treated as a file path.
    if (value.typeId() == QMetaType::QByteArray) {
        return QImage::fromData(value.toByteArray());
    }
    const QString path = value.toString().trimmed();
    if (path.isEmpty()) {
        return {};
    }
    // Relative paths are resolved against the template directory: "logo.png" with base "/r" gives
    // "/r/logo.png". Absolute paths, or an empty base, are used as given.
    const QString full = QFileInfo(path).isRelative() && !baseDir.isEmpty() ? QDir(baseDir).filePath(path) : path;
    // An unreadable file yields a null image.
    return QImage(full);
}

} // namespace

PictureItem::PictureItem(QObject* parent)
    : Item(parent)
{
    // Pictures start at 30×30 mm instead of the base 20×5.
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
    // Clears earlier results so that recompiling after a property change keeps no old expression
    // or image.
    m_field.reset();
    m_fixedImage = QImage();
    m_baseDir = context.templateDir();
    // A data field of only spaces counts as empty.
    if (!m_dataField.trimmed().isEmpty()) {
        QString why;
        m_field = Expression::compile(m_dataField, context, &why);
        if (!m_field) {
            if (error) {
                *error = u"对象 %1：%2"_s.arg(name(), why);
            }
            return false;
        }
        // With a data field, the file name and bytes are ignored.
        return true;
    }
    // A missing or unreadable picture file prints as an empty frame rather than stopping the report.
    if (!m_fileName.isEmpty()) {
        // The file name is wrapped in a QVariant string, so it gets the same trimming and
        // relative-path handling as field values.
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
    // Each instance evaluates the expression anew; an empty value gives a null image, which prints
    // as an empty frame.
    object.image = m_field ? imageFromValue(m_field->evaluate(context), m_baseDir) : m_fixedImage;
    out.append(object);
    // Pictures never stretch.
    return height();
}

} // namespace Report
