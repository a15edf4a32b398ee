#pragma once

#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>

namespace Report
{

class CompileContext;
class EvalContext;
struct PreparedObject;

/// A design object on a band. Position and size are in millimetres relative to the band's top-left corner.
///
/// Kinds describe themselves through Q_PROPERTY (the serializer and the designer walk them) and are created by
/// name through ItemFactory. A kind lays itself out in two steps: compile() once per prepare (checks names,
/// parses expressions), then produce() for every printed instance of its band.
class Item : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName)
    Q_PROPERTY(double left READ left WRITE setLeft)
    Q_PROPERTY(double top READ top WRITE setTop)
    Q_PROPERTY(double width READ width WRITE setWidth)
    Q_PROPERTY(double height READ height WRITE setHeight)
public:
    explicit Item(QObject* parent = nullptr);
    ~Item() override;

    /// The kind's name in the factory and in template files ("Memo", "Line", ...).
    virtual QString kind() const = 0;

    QString name() const;
    void setName(const QString& name);
    double left() const;
    void setLeft(double mm);
    double top() const;
    void setTop(double mm);
    double width() const;
    void setWidth(double mm);
    double height() const;
    void setHeight(double mm);
    QRectF geometry() const;
    void setGeometry(const QRectF& mm);

    /// Parses the item's expressions against the report's data sources.
    /// @return false with a message naming the fault (and the item) when a name is unknown.
    virtual bool compile(CompileContext& context, QString* error);
    /// Appends the prepared objects of one instance (mm, relative to the band) to @p out.
    /// @return the height the item needs (its own height unless it stretches).
    virtual double produce(const EvalContext& context, QList<PreparedObject>& out) const = 0;
    /// True when the item can grow with its content (a stretching band then grows with it).
    virtual bool stretches() const;

private:
    double m_left = 0;
    double m_top = 0;
    double m_width = 20;
    double m_height = 5;
};

} // namespace Report
