#pragma once

#include "report/model/Item.h"

#include <memory>

namespace Report
{

class Expression;

/// Formatted text (HTML subset of QTextDocument: fonts, sizes, colours, bold, paragraphs, tables) with
/// expressions in square brackets; values are inserted as plain text. Pictures and links to files are not
/// loaded.
class RichTextItem : public Item
{
    Q_OBJECT
    Q_PROPERTY(QString html READ html WRITE setHtml)
public:
    explicit RichTextItem(QObject* parent = nullptr);
    ~RichTextItem() override;

    QString kind() const override;

    QString html() const;
    void setHtml(const QString& html);

    bool compile(CompileContext& context, QString* error) override;
    double produce(const EvalContext& context, QList<PreparedObject>& out) const override;

private:
    struct Part {
        QString literal;
        std::shared_ptr<const Expression> expression;
    };
    QString m_html;
    QList<Part> m_parts;
};

} // namespace Report
