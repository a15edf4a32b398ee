#include "ManagerTestData.h"

#include "report/TRMReport.h"
#include "report/model/Band.h"
#include "report/items/MemoItem.h"
#include "report/model/ReportTemplate.h"

#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace ManagerTestData
{

QByteArray templateBytes(const QString& title,
    const QString& lineMemo,
    const QString& source,
    const QString& printer,
    bool withTitleMemo,
    bool pagePerRecord)
{
    TRMReport report;
    Report::ReportTemplate* tpl = report.reportTemplate();
    tpl->setPrinterName(printer);
    const auto addMemo = [](Report::Band* band, const QString& name, const QString& text, double top) {
        auto* memo = new Report::MemoItem();
        memo->setName(name);
        memo->setText(text);
        memo->setLeft(0);
        memo->setTop(top);
        memo->setWidth(60);
        memo->setHeight(8);
        band->addItem(memo);
    };
    auto* titleBand = new Report::Band(Report::Band::ReportTitle);
    titleBand->setName(u"TitleBand"_s);
    titleBand->setHeight(30);
    addMemo(titleBand, u"Title"_s, title, 1);
    if (!lineMemo.isEmpty()) {
        addMemo(titleBand, u"memoLine"_s, lineMemo, 10);
    }
    if (withTitleMemo) {
        addMemo(titleBand, u"Memo_Title"_s, u"标题"_s, 19);
    }
    tpl->addBand(titleBand);
    if (!source.isEmpty()) {
        auto* data = new Report::Band(Report::Band::MasterData);
        data->setName(u"MasterData1"_s);
        data->setHeight(10);
        data->setDataSource(source);
        data->setStartNewPage(pagePerRecord);
        addMemo(data, u"NameMemo"_s, u"[%1.\"Name\"]"_s.arg(source), 1);
        tpl->addBand(data);
    }
    QTemporaryDir dir;
    const QString file = dir.filePath(u"t.rmf"_s);
    if (!report.SaveToFile(file)) {
        return {};
    }
    QFile saved(file);
    return saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray();
}

QStringList lines(const QString& text)
{
    QStringList result;
    for (const QString& line : text.split(u'\n')) {
        if (!line.trimmed().isEmpty()) {
            result << line.trimmed();
        }
    }
    return result;
}

bool setFileTime(const QString& path, const QDateTime& time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

} // namespace ManagerTestData
