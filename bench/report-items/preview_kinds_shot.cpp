// Writes docs/preview-kinds.png: the preview window on a page with bar codes, charts and a cross table.
// Usage: preview_kinds_shot <template.rmf> <out.png>   (run with QT_QPA_PLATFORM=offscreen)
#include "data/dataset/TClientDataSet.h"
#include "report/TRMDBDataSet.h"
#include "report/TRMReport.h"
#include "report/ui/TRMPreviewForm.h"

#include <QApplication>
#include <QPixmap>
#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: preview_kinds_shot <template.rmf> <out.png>\n");
        return 2;
    }
    TClientDataSet cds;
    QString error;
    const QStringList fields {u"Region"_s, u"Month"_s, u"Amount"_s, u"Code"_s};
    // Five rows across three regions and two months. The pair East China and January appears
    // twice.
    const QList<QStringList> rows {{u"华东"_s, u"1月"_s, u"100"_s, u"A1"_s},
        {u"华南"_s, u"1月"_s, u"40"_s, u"A2"_s},
        {u"华东"_s, u"2月"_s, u"60.5"_s, u"A3"_s},
        {u"华北"_s, u"2月"_s, u"10"_s, u"A4"_s},
        {u"华东"_s, u"1月"_s, u"5"_s, u"A5"_s}};
    // Once any step fails, the later steps are skipped, and error keeps that step's message.
    bool ok = true;
    for (const QString& field : fields) {
        // Amount is a Float with size 0; the other three fields are WideString with size 100.
        const bool number = field == u"Amount"_s;
        ok = ok && cds.addFieldDef(field, number ? FieldType::Float : FieldType::WideString, number ? 0 : 100, &error);
    }
    ok = ok && cds.createDataSet(&error);
    for (const QStringList& row : rows) {
        ok = ok && cds.append(&error);
        for (int i = 0; ok && i < row.size(); ++i) {
            // The values go in as text, in field order.
            ok = cds.setText(i, row[i], &error);
        }
        ok = ok && cds.post(&error);
    }
    TRMDBDataSet source(u"DataSet1"_s, &cds);
    TRMReport report;
    report.addDataSource(&source);
    report.setDataset(&source);
    if (!ok || !report.LoadFromFile(QString::fromLocal8Bit(argv[1]), &error) || !report.PrepareReport(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    TRMPreviewForm form(report);
    form.resize(900, 1000);
    form.show();
    // Events are processed after show and again after setZoom, so layout and painting are done
    // before grab. The program exits with 1 if the image cannot be saved.
    app.processEvents();
    form.setZoom(1.0);
    app.processEvents();
    return form.grab().save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
