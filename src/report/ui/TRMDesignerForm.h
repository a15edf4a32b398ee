#pragma once

#include "report/ui/ExportActions.h"

#include <QDialog>

class QComboBox;
class QLabel;
class TRMReport;

namespace Report
{
class DataPane;
class DesignCanvas;
class DesignDocument;
class ObjectTree;
class PropertyEditor;
} // namespace Report

/// The report designer: the template of @p report edited in place on a page canvas, with the object tree and
/// the data sets on the left and the property editor on the right.
///
/// Save writes the file the template was opened from (atomically); "save as" picks another. Closing with
/// unsaved changes asks (through the message-box layer): Yes saves, No puts the template back to the state last
/// saved, Cancel keeps the designer open. Preview and export prepare the report over its data sources.
class TRMDesignerForm : public QDialog
{
    Q_OBJECT
public:
    explicit TRMDesignerForm(TRMReport& report, QWidget* parent = nullptr);
    ~TRMDesignerForm() override;

    Report::DesignDocument& document() const;
    Report::DesignCanvas* canvas() const;

    /// Saves to the report's file; without one, asks for a file name. @return false when not saved (the reason
    /// has been shown).
    bool save();
    /// Saves the template to @p fileName (atomically), which becomes the report's file.
    bool saveAs(const QString& fileName, QString* error = nullptr);
    /// Prepares the report and shows the preview (without its design button). @return false when the prepare
    /// failed (the reason has been shown).
    bool previewReport();
    /// Prepares the report and exports it through the format's file dialog.
    bool exportReport(Report::ExportActions::Format format);
    /// Asks about unsaved changes. @return true when the designer may close.
    bool confirmClose();
    /// Closes without asking, as cancelled: unsaved changes are put back to the state last saved and nothing
    /// is written (the owner program is ending).
    void discardAndClose();

    void done(int result) override;

private:
    void buildMenus();
    void updateTitle();
    void editExpression(const QString& property);
    void onPageSetup();
    void onSaveAs();
    bool prepare();

    TRMReport& m_report;
    Report::DesignDocument* m_document = nullptr;
    Report::DesignCanvas* m_canvas = nullptr;
    Report::PropertyEditor* m_properties = nullptr;
    Report::ObjectTree* m_tree = nullptr;
    Report::DataPane* m_data = nullptr;
    QComboBox* m_zoomCombo = nullptr;
    QLabel* m_statusLabel = nullptr;
};
