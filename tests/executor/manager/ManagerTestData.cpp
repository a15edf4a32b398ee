/*
 * Builds report templates in memory with the TemplateParts helpers and returns their saved bytes,
 * together with two small helpers: one reduces text to its non-blank trimmed lines for comparison
 * with PDF text, the other sets a file's modification time.
 */
#include "ManagerTestData.h"

#include "../../report/common/TemplateParts.h"

#include <QFile>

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
    using namespace TemplateParts;
    TRMReport report;
    report.reportTemplate()->setPrinterName(printer);
    // The memos below sit one above the other, 9 units apart and 8 units tall each, inside this
    // 30-unit title band.
    Report::Band* titleBand = addBand(report, Report::Band::ReportTitle, u"TitleBand"_s, 30);
    addMemo(titleBand, u"Title"_s, title, QRectF(0, 1, 60, 8));
    if (!lineMemo.isEmpty()) {
        addMemo(titleBand, u"memoLine"_s, lineMemo, QRectF(0, 10, 60, 8));
    }
    if (withTitleMemo) {
        addMemo(titleBand, u"Memo_Title"_s, u"标题"_s, QRectF(0, 19, 60, 8));
    }
    // The data band exists only with a source; the blank templates of the add tests pass an empty
    // source and so have none.
    if (!source.isEmpty()) {
        Report::Band* data = addBand(report, Report::Band::MasterData, u"MasterData1"_s, 10);
        data->setDataSource(source);
        data->setStartNewPage(pagePerRecord);
        // The memo shows the source's Name field, e.g. [DataSet1."Name"] for the default source.
        addMemo(data, u"NameMemo"_s, u"[%1.\"Name\"]"_s.arg(source), QRectF(0, 1, 60, 8));
    }
    return savedBytes(report);
}

QStringList lines(const QString& text)
{
    QStringList result;
    for (const QString& line : text.split(u'\n')) {
        // Blank lines are dropped and the lines kept are trimmed, so layout spacing in the
        // extracted text does not change comparisons.
        if (!line.trimmed().isEmpty()) {
            result << line.trimmed();
        }
    }
    return result;
}

bool setFileTime(const QString& path, const QDateTime& time)
{
    QFile file(path);
    // setFileTime needs an open file; opening for ReadWrite also creates the file when it is
    // missing.
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

} // namespace ManagerTestData
