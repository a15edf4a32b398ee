#pragma once

#include "data/dataset/TClientDataSet.h"

#include <QString>

/// The parameters of one task request of the local service: filled by the request handler on its worker
/// thread, read by the task window on the main thread while the handler waits. One thread at a time uses it.
///
/// The eleven data sets are owned by the record: they start closed, empty and without fields; a data set that
/// receives no data stays so and is then left out of the task parcel.
struct TReportData {
    QString PictureUploadParams; ///< the whole request parameter object as JSON text (picture upload only)
    quint8 ReportOperator = 0; ///< task kind (TaskKind)
    QString ProductName;
    QString TotalCompany;
    QString Operator;
    QString ReportSetPrinter;
    QString PrintType;
    QString UseRange;
    qint32 PrintNumber = 0; ///< copies; 0 for every kind but print
    QString Printer; ///< always empty in the requests of the local service
    TClientDataSet Dataset1;
    TClientDataSet Dataset2;
    TClientDataSet Dataset3;
    TClientDataSet Dataset4;
    TClientDataSet Dataset5;
    TClientDataSet Dataset6;
    TClientDataSet Dataset7;
    TClientDataSet Dataset8;
    TClientDataSet Dataset9;
    TClientDataSet Dataset10;
    TClientDataSet PrintTypeList; ///< print types of a printer-binding request
    bool ExportExcel = false;
    QString ReportFileList; ///< the report manager's report list as JSON text

    /// The copies rule shared by both programs: 1 to 99 copies; any other number asks for one.
    /// @return @p requested when it lies in 1..99, otherwise 1
    static qint32 BoundPrintNumber(qint64 requested);

    /// @return Dataset1 .. Dataset10 for @p index 1 .. 10, nullptr for any other index.
    TClientDataSet* dataSet(int index);
    const TClientDataSet* dataSet(int index) const;
};
