#pragma once

#include <QByteArray>
#include <QString>

class QObject;

namespace Report
{

class ReportTemplate;

/// Reads and writes templates in our XML format:
///   <KorvaneReport version="1"><Page .../><Band ...><Memo .../>...</Band>...</KorvaneReport>
/// Every element carries its object's Q_PROPERTY values as attributes, so new item kinds need no change here.
namespace TemplateSerializer
{

/// The format version written; files of a higher version are refused.
constexpr int FormatVersion = 1;
/// The root element's name.
QString rootElement();

QByteArray write(const ReportTemplate& reportTemplate);
/// Replaces the content of @p into with the template in @p bytes.
/// @param error receives why the bytes are not a template (not XML, another format, damaged XML, unknown
///              kind, bad value, duplicate name).
/// @return false, leaving @p into empty, on failure.
bool read(const QByteArray& bytes, ReportTemplate& into, QString* error = nullptr);

/// Writes the template file atomically. @return false when it cannot be written.
bool writeFile(const QString& fileName, const ReportTemplate& reportTemplate, QString* error = nullptr);
/// Reads a template file (at most 64 MiB). @return false with the reason in @p error.
bool readFile(const QString& fileName, ReportTemplate& into, QString* error = nullptr);

/// A property value as attribute text, and back. Used by the designer's clipboard too.
QString propertyText(const QObject& object, const char* property);
bool setPropertyText(QObject& object, const char* property, const QString& text);

} // namespace TemplateSerializer
} // namespace Report
