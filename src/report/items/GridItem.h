#pragma once

#include "report/model/Item.h"

#include <QColor>
#include <memory>

namespace Report
{

class TextTemplate;

/// A table of cells with borders. Cell texts may hold expressions; cells can be merged across rows and columns.
/// Sizes left out share the rest of the item's width or height equally.
class GridItem : public Item
{
    Q_OBJECT
    Q_PROPERTY(int rowCount READ rowCount WRITE setRowCount)
    Q_PROPERTY(int columnCount READ columnCount WRITE setColumnCount)
    /// Cell texts: rows separated by line feeds, cells by tabs.
    Q_PROPERTY(QString cells READ cells WRITE setCells)
    /// Column widths in mm separated by ";" ("20;30;").
    Q_PROPERTY(QString columnWidths READ columnWidths WRITE setColumnWidths)
    Q_PROPERTY(QString rowHeights READ rowHeights WRITE setRowHeights)
    /// Merged areas "row,column,rows,columns" (0-based) separated by ";".
    Q_PROPERTY(QString merges READ merges WRITE setMerges)
    Q_PROPERTY(QString fontName READ fontName WRITE setFontName)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize)
    Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)
    Q_PROPERTY(int hAlign READ hAlign WRITE setHAlign)
public:
    static constexpr int MaxRows = 500;
    static constexpr int MaxColumns = 100;

    explicit GridItem(QObject* parent = nullptr);
    ~GridItem() override;

    QString kind() const override;

    int rowCount() const;
    void setRowCount(int rows);
    int columnCount() const;
    void setColumnCount(int columns);
    QString cells() const;
    void setCells(const QString& cells);
    QString columnWidths() const;
    void setColumnWidths(const QString& widths);
    QString rowHeights() const;
    void setRowHeights(const QString& heights);
    QString merges() const;
    void setMerges(const QString& merges);
    QString fontName() const;
    void setFontName(const QString& name);
    double fontSize() const;
    void setFontSize(double points);
    double borderWidth() const;
    void setBorderWidth(double mm);
    QColor borderColor() const;
    void setBorderColor(const QColor& color);
    /// 0 left, 1 centre, 2 right.
    int hAlign() const;
    void setHAlign(int align);

    /// The text of cell (@p row, @p column) as designed; setCell() grows the cells text as needed.
    QString cell(int row, int column) const;
    void setCell(int row, int column, const QString& text);

    bool compile(CompileContext& context, QString* error) override;
    double produce(const EvalContext& context, QList<PreparedObject>& out) const override;

private:
    int m_rowCount = 3;
    int m_columnCount = 3;
    QString m_cells;
    QString m_columnWidths;
    QString m_rowHeights;
    QString m_merges;
    QString m_fontName;
    double m_fontSize = 9;
    double m_borderWidth = 0.2;
    QColor m_borderColor = Qt::black;
    int m_hAlign = 0;
    QList<std::shared_ptr<const TextTemplate>> m_compiled; ///< row-major, rowCount x columnCount
};

/// Positions of @p count parts that share @p total mm: listed sizes ("20;30") first, the rest equally.
/// @return count + 1 edges starting at 0.
QList<double> shareEdges(const QString& sizes, int count, double total);

} // namespace Report
