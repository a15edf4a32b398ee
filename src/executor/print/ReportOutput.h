#pragma once

#include <QString>

class TRMReport;

/// The report tasks' output: printing to the spooler and the modal preview. Two test seams sit inside,
/// inert unless their environment variable is set:
/// - TESSLING_PRINT_TO_DIR=<folder>: a print job is written as a PDF file <folder>/job-<n>.pdf instead of
///   going to the spooler, and one line "<printer name>\t<file name>" is appended to <folder>/jobs.log.
/// - TESSLING_PREVIEW_LOG=<file>: a modal preview is closed as soon as it is shown, after one line
///   "<preview buttons as a decimal number>\t<page count>" was appended to <file>.
/// - TESSLING_DESIGN_EDIT=<file>: the preview's design button is pressed as soon as the preview is up, and the
///   designer, once up, gets one unsaved edit (a page header band); then "edited" is appended to <file> and
///   the windows stay open.
namespace ReportOutput
{

/// Prepares and prints the report (through the seam when set).
/// @return false with @p error when preparing or printing failed
bool printReport(TRMReport& report, QString* error);

/// Prepares the report and shows its modal preview (closed at once through the seam when set).
/// @return false with @p error when preparing or showing failed
bool showReport(TRMReport& report, QString* error);

} // namespace ReportOutput
