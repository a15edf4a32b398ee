#pragma once

namespace Report
{

/// Registers the further item kinds (bar code, rotated text, shape, rounded rectangle, rich text, grid, cross
/// table, charts, dialog controls). initItemKinds() calls it.
void initFurtherItemKinds();

} // namespace Report
