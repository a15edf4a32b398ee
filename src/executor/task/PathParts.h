#pragma once

#include <QString>

/// Checks on the task values that become parts of template paths (product, company, print type, scope of
/// use). They come from a web page, so a value must not be able to leave its folder.
namespace PathParts
{

/// @return true for the task kinds (TaskKind) whose values become local or server paths: print, preview,
///         design, upload, download and the report manager.
bool kindUsesPaths(int kind);

/// Checks the four values of a task of @p kind with TemplateLocations::partRefusal (nothing for kinds without
/// paths): product and company must not be empty, print type and scope of use may be (folder transfers).
/// @return the first reason found, or an empty text.
QString checkTask(int kind,
    const QString& productName,
    const QString& totalCompany,
    const QString& printType,
    const QString& useRange);

} // namespace PathParts
