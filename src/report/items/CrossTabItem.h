#pragma once

#include "report/items/SourceTable.h"
#include "report/model/Item.h"

#include <QColor>

namespace Report
{

/// A cross table over all rows of a data source: one row per value of rowField, one column per value of
/// columnField (both in order of first appearance), the cells summing valueField (or counting rows), with totals.
/// Its cells are framed text objects, so every export sees them. It grows downwards with its rows.
class CrossTabItem : public Item
{
    Q_OBJECT
    Q_PROPERTY(QString dataSource READ dataSource WRITE setDataSource)
    Q_PROPERTY(QString rowField READ rowField WRITE setRowField)
    Q_PROPERTY(QString columnField READ columnField WRITE setColumnField)
    Q_PROPERTY(QString valueField READ valueField WRITE setValueField)
    Q_PROPERTY(Summary summary READ summary WRITE setSummary)
    Q_PROPERTY(bool showTotals READ showTotals WRITE setShowTotals)
    Q_PROPERTY(QString displayFormat READ displayFormat WRITE setDisplayFormat)
    Q_PROPERTY(double rowHeaderWidth READ rowHeaderWidth WRITE setRowHeaderWidth)
    Q_PROPERTY(double cellWidth READ cellWidth WRITE setCellWidth)
    Q_PROPERTY(double rowHeight READ rowHeight WRITE setRowHeight)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize)
public:
    enum Summary {
        Sum,
        Count,
    };
    Q_ENUM(Summary)
    static constexpr int MaxColumns = 200;

    explicit CrossTabItem(QObject* parent = nullptr);

    QString kind() const override;

    QString dataSource() const;
    void setDataSource(const QString& name);
    QString rowField() const;
    void setRowField(const QString& field);
    QString columnField() const;
    void setColumnField(const QString& field);
    QString valueField() const;
    void setValueField(const QString& field);
    Summary summary() const;
    void setSummary(Summary summary);
    bool showTotals() const;
    void setShowTotals(bool on);
    QString displayFormat() const;
    void setDisplayFormat(const QString& format);
    double rowHeaderWidth() const;
    void setRowHeaderWidth(double mm);
    double cellWidth() const;
    void setCellWidth(double mm);
    double rowHeight() const;
    void setRowHeight(double mm);
    double fontSize() const;
    void setFontSize(double points);

    bool compile(CompileContext& context, QString* error) override;
    double produce(const EvalContext& context, QList<PreparedObject>& out) const override;
    bool stretches() const override;

private:
    QString m_dataSource = QStringLiteral("DataSet1");
    QString m_rowField;
    QString m_columnField;
    QString m_valueField;
    Summary m_summary = Sum;
    bool m_showTotals = true;
    QString m_displayFormat;
    double m_rowHeaderWidth = 30;
    double m_cellWidth = 20;
    double m_rowHeight = 6;
    double m_fontSize = 9;
    SourceFields m_fields;
};

} // namespace Report
