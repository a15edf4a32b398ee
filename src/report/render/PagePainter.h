#pragma once

class QPainter;
class QPagedPaintDevice;
class QSizeF;
class QString;

namespace Report
{

struct PreparedPage;
struct PreparedObject;
class PreparedReport;

/// Draws prepared pages as vector graphics (text stays text in PDFs and on printers).
namespace PagePainter
{

/// Draws @p page with its top-left corner at the painter's origin, @p pixelsPerMm device units per millimetre.
/// @p highlight, when one of the page's objects, is marked (the preview's find).
void paint(QPainter& painter, const PreparedPage& page, double pixelsPerMm, const PreparedObject* highlight = nullptr);

/// Prints pages @p fromPage..@p toPage (1-based, 0 for all) of @p report onto @p device, paper size and
/// orientation per page, drawn from the paper's corner (margins as small as the device allows).
/// @return false with error when the device cannot be opened, refuses a page's paper (then nothing is drawn),
///         or fails.
bool print(QPagedPaintDevice& device, const PreparedReport& report, int fromPage, int toPage, QString* error);

/// @return the text telling that a printer cannot take the paper @p sizeMm (width × height of the page)
QString paperRefused(const QSizeF& sizeMm);

} // namespace PagePainter
} // namespace Report
