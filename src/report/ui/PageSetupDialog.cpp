/*
 * Builds the page-setup dialog: a list of named papers plus a custom entry, width and height,
 * orientation, and four margins, all in millimetres. The paper list and the size fields stay in
 * step, since picking a paper fills the size and editing the size selects the matching paper or
 * the custom entry. The constructor snapshots the fields as shown, so pageLayout can return the
 * starting layout untouched when nothing changed. accept rejects margins that leave too little
 * paper, and ask runs the dialog modally.
 */
#include "report/ui/PageSetupDialog.h"

#include "platform/ui/MessageBox.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace Report
{

namespace
{

/// The papers offered by name; any other size is "自定义".
constexpr QPageSize::PageSizeId Papers[] = {
    QPageSize::A3,
    QPageSize::A4,
    QPageSize::A5,
    QPageSize::A6,
    QPageSize::B4,
    QPageSize::B5,
    QPageSize::JisB5,
    QPageSize::Letter,
    QPageSize::Legal,
    QPageSize::Executive,
};
// Also the combo index of the custom entry, which is added after the named papers.
constexpr int PaperCount = int(std::size(Papers));
/// Room the margins must leave on the paper, mm.
constexpr double MinPrintable = 10;

// The spin box has no parent here; the layout it is added to makes the dialog its owner.
QDoubleSpinBox* millimetres(const QString& name, double minimum, double maximum)
{
    auto* spin = new QDoubleSpinBox;
    spin->setObjectName(name);
    spin->setRange(minimum, maximum);
    spin->setDecimals(1);
    spin->setSingleStep(1);
    spin->setSuffix(u" mm"_s);
    return spin;
}

// Any size whose id is not listed gives PaperCount, the custom entry. That includes
// QPageSize::Custom.
int paperIndex(const QPageSize& size)
{
    for (int i = 0; i < PaperCount; ++i) {
        if (size.id() == Papers[i]) {
            return i;
        }
    }
    return PaperCount;
}

} // namespace

PageSetupDialog::PageSetupDialog(const QPageLayout& start, QWidget* parent)
    : QDialog(parent)
    , m_start(start)
{
    setObjectName(u"PageSetupDialog"_s);
    setWindowTitle(u"页面设置"_s);

    auto* paperBox = new QGroupBox(u"纸张"_s);
    auto* paperForm = new QFormLayout(paperBox);
    m_paper = new QComboBox;
    m_paper->setObjectName(u"paperComboBox"_s);
    // Combo indexes are used directly as Papers indexes, so the entries must stay in Papers' order
    // with the custom entry last.
    for (const QPageSize::PageSizeId id : Papers) {
        const QSizeF size = QPageSize::size(id, QPageSize::Millimeter);
        m_paper->addItem(u"%1（%2 × %3 mm）"_s.arg(QPageSize::name(id)).arg(size.width()).arg(size.height()));
    }
    m_paper->addItem(u"自定义"_s);
    m_width = millimetres(u"paperWidthSpinBox"_s, 10, 3000);
    m_height = millimetres(u"paperHeightSpinBox"_s, 10, 3000);
    paperForm->addRow(u"纸张大小："_s, m_paper);
    paperForm->addRow(u"宽度："_s, m_width);
    paperForm->addRow(u"高度："_s, m_height);

    auto* orientationBox = new QGroupBox(u"方向"_s);
    auto* orientationLayout = new QHBoxLayout(orientationBox);
    m_portrait = new QRadioButton(u"纵向"_s);
    m_portrait->setObjectName(u"portraitRadioButton"_s);
    m_landscape = new QRadioButton(u"横向"_s);
    m_landscape->setObjectName(u"landscapeRadioButton"_s);
    orientationLayout->addWidget(m_portrait);
    orientationLayout->addWidget(m_landscape);
    orientationLayout->addStretch();

    auto* marginBox = new QGroupBox(u"页边距"_s);
    auto* marginGrid = new QGridLayout(marginBox);
    m_left = millimetres(u"leftMarginSpinBox"_s, 0, 1000);
    m_top = millimetres(u"topMarginSpinBox"_s, 0, 1000);
    m_right = millimetres(u"rightMarginSpinBox"_s, 0, 1000);
    m_bottom = millimetres(u"bottomMarginSpinBox"_s, 0, 1000);
    marginGrid->addWidget(new QLabel(u"左："_s), 0, 0);
    marginGrid->addWidget(m_left, 0, 1);
    marginGrid->addWidget(new QLabel(u"右："_s), 0, 2);
    marginGrid->addWidget(m_right, 0, 3);
    marginGrid->addWidget(new QLabel(u"上："_s), 1, 0);
    marginGrid->addWidget(m_top, 1, 1);
    marginGrid->addWidget(new QLabel(u"下："_s), 1, 2);
    marginGrid->addWidget(m_bottom, 1, 3);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->setObjectName(u"pageSetupButtonBox"_s);
    buttons->button(QDialogButtonBox::Ok)->setText(u"确定"_s);
    buttons->button(QDialogButtonBox::Cancel)->setText(u"取消"_s);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(paperBox);
    layout->addWidget(orientationBox);
    layout->addWidget(marginBox);
    layout->addWidget(buttons);

    // The size is taken as the page size gives it and is not swapped for orientation, which the
    // radio buttons hold separately.
    const QSizeF size = start.pageSize().size(QPageSize::Millimeter);
    m_startFields = {paperIndex(start.pageSize()),
        size.width(),
        size.height(),
        start.orientation() == QPageLayout::Landscape,
        start.margins(QPageLayout::Millimeter)};
    setFields(m_startFields);
    // The spin boxes keep one decimal, so the snapshot is read back from them. For example, 210.04
    // mm shows as 210.0, and an untouched dialog must still compare equal.
    m_startFields = fields(); // as the fields show it (rounded to their decimals)

    // activated fires only on a user's choice, not on setCurrentIndex, so onSizeEdited selecting a
    // paper does not loop back into onPaperChosen.
    connect(m_paper, &QComboBox::activated, this, &PageSetupDialog::onPaperChosen);
    connect(m_width, &QDoubleSpinBox::valueChanged, this, &PageSetupDialog::onSizeEdited);
    connect(m_height, &QDoubleSpinBox::valueChanged, this, &PageSetupDialog::onSizeEdited);
    connect(buttons, &QDialogButtonBox::accepted, this, &PageSetupDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

PageSetupDialog::~PageSetupDialog() = default;

PageSetupDialog::Fields PageSetupDialog::fields() const
{
    return {m_paper->currentIndex(),
        m_width->value(),
        m_height->value(),
        m_landscape->isChecked(),
        QMarginsF(m_left->value(), m_top->value(), m_right->value(), m_bottom->value())};
}

void PageSetupDialog::setFields(const Fields& fields)
{
    // Blocking keeps onSizeEdited from picking a paper from a half-set width and height. The combo
    // needs no blocker because only its activated signal is connected.
    const QSignalBlocker blockWidth(m_width);
    const QSignalBlocker blockHeight(m_height);
    m_paper->setCurrentIndex(fields.paper);
    m_width->setValue(fields.width);
    m_height->setValue(fields.height);
    m_portrait->setChecked(!fields.landscape);
    m_landscape->setChecked(fields.landscape);
    m_left->setValue(fields.margins.left());
    m_top->setValue(fields.margins.top());
    m_right->setValue(fields.margins.right());
    m_bottom->setValue(fields.margins.bottom());
}

void PageSetupDialog::onPaperChosen(int index)
{
    if (index < 0 || index >= PaperCount) {
        return; // "自定义" keeps the size shown
    }
    const QSizeF size = QPageSize::size(Papers[index], QPageSize::Millimeter);
    const QSignalBlocker blockWidth(m_width);
    const QSignalBlocker blockHeight(m_height);
    m_width->setValue(size.width());
    m_height->setValue(size.height());
}

void PageSetupDialog::onSizeEdited()
{
    // The default fuzzy match decides the paper. For example, 210 × 297 selects A4, while 200 ×
    // 297 selects the custom entry.
    const QPageSize size(QSizeF(m_width->value(), m_height->value()), QPageSize::Millimeter);
    m_paper->setCurrentIndex(paperIndex(size));
}

QPageLayout PageSetupDialog::pageLayout() const
{
    const Fields now = fields();
    if (now == m_startFields) {
        return m_start;
    }
    // A named paper is rebuilt from its id, dropping any rounding in the fields. A custom size
    // uses ExactMatch so it is not snapped to a nearby standard paper.
    const QPageSize size = now.paper < PaperCount
        ? QPageSize(Papers[now.paper])
        : QPageSize(QSizeF(now.width, now.height), QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
    return QPageLayout(
        size, now.landscape ? QPageLayout::Landscape : QPageLayout::Portrait, now.margins, QPageLayout::Millimeter);
}

void PageSetupDialog::accept()
{
    const Fields now = fields();
    // The fields hold the paper upright, so landscape swaps the sides before the check. For
    // example, A4 landscape is 297 mm wide, so left plus right may be at most 287 mm.
    const QSizeF paper = now.landscape ? QSizeF(now.height, now.width) : QSizeF(now.width, now.height);
    if (now.margins.left() + now.margins.right() > paper.width() - MinPrintable
        || now.margins.top() + now.margins.bottom() > paper.height() - MinPrintable) {
        // Returning without QDialog::accept leaves the dialog open so the margins can be
        // corrected.
        ShowMsgBox(u"页边距太大，纸张上没有留下打印的地方"_s, 1);
        return;
    }
    QDialog::accept();
}

std::optional<QPageLayout> PageSetupDialog::ask(const QPageLayout& start, QWidget* parent)
{
    PageSetupDialog dialog(start, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.pageLayout();
}

} // namespace Report
