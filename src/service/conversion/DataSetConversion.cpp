#include "service/conversion/DataSetConversion.h"

#include "data/dataset/TClientDataSet.h"
#include "data/dataset/TextDataSetBuilder.h"
#include "data/json/JsonValue.h"
#include "platform/text/TextUtils.h"
#include "service/conversion/ConversionBudget.h"
#include "service/conversion/WorkerNotifier.h"
#include "service/conversion/XmlRowSetReader.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace DataSetConversion
{

namespace
{

std::atomic<qint64> cellLimitForTesting {0}; ///< 0: MaxDataSetCells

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
    return u"数据集超过%1个单元格"_s.arg(maxDataSetCells());
}

// The field of each key of one object. Records mostly repeat the keys of the record before them, so a key
// equal to the one at the same place there takes its field without a look-up.
class KeyFields
{
public:
    explicit KeyFields(TextDataSetBuilder& builder)
        : m_builder(builder)
    {
    }

    // Maps the keys of @p element (record @p row); the first record names a field for every key.
    // Throws EConversionError when a field cannot be added.
    const std::vector<int>& map(const JsonValue& element, size_t row)
    {
        const auto keys = element.keys();
        m_fields.resize(keys.size());
        if (m_previousKeys.size() < keys.size()) {
            m_previousKeys.resize(keys.size());
            m_previousFields.resize(keys.size(), -1);
        }
        for (size_t i = 0; i < keys.size(); ++i) {
            if (m_previousFields[i] >= 0 && keys[i].textEquals(m_previousKeys[i])) {
                m_fields[i] = m_previousFields[i];
                continue;
            }
            m_previousKeys[i] = keys[i].text();
            m_fields[i] = fieldOf(m_previousKeys[i], row);
            m_previousFields[i] = m_fields[i];
        }
        return m_fields;
    }

private:
    int fieldOf(const QString& key, size_t row)
    {
        if (row > 0) {
            const auto known = m_fieldOfKey.constFind(key);
            if (known != m_fieldOfKey.cend()) {
                return *known;
            }
        }
        // Names compare ignoring case, so several keys may share a field; in the first object that makes a
        // set that cannot be created.
        const QString name = fieldNameFor(key);
        int index = row > 0 ? m_builder.findField(name) : -1;
        if (index < 0) {
            QString error;
            index = m_builder.addField(name, FieldWidth, &error);
            if (index < 0) {
                throw EConversionError(error);
            }
        }
        m_fieldOfKey.insert(key, index);
        return index;
    }

    TextDataSetBuilder& m_builder;
    QHash<QString, int> m_fieldOfKey; ///< field index per key as written
    std::vector<QString> m_previousKeys; ///< the key met last at each place, and its field
    std::vector<int> m_previousFields;
    std::vector<int> m_fields;
};

QStringView valueText(const JsonValue& value, QString& scratch)
{
    switch (value.type()) {
    case JsonValue::Type::String:
    case JsonValue::Type::Number:
        return value.textView(scratch);
    default:
        scratch = value.toJson();
        return scratch;
    }
}

void chargeOrThrow(ConversionBudget::Charge& charge, qint64 bytes)
{
    QString error;
    if (!charge.grow(bytes, &error)) {
        throw EConversionError(error);
    }
}

// Fills the data set; throws EConversionError with the failure's text.
void loadJsonRecords(TClientDataSet& dataSet, const JsonValue& array)
{
    const auto rows = size_t(array.itemCount());
    dataSet.clear();
    TextDataSetBuilder builder;
    // First every field, in order of first appearance, then the records. An array kept unparsed is read
    // twice, one element at a time, rather than held as nodes.
    KeyFields fields(builder);
    std::vector<int> fieldOfKeys; // the field of every key of every object, in order
    std::vector<qsizetype> chars; // per field, to size its text at once
    size_t row = 0;
    array.forEachItem([&](const JsonValue& element) {
        if (!element.isObject()) {
            throw EConversionError(u"第%1个元素不是JSON对象"_s.arg(row + 1));
        }
        const std::vector<int>& fieldOfKey = fields.map(element, row);
        fieldOfKeys.insert(fieldOfKeys.end(), fieldOfKey.begin(), fieldOfKey.end());
        chars.resize(size_t(builder.fieldCount()));
        const auto values = element.items();
        for (size_t i = 0; i < values.size(); ++i) {
            chars[size_t(fieldOfKey[i])] += values[i].textLength();
        }
        ++row;
    });
    if (qint64(builder.fieldCount()) * qint64(rows) > maxDataSetCells()) {
        throw EConversionError(tooManyCellsText());
    }
    if (builder.fieldCount() == 0) {
        throw EConversionError(u"Cannot create a dataset without fields"_s);
    }
    const std::shared_ptr<ConversionBudget::Charge> charge = ConversionBudget::instance().open();
    builder.reserveRows(qsizetype(rows));
    for (int f = 0; f < builder.fieldCount(); ++f) {
        builder.reserveText(f, chars[size_t(f)]);
    }
    QString scratch;
    const int* field = fieldOfKeys.data();
    row = 0;
    array.forEachItem([&](const JsonValue& element) {
        builder.appendRow();
        for (const JsonValue& value : element.items()) {
            builder.setTextOrNull(*field++, valueText(value, scratch));
        }
        if (row % 4096 == 4095) {
            chargeOrThrow(*charge, builder.memoryBytes());
        }
        ++row;
    });
    chargeOrThrow(*charge, builder.memoryBytes());
    builder.finish(dataSet, charge);
}

// Inflates one zlib stream, handing the output to @p sink piece by piece.
// Throws EConversionError when the stream is damaged, incomplete or inflates beyond MaxInflatedBytes.
void inflateZlib(const QByteArray& compressed, const std::function<void(QByteArrayView)>& sink)
{
    z_stream stream {};
    if (inflateInit(&stream) != Z_OK) {
        throw EConversionError(u"zlib初始化失败"_s);
    }
    constexpr qsizetype pieceBytes = 256 * 1024;
    QByteArray piece(pieceBytes, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    qsizetype produced = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(piece.data());
        stream.avail_out = static_cast<uInt>(pieceBytes);
        rc = inflate(&stream, Z_NO_FLUSH);
        const qsizetype got = pieceBytes - qsizetype(stream.avail_out);
        if (rc == Z_BUF_ERROR && got == 0) { // no progress: the stream ends early
            inflateEnd(&stream);
            throw EConversionError(u"压缩数据不完整"_s);
        }
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            const QString message = stream.msg ? QString::fromLatin1(stream.msg) : u"zlib错误%1"_s.arg(rc);
            inflateEnd(&stream);
            throw EConversionError(u"解压失败："_s + message);
        }
        produced += got;
        if (produced > MaxInflatedBytes) {
            inflateEnd(&stream);
            throw EConversionError(u"解压后的数据超过%1字节"_s.arg(MaxInflatedBytes));
        }
        if (got > 0) {
            sink(QByteArrayView(piece.constData(), got));
        }
    }
    inflateEnd(&stream);
}

// Base64 read in whole groups of four; an incomplete last group is ignored.
QByteArray decodeBase64Groups(QStringView text)
{
    const qsizetype usable = text.size() - text.size() % 4;
    for (qsizetype i = 0; i < usable; ++i) {
        if (text[i].unicode() > 0x7f) {
            throw EConversionError(u"Base64数据含有非法字符"_s);
        }
    }
    auto decoded =
        QByteArray::fromBase64Encoding(text.left(usable).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        throw EConversionError(u"Base64数据格式错误"_s);
    }
    return *decoded;
}

// Reads the last line; loads the set, or sets @p errText to "加载失败：" and the reason.
bool finishRowSet(XmlRowSetReader& reader,
    TClientDataSet& dataSet,
    const std::shared_ptr<ConversionBudget::Charge>& charge,
    QString& errText)
{
    reader.finish();
    const QString error = reader.errorString();
    if (!error.isEmpty()) {
        errText = u"加载失败："_s + error;
        return false;
    }
    reader.load(dataSet, charge);
    return true;
}

// GBK as the platform's text helpers decode it (GB18030, a superset).
constexpr const char* kGbkCodec = "GB18030";

/// True when inflated bytes read as UTF-8. Many common Chinese characters in GBK (一, 业, 位, ...) form valid
/// two-byte UTF-8 sequences, so well-formed UTF-8 counts only when it holds a sequence of three or more
/// bytes, as Chinese text in UTF-8 does; otherwise the bytes are GBK.
bool isUtf8RowSet(const QByteArray& bytes)
{
    const bool longSequence = std::any_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) >= 0xE0; });
    return longSequence && Text::isUtf8(bytes);
}

/// Decodes inflated row-set bytes piece by piece. Windows pages compress GBK text, browsers' compression
/// libraries UTF-8: the first non-ASCII bytes decide, UTF-8 when they are well-formed, GBK otherwise. ASCII
/// before them reads the same either way and passes at once, so nothing large is held back.
class InflatedTextDecoder
{
public:
    /// @return the text of @p piece that can be decoded so far (the choice may hold a few bytes back)
    QString decode(QByteArrayView piece)
    {
        if (m_decoder) {
            return m_decoder->decode(piece);
        }
        QString text;
        if (m_pending.isEmpty()) {
            const auto ascii = std::find_if(piece.begin(), piece.end(), [](char c) { return uchar(c) >= 0x80; });
            const qsizetype asciiSize = ascii - piece.begin();
            text = QString::fromLatin1(piece.first(asciiSize));
            piece = piece.sliced(asciiSize);
        }
        m_pending.append(piece);
        if (m_pending.size() >= DecideAfterBytes) {
            text += choose(false);
        }
        return text;
    }
    /// @return what is still held back, at the end of the stream
    QString finish()
    {
        return m_decoder ? QString() : choose(true);
    }

private:
    static constexpr qsizetype DecideAfterBytes = 4096;

    QString choose(bool atEnd)
    {
        QByteArrayView sample(m_pending);
        if (!atEnd) {
            // A character cut at the end of the sample is not a fault of the text.
            qsizetype start = sample.size();
            for (int back = 0; back < 3 && start > 0 && (uchar(sample.at(start - 1)) & 0xC0) == 0x80; ++back) {
                --start;
            }
            if (start > 0 && uchar(sample.at(start - 1)) >= 0xC0) {
                sample = sample.first(start - 1);
            }
        }
        const bool utf8 = isUtf8RowSet(sample.toByteArray());
        m_decoder.emplace(utf8 ? QStringDecoder(QStringDecoder::Utf8) : QStringDecoder(kGbkCodec));
        QString text = m_decoder->decode(m_pending);
        m_pending.clear();
        return text;
    }

    QByteArray m_pending; ///< bytes from the first non-ASCII one on, until the choice
    std::optional<QStringDecoder> m_decoder;
};

} // namespace

qint64 maxDataSetCells()
{
    const qint64 lowered = cellLimitForTesting.load();
    return lowered > 0 ? lowered : MaxDataSetCells;
}

void setMaxDataSetCellsForTesting(qint64 cells)
{
    cellLimitForTesting.store(cells);
}

bool cdsLoadJsonData(TClientDataSet& dataSet, const JsonValue& array, QString& errText)
{
    errText.clear();
    if (array.itemCount() == 0) {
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
    errText = u"数据集转换失败："_s + reason;
    return false;
}

bool LoadJsonDataset(TClientDataSet& dataSet, const JsonValue* array, QString& errText)
{
    errText.clear();
    if (!array || !array->isArray()) {
        return true;
    }
    if (cdsLoadJsonData(dataSet, *array, errText) || errText.isEmpty()) {
        return true;
    }
    WorkerNotifier::jsonConversionFailed(errText.mid(QStringView(u"数据集转换失败：").size()));
    return false;
}

QString DecompressText(QStringView text)
{
    QByteArray inflated;
    inflateZlib(decodeBase64Groups(text), [&inflated](QByteArrayView piece) { inflated.append(piece); });
    return isUtf8RowSet(inflated) ? QString::fromUtf8(inflated) : Text::fromGbk(inflated);
}

bool LoadXmlDataset(TClientDataSet& dataSet, const QString& text, bool compress, QString& errText)
{
    errText.clear();
    if (text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0
        || text.contains(QLatin1Char('#'))) {
        return true;
    }
    const std::shared_ptr<ConversionBudget::Charge> charge = ConversionBudget::instance().open();
    XmlRowSetReader reader(maxDataSetCells(), FieldWidth, XmlRowSetReader::SplitBetweenTags, charge.get());
    if (compress) {
        QString base64 = text;
        base64.remove(QLatin1Char('\r'));
        base64.remove(QLatin1Char('\n'));
        InflatedTextDecoder decoder;
        // The whole stream is inflated even after the rows failed: a damaged stream is the failure to report.
        inflateZlib(decodeBase64Groups(base64), [&](QByteArrayView piece) {
            if (!reader.stopped()) {
                reader.feed(decoder.decode(piece));
            }
        });
        if (!reader.stopped()) {
            reader.feed(decoder.finish());
        }
    } else {
        reader.feed(text);
    }
    if (!reader.sawText()) {
        return true;
    }
    reader.finish();
    // A text that is no row set at all would be stored as a set without data, which fails only in Tessling,
    // after the page heard that the print was accepted.
    if (const QString fault = reader.structureError(); !fault.isEmpty()) {
        throw EConversionError(fault);
    }
    return finishRowSet(reader, dataSet, charge, errText);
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
    const std::shared_ptr<ConversionBudget::Charge> charge = ConversionBudget::instance().open();
    XmlRowSetReader reader(maxDataSetCells(), FieldWidth, XmlRowSetReader::LinesOnly, charge.get());
    reader.feed(text);
    return finishRowSet(reader, dataSet, charge, errText);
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
    if ((qint64(dataSet.fieldCount()) + 1) * list.size() > maxDataSetCells()) {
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
