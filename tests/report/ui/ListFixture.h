#pragma once

#include "../common/ReportTestData.h"
#include "report/TRMDBDataSet.h"
#include "report/TRMReport.h"
#include "util/TestUtil.h"

/// The list report (A4, 10 mm margins) over rows of name, quantity and price; its 100 default rows make three
/// pages: rows 1-35, 36-70 and 71-100.
struct ListFixture {
    TClientDataSet cds1;
    TRMDBDataSet source {QStringLiteral("DataSet1"), &cds1};
    TRMReport report;

    bool load(QString* error, int rows = 100)
    {
        QList<QStringList> values;
        for (int i = 1; i <= rows; ++i) {
            values.append({QStringLiteral("商品%1").arg(i), QString::number(i), QString::number(i * 1.5)});
        }
        report.addDataSource(&source);
        report.setDataset(&source);
        return ReportTestData::fill(
                   cds1, {QStringLiteral("Name"), QStringLiteral("Qty:n"), QStringLiteral("Price:n")}, values, error)
            && report.LoadFromFile(TestUtil::fixture(QStringLiteral("report/list.rmf")), error);
    }
};
