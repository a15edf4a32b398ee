#pragma once

#include "data/dataset/TClientDataSet.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace Report
{
struct PreparedObject;
struct PreparedPage;
class PreparedReport;
} // namespace Report

/// Small data and look-ups shared by the report tests.
namespace ReportTestData
{

/// Fills @p set with text fields @p fields (a name ending in ":n" makes a float field) and @p rows.
/// @return false with a message in @p error when the data set refuses a step.
bool fill(TClientDataSet& set, const QStringList& fields, const QList<QStringList>& rows, QString* error = nullptr);

/// Texts of the page's text objects named @p name, in page order.
QStringList texts(const Report::PreparedPage& page, const QString& name);
/// Texts of all text objects named @p name over all pages.
QStringList texts(const Report::PreparedReport& report, const QString& name);
/// Texts of all the page's objects in drawing order (empty for objects without text).
QStringList allTexts(const Report::PreparedPage& page);
/// The text objects named @p name on @p page.
QList<const Report::PreparedObject*> objects(const Report::PreparedPage& page, const QString& name);

/// The text pdftotext reads from @p pdfFile (UTF-8), or a message starting with "pdftotext:" on failure.
QString pdfText(const QString& pdfFile);

} // namespace ReportTestData
