/*
 * Lists the properties of the current object, or of the template when there is none, in a
 * two-column table: a caption on the left and an editor widget on the right, chosen by the
 * property's type and name. Every editor turns the user's input into text and hands it to apply,
 * which passes it to DesignDocument::changeProperty. Document and selection changes do not rebuild
 * at once. They go through scheduleRebuild, which queues one rebuild for the next event-loop turn,
 * so an editor whose signal caused the change survives until its handler returns. The caption
 * tables map property names and enum keys to the text that is shown.
 */
#include "report/ui/designer/PropertyEditor.h"

#include "platform/ui/MessageBox.h"
#include "report/model/ReportTemplate.h"
#include "report/serial/TemplateSerializer.h"
#include "report/ui/designer/DesignDocument.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace Report
{

namespace
{

// Pairs a property or enum-key name with its shown caption; both fields point to string literals.
struct Caption {
    const char* property;
    const char16_t* text;
};

// Searched linearly by caption(); a property missing here shows its own name.
constexpr Caption Captions[] = {
    {"name", u"名称"},
    {"left", u"左 (mm)"},
    {"top", u"上 (mm)"},
    {"width", u"宽 (mm)"},
    {"height", u"高 (mm)"},
    {"text", u"文本"},
    {"fontName", u"字体"},
    {"fontSize", u"字号"},
    {"fontBold", u"粗体"},
    {"fontItalic", u"斜体"},
    {"fontUnderline", u"下划线"},
    {"textColor", u"文字颜色"},
    {"fillColor", u"填充颜色"},
    {"hAlign", u"水平对齐"},
    {"vAlign", u"垂直对齐"},
    {"frame", u"边框"},
    {"frameWidth", u"边框宽度"},
    {"frameColor", u"边框颜色"},
    {"wordWrap", u"自动换行"},
    {"stretch", u"自动伸展"},
    {"displayFormat", u"显示格式"},
    {"lineWidth", u"线宽"},
    {"color", u"颜色"},
    {"lineStyle", u"线型"},
    {"fileName", u"文件"},
    {"dataField", u"数据字段"},
    {"imageData", u"图片"},
    {"keepAspect", u"保持比例"},
    {"center", u"居中"},
    {"bandType", u"栏类型"},
    {"startNewPage", u"新页开始"},
    {"printOnEveryPage", u"每页打印"},
    {"dataSource", u"数据源"},
    {"recordRange", u"记录范围"},
    {"masterBand", u"主栏"},
    {"masterFields", u"主从字段"},
    {"dataBand", u"数据栏"},
    {"groupExpression", u"分组表达式"},
    {"paperName", u"纸张"},
    {"paperWidth", u"纸宽 (mm)"},
    {"paperHeight", u"纸高 (mm)"},
    {"orientation", u"方向"},
    {"leftMargin", u"左边距"},
    {"topMargin", u"上边距"},
    {"rightMargin", u"右边距"},
    {"bottomMargin", u"下边距"},
    {"printerName", u"打印机"},
    {"title", u"标题"},
};

/// Captions of enum and flag keys; other keys show as they are.
constexpr Caption KeyCaptions[] = {
    {"AlignLeft", u"左"},
    {"AlignCenter", u"居中"},
    {"AlignRight", u"右"},
    {"AlignTop", u"顶端"},
    {"AlignMiddle", u"居中"},
    {"AlignBottom", u"底端"},
    {"FrameLeft", u"左"},
    {"FrameTop", u"上"},
    {"FrameRight", u"右"},
    {"FrameBottom", u"下"},
    {"Portrait", u"纵向"},
    {"Landscape", u"横向"},
    {"AllRecords", u"全部记录"},
    {"CurrentRecord", u"当前记录"},
    {"SolidLine", u"实线"},
    {"DashLine", u"虚线"},
    {"DotLine", u"点线"},
    {"DashDotLine", u"点划线"},
    {"NoPen", u"无"},
};

// Linear search of KeyCaptions; an unknown key is returned unchanged, so its raw name is shown.
QString keyCaption(const QString& key)
{
    for (const Caption& entry : KeyCaptions) {
        if (key == QLatin1String(entry.property)) {
            return QString::fromUtf16(entry.text);
        }
    }
    return key;
}

/// Number and date patterns offered for "displayFormat" (any other pattern can be typed).
const QStringList& formatChoices()
{
    // Built once on first call; the empty first entry lets the user choose no format.
    static const QStringList list {
        QString(), u"0"_s, u"0.00"_s, u"#,##0.00"_s, u"0.0%"_s, u"yyyy-MM-dd"_s, u"yyyy-MM-dd HH:mm:ss"_s, u"HH:mm"_s};
    return list;
}

/// A colour button shows the colour itself, its text readable on it; a transparent colour says so.
void showColor(QPushButton* button, const QColor& color)
{
    // A fully transparent colour gets only the text: no style sheet is set, so the button keeps
    // its default look.
    if (color.alpha() == 0) {
        button->setText(u"透明"_s);
        return;
    }
    // White text on dark colours and black on light ones, split at lightness 0.5.
    const QColor text = color.lightnessF() < 0.5 ? Qt::white : Qt::black;
    // Opaque colours show as #RRGGBB and any alpha below 255 as #AARRGGBB, the same two forms
    // apply() receives for chosen colours.
    button->setText(color.alpha() == 255 ? color.name(QColor::HexRgb) : color.name(QColor::HexArgb));
    button->setStyleSheet(u"background-color: %1; color: %2;"_s.arg(color.name(QColor::HexArgb), text.name()));
}

} // namespace

// Same linear look-up as keyCaption, but over the property table.
QString PropertyEditor::caption(const QString& property)
{
    for (const Caption& entry : Captions) {
        if (property == QLatin1String(entry.property)) {
            return QString::fromUtf16(entry.text);
        }
    }
    return property;
}

PropertyEditor::PropertyEditor(DesignDocument& document, QWidget* parent)
    : QWidget(parent)
    , m_document(document)
{
    setObjectName(u"propertyEditor"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Starts with no rows; rebuild() inserts one row per editable property.
    m_table = new QTableWidget(0, 2, this);
    m_table->setObjectName(u"propertyTableWidget"_s);
    m_table->setHorizontalHeaderLabels({u"属性"_s, u"值"_s});
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    // Table cells are never edited themselves; all editing goes through the cell widgets.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(m_table);
    connect(&m_document, &DesignDocument::selectionChanged, this, &PropertyEditor::scheduleRebuild);
    connect(&m_document, &DesignDocument::changed, this, &PropertyEditor::scheduleRebuild);
    rebuild();
}

PropertyEditor::~PropertyEditor() = default;

void PropertyEditor::scheduleRebuild()
{
    // Never rebuild inside an editor's own signal: the editor would be deleted under it.
    if (!m_rebuildPending) {
        // The flag makes several changes before the timer fires collapse into one rebuild;
        // rebuild() clears it.
        m_rebuildPending = true;
        // A zero timeout runs rebuild on the next pass of the event loop, after the signal that
        // triggered it has returned.
        QTimer::singleShot(0, this, &PropertyEditor::rebuild);
    }
}

void PropertyEditor::rebuild()
{
    m_rebuildPending = false;
    QObject* object = m_document.currentObject();
    if (!object) {
        // With no current object the template itself is edited.
        object = m_document.reportTemplate();
    }
    // The old editors are deleted later: unname them so that look-ups find only the new ones.
    for (int row = 0; row < m_table->rowCount(); ++row) {
        if (QWidget* old = m_table->cellWidget(row, 1)) {
            old->setObjectName(QString());
        }
    }
    m_table->setRowCount(0);
    const QMetaObject* meta = object->metaObject();
    // Starts past QObject's own properties, so objectName is never listed; only properties
    // declared by the object's own classes follow.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // Read-only properties and those marked STORED false get no row.
        if (!property.isWritable() || !property.isStored()) {
            continue;
        }
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        auto* label = new QTableWidgetItem(caption(QString::fromLatin1(property.name())));
        // The tooltip keeps the property's real name reachable when a caption replaces it.
        label->setToolTip(QString::fromLatin1(property.name()));
        m_table->setItem(row, 0, label);
        QWidget* editor = editorFor(*object, property);
        // This name is how the editor for a property is found by objectName, which is why the old
        // editors are unnamed above.
        editor->setObjectName(QString::fromLatin1(property.name()) + u"PropertyEditor"_s);
        m_table->setCellWidget(row, 1, editor);
    }
    m_table->resizeColumnToContents(0);
}

void PropertyEditor::apply(const QString& property, const QString& text)
{
    QString error;
    // changeProperty takes the value as text; on failure it may fill error, and an empty error
    // shows no message.
    if (!m_document.changeProperty(property.toLatin1().constData(), text, &error)) {
        if (!error.isEmpty()) {
            ShowMsgBox(error, 3);
        }
        scheduleRebuild(); // show the value that stayed
    }
}

QWidget* PropertyEditor::editorFor(QObject& object, const QMetaProperty& property)
{
    const QString name = QString::fromLatin1(property.name());
    // The current value in its serialized text form, used by combo boxes and line edits; numeric,
    // boolean and colour editors read the property directly.
    const QString value = TemplateSerializer::propertyText(object, property.name());

    // Flag enums are tested before plain enums because both report isEnumType.
    if (property.isEnumType() && property.enumerator().isFlag()) {
        // One check box per flag ("FrameLeft" shows as "左").
        auto* box = new QWidget;
        auto* layout = new QHBoxLayout(box);
        layout->setContentsMargins(2, 0, 2, 0);
        const QMetaEnum flags = property.enumerator();
        QList<QCheckBox*> checks;
        const int current = property.read(&object).toInt();
        for (int k = 0; k < flags.keyCount(); ++k) {
            const QString key = QString::fromLatin1(flags.key(k));
            auto* check = new QCheckBox(keyCaption(key));
            check->setProperty("flagKey", key);
            // A key counts as set only when all its bits are present; a zero-valued key is never
            // checked, since every value would contain it.
            check->setChecked((current & flags.value(k)) == flags.value(k) && flags.value(k) != 0);
            layout->addWidget(check);
            checks.append(check);
        }
        for (QCheckBox* check : checks) {
            // Every box captures the whole list, so any toggle rebuilds the full value from all
            // boxes rather than from the one that changed.
            connect(check, &QCheckBox::toggled, this, [this, name, checks] {
                QStringList keys;
                for (QCheckBox* c : checks) {
                    if (c->isChecked()) {
                        keys.append(c->property("flagKey").toString());
                    }
                }
                // The value is sent as key names joined by '|', e.g. "FrameLeft|FrameTop" for two
                // checked boxes; with none checked an empty text is sent.
                apply(name, keys.join(u'|'));
            });
        }
        return box;
    }
    if (property.isEnumType()) {
        auto* combo = new QComboBox;
        const QMetaEnum metaEnum = property.enumerator();
        for (int k = 0; k < metaEnum.keyCount(); ++k) {
            const QString key = QString::fromLatin1(metaEnum.key(k));
            // Band types take their captions from DesignDocument::bandTypeText, the same text the
            // object tree uses; other enums use KeyCaptions.
            const QString shown = name == u"bandType"_s
                ? DesignDocument::bandTypeText(static_cast<Band::BandType>(metaEnum.value(k)))
                : keyCaption(key);
            // The key name is the item data, so findData matches the serialized value and apply
            // receives the key, not the caption.
            combo->addItem(shown, key);
        }
        // A value matching no key gives index -1, which leaves the combo box without a current
        // item.
        combo->setCurrentIndex(combo->findData(value));
        // activated fires only on a user choice, so setting the current index above sends nothing
        // back.
        connect(combo, &QComboBox::activated, this, [this, name, combo](int index) {
            apply(name, combo->itemData(index).toString());
        });
        return combo;
    }
    switch (property.userType()) {
    case QMetaType::Bool: {
        auto* check = new QCheckBox;
        check->setChecked(property.read(&object).toBool());
        connect(check, &QCheckBox::toggled, this, [this, name](bool on) { apply(name, on ? u"true"_s : u"false"_s); });
        return check;
    }
    case QMetaType::Double: {
        auto* spin = new QDoubleSpinBox;
        // The same range and decimals apply to every double property.
        spin->setRange(-5000, 5000);
        spin->setDecimals(2);
        // Properties whose names start with "font" step by 1, all others by 0.5.
        spin->setSingleStep(name.startsWith(u"font"_s) ? 1 : 0.5);
        spin->setValue(property.read(&object).toDouble());
        // Without keyboard tracking, typing emits valueChanged only when editing finishes, not
        // once per keystroke.
        spin->setKeyboardTracking(false);
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this, name](double v) {
            // 'g' with 12 significant digits drops trailing zeros, e.g. 12.50 is sent as 12.5.
            apply(name, QString::number(v, 'g', 12));
        });
        return spin;
    }
    case QMetaType::Int: {
        auto* spin = new QSpinBox;
        spin->setRange(-100000, 100000);
        spin->setValue(property.read(&object).toInt());
        spin->setKeyboardTracking(false);
        connect(spin, &QSpinBox::valueChanged, this, [this, name](int v) { apply(name, QString::number(v)); });
        return spin;
    }
    case QMetaType::QColor: {
        auto* button = new QPushButton;
        // The colour read here is the dialog's starting colour; the rebuild after each change
        // refreshes it.
        const QColor color = property.read(&object).value<QColor>();
        showColor(button, color);
        connect(button, &QPushButton::clicked, this, [this, name, color] {
            const QColor chosen = QColorDialog::getColor(color, this, caption(name), QColorDialog::ShowAlphaChannel);
            // An invalid colour means the dialog was cancelled.
            if (chosen.isValid()) {
                apply(name, chosen.alpha() == 255 ? chosen.name(QColor::HexRgb) : chosen.name(QColor::HexArgb));
            }
        });
        return button;
    }
    case QMetaType::QByteArray: {
        auto* box = new QWidget;
        auto* layout = new QHBoxLayout(box);
        layout->setContentsMargins(2, 0, 2, 0);
        // Only the size of the data is shown, not its content.
        const qsizetype size = property.read(&object).toByteArray().size();
        layout->addWidget(new QLabel(size ? u"%1 字节"_s.arg(size) : u"（无）"_s));
        auto* load = new QToolButton;
        load->setText(u"载入…"_s);
        auto* clear = new QToolButton;
        clear->setText(u"清除"_s);
        layout->addWidget(load);
        layout->addWidget(clear);
        connect(load, &QToolButton::clicked, this, [this, name] {
            const QString file =
                QFileDialog::getOpenFileName(this, caption(name), QString(), u"图片 (*.png *.jpg *.jpeg *.bmp)"_s);
            QFile in(file);
            // A cancelled dialog gives an empty file name; a file that cannot be opened is ignored
            // without a message.
            if (file.isEmpty() || !in.open(QIODevice::ReadOnly)) {
                return;
            }
            // At most the first 16 MiB are read, and the bytes travel to changeProperty as Base64
            // text.
            apply(name, QString::fromLatin1(in.read(16 * 1024 * 1024).toBase64()));
        });
        connect(clear, &QToolButton::clicked, this, [this, name] { apply(name, QString()); });
        return box;
    }
    default:
        break;
    }
    // From here on, properties not matched by type are told apart by name.
    if (name == u"fontName"_s) {
        auto* combo = new QFontComboBox;
        combo->setEditable(true);
        // Editable so that a font not installed here can still be shown and typed.
        combo->setCurrentText(value);
        connect(combo, &QComboBox::textActivated, this, [this, name](const QString& text) { apply(name, text); });
        return combo;
    }
    if (name == u"dataSource"_s || name == u"displayFormat"_s) {
        auto* combo = new QComboBox;
        combo->setEditable(true);
        if (name == u"dataSource"_s) {
            // The empty first entry lets the user clear the data source.
            combo->addItem(QString());
            for (const auto& source : m_document.dataFields()) {
                // Only the first element of each dataFields() pair is offered.
                combo->addItem(source.first);
            }
        } else {
            combo->addItems(formatChoices());
        }
        combo->setCurrentText(value);
        connect(combo, &QComboBox::textActivated, this, [this, name](const QString& text) { apply(name, text); });
        // textActivated covers choosing from the list; editingFinished covers text typed into the
        // editable field.
        connect(combo->lineEdit(), &QLineEdit::editingFinished, this, [this, name, combo] {
            apply(name, combo->currentText());
        });
        return combo;
    }
    // Texts and expressions: a line edit, and the memo editor with its expression picker behind "…".
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    auto* edit = new QLineEdit(value);
    // Named so that the line edit of a property can be found inside its box.
    edit->setObjectName(name + u"LineEdit"_s);
    // A text wider than the field shows its beginning, not its tail.
    edit->setCursorPosition(0);
    layout->addWidget(edit, 1);
    connect(edit, &QLineEdit::editingFinished, this, [this, name, edit] {
        // isModified turns true only through user edits, so leaving the field unchanged sends
        // nothing, and neither does the text set above.
        if (edit->isModified()) {
            edit->setModified(false);
            apply(name, edit->text());
        }
    });
    // The name, printerName and paperName properties get no "…" button.
    if (name != u"name"_s && name != u"printerName"_s && name != u"paperName"_s) {
        auto* more = new QToolButton;
        more->setText(u"…"_s);
        layout->addWidget(more);
        // No editor is opened here; only the property that asked for one is emitted.
        connect(more, &QToolButton::clicked, this, [this, name] { emit expressionEditRequested(name); });
    }
    return box;
}

} // namespace Report
