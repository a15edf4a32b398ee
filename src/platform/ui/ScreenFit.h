#pragma once

#include <QSize>

class QWidget;

/// Sizes a top-level window for the screen it opens on, so that its edges and bottom rows (scroll bars, status
/// lines) are never off-screen on a small or crowded desktop.
namespace ScreenFit
{

/// Room kept for the window manager's frame and title bar, which are unknown until the window is shown.
inline constexpr QSize FrameAllowance {16, 48};

/// Resizes @p window to @p wanted, shrunk where needed to the available area of its screen (the primary screen
/// when it has none) less FrameAllowance but never below the window's minimum size, and centres it in that area.
/// Call before the window is shown; main thread only.
void fitWindow(QWidget* window, const QSize& wanted);

} // namespace ScreenFit
