/*
 * Resizes a top-level window to fit its screen's free area and centres it there.
 */
#include "platform/ui/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace ScreenFit
{

void fitWindow(QWidget* window, const QSize& wanted)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        window->resize(wanted);
        return;
    }
    const QRect area = screen->availableGeometry();
    // For example, a 1366×768 area leaves room for 1350×720, so a wanted 1400×900 becomes
    // 1350×720.
    const QSize room = (area.size() - FrameAllowance).expandedTo(window->minimumSize());
    window->resize(wanted.boundedTo(room));
    window->move(area.center() - window->rect().center());
}

} // namespace ScreenFit
