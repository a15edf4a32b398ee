/*
 * Converts report templates to and from XML by walking each object's stored, writable Qt
 * properties: write emits a Page element for the template, then one element per band and one per
 * item named by the item's kind, each with properties as attributes. read checks the bytes look
 * like XML, recodes non-UTF-8 bytes, then Reader parses the root and version, creates bands and
 * items through ItemFactory and sets attributes by property name. Any fault in Reader stops
 * further parsing, keeps the first message and clears the template so callers never see a partial
 * one. textOf and valueOf are the two halves of the attribute text format and must stay inverse
 * for round trips.
 */
#include "report/serial/TemplateSerializer.h"

#include "platform/text/TextUtils.h"
#include "report/items/ItemKinds.h"
#include "report/model/Band.h"
#include "report/model/Item.h"
#include "report/model/ItemFactory.h"
#include "report/model/ReportTemplate.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

using namespace Qt::StringLiterals;

namespace Report::TemplateSerializer
{

namespace
{

constexpr qint64 MaxFileSize = 64 * 1024 * 1024;

QString textOf(const QMetaProperty& property, const QVariant& value)
{
    if (property.isEnumType()) {
        const QMetaEnum metaEnum = property.enumerator();
        const int raw = value.toInt();
        if (metaEnum.isFlag()) {
            // Flags come out as keys joined by "|", which keysToValue and keysIgnoringCase read
            // back.
            return QString::fromLatin1(metaEnum.valueToKeys(raw));
        }
        const char* key = metaEnum.valueToKey(raw);
        // A value with no enum key is written as its number; valueOf falls back to reading numbers
        // for this.
        return key ? QString::fromLatin1(key) : QString::number(raw);
    }
    switch (property.userType()) {
    case QMetaType::Bool:
        return value.toBool() ? u"true"_s : u"false"_s;
    case QMetaType::Double:
        // Twelve significant digits, so a value such as 0.1 is written as "0.1" rather than with
        // binary noise.
        return QString::number(value.toDouble(), 'g', 12);
    case QMetaType::QColor: {
        const QColor color = value.value<QColor>();
        // Opaque colours as #RRGGBB, others with the alpha first as #AARRGGBB; QColor::fromString
        // reads both.
        return color.alpha() == 255 ? color.name(QColor::HexRgb) : color.name(QColor::HexArgb);
    }
    case QMetaType::QByteArray:
        return QString::fromLatin1(value.toByteArray().toBase64());
    default:
        return value.toString();
    }
}

/// An enum key, or flag keys joined by "|", matched without regard to letter case.
int keysIgnoringCase(const QMetaEnum& metaEnum, const QString& text, bool* ok)
{
    const QStringList parts = metaEnum.isFlag() ? text.split(u'|') : QStringList {text};
    int value = 0;
    for (const QString& part : parts) {
        const QString wanted = part.trimmed();
        int found = -1;
        for (int i = 0; i < metaEnum.keyCount() && found < 0; ++i) {
            if (wanted.compare(QLatin1StringView(metaEnum.key(i)), Qt::CaseInsensitive) == 0) {
                found = i;
            }
        }
        // One unknown part fails the whole text, so "frameleft|bogus" is refused rather than half
        // applied.
        if (found < 0) {
            *ok = false;
            return 0;
        }
        value |= metaEnum.value(found);
    }
    *ok = true;
    return value;
}

/// The index of @p object's property named @p name, matched exactly or else without regard to letter case;
/// below QObject's own properties (so ignored by the reader) when there is none.
int propertyIndex(const QObject& object, const QByteArray& name)
{
    const QMetaObject* meta = object.metaObject();
    const int exact = meta->indexOfProperty(name.constData());
    if (exact >= 0) {
        return exact;
    }
    // The scan starts past QObject's own properties, so a case-insensitive name never reaches
    // objectName; an exact "objectName" still returns an index below that count, which the reader
    // then skips too.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        if (QLatin1StringView(meta->property(i).name()).compare(QLatin1StringView(name), Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

bool valueOf(const QMetaProperty& property, const QString& text, QVariant* out)
{
    if (property.isEnumType()) {
        const QMetaEnum metaEnum = property.enumerator();
        bool ok = false;
        const QByteArray key = text.toLatin1();
        // Exact keys are tried first; the case-insensitive pass and the plain number are
        // fallbacks.
        int raw =
            metaEnum.isFlag() ? metaEnum.keysToValue(key.constData(), &ok) : metaEnum.keyToValue(key.constData(), &ok);
        if (!ok) {
            raw = keysIgnoringCase(metaEnum, text, &ok); // hand-written templates: "masterdata", "frameleft|frametop"
        }
        // An empty flag value means no flags set, i.e. 0.
        if (!ok && metaEnum.isFlag() && text.isEmpty()) {
            *out = 0;
            return true;
        }
        if (!ok) {
            const int number = text.toInt(&ok);
            if (ok) {
                *out = number;
            }
            return ok;
        }
        *out = raw;
        return true;
    }
    bool ok = true;
    switch (property.userType()) {
    case QMetaType::Bool:
        if (text.compare(u"true"_s, Qt::CaseInsensitive) == 0 || text == u"1"_s) {
            *out = true;
        } else if (text.compare(u"false"_s, Qt::CaseInsensitive) == 0 || text == u"0"_s) {
            *out = false;
        } else {
            ok = false;
        }
        return ok;
    case QMetaType::Double: {
        const double d = text.toDouble(&ok);
        // "inf" and "nan" parse as doubles but are refused, so such values never reach a property.
        ok = ok && std::isfinite(d);
        *out = d;
        return ok;
    }
    case QMetaType::Int:
        *out = text.toInt(&ok);
        return ok;
    case QMetaType::QColor: {
        const QColor color = QColor::fromString(text);
        *out = color;
        return color.isValid();
    }
    case QMetaType::QByteArray: {
        auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        *out = decoded.decoded;
        // Any character outside Base64 aborts decoding and the attribute is reported as bad.
        return decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok;
    }
    case QMetaType::QString:
        *out = text;
        return true;
    default:
        // Property types without a case here cannot be read; an attribute naming one fails the
        // read.
        return false;
    }
}

/// Properties of @p object's own classes (QObject's objectName is written as "name" by the classes).
QList<QMetaProperty> ownProperties(const QObject& object)
{
    QList<QMetaProperty> list;
    const QMetaObject* meta = object.metaObject();
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // Computed or read-only properties are left out, so everything written can be set again by
        // the reader.
        if (property.isStored() && property.isWritable()) {
            list.append(property);
        }
    }
    return list;
}

void writeProperties(QXmlStreamWriter& xml, const QObject& object)
{
    for (const QMetaProperty& property : ownProperties(object)) {
        xml.writeAttribute(QString::fromLatin1(property.name()), textOf(property, property.read(&object)));
    }
}

/// Bytes that are not UTF-8 are a template saved in the Windows code page by a text editor, whatever its
/// declaration says: they are read as GBK and handed on as UTF-8.
QByteArray asUtf8(const QByteArray& bytes)
{
    if (Text::isUtf8(bytes)) {
        return bytes;
    }
    QString text = Text::fromGbk(bytes);
    // The declaration is rewritten too, since the XML reader would otherwise decode the now UTF-8
    // bytes by the declared encoding; example: encoding='gbk' becomes encoding='UTF-8', the quote
    // kept by the back reference.
    static const QRegularExpression declared(u"^(\\s*<\\?xml[^>]*?encoding\\s*=\\s*)([\"'])[^\"']*\\2"_s);
    text.replace(declared, u"\\1\\2UTF-8\\2"_s);
    return text.toUtf8();
}

class Reader
{
public:
    Reader(const QByteArray& bytes, ReportTemplate& into)
        : m_xml(asUtf8(bytes))
        , m_template(into)
    {
    }

    bool run(QString* error)
    {
        readDocument();
        // A reader error is reported only when no message of our own came first, with the line it
        // stopped on.
        if (m_error.isEmpty() && m_xml.hasError()) {
            m_error = u"报表模板文件已损坏：%1（第 %2 行）"_s.arg(m_xml.errorString()).arg(m_xml.lineNumber());
        }
        if (m_error.isEmpty()) {
            // Names are checked only once the whole document has been read.
            m_template.checkNames(&m_error);
        }
        if (!m_error.isEmpty()) {
            // Every failure empties the template, including bands and items already added.
            m_template.clear();
            if (error) {
                *error = m_error;
            }
            return false;
        }
        return true;
    }

private:
    void fail(const QString& message)
    {
        if (m_error.isEmpty()) {
            m_error = message;
        }
    }

    bool readAttributes(QObject& object, const QString& what)
    {
        const QXmlStreamAttributes attributes = m_xml.attributes();
        for (const QXmlStreamAttribute& attribute : attributes) {
            const QByteArray name = attribute.name().toLatin1();
            const QMetaObject* meta = object.metaObject();
            const int index = propertyIndex(object, name);
            // Unknown names come back as -1, which is also below the QObject count, so they are
            // skipped with QObject's own properties.
            if (index < QObject::staticMetaObject.propertyCount()) {
                continue; // written by a newer version: ignored
            }
            QVariant value;
            const QMetaProperty property = meta->property(index);
            if (!valueOf(property, attribute.value().toString(), &value) || !property.write(&object, value)) {
                fail(u"报表模板中的属性值不正确：%1 %2=\"%3\""_s.arg(
                    what, attribute.name().toString(), attribute.value().toString()));
                return false;
            }
        }
        return true;
    }

    void readDocument()
    {
        // An empty document ends here without a message; run then reports the XML reader's error.
        if (!m_xml.readNextStartElement()) {
            return; // the reader's own error ("premature end") is reported
        }
        // The root name is matched without regard to letter case, as are the Page and Band
        // elements below it.
        if (m_xml.name().compare(rootElement(), Qt::CaseInsensitive) != 0) {
            fail(u"不是本程序的报表模板：根元素为 %1"_s.arg(m_xml.name().toString()));
            return;
        }
        // A hand-written template may leave the version out: it is then of the first format.
        bool ok = true;
        const QStringView versionText = m_xml.attributes().value(u"version"_s);
        // A present but non-numeric version leaves ok false and fails below.
        const int version = versionText.isEmpty() ? 1 : versionText.toInt(&ok);
        if (!ok || version < 1) {
            fail(u"报表模板缺少版本号"_s);
            return;
        }
        if (version > FormatVersion) {
            fail(u"报表模板的版本 %1 比本程序支持的版本 %2 新"_s.arg(version).arg(FormatVersion));
            return;
        }
        while (m_error.isEmpty() && m_xml.readNextStartElement()) {
            if (m_xml.name().compare(u"Page"_s, Qt::CaseInsensitive) == 0) {
                if (readAttributes(m_template, u"Page"_s)) {
                    // Page content is skipped; only its attributes matter.
                    m_xml.skipCurrentElement();
                }
            } else if (m_xml.name().compare(u"Band"_s, Qt::CaseInsensitive) == 0) {
                readBand();
            } else {
                fail(u"报表模板中有不认识的元素：%1"_s.arg(m_xml.name().toString()));
            }
        }
    }

    void readBand()
    {
        // The band joins the template before its attributes are read, so a failure still leaves it
        // owned by the template, which run then clears.
        auto* band = new Band;
        m_template.addBand(band);
        if (!readAttributes(*band, u"Band"_s)) {
            return;
        }
        while (m_error.isEmpty() && m_xml.readNextStartElement()) {
            const QString kind = m_xml.name().toString();
            // Each child element's name is an item kind; write names elements by Item::kind, so
            // the two must agree.
            Item* item = ItemFactory::create(kind);
            if (!item) {
                fail(u"报表模板中有不认识的对象类型：%1"_s.arg(kind));
                return;
            }
            band->addItem(item);
            const QString what = m_xml.attributes().value(u"name"_s).toString();
            if (!readAttributes(*item, what.isEmpty() ? kind : what)) {
                return;
            }
            // Any content inside an item element is skipped, and the reader moves on to the next
            // sibling.
            m_xml.skipCurrentElement();
        }
    }

    QXmlStreamReader m_xml;
    ReportTemplate& m_template;
    QString m_error;
};

bool looksLikeXml(const QByteArray& bytes)
{
    // A NUL byte marks a binary file; UTF-16 text is refused here too, as it contains NUL bytes.
    if (bytes.contains('\0')) {
        return false;
    }
    QByteArray head = bytes.left(64);
    // A UTF-8 byte order mark is removed so the first character after whitespace can be checked
    // for '<'.
    if (head.startsWith("\xEF\xBB\xBF")) {
        head.remove(0, 3);
    }
    return head.trimmed().startsWith('<');
}

} // namespace

QString rootElement()
{
    return u"KorvaneReport"_s;
}

QByteArray write(const ReportTemplate& reportTemplate)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(2);
    xml.writeStartDocument();
    xml.writeStartElement(rootElement());
    xml.writeAttribute(u"version"_s, QString::number(FormatVersion));
    xml.writeStartElement(u"Page"_s);
    writeProperties(xml, reportTemplate);
    xml.writeEndElement();
    for (const Band* band : reportTemplate.bands()) {
        xml.writeStartElement(u"Band"_s);
        writeProperties(xml, *band);
        for (const Item* item : band->items()) {
            xml.writeStartElement(item->kind());
            writeProperties(xml, *item);
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

bool read(const QByteArray& bytes, ReportTemplate& into, QString* error)
{
    // initItemKinds runs before any item is created through ItemFactory by the reader.
    initItemKinds();
    // Cleared up front so the template is empty on the early failure too.
    into.clear();
    if (!looksLikeXml(bytes)) {
        if (error) {
            *error = u"不是本程序的报表模板（不是 XML 格式的报表文件，旧版设计器的二进制模板不能读取）"_s;
        }
        return false;
    }
    return Reader(bytes, into).run(error);
}

bool writeFile(const QString& fileName, const ReportTemplate& reportTemplate, QString* error)
{
    QSaveFile file(fileName);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save keeps the old file intact.
    if (!file.open(QIODevice::WriteOnly) || file.write(write(reportTemplate)) < 0 || !file.commit()) {
        if (error) {
            *error = u"保存报表模板失败：%1（%2）"_s.arg(fileName, file.errorString());
        }
        return false;
    }
    return true;
}

bool readFile(const QString& fileName, ReportTemplate& into, QString* error)
{
    into.clear();
    QFile file(fileName);
    if (!file.exists()) {
        if (error) {
            *error = u"报表文件不存在：%1"_s.arg(fileName);
        }
        return false;
    }
    // The size is checked before opening, so an oversized file is never read into memory.
    if (file.size() > MaxFileSize || !file.open(QIODevice::ReadOnly)) {
        if (error) {
            *error = file.size() > MaxFileSize ? u"报表文件太大：%1"_s.arg(fileName)
                                               : u"无法读取报表文件：%1（%2）"_s.arg(fileName, file.errorString());
        }
        return false;
    }
    QString why;
    if (!read(file.readAll(), into, &why)) {
        if (error) {
            *error = u"%1：%2"_s.arg(why, QFileInfo(fileName).fileName());
        }
        return false;
    }
    return true;
}

QString propertyText(const QObject& object, const char* property)
{
    // Exact names only, unlike the reader's case-insensitive lookup; an unknown name gives empty
    // text.
    const int index = object.metaObject()->indexOfProperty(property);
    if (index < 0) {
        return {};
    }
    const QMetaProperty meta = object.metaObject()->property(index);
    return textOf(meta, meta.read(&object));
}

bool setPropertyText(QObject& object, const char* property, const QString& text)
{
    const int index = object.metaObject()->indexOfProperty(property);
    if (index < 0) {
        return false;
    }
    const QMetaProperty meta = object.metaObject()->property(index);
    QVariant value;
    // The same parsing as the reader: false when the text does not parse or the property refuses
    // the value.
    return valueOf(meta, text, &value) && meta.write(&object, value);
}

} // namespace Report::TemplateSerializer
