#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

/// The report manager's rules on report names and report lists, free of windows and data sets.
///
/// A report's file name carries instructions for its run: sort parts ("[px" n "=" fields ["," descending] "]"),
/// a loop marker ("-按主项循环", "-按明细循环") or a grouping marker ("-按[" field "]分组", "-按[" field
/// "]明细分组").
namespace ReportNames
{

/// How a report is run, decided by its name and whether cds1 and cds2 hold rows.
enum class RunMode {
    PerMaster, ///< one run per record of cds1
    PerDetail, ///< one run per record of cds2
    GroupMaster, ///< one preview per run of equal values in cds1
    GroupDetail, ///< the same over cds2
    Plain,
};

/// @return the first mode of the name's markers whose data set has rows; Plain when none applies.
RunMode runMode(const QString& reportName, bool cds1Empty, bool cds2Empty);

/// @return the grouping field: the text after the first "-按[" up to the next "]明细分组" (@p detail) or
///         "]分组"; empty when the name has no such marker.
QString groupField(const QString& reportName, bool detail);

/// One sort part of a report name: cdsN ordered by fields, some of them descending.
struct SortPart {
    int dataSet = 0; ///< 1..10
    QStringList fields;
    QStringList descFields;
};

/// Reads the sort parts of @p reportName in order. The scan stops quietly at a part without "=" or "]" or
/// with a data-set number outside 1..10.
/// @param error receives the conversion error of a number that is not an integer; the parts before it are
///              still answered
QList<SortPart> sortParts(const QString& reportName, QString* error);

/// The memo names that receive the line value, in order.
QStringList lineMemoNames();
/// @return @p memoText with every "[Line#]" replaced by @p value, or @p value itself when it has none.
QString lineMemoText(const QString& memoText, const QString& value);

// --- paths ----------------------------------------------------------------------------------------

/// Joins @p relative (a name from a report list or typed by the user; "\" or "/" separate subfolders)
/// to @p folder.
/// @return the joined path, or an empty text when @p relative would leave @p folder: empty, a root or
///         drive, "." or ".." parts, a control character or ":".
QString pathInside(const QString& folder, const QString& relative);

/// @return true when @p name (typed by the user) holds no folder separator ("/" or "\\").
bool isPlainName(const QString& name);

// --- report file list (list mode) -----------------------------------------------------------------

/// One element of a report file list: a file name relative to the company's report folder and the text
/// shown for it.
struct ListEntry {
    QString fileName;
    QString remark;
};

/// Reads a report file list (a JSON array of objects with "reportFileName" and "reportFileRemark").
/// @param error receives why the text is no JSON array
/// @return false when it is none
bool parseList(const QString& text, QList<ListEntry>* entries, QString* error = nullptr);

/// @return the file name of the first element whose remark equals @p remark exactly, or an empty text.
QString fileNameOf(const QList<ListEntry>& entries, const QString& remark);

/// The list edits of the manager's operations.
enum class ListEdit {
    Add, ///< append {name + ".rmf", name}
    Delete, ///< drop the elements of the remark
    Edit, ///< the elements of the remark name name + ".rmf"
};

/// Rewrites a report file list. Every element of the result has exactly the two members.
/// @param text the list's text; @param remark the old remark (Delete, Edit); @param name the new name (Add, Edit)
/// @param error receives why the list cannot be read
/// @return the new list's JSON text ("[]" when Delete or Edit leave nothing), or a null text on failure
QString editList(
    const QString& text, ListEdit edit, const QString& remark, const QString& name, QString* error = nullptr);

// --- server names and times -----------------------------------------------------------------------

/// @return the server listing mask of @p printType: "*" printType "-*.rmf".
QString serverMask(const QString& printType);
/// @return a listed server file name without its first printType.length() + 1 characters and its last four.
QString shownServerName(const QString& fileName, const QString& printType);

/// @return the replace question for @p name, the time of the file to be replaced and that of its
///         replacement, the later one marked "(较新)".
QString replacePrompt(const QString& name, const QDateTime& replaced, const QDateTime& replacement);

/// @return @p localTime cut to the even second below (the old file-system date form), or an invalid
///         date-time when it lies outside the years 1980..2107 or is itself invalid.
QDateTime evenSecondTime(const QDateTime& localTime);

} // namespace ReportNames
