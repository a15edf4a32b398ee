#pragma once

#include "platform/ui/EPlatformError.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

class JsonValue;
class TClientDataSet;

/// A conversion step that cannot go on (bad Base64 or zlib data, an index list that does not convert, a
/// limit exceeded). The request then ends in the parameter reader's general error path.
class EConversionError : public EPlatformError
{
public:
    using EPlatformError::EPlatformError;
};

/// Turns the data sets of a print request (JSON arrays, XML row sets plain or Base64+zlib) into client data
/// sets of text fields, and multiplies a single record by an index list.
namespace DataSetConversion
{

/// Text fields made from JSON and XML are this wide (GBK bytes); longer values are cut.
constexpr int FieldWidth = 8000;
/// A JSON key longer than this (GBK bytes) names its field by its first bytes.
constexpr int MaxFieldNameBytes = 30;
/// Width of the index column added by ExpandIndexList.
constexpr int IndexFieldWidth = 10;
/// Largest inflated size of a compressed data set; a larger stream is refused, not inflated.
constexpr qsizetype MaxInflatedBytes = 256 * 1024 * 1024;
/// Largest number of indexes an index list may expand to.
constexpr int MaxIndexEntries = 100000;
/// Largest number of cells (fields times records) of one converted data set. Every record holds a cell for
/// every field, so a small request whose records each bring a new key would otherwise grow quadratically.
constexpr qint64 MaxDataSetCells = 20000000;

/// @return the cell limit in force: MaxDataSetCells unless a test lowered it
qint64 maxDataSetCells();
/// Replaces the cell limit, so that tests reach it with small sets; 0 restores MaxDataSetCells. Thread-safe.
void setMaxDataSetCellsForTesting(qint64 cells);

/// Fills @p dataSet from a JSON array of objects: fields from the keys in order of first appearance (case
/// ignored), one record per object. The set's memory is charged to ConversionBudget::instance() as long as
/// it lives; a set that finds no room there fails.
/// @param errText set to the failure text ("数据集转换失败：..."); empty when the array is simply empty
/// @return true when the array was loaded; false with @p errText empty for an array without elements; false
///         for more than maxDataSetCells() cells
bool cdsLoadJsonData(TClientDataSet& dataSet, const JsonValue& array, QString& errText);

/// The request's use of cdsLoadJsonData: no array (missing key, another type) and an empty array leave
/// @p dataSet without data and count as success.
/// @param array the data-set value, or nullptr when the key is missing
/// @param errText the failure text to record and answer, set when false is returned
/// @return false when the conversion failed; the failure goes to WorkerNotifier first, which shows it while
///         the marker file ChangeJsonResult.ini exists in the program folder
bool LoadJsonDataset(TClientDataSet& dataSet, const JsonValue* array, QString& errText);

/// Decodes Base64 (groups of four characters; an incomplete last group is ignored) and inflates the bytes
/// as one zlib stream; the result is read as UTF-8 when it is well-formed UTF-8 with a sequence of three
/// or more bytes, as GBK otherwise (short GBK texts often pass for two-byte UTF-8).
/// @throws EConversionError when the text is not Base64, not a complete zlib stream, or inflates beyond
///         MaxInflatedBytes
QString DecompressText(QStringView text);

/// Loads an XML row set, compressed when @p compress. An empty text, "null" (any case) or a text holding
/// "#" leaves @p dataSet without data and counts as success. A compressed text is inflated and read piece
/// by piece (see XmlRowSetReader), its first non-ASCII bytes choosing UTF-8 or GBK as DecompressText
/// does; the set is charged to ConversionBudget::instance() as it grows.
/// @param errText the failure text ("加载失败：...") to record and answer, set when false is returned
/// @return false when the data packet would not load: not well-formed, past maxDataSetCells(), or no room in
///         the budget
/// @throws EConversionError from DecompressText, and when the text is no row set at all
///         (XmlRowSetReader::structureError)
bool LoadXmlDataset(TClientDataSet& dataSet, const QString& text, bool compress, QString& errText);

/// @return the next line of @p rest (up to LF), trimmed of characters up to the blank; @p rest loses the
///         line and its LF.
QStringView ReadXmlLine(QStringView& rest);

/// Splits an element line "<NAME>value</NAME>": @p name is everything between the leading "<" and the
/// first ">", @p value the text between that ">" and the first "</" after it (empty when there is none).
/// @return false when the line has no ">"
bool ParseXmlElement(QStringView line, QString& name, QString& value);

/// Reads the row-set lines of @p text (split at LF only) into @p dataSet, as loading the data packet built
/// from them would.
/// @param errText "加载失败：" + the packet reader's text, set when false is returned (also for more than
///        maxDataSetCells() cells)
bool cdsLoadXmlData(TClientDataSet& dataSet, const QString& text, QString& errText);

/// Turns the one record of @p dataSet into one record per index of @p indexText (items split by the
/// delimited-text rule; "a-b" expands to a..b; duplicates ignoring case dropped), adding the text column
/// "XH" (with "_1" appended while that name is taken).
/// @throws EConversionError when a range part is not an integer, the list exceeds MaxIndexEntries or the
///         result would exceed maxDataSetCells()
void ExpandIndexList(TClientDataSet& dataSet, const QString& indexText);

/// @return the packet attribute text for @p value: quotation marks become &quot;, the rest is kept.
QString packetAttributeValue(const QString& value);

} // namespace DataSetConversion
