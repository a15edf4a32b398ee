#pragma once

#include "report/model/Item.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <memory>

namespace Report
{

class Expression;

/// A JPEG or PNG picture: embedded in the template, from a file, or from a data-source field that holds the
/// picture's bytes or a file path. The first of field, file and embedded data that is set is used.
class PictureItem : public Item
{
    Q_OBJECT
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName)
    Q_PROPERTY(QString dataField READ dataField WRITE setDataField)
    Q_PROPERTY(QByteArray imageData READ imageData WRITE setImageData)
    Q_PROPERTY(bool keepAspect READ keepAspect WRITE setKeepAspect)
    Q_PROPERTY(bool center READ center WRITE setCenter)
public:
    explicit PictureItem(QObject* parent = nullptr);
    ~PictureItem() override;

    QString kind() const override;

    /// A file path; a relative path is taken from the template's folder.
    QString fileName() const;
    void setFileName(const QString& path);
    /// A field expression such as DataSet1."Photo".
    QString dataField() const;
    void setDataField(const QString& field);
    /// The picture's file bytes (JPEG or PNG) kept in the template.
    QByteArray imageData() const;
    void setImageData(const QByteArray& bytes);
    bool keepAspect() const;
    void setKeepAspect(bool on);
    bool center() const;
    void setCenter(bool on);

    bool compile(CompileContext& context, QString* error) override;
    double produce(const EvalContext& context, QList<PreparedObject>& out) const override;

private:
    QString m_fileName;
    QString m_dataField;
    QByteArray m_imageData;
    bool m_keepAspect = true;
    bool m_center = true;
    QImage m_fixedImage; ///< file or embedded picture, decoded at compile
    QString m_baseDir;
    mutable QHash<QByteArray, QImage> m_cache; ///< decoded field values of the current prepare
    std::shared_ptr<const Expression> m_field;
};

} // namespace Report
