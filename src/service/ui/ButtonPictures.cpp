/*
 * Paints the tray window's pictures in code. Each function makes a fresh pixmap, paints it
 * antialiased in TitleColor or a shade of it, and returns it. Hover and pressed states get their
 * colour from shade(). The pressed apply button is also drawn one pixel smaller on each side, so
 * it looks pushed in.
 */
#include "service/ui/ButtonPictures.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace ButtonPictures
{

namespace
{

QPixmap transparentPixmap(int width, int height)
{
    // A new QPixmap's contents are undefined, so it is cleared to transparent and only what is
    // painted shows.
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QColor shade(State state)
{
    // Hover lightens the colour to 112% and Pressed darkens it by 118; Normal falls through to the
    // plain colour below.
    switch (state) {
    case State::Hover:
        return TitleColor.lighter(112);
    case State::Pressed:
        return TitleColor.darker(118);
    case State::Normal:
        break;
    }
    return TitleColor;
}

} // namespace

QPixmap applyPicture(State state)
{
    QPixmap pixmap = transparentPixmap(70, 32);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Pressed: 67 x 29 at 1.5, against the normal 69 x 31 at 0.5, so the button shrinks by one
    // pixel on every side.
    const QRectF box = state == State::Pressed ? QRectF(1.5, 1.5, 67, 29) : QRectF(0.5, 0.5, 69, 31);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shade(state));
    painter.drawRoundedRect(box, 4, 4);
    QFont font;
    font.setFamilies({u"微软雅黑"_s, u"Microsoft YaHei"_s, u"WenQuanYi Micro Hei"_s, u"Noto Sans CJK SC"_s});
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, u"应用"_s);
    return pixmap;
}

QPixmap closePicture(State state)
{
    QPixmap pixmap(50, 42);
    // Filled opaque, so the button blends into the title bar it sits on.
    pixmap.fill(state == State::Normal ? TitleColor : shade(state));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::white, state == State::Pressed ? 2.2 : 1.8);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QPointF centre(25, 21);
    const qreal arm = 6.5;
    // Two diagonals ±6.5 from (25, 21) give a 13 x 13 cross in the middle of the 50 x 42 picture.
    painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
    painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
    return pixmap;
}

QPixmap applyBackground()
{
    QPixmap pixmap = transparentPixmap(98, 46);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A few widening rounded rectangles of falling opacity give a soft glow around the button.
    for (int i = 0; i < 5; ++i) {
        QColor glow = TitleColor;
        glow.setAlpha(10 + i * 6);
        painter.setBrush(glow);
        // Worked numbers: i = 0 gives inset 8, rect (8, 4, 82, 38) at alpha 10; i = 4 gives inset
        // 12.8, rect (12.8, 8.8, 72.4, 28.4) at alpha 34. The vertical margin is always inset − 4,
        // so each rect stays centred.
        const qreal inset = 8 + i * 1.2;
        painter.drawRoundedRect(QRectF(inset, inset - 4, 98 - 2 * inset, 46 - 2 * inset + 8), 6, 6);
    }
    return pixmap;
}

QPixmap programIcon()
{
    QPixmap pixmap = transparentPixmap(64, 64);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(TitleColor);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    // A printer: paper above, body, paper out below.
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(20, 12, 24, 14));
    painter.drawRoundedRect(QRectF(12, 24, 40, 20), 4, 4);
    painter.setBrush(TitleColor);
    painter.drawRect(QRectF(18, 36, 28, 4));
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(20, 40, 24, 12));
    painter.setBrush(TitleColor);
    painter.drawRect(QRectF(24, 44, 16, 2));
    return pixmap;
}

} // namespace ButtonPictures
