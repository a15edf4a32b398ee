/*
 * Keeps the listed picture rows in m_rows and serves them to a Qt view as a flat four-column
 * table. Every change goes through setRows, appendRow or setRow, and each one wraps the change in
 * the matching model signals so that attached views stay in step. The view decides row colours
 * from the Status text alone. clear is a reset to an empty list.
 */
#include "upload/UploadFileModel.h"

#include "platform/text/TextUtils.h"

#include <QBrush>
#include <QColor>

const QString UploadFileModel::StatusNotSent = QStringLiteral("未上传");
const QString UploadFileModel::StatusUploaded = QStringLiteral("上传成功");
const QString UploadFileModel::StatusFailed = QStringLiteral("上传失败");
const QString UploadFileModel::StatusEmptyUrl = QStringLiteral("已上传/图片地址为空");
const QString UploadFileModel::StatusNoUrl = QStringLiteral("已上传/获取地址失败");

namespace
{

// The background is the same for success and failure; only the text colour tells them apart.
const QColor kPaleYellow(254, 255, 225);
const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);

} // namespace

UploadFileModel::UploadFileModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

int UploadFileModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent asks for the children of a cell, and a flat table has none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int UploadFileModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant UploadFileModel::data(const QModelIndex& index, int role) const
{
    // The row bound guards against an index held by a view after the list shrank.
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const Row& r = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    // Tooltips get the same values, so the Details tooltip is cut to detailsDisplayBytes as well.
    case Qt::ToolTipRole:
        switch (index.column()) {
        case ColOrderNo:
            return r.OrderNo;
        case ColFileName:
            return r.FileName;
        case ColStatus:
            return r.Status;
        case ColDetails:
            return Text::cutGbk(r.Details, detailsDisplayBytes);
        default:
            return {};
        }
    case Qt::BackgroundRole:
        // The "失败" test matches StatusFailed and also StatusNoUrl ("已上传/获取地址失败"), so both are
        // marked red; StatusEmptyUrl holds no "失败" and stays uncoloured.
        if (r.Status == StatusUploaded || r.Status.contains(u"失败")) {
            return QBrush(kPaleYellow);
        }
        return {};
    case Qt::ForegroundRole:
        if (r.Status == StatusUploaded) {
            return QBrush(kGreen);
        }
        if (r.Status.contains(u"失败")) {
            return QBrush(kRed);
        }
        return {};
    default:
        return {};
    }
}

QVariant UploadFileModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        // Vertical headers and other roles fall back to the base class, which numbers the rows.
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
    case ColOrderNo:
        return QStringLiteral("订单编号");
    case ColFileName:
        return QStringLiteral("文件名称");
    case ColStatus:
        return QStringLiteral("上传状态");
    case ColDetails:
        return QStringLiteral("上传详情");
    default:
        return {};
    }
}

const QList<UploadFileModel::Row>& UploadFileModel::rows() const
{
    return m_rows;
}

const UploadFileModel::Row& UploadFileModel::row(int i) const
{
    return m_rows.at(i);
}

void UploadFileModel::setRows(const QList<Row>& rows)
{
    // A reset is used because the new list may differ from the old one in both length and content.
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

void UploadFileModel::appendRow(const Row& row)
{
    // One row inserted at the end: first and last are both the old size.
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size()));
    m_rows.append(row);
    endInsertRows();
}

void UploadFileModel::setRow(int i, const Row& row)
{
    if (i < 0 || i >= m_rows.size()) {
        return;
    }
    m_rows[i] = row;
    // The change covers every column, 0 to ColumnCount - 1.
    emit dataChanged(index(i, 0), index(i, ColumnCount - 1));
}

void UploadFileModel::clear()
{
    setRows({});
}
