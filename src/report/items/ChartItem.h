#pragma once

#include "report/items/SourceTable.h"
#include "report/model/Item.h"

namespace Report
{

/// A bar, line or pie chart drawn with QPainter. Its values are fixed ("苹果=3;梨=5", or "3;5" without labels)
/// or, when dataSource is set, the sums of valueField per labelField over all rows of the source.
class ChartItem : public Item
{
    Q_OBJECT
    Q_PROPERTY(ChartType chartType READ chartType WRITE setChartType)
    Q_PROPERTY(QString title READ title WRITE setTitle)
    Q_PROPERTY(QString values READ values WRITE setValues)
    Q_PROPERTY(QString dataSource READ dataSource WRITE setDataSource)
    Q_PROPERTY(QString labelField READ labelField WRITE setLabelField)
    Q_PROPERTY(QString valueField READ valueField WRITE setValueField)
    Q_PROPERTY(bool showValues READ showValues WRITE setShowValues)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize)
public:
    enum ChartType {
        Bar,
        Line,
        Pie,
    };
    Q_ENUM(ChartType)
    static constexpr int MaxPoints = 500;

    explicit ChartItem(QObject* parent = nullptr);

    QString kind() const override;

    ChartType chartType() const;
    void setChartType(ChartType type);
    QString title() const;
    void setTitle(const QString& title);
    QString values() const;
    void setValues(const QString& values);
    QString dataSource() const;
    void setDataSource(const QString& name);
    QString labelField() const;
    void setLabelField(const QString& field);
    QString valueField() const;
    void setValueField(const QString& field);
    bool showValues() const;
    void setShowValues(bool on);
    double fontSize() const;
    void setFontSize(double points);

    bool compile(CompileContext& context, QString* error) override;
    double produce(const EvalContext& context, QList<PreparedObject>& out) const override;

private:
    KeyedSums points(const EvalContext& context) const;

    ChartType m_chartType = Bar;
    QString m_title;
    QString m_values;
    QString m_dataSource;
    QString m_labelField;
    QString m_valueField;
    bool m_showValues = true;
    double m_fontSize = 8;
    SourceFields m_fields;
};

/// The chart kind meant for data sources (its own name in templates; the same drawing).
class DBChartItem : public ChartItem
{
    Q_OBJECT
public:
    using ChartItem::ChartItem;
    QString kind() const override;
};

} // namespace Report
