#pragma once

namespace Report
{

/// Registers every item kind in ItemFactory: memo, line, rectangle, picture, bar code, rotated text, shape,
/// rounded rectangle, rich text, grid, cross table, charts and the dialog controls. A new kind is added here and
/// nowhere else. Idempotent; TRMReport, the serializer and the designer call it before they need a kind.
void initItemKinds();

} // namespace Report
