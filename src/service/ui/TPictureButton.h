#pragma once

#include "service/ui/ButtonPictures.h"

#include <QPixmap>
#include <QWidget>
#include <array>

class QLabel;

/// A picture button of the tray window: a frame panel holding one picture that shows one of three pictures
/// (normal, hover, pressed). Entering the frame shows hover, leaving it normal; pressing on the picture shows
/// pressed, and releasing it inside the release area (bounds included) shows hover again, so a release
/// outside keeps the pressed picture until the mouse leaves the frame. A left-button release inside the
/// picture clicks.
class TPictureButton : public QWidget
{
    Q_OBJECT

public:
    /// @param pictureGeometry the picture's place inside the frame
    /// @param releaseArea the area, from the picture's top left corner, in which a release shows hover
    TPictureButton(std::array<QPixmap, 3> pictures,
        const QRect& pictureGeometry,
        const QSize& releaseArea,
        QWidget* parent = nullptr);

    QLabel* picture() const
    {
        return m_picture;
    }
    ButtonPictures::State state() const
    {
        return m_state;
    }

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show(ButtonPictures::State state);

    std::array<QPixmap, 3> m_pictures; // the hidden holders: normal, hover, pressed
    QLabel* m_picture;
    QSize m_releaseArea;
    ButtonPictures::State m_state = ButtonPictures::State::Normal;
};
