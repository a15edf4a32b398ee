#include "service/conversion/DataSetConversion.h"

#include "data/dataset/TClientDataSet.h"
#include "platform/core/AppPaths.h"
#include "platform/text/TextUtils.h"
#include "platform/ui/MessageBox.h"
#include "service/json/JsonValue.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace DataSetConversion
{

namespace
{

bool isBlankOrControl(QChar c)
{
    return c.unicode() <= 0x20;
}

QStringView trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlankOrControl(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlankOrControl(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString fieldNameFor(const QString& key)
{
    // Short keys are never cut (no character takes more than 4 bytes); the rest are measured.
    if (key.size() * 4 <= MaxFieldNameBytes) {
        return key;
    }
    return Text::cutGbk(key, MaxFieldNameBytes);
}

QString tooManyCellsText()
{
    return u"数据集超过%1个单元格"_s.arg(MaxDataSetCells);
}

bool markerFileExists()
{
    return QFileInfo::exists(AppPaths::programFile(u"ChangeJsonResult.ini"_s));
}

// Fills the data set; throws EConversionError with the failure's text.
void loadJsonRecords(TClientDataSet& dataSet, const JsonValue& array)
{
    const auto& elements = array.items();
    dataSet.clear();
    // Field index per key as written; names compare ignoring case, so several keys may share a field.
    QHash<QString, int> fieldOfKey;
    QHash<QString, int> fieldOfName; // case-folded field name -> index
    QString error;
    for (size_t row = 0; row < elements.size(); ++row) {
        const JsonValue& element = elements[row];
        if (!element.isObject()) {
            throw EConversionError(u"第%1个元素不是JSON对象"_s.arg(row + 1));
        }
        for (const QString& key : element.keys()) {
            // The first object names every field it has: two of its keys naming one field (case ignored, or
            // cut alike) make a data set that cannot be created. Later objects only add new names.
            if (row > 0 && fieldOfKey.contains(key)) {
                continue;
            }
            const QString name = fieldNameFor(key);
            const QString folded = name.toCaseFolded();
            int index = row > 0 ? fieldOfName.value(folded, -1) : -1;
            if (index < 0) {
                if (!dataSet.addFieldDef(name, FieldType::String, FieldWidth, &error)) {
                    throw EConversionError(error);
                }
                index = int(fieldOfName.size());
                fieldOfName.insert(folded, index);
            }
            fieldOfKey.insert(key, index);
        }
    }
    if (qint64(fieldOfName.size()) * qint64(elements.size()) > MaxDataSetCells) {
        throw EConversionError(tooManyCellsText());
    }
    if (!dataSet.createDataSet(&error)) {
        throw EConversionError(error);
    }
    for (const JsonValue& element : elements) {
        if (!dataSet.append(&error)) {
            throw EConversionError(error);
        }
        const auto& keys = element.keys();
        const auto& values = element.items();
        for (size_t i = 0; i < keys.size(); ++i) {
            if (!dataSet.setText(fieldOfKey.value(keys[i]), values[i].text(), &error)) {
                throw EConversionError(error);
            }
        }
        if (!dataSet.post(&error)) {
            throw EConversionError(error);
        }
    }
}

QByteArray inflateZlib(const QByteArray& compressed)
{
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK) {
        throw EConversionError(u"zlib初始化失败"_s);
    }
    QByteArray out;
    out.resize(qMin<qsizetype>(qMax<qsizetype>(compressed.size() * 4, 4096), MaxInflatedBytes));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    int rc = Z_OK;
    qsizetype produced = 0;
    while (rc != Z_STREAM_END) {
        if (produced == out.size()) {
            if (out.size() >= MaxInflatedBytes) {
                inflateEnd(&stream);
                throw EConversionError(u"解压后的数据超过%1字节"_s.arg(MaxInflatedBytes));
            }
            out.resize(qMin<qsizetype>(out.size() * 2, MaxInflatedBytes));
        }
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = static_cast<uInt>(out.size() - produced);
        rc = inflate(&stream, Z_NO_FLUSH);
        produced = out.size() - stream.avail_out;
        if (rc == Z_BUF_ERROR && stream.avail_in == 0) {
            inflateEnd(&stream);
            throw EConversionError(u"压缩数据不完整"_s);
        }
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            const QString message = stream.msg ? QString::fromLatin1(stream.msg) : u"zlib错误%1"_s.arg(rc);
            inflateEnd(&stream);
            throw EConversionError(u"解压失败："_s + message);
        }
    }
    inflateEnd(&stream);
    out.truncate(produced);
    return out;
}

// Puts every element on a line of its own: "><" becomes ">", LF, "<" and ">", CR, LF, "<" becomes
// ">", LF, "<", in one pass (replacing in place moves the rest of a long text for every match).
QString splitElementLines(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    const QChar* p = text.constData();
    const QChar* const end = p + text.size();
    const QChar* runStart = p;
    while (p < end) {
        if (*p != u'>') {
            ++p;
            continue;
        }
        const qsizetype left = end - p;
        if (left >= 2 && p[1] == u'<') {
            out.append(runStart, p + 1 - runStart).append(u'\n');
            runStart = ++p;
        } else if (left >= 4 && p[1] == u'\r' && p[2] == u'\n' && p[3] == u'<') {
            out.append(runStart, p + 1 - runStart).append(u'\n');
            p += 3;
            runStart = p;
        } else {
            ++p;
        }
    }
    out.append(runStart, end - runStart);
    return out;
}

} // namespace

bool cdsLoadJsonData(TClientDataSet& dataSet, const JsonValue& array, QString& errText)
{
    errText.clear();
    if (array.items().empty()) {
        return false;
    }
    QString reason;
    try {
        loadJsonRecords(dataSet, array);
        return true;
    } catch (const EPlatformError& e) {
        reason = e.message();
    } catch (const std::exception& e) {
        reason = QString::fromUtf8(e.what());
    }
    if (markerFileExists()) {
        ShowMessage(u"TWebSocketServer.cdsLoadJsonData数据集转换失败："_s + reason);
    }
    errText = u"数据集转换失败："_s + reason;
    return false;
}

bool LoadJsonDataset(TClientDataSet& dataSet, const JsonValue* array, QString& errText)
{
    errText.clear();
    if (!array || !array->isArray()) {
        return true;
    }
    return cdsLoadJsonData(dataSet, *array, errText) || errText.isEmpty();
}

QString DecompressText(QStringView text)
{
    // Whole groups of four only, as the original decoder read them.
    const qsizetype usable = text.size() - text.size() % 4;
    const QByteArray latin = text.left(usable).toLatin1();
    for (qsizetype i = 0; i < usable; ++i) {
        if (text[i].unicode() > 0x7f) {
            throw EConversionError(u"Base64数据含有非法字符"_s);
        }
    }
    auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        throw EConversionError(u"Base64数据格式错误"_s);
    }
    return Text::fromGbk(inflateZlib(*decoded));
}

bool LoadXmlDataset(TClientDataSet& dataSet, const QString& text, bool compress, QString& errText)
{
    errText.clear();
    if (text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0
        || text.contains(QLatin1Char('#'))) {
        return true;
    }
    QString xml = text;
    if (compress) {
        xml.remove(QLatin1Char('\r'));
        xml.remove(QLatin1Char('\n'));
        xml = DecompressText(xml);
    }
    xml = splitElementLines(xml);
    if (xml.isEmpty()) {
        return true;
    }
    return cdsLoadXmlData(dataSet, xml, errText) || errText.isEmpty();
}

QStringView ReadXmlLine(QStringView& rest)
{
    const qsizetype lf = rest.indexOf(QLatin1Char('\n'));
    if (lf < 0) {
        const QStringView line = trimmed(rest);
        rest = QStringView();
        return line;
    }
    const QStringView line = trimmed(rest.left(lf));
    rest = rest.mid(lf + 1);
    return line;
}

bool ParseXmlElement(QStringView line, QString& name, QString& value)
{
    const qsizetype g = line.indexOf(QLatin1Char('>'));
    if (g < 0) {
        return false;
    }
    name = line.mid(1, g - 1).toString();
    value.clear();
    const qsizetype c = line.indexOf(QLatin1String("</"));
    if (c > g) {
        value = line.mid(g + 1, c - g - 1).toString();
    }
    return true;
}

QString packetAttributeValue(const QString& value)
{
    if (!value.contains(QLatin1Char('"'))) {
        return value;
    }
    QString out = value;
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return out;
}

bool cdsLoadXmlData(TClientDataSet& dataSet, const QString& text, QString& errText)
{
    errText.clear();
    QString fields;
    QString rows;
    QString attrs;
    QSet<QString> names; // case-folded
    qint64 rowCount = 0;
    QString name;
    QString value;
    QStringView rest(text);
    do {
        const QStringView line = ReadXmlLine(rest);
        if (line.size() < 3 && Text::gbkLength(line.toString()) < 3) {
            continue;
        }
        if (line == QLatin1String("<ROWSET>") || line == QLatin1String("</ROWSET>")
            || line.contains(QLatin1String("?xml"))) {
            continue;
        }
        if (line == QLatin1String("<ROW>")) {
            attrs.clear();
        } else if (line == QLatin1String("</ROW>")) {
            // Fields only grow, so a set over the limit here stays over it.
            if (++rowCount * qint64(names.size()) > MaxDataSetCells) {
                errText = u"加载失败："_s + tooManyCellsText();
                return false;
            }
            rows += QLatin1String("<ROW") + attrs + QLatin1String("/>");
        } else if (line.size() > 1 && line.startsWith(QLatin1Char('<')) && line[1] != QLatin1Char('/')
            && ParseXmlElement(line, name, value)) {
            const QString folded = name.toCaseFolded();
            if (!names.contains(folded)) {
                names.insert(folded);
                fields += QLatin1String("<FIELD attrname=\"") + name
                    + QLatin1String("\" fieldtype=\"string\" WIDTH=\"8000\"/>");
            }
            attrs += QLatin1Char(' ') + name + QLatin1String("=\"") + packetAttributeValue(value) + QLatin1Char('"');
        }
    } while (!rest.isEmpty());

    const QString packet = QLatin1String("<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\">"
                                         "<METADATA><FIELDS>")
        + fields + QLatin1String("</FIELDS><PARAMS/></METADATA><ROWDATA>") + rows
        + QLatin1String("</ROWDATA></DATAPACKET>");
    QString error;
    if (!dataSet.setXmlData(packet.toUtf8(), &error)) {
        errText = u"加载失败："_s + error;
        return false;
    }
    return true;
}

void ExpandIndexList(TClientDataSet& dataSet, const QString& indexText)
{
    QStringList list;
    QSet<QString> seen; // case-folded entries of list
    auto addEntry = [&](const QString& entry) {
        const QString folded = entry.toCaseFolded();
        if (seen.contains(folded)) {
            return;
        }
        if (list.size() >= MaxIndexEntries) {
            throw EConversionError(u"序号列表超过%1项"_s.arg(MaxIndexEntries));
        }
        seen.insert(folded);
        list.append(entry);
    };
    auto toInteger = [](QStringView part) {
        bool ok = false;
        const int number = trimmed(part).toInt(&ok);
        if (!ok) {
            throw EConversionError(u"'%1' is not a valid integer value"_s.arg(trimmed(part)));
        }
        return number;
    };

    const QStringList items = Text::splitDelimited(indexText);
    for (const QString& rawItem : items) {
        const QString item = Text::trim(rawItem);
        if (item.isEmpty()) {
            continue;
        }
        const qsizetype dash = item.indexOf(QLatin1Char('-'));
        if (dash < 0) {
            addEntry(item);
            continue;
        }
        const qint64 first = toInteger(QStringView(item).left(dash));
        const qint64 last = toInteger(QStringView(item).mid(dash + 1));
        if (last < first) {
            continue;
        }
        // Every number beyond the entries already listed is new, so a longer range must exceed the cap.
        if (last - first + 1 > MaxIndexEntries + qint64(list.size())) {
            throw EConversionError(u"序号列表超过%1项"_s.arg(MaxIndexEntries));
        }
        for (qint64 n = first; n <= last; ++n) {
            addEntry(QString::number(n));
        }
    }

    QString column = u"XH"_s;
    while (dataSet.findField(column) >= 0) {
        column += QLatin1String("_1");
    }
    if ((qint64(dataSet.fieldCount()) + 1) * list.size() > MaxDataSetCells) {
        throw EConversionError(tooManyCellsText());
    }
    const TClientDataSet copy(dataSet);
    const int fieldCount = copy.fieldCount();
    QString error;
    dataSet.clear();
    for (const FieldDef& def : copy.fieldDefs()) {
        dataSet.addFieldDef(def.name, FieldType::String, FieldWidth);
    }
    dataSet.addFieldDef(column, FieldType::String, IndexFieldWidth);
    if (!dataSet.createDataSet(&error)) {
        throw EConversionError(error);
    }
    for (const QString& entry : std::as_const(list)) {
        if (!dataSet.append(&error)) {
            throw EConversionError(error);
        }
        for (int i = 0; i < fieldCount; ++i) {
            dataSet.setText(i, copy.textAt(0, i));
        }
        dataSet.setText(fieldCount, entry);
        if (!dataSet.post(&error)) {
            throw EConversionError(error);
        }
    }
}

} // namespace DataSetConversion
