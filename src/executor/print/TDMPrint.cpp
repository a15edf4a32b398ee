#include "executor/print/TDMPrint.h"

#include "report/ui/ReportUi.h"
#include "report/ui/dialogpage/DialogPageRunner.h"

using namespace Qt::StringLiterals;

TDMPrint::TDMPrint(QObject* parent)
    : QObject(parent)
    , DataSet1(u"DataSet1"_s, &cds1, this)
    , DataSet2(u"DataSet2"_s, &cds2, this)
    , DataSet3(u"DataSet3"_s, &cds3, this)
    , DataSet4(u"DataSet4"_s, &cds4, this)
    , DataSet5(u"DataSet5"_s, &cds5, this)
    , DataSet6(u"DataSet6"_s, &cds6, this)
    , DataSet7(u"DataSet7"_s, &cds7, this)
    , DataSet8(u"DataSet8"_s, &cds8, this)
    , DataSet9(u"DataSet9"_s, &cds9, this)
    , DataSet10(u"DataSet10"_s, &cds10, this)
{
    // The sources are the module's children, so a template may name them "DMPrint.DataSet1" as well; as members
    // they are destroyed before the module and leave its child list first.
    setObjectName(u"DMPrint"_s);
    RMReport.setObjectName(u"RMReport"_s);
    // The windows come with the module: preview, designer, print dialog and the templates' dialog pages.
    ReportUi::init();
    Report::DialogPageRunner::install();
    for (int n = 1; n <= 10; ++n) {
        RMReport.addDataSource(dataSet(n));
    }
    RMReport.setDataset(&DataSet1);
    RMReport.setPreviewButtons(TRMReport::pbZoom | TRMReport::pbLoad | TRMReport::pbSave | TRMReport::pbPrint
        | TRMReport::pbFind | TRMReport::pbPageSetup | TRMReport::pbExit | TRMReport::pbSaveToXLS);
}

TDMPrint::~TDMPrint() = default;

TClientDataSet* TDMPrint::cds(int number)
{
    TClientDataSet* sets[] = {&cds1, &cds2, &cds3, &cds4, &cds5, &cds6, &cds7, &cds8, &cds9, &cds10};
    return number >= 1 && number <= 10 ? sets[number - 1] : nullptr;
}

TRMDBDataSet* TDMPrint::dataSet(int number)
{
    TRMDBDataSet* sources[] = {
        &DataSet1, &DataSet2, &DataSet3, &DataSet4, &DataSet5, &DataSet6, &DataSet7, &DataSet8, &DataSet9, &DataSet10};
    return number >= 1 && number <= 10 ? sources[number - 1] : nullptr;
}
