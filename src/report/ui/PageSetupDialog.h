#pragma once

#include <QDialog>
#include <QPageLayout>
#include <optional>

class QButtonGroup;
class QComboBox;
class QDoubleSpinBox;
class QRadioButton;

namespace Report
{

/// The page-setup dialog of the preview and the designer: paper (a standard size or width and height of its
/// own), orientation and margins in millimetres. It starts from the layout it is given and, accepted without a
/// change, answers exactly that layout. OK checks that the margins leave room on the paper; otherwise it says so
/// in a message box and stays open.
class PageSetupDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PageSetupDialog(const QPageLayout& start, QWidget* parent = nullptr);
    ~PageSetupDialog() override;

    /// The layout the fields describe (the starting layout itself while no field changed).
    QPageLayout pageLayout() const;

    /// Runs the dialog. @return the chosen layout; empty when cancelled.
    static std::optional<QPageLayout> ask(const QPageLayout& start, QWidget* parent);

    void accept() override;

private:
    struct Fields {
        int paper = -1;
        double width = 0;
        double height = 0;
        bool landscape = false;
        QMarginsF margins;
        bool operator==(const Fields& other) const = default;
    };
    Fields fields() const;
    void setFields(const Fields& fields);
    void onPaperChosen(int index);
    void onSizeEdited();

    QPageLayout m_start;
    Fields m_startFields;
    QComboBox* m_paper = nullptr;
    QDoubleSpinBox* m_width = nullptr;
    QDoubleSpinBox* m_height = nullptr;
    QRadioButton* m_portrait = nullptr;
    QRadioButton* m_landscape = nullptr;
    QDoubleSpinBox* m_left = nullptr;
    QDoubleSpinBox* m_top = nullptr;
    QDoubleSpinBox* m_right = nullptr;
    QDoubleSpinBox* m_bottom = nullptr;
};

} // namespace Report
