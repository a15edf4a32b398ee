/*
 * Declares a report text item whose text may hold bracketed expressions, plus the font, colour,
 * alignment, frame, wrapping, stretch and display-format settings that shape how it is drawn.
 * Every setting is a Qt property, so it can be read and written by name as well as through its
 * getter and setter. The item keeps the raw text in m_text and a compiled template of it in
 * m_compiled. compile and produce override the Item interface, and stretches reports whether the
 * item can grow.
 */
#pragma once

#include "report/model/Item.h"

#include <QColor>
#include <QFont>
#include <memory>

namespace Report
{

class TextTemplate;

/// Text with expressions in square brackets: [DataSet1."Name"], [Page#], [Sum(DataSet1."Amount")], ...
class MemoItem : public Item
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(QString fontName READ fontName WRITE setFontName)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize)
    Q_PROPERTY(bool fontBold READ fontBold WRITE setFontBold)
    Q_PROPERTY(bool fontItalic READ fontItalic WRITE setFontItalic)
    Q_PROPERTY(bool fontUnderline READ fontUnderline WRITE setFontUnderline)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor)
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor)
    Q_PROPERTY(HAlign hAlign READ hAlign WRITE setHAlign)
    Q_PROPERTY(VAlign vAlign READ vAlign WRITE setVAlign)
    Q_PROPERTY(Frame frame READ frame WRITE setFrame)
    Q_PROPERTY(double frameWidth READ frameWidth WRITE setFrameWidth)
    Q_PROPERTY(QColor frameColor READ frameColor WRITE setFrameColor)
    Q_PROPERTY(bool wordWrap READ wordWrap WRITE setWordWrap)
    Q_PROPERTY(bool stretch READ stretch WRITE setStretch)
    Q_PROPERTY(QString displayFormat READ displayFormat WRITE setDisplayFormat)
public:
    enum HAlign {
        AlignLeft,
        AlignCenter,
        AlignRight,
    };
    Q_ENUM(HAlign)
    enum VAlign {
        AlignTop,
        AlignMiddle,
        AlignBottom,
    };
    Q_ENUM(VAlign)
    enum FrameLine {
        FrameLeft = 0x1,
        FrameTop = 0x2,
        FrameRight = 0x4,
        FrameBottom = 0x8,
    };
    // Frame is a QFlags set of FrameLine bits, so any mix of sides can be stored: FrameLeft |
    // FrameBottom is 0x9 and draws only the left and bottom lines.
    Q_DECLARE_FLAGS(Frame, FrameLine)
    Q_FLAG(Frame)

    explicit MemoItem(QObject* parent = nullptr);
    ~MemoItem() override;

    QString kind() const override;

    QString text() const;
    void setText(const QString& text);
    QString fontName() const;
    void setFontName(const QString& name);
    double fontSize() const;
    void setFontSize(double points);
    bool fontBold() const;
    void setFontBold(bool on);
    bool fontItalic() const;
    void setFontItalic(bool on);
    bool fontUnderline() const;
    void setFontUnderline(bool on);
    QColor textColor() const;
    void setTextColor(const QColor& color);
    QColor fillColor() const;
    void setFillColor(const QColor& color);
    HAlign hAlign() const;
    void setHAlign(HAlign align);
    VAlign vAlign() const;
    void setVAlign(VAlign align);
    Frame frame() const;
    void setFrame(Frame frame);
    double frameWidth() const;
    void setFrameWidth(double mm);
    QColor frameColor() const;
    void setFrameColor(const QColor& color);
    bool wordWrap() const;
    void setWordWrap(bool on);
    bool stretch() const;
    void setStretch(bool on);
    /// Format for numbers and dates shown by this memo ("#,##0.00", "yyyy-MM-dd"); empty shows them as they are.
    QString displayFormat() const;
    void setDisplayFormat(const QString& format);

    /// The font as drawn (size in points).
    QFont font() const;

    bool compile(CompileContext& context, QString* error) override;
    double produce(const EvalContext& context, QList<PreparedObject>& out) const override;
    bool stretches() const override;

private:
    QString m_text;
    QString m_fontName;
    // Size in points, matching setFontSize's parameter.
    double m_fontSize = 10;
    bool m_fontBold = false;
    bool m_fontItalic = false;
    bool m_fontUnderline = false;
    QColor m_textColor = Qt::black;
    // A transparent fill by default, so nothing is painted behind the text unless a colour is
    // chosen.
    QColor m_fillColor = Qt::transparent;
    HAlign m_hAlign = AlignLeft;
    VAlign m_vAlign = AlignTop;
    // A default-constructed Frame has no bits set, so a new memo has no frame lines.
    Frame m_frame;
    // Frame line width in mm, matching setFrameWidth's parameter.
    double m_frameWidth = 0.2;
    QColor m_frameColor = Qt::black;
    bool m_wordWrap = true;
    bool m_stretch = false;
    QString m_displayFormat;
    // The compiled form of m_text, held as a shared read-only template.
    std::shared_ptr<const TextTemplate> m_compiled;
};

} // namespace Report

// Placed outside the namespace so that combining two FrameLine values with | gives a Frame rather
// than a plain int.
Q_DECLARE_OPERATORS_FOR_FLAGS(Report::MemoItem::Frame)
