#pragma once

#include <QDialog>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPageLayout;
class QScrollArea;
class QSpinBox;
class TRMReport;

namespace Report
{
class PreviewPageView;
}

/// The report's modal preview: one prepared page at a time at a zoom, page navigation, find, page setup,
/// load and save of prepared reports, print (with the print dialog) and exit. The save-to-Excel and design
/// buttons appear only when the report's preview buttons include them. Prepared pages are not editable.
class TRMPreviewForm : public QDialog
{
    Q_OBJECT
public:
    explicit TRMPreviewForm(TRMReport& report, QWidget* parent = nullptr);
    ~TRMPreviewForm() override;

    int currentPage() const; ///< 0-based
    int pageCount() const;
    void setCurrentPage(int page);
    /// Zoom factor (1.0 = 100 %).
    double zoom() const;
    void setZoom(double zoom);

    /// Finds @p text after the last hit (from the current page when there is none), wrapping once to the first
    /// page. @return true when found; the page is shown and the object marked.
    bool findNext(const QString& text);
    /// The name of the object marked by the last find; empty when none.
    QString foundObjectName() const;

    /// Puts @p layout (paper, orientation, margins) into the template and prepares the report again.
    /// @return false with the prepare's error (the pages are then empty).
    bool applyPageLayout(const QPageLayout& layout, QString* error = nullptr);

    bool loadPreparedReport(const QString& fileName, QString* error = nullptr);
    bool savePreparedReport(const QString& fileName, QString* error = nullptr);
    /// Prints the pages with the print dialog. @return false when printing failed (the box has been shown).
    bool printReport();

    /// Zooms one step in (@p steps > 0) or out, as Ctrl++ / Ctrl+- and Ctrl+wheel do.
    void zoomBy(int steps);

protected:
    void resizeEvent(QResizeEvent* event) override;
    /// Ctrl+wheel zooms; the wheel at a page's end goes on to the next (or previous) page.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildToolBar();
    void updatePage();
    void onZoomChosen(int index);
    void onZoomTyped();
    void onFindClicked();
    void onPageSetup();
    void onLoad();
    void onSave();
    void onDesign();

    TRMReport& m_report;
    Report::PreviewPageView* m_view = nullptr;
    QScrollArea* m_scroll = nullptr;
    QComboBox* m_zoomCombo = nullptr;
    QSpinBox* m_pageSpin = nullptr;
    QLabel* m_pageLabel = nullptr;
    QLineEdit* m_findEdit = nullptr;
    int m_page = 0;
    int m_foundPage = -1;
    int m_foundObject = -1;
    double m_zoom = 1.0;
    enum class FitMode {
        None,
        Width,
        Page,
    } m_fit = FitMode::None;
    /// Set while the report may be prepared again (page setup, the designer): its pages may go, so none is shown.
    bool m_pagesAway = false;
};
