#pragma once

#include <QColor>
#include <QPixmap>

/// The tray window's pictures, drawn in code in the title colour so that they scale with the theme and
/// need no image files.
namespace ButtonPictures
{

/// The title bar's colour (class library colour 16748320).
inline const QColor TitleColor {32, 143, 255};

enum class State {
    Normal,
    Hover,
    Pressed,
};

/// The apply button, 70 x 32.
QPixmap applyPicture(State state);
/// The close button of the title bar, 50 x 42.
QPixmap closePicture(State state);
/// The soft shadow behind the apply button, 98 x 46.
QPixmap applyBackground();
/// The program's icon (tray and window), 64 x 64.
QPixmap programIcon();

} // namespace ButtonPictures
