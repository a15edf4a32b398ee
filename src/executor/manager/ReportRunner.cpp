/*
 * Loads report templates and prints, previews or designs them over the print module's ten data
 * sets cds1 to cds10. BackupDatasets saves the sets. Each run or design first restores them from
 * that backup, then sorts them by the sort parts in the report name. run then picks a mode from
 * the name: one output per record, one preview per group of consecutive equal values, or a single
 * print or preview. Failures inside the loops and the group runs throw EPlatformError; run reports
 * a failed template load or a failed plain output in a message box.
 */
#include "executor/manager/ReportRunner.h"

#include "executor/manager/ReportNames.h"
#include "executor/print/ReportOutput.h"
#include "executor/print/TDMPrint.h"
#include "platform/ui/EPlatformError.h"
#include "platform/ui/MessageBox.h"
#include "report/TRMReport.h"
#include "report/items/MemoItem.h"

using namespace Qt::StringLiterals;

namespace
{

// Kinds of the message box routine.
constexpr int Warning = 1;
constexpr int Error = 3;

/// Puts a grouping run's work data set back as it was when the run began, also after a failure.
class WorkSetRestorer
{
public:
    // Holds references only, so the copy must outlive the restorer.
    WorkSetRestorer(TClientDataSet& work, const TClientDataSet& copy)
        : m_work(work)
        , m_copy(copy)
    {
    }
    ~WorkSetRestorer()
    {
        // The index is cleared before the data is copied back, so the rows return in their stored
        // order and unsorted.
        m_work.clearIndex();
        m_work.close();
        m_work.copyDataFrom(m_copy);
    }
    WorkSetRestorer(const WorkSetRestorer&) = delete;
    WorkSetRestorer& operator=(const WorkSetRestorer&) = delete;

private:
    TClientDataSet& m_work;
    const TClientDataSet& m_copy;
};

} // namespace

ReportRunner::ReportRunner(TDMPrint& module)
    : m_module(module)
{
}

TRMReport& ReportRunner::report()
{
    return m_module.RMReport;
}

TClientDataSet& ReportRunner::dataSet(int number)
{
    TClientDataSet* set = m_module.cds(number);
    if (!set) {
        throw EPlatformError(u"报表模块不存在"_s);
    }
    return *set;
}

void ReportRunner::BackupDatasets()
{
    for (int n = 1; n <= 10; ++n) {
        // The index is cleared on the saved copy, so every restore starts unsorted. Whether the
        // set was open is recorded apart from its rows.
        FBackupSets[n - 1] = dataSet(n);
        FBackupSets[n - 1].clearIndex();
        m_backupOpen[n - 1] = dataSet(n).active();
    }
}

void ReportRunner::RestoreDatasets()
{
    for (int n = 1; n <= 10; ++n) {
        TClientDataSet& cds = dataSet(n);
        cds.clearIndex();
        cds.close();
        cds = FBackupSets[n - 1];
        // A set that was closed when the window opened stays closed: its rows were never the task's data.
        if (m_backupOpen[n - 1]) {
            cds.open();
            cds.first();
        } else {
            cds.close();
        }
    }
}

void ReportRunner::ApplySortFromName(const QString& reportName)
{
    // Restoring first keeps the sort of an earlier report from staying on top of this one.
    RestoreDatasets();
    for (int n = 1; n <= 10; ++n) {
        if (!dataSet(n).isEmpty()) {
            dataSet(n).clearIndex();
        }
    }
    QString scanError;
    const QList<ReportNames::SortPart> parts = ReportNames::sortParts(reportName, &scanError);
    for (const ReportNames::SortPart& part : parts) {
        TClientDataSet& cds = dataSet(part.dataSet);
        QString error;
        for (const QString& field : part.fields) {
            // Only the first missing field of a part is reported.
            if (error.isEmpty() && cds.findField(field) < 0) {
                error = u"数据集%1没有字段“%2”"_s.arg(part.dataSet).arg(field);
            }
        }
        if (error.isEmpty() && !cds.setIndex(part.fields, part.descFields, false, &error)) {
            error = u"数据集%1不能排序"_s.arg(part.dataSet);
        }
        // The first failing part stops the sorting, so later parts stay unsorted and any scan
        // error is then not shown.
        if (!error.isEmpty()) {
            ShowMsgBox(u"添加排序报错！"_s + error, Error);
            return;
        }
        cds.first();
    }
    // The parts before the bad number have already been applied when this box appears.
    if (!scanError.isEmpty()) {
        ShowMsgBox(u"添加排序报错！"_s + scanError, Error);
    }
}

void ReportRunner::SetLineMemos(TRMReport& report, const QString& value)
{
    for (const QString& name : ReportNames::lineMemoNames()) {
        // Memo names the template lacks are skipped.
        if (Report::MemoItem* memo = report.FindMemo(name)) {
            memo->setText(ReportNames::lineMemoText(memo->text(), value));
        }
    }
}

void ReportRunner::loadReport(const QString& path)
{
    // A template that does not load would print blank pages, or open a designer whose save writes elsewhere.
    QString error;
    if (!report().LoadFromFile(path, &error)) {
        throw EPlatformError(error);
    }
}

void ReportRunner::printOrPreview(bool print)
{
    QString error;
    const bool done = print ? ReportOutput::printReport(report(), &error) : ReportOutput::showReport(report(), &error);
    if (!done) {
        throw EPlatformError(error);
    }
}

void ReportRunner::design(const QString& path, const QString& name, QWidget* parent)
{
    // The sets are sorted before the designer opens, so its previews show the data in the order
    // the name asks for.
    ApplySortFromName(name);
    loadReport(path);
    QString error;
    if (!report().DesignReport(parent, &error)) {
        throw EPlatformError(error);
    }
}

void ReportRunner::run(const QString& path, const QString& name, bool print)
{
    ApplySortFromName(name);
    const QString failed = print ? u"直接打印失败！"_s : u"预览打印失败！"_s;
    QString error;
    // Every mode loads the template first: one that does not load fails the run before anything is printed.
    if (!report().LoadFromFile(path, &error)) {
        ShowMsgBox(failed + u"\r\n"_s + error, Error);
        return;
    }
    using ReportNames::RunMode;
    // The mode depends on whether cds1 and cds2 hold rows after the restore and sort.
    switch (ReportNames::runMode(name, dataSet(1).isEmpty(), dataSet(2).isEmpty())) {
    case RunMode::PerMaster:
        runLoop(dataSet(1), path, print);
        return;
    case RunMode::PerDetail:
        runLoop(dataSet(2), path, print);
        return;
    case RunMode::GroupMaster:
        // Grouped runs always preview, whatever @p print says, because runGroup passes false.
        runGroups(dataSet(1), ReportNames::groupField(name, false), path);
        return;
    case RunMode::GroupDetail:
        runGroups(dataSet(2), ReportNames::groupField(name, true), path);
        return;
    case RunMode::Plain:
        break;
    }
    const bool done = print ? ReportOutput::printReport(report(), &error) : ReportOutput::showReport(report(), &error);
    if (!done) {
        ShowMsgBox(error.isEmpty() ? failed : failed + u"\r\n"_s + error, Error);
    }
}

void ReportRunner::runLoop(TClientDataSet& records, const QString& path, bool print)
{
    records.first();
    while (!records.eof()) {
        // The template is loaded again for each record because SetLineMemos writes "[Line#]" into
        // the memo text itself; a memo kept from the last record would no longer hold the marker.
        loadReport(path);
        SetLineMemos(report(), QString::number(records.recNo()));
        printOrPreview(print);
        records.next();
    }
}

void ReportRunner::runGroups(TClientDataSet& work, const QString& field, const QString& path)
{
    // copy keeps every row while work is emptied and refilled with one group's rows for each
    // preview. A group is a run of consecutive equal values, so a value that comes back later
    // starts a new group unless a sort part in the name orders the set first.
    const int fieldIndex = work.findField(field);
    if (fieldIndex < 0) {
        ShowMsgBox(u"字段名【"_s + field + u"】不存在！"_s, Warning);
        return;
    }
    TClientDataSet copy;
    copy.copyDataFrom(work);
    // Declared after copy, the restorer is destroyed first, while copy still exists. Work is also
    // restored when an exception leaves early.
    WorkSetRestorer restorer(work, copy);
    work.emptyDataSet();
    const auto runGroup = [&](int rows) {
        loadReport(path);
        SetLineMemos(report(), QString::number(rows));
        printOrPreview(false);
    };
    int rows = 0;
    QString previous;
    for (copy.first(); !copy.eof(); copy.next()) {
        const QString value = copy.text(fieldIndex);
        // The first record only starts a group; there is nothing yet to show.
        if (copy.recNo() > 1 && value != previous) {
            runGroup(rows);
            work.emptyDataSet();
            rows = 0;
        }
        previous = value;
        QString error;
        if (!work.append(&error)) {
            throw EPlatformError(error);
        }
        // Fields are copied by index; this works because copy was made from work and has the same
        // layout.
        for (int f = 0; f < copy.fieldCount(); ++f) {
            if (copy.isNull(f)) {
                work.setNull(f);
            } else if (!work.setValue(f, copy.value(f), &error)) {
                throw EPlatformError(error);
            }
        }
        if (!work.post(&error)) {
            throw EPlatformError(error);
        }
        ++rows;
    }
    // The last group is shown after the loop. An empty set shows nothing.
    if (rows > 0) {
        runGroup(rows);
    }
}
