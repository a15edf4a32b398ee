/*
 * Applies the report manager's naming rules as pure text functions. Run modes, grouping fields and
 * sort parts are read from markers in a report's name. Report file lists are read and rewritten as
 * JSON text, and relative names are joined to a folder only when they stay inside it. Helpers also
 * build server listing masks, build replace prompts and round file times.
 */
#include "executor/manager/ReportNames.h"

#include "data/json/JsonValue.h"
#include "data/json/JsonWriter.h"
#include "platform/text/TextUtils.h"

using namespace Qt::StringLiterals;

namespace ReportNames
{

namespace
{

const QString PerMasterMarker = u"-按主项循环"_s;
const QString PerDetailMarker = u"-按明细循环"_s;
const QString GroupStart = u"-按["_s;
const QString GroupMasterEnd = u"]分组"_s;
const QString GroupDetailEnd = u"]明细分组"_s;

/// Reads @p text as a JSON array. @p error receives why it is none, in the user's words.
bool readArray(const QString& text, JsonValue* array, QString* error)
{
    // The error text is set only when the caller passes a pointer for it.
    if (!array->parse(text)) {
        if (error) {
            *error = u"不是有效的JSON文本"_s;
        }
        return false;
    }
    if (!array->isArray()) {
        if (error) {
            *error = u"不是JSON数组"_s;
        }
        return false;
    }
    return true;
}

void appendElement(QString& out, const QString& fileName, const QString& remark)
{
    // The array text is built by hand. The first element opens with "[" and later ones with ",";
    // editList adds the closing "]".
    out += out.isEmpty() ? u"[{\"reportFileName\":"_s : u",{\"reportFileName\":"_s;
    JsonWriter::appendString(out, fileName);
    out += u",\"reportFileRemark\":"_s;
    JsonWriter::appendString(out, remark);
    out += u'}';
}

} // namespace

RunMode runMode(const QString& reportName, bool cds1Empty, bool cds2Empty)
{
    // Loop markers are checked before grouping markers. A name that has both kinds gives PerMaster
    // while cds1 has rows. When a marker's data set is empty, the checks go on to the next marker.
    if (reportName.contains(PerMasterMarker) && !cds1Empty) {
        return RunMode::PerMaster;
    }
    if (reportName.contains(PerDetailMarker) && !cds2Empty) {
        return RunMode::PerDetail;
    }
    const bool grouped = reportName.contains(GroupStart);
    // "]明细分组" does not contain "]分组", because "明" stands between the bracket and "分", so the two
    // grouping ends are never confused.
    if (grouped && reportName.contains(GroupMasterEnd) && !cds1Empty) {
        return RunMode::GroupMaster;
    }
    if (grouped && reportName.contains(GroupDetailEnd) && !cds2Empty) {
        return RunMode::GroupDetail;
    }
    return RunMode::Plain;
}

QString groupField(const QString& reportName, bool detail)
{
    const qsizetype start = reportName.indexOf(GroupStart);
    if (start < 0) {
        return {};
    }
    // Example: for "日报-按[客户]分组", the field starts just after "-按[" and ends before "]分组", which
    // gives "客户".
    const qsizetype from = start + GroupStart.size();
    const qsizetype end = reportName.indexOf(detail ? GroupDetailEnd : GroupMasterEnd, from);
    return end < 0 ? QString() : reportName.mid(from, end - from);
}

QList<SortPart> sortParts(const QString& reportName, QString* error)
{
    QList<SortPart> parts;
    QString rest = reportName;
    for (;;) {
        // Example: in "x[px2=a;b,c]", the text after "[px" is "2=a;b,c]", which gives data set 2,
        // fields a and b, and descending fields c.
        const qsizetype open = rest.indexOf(u"[px"_s);
        if (open < 0) {
            break;
        }
        rest = rest.mid(open + 3);
        const qsizetype equals = rest.indexOf(u'=');
        if (equals < 0) {
            break;
        }
        const QString numberText = rest.left(equals);
        qint64 number = 0;
        if (!Text::parseInteger(numberText, &number)) {
            if (error) {
                *error = u"“%1”不是有效的整数"_s.arg(numberText);
            }
            break;
        }
        // A number out of range ends the scan without setting the error.
        if (number < 1 || number > 10) {
            break;
        }
        rest = rest.mid(equals + 1);
        const qsizetype close = rest.indexOf(u']');
        if (close < 0) {
            break;
        }
        const QString spec = rest.left(close);
        rest = rest.mid(close + 1);
        const qsizetype comma = spec.indexOf(u',');
        SortPart part;
        part.dataSet = int(number);
        // SkipEmptyParts drops the empty names that ";;" or a trailing ";" would leave.
        part.fields = (comma < 0 ? spec : spec.left(comma)).split(u';', Qt::SkipEmptyParts);
        if (comma >= 0) {
            part.descFields = spec.mid(comma + 1).split(u';', Qt::SkipEmptyParts);
        }
        parts << part;
    }
    return parts;
}

QStringList lineMemoNames()
{
    return {u"memoLine"_s, u"memoLine1"_s, u"memoLine2"_s, u"memoLine3"_s, u"memoLine4"_s, u"memoLine5"_s};
}

QString lineMemoText(const QString& memoText, const QString& value)
{
    const QString marker = u"[Line#]"_s;
    if (!memoText.contains(marker)) {
        return value;
    }
    QString text = memoText;
    return text.replace(marker, value);
}

QString pathInside(const QString& folder, const QString& relative)
{
    // ":" is refused anywhere in the name, so drive letters such as "C:" are refused as well.
    if (relative.isEmpty() || relative.contains(u':')) {
        return {};
    }
    for (const QChar c : relative) {
        if (c.unicode() < 32 || c.unicode() == 127) {
            return {};
        }
    }
    QString path = relative;
    // Backslashes are turned into slashes first, so both separators are checked by the same
    // leading-slash and part tests.
    path.replace(u'\\', u'/');
    if (path.startsWith(u'/')) {
        return {};
    }
    for (const QString& part : path.split(u'/')) {
        // An empty part refuses "a//b" and a trailing separator as well as "." and "..".
        if (part.isEmpty() || part == u"."_s || part == u".."_s) {
            return {};
        }
    }
    // Example: folder "/r" with relative "sub\x.rmf" gives "/r/sub/x.rmf".
    return folder + u'/' + path;
}

bool isPlainName(const QString& name)
{
    return !name.contains(u'/') && !name.contains(u'\\');
}

bool parseList(const QString& text, QList<ListEntry>* entries, QString* error)
{
    JsonValue array;
    if (!readArray(text, &array, error)) {
        return false;
    }
    entries->clear();
    for (const JsonValue& value : array.items()) {
        entries->append(ListEntry {value.memberText(u"reportFileName"), value.memberText(u"reportFileRemark")});
    }
    return true;
}

QString fileNameOf(const QList<ListEntry>& entries, const QString& remark)
{
    // Duplicate remarks resolve to the first element.
    for (const ListEntry& entry : entries) {
        if (entry.remark == remark) {
            return entry.fileName;
        }
    }
    return {};
}

QString editList(const QString& text, ListEdit edit, const QString& remark, const QString& name, QString* error)
{
    QList<ListEntry> entries;
    if (!parseList(text, &entries, error)) {
        return {};
    }
    QString result;
    for (const ListEntry& entry : entries) {
        // Delete drops every element with the remark. Edit renames every such element's file but
        // keeps its remark.
        if (edit == ListEdit::Delete && entry.remark == remark) {
            continue;
        }
        const bool renamed = edit == ListEdit::Edit && entry.remark == remark;
        appendElement(result, renamed ? name + u".rmf"_s : entry.fileName, entry.remark);
    }
    if (edit == ListEdit::Add) {
        // Add always appends, even when the remark already exists, with the new name as its
        // remark.
        appendElement(result, name + u".rmf"_s, name);
    }
    return result.isEmpty() ? u"[]"_s : result + u']';
}

QString serverMask(const QString& printType)
{
    return u"*"_s + printType + u"-*.rmf"_s;
}

QString shownServerName(const QString& fileName, const QString& printType)
{
    // Example: "销售-日报.rmf" with print type "销售" has 9 characters; mid(3, 9 - 3 - 4) gives "日报".
    const qsizetype prefix = printType.size() + 1;
    return fileName.mid(prefix, fileName.size() - prefix - 4);
}

QString replacePrompt(const QString& name, const QDateTime& replaced, const QDateTime& replacement)
{
    const auto stamp = [](const QDateTime& time) { return time.isValid() ? Text::formatStamp(time) : u"未知"_s; };
    // The mark goes only to a strictly later time, and only when both times are valid; equal times
    // get no mark.
    const bool bothKnown = replaced.isValid() && replacement.isValid();
    const QString newer = u"(较新)"_s;
    return u"是否替换文件“"_s + name + u"”？\r\n\r\n"_s + u"修改时间“"_s + stamp(replaced)
        + (bothKnown && replaced > replacement ? newer : QString()) + u"”\r\n替换为\r\n"_s + u"修改时间“"_s
        + stamp(replacement) + (bothKnown && replacement > replaced ? newer : QString()) + u"”"_s;
}

QDateTime evenSecondTime(const QDateTime& localTime)
{
    if (!localTime.isValid()) {
        return {};
    }
    const QDateTime local = localTime.toLocalTime();
    const int year = local.date().year();
    // The years 1980 to 2107 are those that a DOS-style date, a seven-bit offset from 1980, can
    // hold.
    if (year < 1980 || year > 2107) {
        return {};
    }
    const QTime time = local.time();
    // Example: 10:15:37.800 becomes 10:15:36; milliseconds are dropped.
    return QDateTime(local.date(), QTime(time.hour(), time.minute(), time.second() - time.second() % 2));
}

} // namespace ReportNames
