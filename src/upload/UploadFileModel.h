#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>

/// The picture-upload window's file list: one row per listed picture file, in listing order. Texts are kept
/// whole; the view cuts them only for display.
class UploadFileModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    /// One listed picture.
    struct Row {
        QString OrderNo; ///< the image name's text before its first "-"
        QString FileName; ///< name with extension, without folder
        QString Status; ///< one of the status texts below
        QString Details; ///< the file service's answer, or the error text of a failed request
        QString FileUrl; ///< the address the file service gave; empty unless an address came
    };

    enum Column {
        ColOrderNo,
        ColFileName,
        ColStatus,
        ColDetails,
        ColumnCount,
    };

    static const QString StatusNotSent; ///< "未上传"
    static const QString StatusUploaded; ///< "上传成功": the only status that counts as uploaded
    static const QString StatusFailed; ///< "上传失败"
    static const QString StatusEmptyUrl; ///< "已上传/图片地址为空"
    static const QString StatusNoUrl; ///< "已上传/获取地址失败"

    /// Widths of the Details text when displayed, in GBK bytes.
    static constexpr int detailsDisplayBytes = 2000;

    explicit UploadFileModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    /// Display texts, and the status colours (background and text) of "上传成功" and of statuses holding "失败".
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const QList<Row>& rows() const;
    const Row& row(int i) const;
    void setRows(const QList<Row>& rows);
    void appendRow(const Row& row);
    /// Replaces row @p i (out of range: nothing happens) and updates the view.
    void setRow(int i, const Row& row);
    void clear();

private:
    QList<Row> m_rows;
};
