#pragma once

#include <QWidget>

namespace Report
{

struct PreparedPage;
struct PreparedObject;

/// Paints one prepared page at a zoom on a grey background.
class PreviewPageView : public QWidget
{
    Q_OBJECT
public:
    explicit PreviewPageView(QWidget* parent = nullptr);

    void setPage(const PreparedPage* page, const PreparedObject* highlight, double zoom);
    QSize sizeHint() const override;
    /// Device pixels per millimetre at zoom 1.
    double pixelsPerMm() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const PreparedPage* m_page = nullptr;
    const PreparedObject* m_highlight = nullptr;
    double m_zoom = 1.0;
};

} // namespace Report
