#pragma once

#include "data/dataset/TClientDataSet.h"
#include "report/TRMDBDataSet.h"
#include "report/TRMReport.h"

#include <QObject>

/// Tessling's report module: the report component, the ten report data sources over the ten client data sets
/// that carry a task's report data, and the print-type list of a binding task.
///
/// Owned by TesslingModules and handed to its users by reference. RMReport starts
/// with DataSet1 as its main data source and the preview buttons zoom, load, save, print, find, page setup,
/// exit and save to Excel (no design button); it keeps no settings outside its template. The data sets are
/// never replaced: DataSetN always reads cdsN. Templates name a source bare ("DataSet1") or with the module's
/// name ("DMPrint.DataSet1"). Main thread only.
class TDMPrint : public QObject
{
    Q_OBJECT
public:
    explicit TDMPrint(QObject* parent = nullptr);
    ~TDMPrint() override;

    /// @return cds1 ... cds10 for @p number 1..10, nullptr otherwise.
    TClientDataSet* cds(int number);
    /// @return DataSet1 ... DataSet10 for @p number 1..10, nullptr otherwise.
    TRMDBDataSet* dataSet(int number);

    TClientDataSet cds1;
    TClientDataSet cds2;
    TClientDataSet cds3;
    TClientDataSet cds4;
    TClientDataSet cds5;
    TClientDataSet cds6;
    TClientDataSet cds7;
    TClientDataSet cds8;
    TClientDataSet cds9;
    TClientDataSet cds10;
    TClientDataSet cdsBind;

    TRMDBDataSet DataSet1;
    TRMDBDataSet DataSet2;
    TRMDBDataSet DataSet3;
    TRMDBDataSet DataSet4;
    TRMDBDataSet DataSet5;
    TRMDBDataSet DataSet6;
    TRMDBDataSet DataSet7;
    TRMDBDataSet DataSet8;
    TRMDBDataSet DataSet9;
    TRMDBDataSet DataSet10;

    TRMReport RMReport;
};
