#pragma once

#include "report/TRMReport.h"
#include "report/items/MemoItem.h"
#include "report/model/Band.h"
#include "report/model/ReportTemplate.h"

#include <QByteArray>
#include <QFile>
#include <QRectF>
#include <QString>
#include <QTemporaryDir>

/// Building small report templates in tests: bands, memos and the saved file's bytes.
namespace TemplateParts
{

/// Adds a band of @p type named @p name, @p height mm high, to @p report's template.
inline Report::Band* addBand(TRMReport& report, Report::Band::BandType type, const QString& name, double height)
{
    auto* band = new Report::Band(type);
    band->setName(name);
    band->setHeight(height);
    report.reportTemplate()->addBand(band);
    return band;
}

/// Adds a memo named @p name showing @p text at @p geometry (mm) to @p band.
inline Report::MemoItem* addMemo(Report::Band* band, const QString& name, const QString& text, const QRectF& geometry)
{
    auto* memo = new Report::MemoItem();
    memo->setName(name);
    memo->setText(text);
    memo->setGeometry(geometry);
    band->addItem(memo);
    return memo;
}

/// @return the bytes of @p report saved as a template file, empty when it cannot be saved.
inline QByteArray savedBytes(TRMReport& report)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("t.rmf"));
    if (!report.SaveToFile(file)) {
        return {};
    }
    QFile saved(file);
    return saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray();
}

} // namespace TemplateParts
