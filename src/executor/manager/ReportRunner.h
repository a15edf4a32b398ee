#pragma once

#include "data/dataset/TClientDataSet.h"

#include <QString>
#include <array>

class QWidget;
class TDMPrint;
class TRMReport;

/// The report manager's runs, free of the window: prints, previews and designs a report over the task's data
/// sets (cds1..cds10 of the report module) in the mode its name asks for (ReportNames), each run starting
/// from the data the sets held when BackupDatasets ran.
///
/// Messages go through the message box routine; a failure inside a loop, grouping or design run is thrown
/// as EPlatformError for the caller's error box. Main thread only.
class ReportRunner
{
public:
    /// @param module the report module whose data sets and report component are used (not owned)
    explicit ReportRunner(TDMPrint& module);

    TRMReport& report();
    /// @return cds @p number (1..10) of the module.
    TClientDataSet& dataSet(int number);

    /// Keeps a copy of every data set and whether it was open.
    void BackupDatasets();
    /// Gives every data set its copy again without index; a set closed at the backup stays closed.
    void RestoreDatasets();
    /// Restores the data sets, then sorts them as the name's sort parts ask (errors are shown, not thrown).
    void ApplySortFromName(const QString& reportName);
    /// Fills the line memos ("memoLine".."memoLine5") of @p report with @p value.
    static void SetLineMemos(TRMReport& report, const QString& value);

    /// Prints (@p print) or previews the report file @p path, named @p name, in the mode its name asks for.
    /// A template that does not load fails the run with "直接打印失败！" / "预览打印失败！" and the reason.
    void run(const QString& path, const QString& name, bool print);
    /// Opens the designer on the report file @p path, named @p name, over the sorted data sets; a template
    /// that does not load throws its reason and opens nothing.
    void design(const QString& path, const QString& name, QWidget* parent);

private:
    void loadReport(const QString& path);
    void printOrPreview(bool print);
    void runLoop(TClientDataSet& records, const QString& path, bool print);
    void runGroups(TClientDataSet& work, const QString& field, const QString& path);

    TDMPrint& m_module;
    std::array<TClientDataSet, 10> FBackupSets;
    std::array<bool, 10> m_backupOpen {};
};
