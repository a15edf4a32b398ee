#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <memory>

namespace Report
{

struct ExprNode;

/// Report variables known to expressions (names ignore case).
enum class Variable {
    PageNumber, ///< Page#
    TotalPages, ///< TotalPages (needs a second layout pass)
    Date, ///< Date: the prepare's date
    Time, ///< Time: the prepare's time
    LineNumber, ///< Line#: the 1-based number of the current record within its band
};

enum class AggregateKind {
    Sum,
    Count,
    Avg,
    Min,
    Max,
};

/// Resolves names while an expression is compiled.
class CompileContext
{
public:
    virtual ~CompileContext() = default;
    /// Resolves a data-source field. @return false with a message naming the source or the field when unknown.
    virtual bool resolveField(
        const QString& source, const QString& field, int* sourceIndex, int* fieldIndex, QString* error) = 0;
    /// Called for every use of TotalPages.
    virtual void noteTotalPages() = 0;
    /// The template's folder (relative picture files are read from there); empty for an unsaved template.
    virtual QString templateDir() const = 0;
    /// A variable set for this run (the values of a template's dialog pages). @return false for an unknown name.
    virtual bool userVariable(const QString& name, QVariant* value) const
    {
        Q_UNUSED(name);
        Q_UNUSED(value);
        return false;
    }
};

/// Supplies values while an expression is evaluated.
class EvalContext
{
public:
    virtual ~EvalContext() = default;
    virtual QVariant fieldValue(int sourceIndex, int fieldIndex) const = 0;
    /// The field's display text.
    virtual QString fieldText(int sourceIndex, int fieldIndex) const = 0;
    virtual QVariant variable(Variable variable) const = 0;
    /// Evaluates @p argument (null for Count()) over the rows in scope of the data source @p sourceIndex (-1: the
    /// source of the band in scope) and folds the values.
    virtual QVariant aggregate(AggregateKind kind, const ExprNode* argument, int sourceIndex) const = 0;
    /// All rows of a data source resolved while compiling (cross tables and charts read whole sources).
    virtual int sourceRowCount(int sourceIndex) const
    {
        Q_UNUSED(sourceIndex);
        return 0;
    }
    virtual QVariant sourceValue(int sourceIndex, int row, int fieldIndex) const
    {
        Q_UNUSED(sourceIndex);
        Q_UNUSED(row);
        Q_UNUSED(fieldIndex);
        return {};
    }
};

/// A compiled expression: literals, data-source fields (DataSet1."Field", DataSet1.Field, and with the source's
/// module DMPrint.DataSet1."Field"), variables, + - * / with parentheses, and the functions Sum, Count, Avg, Min,
/// Max (aggregates over the band's records) and Format(value, 'pattern').
class Expression
{
public:
    /// @param error receives "…" naming the unknown name or the syntax fault.
    /// @return nullptr on failure.
    static std::shared_ptr<const Expression> compile(const QString& text, CompileContext& context, QString* error);

    QVariant evaluate(const EvalContext& context) const;
    /// True when the expression is a bare field (shown with the field's own display text).
    bool isPlainField() const;

    static QVariant evaluateNode(const ExprNode* node, const EvalContext& context);

    ~Expression();

private:
    friend class TextTemplate;
    Expression() = default;
    std::unique_ptr<ExprNode> m_root;
};

/// Memo text: literal text with [expression] parts.
class TextTemplate
{
public:
    /// @return nullptr (with error) when a part does not compile or a bracket is not closed.
    static std::shared_ptr<const TextTemplate> compile(const QString& text, CompileContext& context, QString* error);

    /// @param displayFormat applied to number and date values of the parts (empty: as they are).
    QString evaluate(const EvalContext& context, const QString& displayFormat) const;
    /// The value of a text that is one expression and nothing else (blanks around it aside), as the expression
    /// gives it; invalid for any other text.
    QVariant singleValue(const EvalContext& context) const;

private:
    struct Part {
        QString literal;
        std::shared_ptr<const Expression> expression; ///< null for a literal part
    };
    QList<Part> m_parts;
};

/// Text of a value: numbers without exponent and trailing zeros, dates "yyyy-MM-dd", date-times
/// "yyyy-MM-dd HH:mm:ss", times "HH:mm:ss".
QString valueText(const QVariant& value);

/// Formats @p value with @p pattern: numbers with "0", "0.00", "#,##0.00", "0.0%"; dates and times with Qt's
/// date patterns ("yyyy-MM-dd HH:mm"). Text values and an empty pattern give valueText().
QString formatValue(const QVariant& value, const QString& pattern);

/// The number or date that a memo showing @p value with @p pattern stands for: numbers as double, dates and
/// date-times as they are; text ("1234.5", "2024-02-02") under a number or date pattern as what it spells.
/// @return an invalid QVariant for text, empty values and everything else.
QVariant typedValue(const QVariant& value, const QString& pattern);

} // namespace Report
