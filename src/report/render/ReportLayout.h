#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>
#include <atomic>
#include <functional>

class TRMDBDataSet;

namespace Report
{

class ReportTemplate;
class PreparedReport;

/// Lays a template out into prepared pages over the report's data sources (the renderer).
///
/// Bands print in this order: report title and page header on the first page, column header, the data bands
/// (each master record with its group headers and footers and its detail records), column footer, report
/// summary; the page footer closes each page. A band that does not fit moves to the next page, or is split
/// when it is taller than a whole page. Data sets are read by position; their cursors are not moved.
///
/// The placement lives here; DataTree sorts the template's bands over its data sources and Totals folds the
/// aggregates over the rows in a band's scope.
class ReportLayout
{
public:
    /// What one prepare may create at most: a template of thousands of objects over many rows would otherwise
    /// take minutes and gigabytes (a prepared object costs about 1 KB).
    static constexpr int MaxObjects = 300000;
    static constexpr int MaxPages = 10000;

    struct Input {
        const ReportTemplate* reportTemplate = nullptr;
        QList<TRMDBDataSet*> dataSources; ///< the sources templates may name
        TRMDBDataSet* mainDataSource = nullptr; ///< for master bands that name none
        QString templateDir;
        QVariantMap variables; ///< named values for expressions (the dialog pages' answers)
        /// Set (from any thread) to stop the prepare at the next page; run() then fails with "已取消".
        const std::atomic_bool* cancel = nullptr;
        /// Receives the number of pages finished so far (from the thread that runs the prepare).
        std::atomic_int* progress = nullptr;
        int maxObjects = MaxObjects; ///< past it run() fails with "报表太大：…"
        int maxPages = MaxPages;
    };

    /// Prepares @p input into @p out (replaced on success, untouched on failure).
    /// @param pageDone called with each finished page's index (final pass only).
    /// @param error receives the first fault (unknown names, missing data, bad band links, more objects or pages
    ///              than the input allows, "报表准备已取消").
    static bool run(
        const Input& input, PreparedReport& out, QString* error, const std::function<void(int)>& pageDone = {});
};

} // namespace Report
