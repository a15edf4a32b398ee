#pragma once

#include <QLabel>

/// A label that reads as a link: blue and underlined while the mouse is over it, grey otherwise, with a
/// hand cursor; a left-button click (press and release on the label) emits clicked().
class TLinkLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TLinkLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHighlighted(bool on);
};
