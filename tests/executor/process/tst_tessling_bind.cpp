// Binding tasks of the real Tessling: the printer-binding dialog driven by its script seam, offscreen, with
// the message-box and printers seams; the print-type list is converted from the page's JSON as Korvane does.
#include "TesslingHarness.h"
#include "data/dataset/TClientDataSet.h"
#include "data/json/JsonValue.h"
#include "service/conversion/DataSetConversion.h"
#include "store/TdmDatabase.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace Harness;

namespace
{

// Product and Company are the first two parts of every ReportBind key this file writes; bindRows
// lists rows with any other key only as "(other key)".
const QString Product = u"物流"_s;
const QString Company = u"总公司"_s;

/// A binding task whose print-type list is @p listJson converted as Korvane converts it (null: no list).
TQBParcel bindTask(const QString& listJson)
{
    // Tests differ only in the list attached below; the base parcel carries an empty print type
    // and scope and a print number of 0.
    TQBParcel parcel = taskParcel(5, Product, Company, QString(), QString(), 0);
    // A null string (QString()) means the parcel goes out with no PrintTypeList entry at all.
    if (listJson.isNull()) {
        return parcel;
    }
    JsonValue json;
    // Malformed JSON is an error in the test data itself, so qFatal stops the whole test process
    // instead of failing one data row.
    if (!json.parse(listJson)) {
        qFatal("bad list JSON");
    }
    TClientDataSet list;
    QString error;
    if (!DataSetConversion::LoadJsonDataset(list, &json, error)) {
        qFatal("%s", qPrintable(error));
    }
    // So "[]" converts to a data set with no records, the parcel goes out without PrintTypeList,
    // and the dialog reports the closed data set as the "empty list" rows expect.
    if (list.recordCount() > 0) { // Korvane's parcel carries the list only when it has rows
        parcel.putDataSet(u"PrintTypeList"_s, list);
    }
    return parcel;
}

/// ReportBind rows as "type|scope|printer", in insertion order.
QStringList bindRows(TesslingCase& run)
{
    // Opens the program folder's Korvane.db on its own connection; the callers read it only after
    // Tessling has ended, so the result is what the dialog finally stored.
    TdmDatabase database(run.folder().filePath(u"Korvane.db"_s));
    TClientDataSet rows;
    QStringList out;
    // ORDER BY rowid gives insertion order, so pre-bound rows come first, rows the dialog inserted
    // follow, and duplicate keys show up once each.
    if (!database.OpenSQL(u"SELECT ProductName, TotalCompany, PrintType, UseRange, PrinterName FROM ReportBind "
                          u"ORDER BY rowid"_s,
            rows)) {
        // A failed query, such as after "DROP TABLE ReportBind", yields the single marker "(no
        // table)" that the missing-table case expects.
        return {u"(no table)"_s};
    }
    for (int r = 0; r < rows.recordCount(); ++r) {
        // Columns 0 and 1 are ProductName and TotalCompany in the SELECT order; a row under
        // another key still adds a marker, so a stray write changes the compared list.
        if (rows.textAt(r, 0) != Product || rows.textAt(r, 1) != Company) {
            out << u"(other key)"_s;
            continue;
        }
        out << rows.textAt(r, 2) + u'|' + rows.textAt(r, 3) + u'|' + rows.textAt(r, 4);
    }
    return out;
}

// Runs one statement on a fresh connection and returns ExecSQL's result for QVERIFY; used to add
// triggers or drop the table before a run and to change a row while Tessling waits at a barrier.
bool execSql(TesslingCase& run, const QString& sql)
{
    TdmDatabase database(run.folder().filePath(u"Korvane.db"_s));
    return database.ExecSQL(sql);
}

// Reads the dialog's log as JSON lines: one object per non-empty line, in the order written. A
// missing file gives an empty list, which compares equal to the empty expected dumps; a line that
// does not parse becomes an empty object.
QList<QJsonObject> dumps(const QString& logFile)
{
    QList<QJsonObject> out;
    QFile file(logFile);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty()) {
                out << QJsonDocument::fromJson(line).object();
            }
        }
    }
    return out;
}

/// One dump as "type|scope|printer;...@current" with "*" when changed and "^" while the menu is open.
QString summary(const QJsonObject& dump)
{
    QStringList rows;
    // Fields 2, 3 and 4 of each row array are read as type, scope and printer, the same positions
    // bindRows reads from its SELECT.
    for (const QJsonValue& row : dump.value(u"rows"_s).toArray()) {
        const QJsonArray fields = row.toArray();
        rows << fields.at(2).toString() + u'|' + fields.at(3).toString() + u'|' + fields.at(4).toString();
    }
    // Example: rows 运单/标准/PDFRAW and 出库单/全部/PDFRAW2, current 1, modified, menu closed give
    // "运单|标准|PDFRAW;出库单|全部|PDFRAW2@1*"; with no rows and current -1 the result is "@-1".
    return rows.join(u';') + u'@' + QString::number(dump.value(u"current"_s).toInt())
        + (dump.value(u"modified"_s).toBool() ? u"*"_s : QString())
        + (dump.value(u"menuVisible"_s).toBool() ? u"^"_s : QString());
}

} // namespace

// Each slot builds its own TesslingCase, so every test starts from a fresh program folder,
// database and caller window.
class TestTesslingBind : public QObject
{
    Q_OBJECT

private slots:
    void dialog_data();
    void dialog();
    void menuAndWindow();
    void closeWhileBoxIsOpen();
    void tabLeavesTheMemo();
    void everyPrinterReachable();
    void bindingStoredMeanwhileKept();
    void lockedDatabase();
    void screenshot();
};

// Each row is one run of the binding dialog; script is the ';'-separated command list put into
// TESSLING_BIND_SCRIPT, answers goes to KORVANE_MSGBOX_ANSWERS, and expectedDumps holds one
// summary() string per "dump" command, in order.
void TestTesslingBind::dialog_data()
{
    QTest::addColumn<QString>("list"); // the page's printTypeList; null: none in the parcel
    QTest::addColumn<QStringList>("bound"); // existing ReportBind rows "type|scope|printer"
    QTest::addColumn<QString>("setup"); // extra SQL before the run
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QStringList>("expectedDumps");
    QTest::addColumn<QStringList>("expectedBoxes");
    QTest::addColumn<QStringList>("expectedRows");

    // The first row of this list matches the one pre-bound binding, the second has none, so the
    // dialog starts with PDFRAW on row 0 and an empty printer on row 1.
    const QString two =
        u"[{\"printType\":\"运单\",\"useRange\":\"标准\"},{\"printType\":\"出库单\",\"useRange\":\"全部\"}]"_s;
    const QStringList bound {u"运单|标准|PDFRAW"_s};
    const QString applyAll = u"确定要全部使用打印机【PDFRAW】吗？"_s;
    const QString unsaved = u"有改动未保存，是否关闭？"_s;

    // --- filling and closing ---
    QTest::newRow("rows from the list and the bindings, close unchanged")
        << two << bound << QString() << u"dump;cancel"_s << QString()
        << QStringList {u"运单|标准|PDFRAW;出库单|全部|@0"_s} << QStringList() << bound;
    QTest::newRow("title-bar close discards a change")
        << two << bound << QString() << u"default;titleclose"_s << QString() << QStringList() << QStringList() << bound;
    // The answer "2" goes to the unsaved-changes box raised by cancel; the dump after it shows the
    // dialog still open on row 1 with its change marked "*".
    QTest::newRow("close with a change, Cancel keeps it open")
        << two << bound << QString() << u"row 1;default;cancel;dump;titleclose"_s << u"2"_s
        << QStringList {u"运单|标准|PDFRAW;出库单|全部|默认打印机@1*"_s} << QStringList {unsaved} << bound;
    QTest::newRow("close with a change, OK closes without saving")
        << two << bound << QString() << u"default;cancel;dump"_s << u"1"_s << QStringList() << QStringList {unsaved}
        << bound;

    // --- choosing and saving ---
    QTest::newRow("a printer for the second row, saved")
        << two << bound << QString() << u"row 1;printer PDFRAW2;dump;save"_s << QString()
        << QStringList {u"运单|标准|PDFRAW;出库单|全部|PDFRAW2@1*"_s} << QStringList {u"保存成功！"_s}
        << QStringList {u"运单|标准|PDFRAW"_s, u"出库单|全部|PDFRAW2"_s};
    // With no bindings beforehand, row 1 is never given a printer yet is still inserted, with an
    // empty PrinterName, as the expected "出库单|全部|" shows.
    QTest::newRow("default printer, and a row never chosen is inserted empty")
        << two << QStringList() << QString() << u"default;save"_s << QString() << QStringList()
        << QStringList {u"保存成功！"_s} << QStringList {u"运单|标准|默认打印机"_s, u"出库单|全部|"_s};
    // Two identical pre-bound rows for 运单/标准: both are updated to PDFRAW2, and the unchosen second
    // list row is inserted empty after them.
    QTest::newRow("duplicate bindings all take the printer")
        << two << QStringList {u"运单|标准|PDF"_s, u"运单|标准|PDF"_s} << QString() << u"printer PDFRAW2;save"_s
        << QString() << QStringList() << QStringList {u"保存成功！"_s}
        << QStringList {u"运单|标准|PDFRAW2"_s, u"运单|标准|PDFRAW2"_s, u"出库单|全部|"_s};
    // The quote, apostrophe and ampersand pass through the JSON, the printer menu and SQL, and the
    // expected row shows them stored unchanged.
    QTest::newRow("quotes and ampersand kept exactly")
        << u"[{\"printType\":\"O'Brien\",\"useRange\":\"a&b\"}]"_s << QStringList() << QString()
        << u"printer 打印机\"甲\"&乙;save"_s << QString() << QStringList() << QStringList {u"保存成功！"_s}
        << QStringList {u"O'Brien|a&b|打印机\"甲\"&乙"_s};

    // --- double click and Escape ---
    QTest::newRow("double click on a row: the menu for that row")
        << two << bound << QString() << u"dblclick 1;dump;default;save"_s << QString()
        << QStringList {u"运单|标准|PDFRAW;出库单|全部|@1^"_s} << QStringList {u"保存成功！"_s}
        << QStringList {u"运单|标准|PDFRAW"_s, u"出库单|全部|默认打印机"_s};
    // "dblclick 6" lands below the two rows, so the menu opens for row 1 picked before; answer "1"
    // accepts closing without saving, so the change is not stored.
    QTest::newRow("double click below the rows: the menu for the current row")
        << two << bound << QString() << u"row 1;dblclick 6;dump;default;dump;cancel"_s << u"1"_s
        << QStringList {u"运单|标准|PDFRAW;出库单|全部|@1^"_s, u"运单|标准|PDFRAW;出库单|全部|默认打印机@1*"_s}
        << QStringList {unsaved} << bound;
    QTest::newRow("right click on the title row and the footer: the grid's menu")
        << two << bound << QString() << u"row 1;rightclick title;dump;default;rightclick footer;dump;save"_s
        << QString()
        << QStringList {u"运单|标准|PDFRAW;出库单|全部|@1^"_s, u"运单|标准|PDFRAW;出库单|全部|默认打印机@1*^"_s}
        << QStringList {u"保存成功！"_s} << QStringList {u"运单|标准|PDFRAW"_s, u"出库单|全部|默认打印机"_s};
    // The change is made on row 0, so the dump shows current 0; answer "2" keeps the dialog open
    // and titleclose then ends it with the change unsaved.
    QTest::newRow("Escape with a change asks as the close button does")
        << two << bound << QString() << u"default;escape;dump;titleclose"_s << u"2"_s
        << QStringList {u"运单|标准|默认打印机;出库单|全部|@0*"_s} << QStringList {unsaved} << bound;
    QTest::newRow("Escape without a change closes")
        << two << bound << QString() << u"escape;dump"_s << QString() << QStringList() << QStringList() << bound;

    // --- apply to all ---
    QTest::newRow("apply to all, OK") << two << bound << QString() << u"row 1;row 0;applyall;dump;save"_s << u"1"_s
                                      << QStringList {u"运单|标准|PDFRAW;出库单|全部|PDFRAW@0*"_s}
                                      << QStringList {applyAll, u"保存成功！"_s}
                                      << QStringList {u"运单|标准|PDFRAW"_s, u"出库单|全部|PDFRAW"_s};
    QTest::newRow("apply to all, Cancel")
        << two << bound << QString() << u"applyall;dump;cancel"_s << u"2"_s
        << QStringList {u"运单|标准|PDFRAW;出库单|全部|@0"_s} << QStringList {applyAll} << bound;
    // Row 1 has no printer, so apply-all neither asks nor changes anything, and the box list stays
    // empty.
    QTest::newRow("apply to all from a row without printer does nothing")
        << two << bound << QString() << u"row 1;applyall;dump;cancel"_s << QString()
        << QStringList {u"运单|标准|PDFRAW;出库单|全部|@1"_s} << QStringList() << bound;
    QTest::newRow("apply to all on one row does nothing")
        << u"[{\"printType\":\"运单\",\"useRange\":\"标准\"}]"_s << bound << QString() << u"applyall;dump;cancel"_s
        << QString() << QStringList {u"运单|标准|PDFRAW@0"_s} << QStringList() << bound;

    // --- lists that cannot be shown ---
    const QString closedSet = u"无法对已关闭的数据集执行此操作：任务没有打印类型列表"_s;
    // The dialog shows the closed-data-set box, opens with no rows (current -1), and default and
    // save change nothing in ReportBind.
    QTest::newRow("empty list: error box, empty dialog")
        << u"[]"_s << bound << QString() << u"dump;default;save;cancel"_s << QString() << QStringList {u"@-1"_s}
        << QStringList {closedSet} << bound;
    QTest::newRow("empty list: a double click opens no menu")
        << u"[]"_s << bound << QString() << u"dblclick 0;dump;cancel"_s << QString() << QStringList {u"@-1"_s}
        << QStringList {closedSet} << bound;
    // The converted list has a row but no PrintType field, so the box names the missing field and
    // the dialog again opens empty.
    QTest::newRow("list without print-type fields")
        << u"[{\"name\":\"运单\"}]"_s << bound << QString() << u"dump;cancel"_s << QString() << QStringList {u"@-1"_s}
        << QStringList {u"找不到字段“PrintType”"_s} << bound;
    // A cut name would be stored but never match a print: such a row is refused, the others are listed.
    const QString longType = QString(126, u'长'); // 252 bytes in the internal code page
    // 126 characters at 2 bytes each give 252 bytes, over the 250-byte limit named in the box;
    // that row is refused and the other one is listed alone at index 0.
    QTest::newRow("print type longer than the stored width is refused")
        << u"[{\"printType\":\""_s + longType
            + u"\",\"useRange\":\"标准\"},{\"printType\":\"出库单\",\"useRange\":\"全部\"}]"_s
        << QStringList() << QString() << u"dump;default;save"_s << QString() << QStringList {u"出库单|全部|@0"_s}
        << QStringList {u"以下打印类型或应用范围超过250字节，不能绑定：\n"_s + longType + u" / 标准"_s, u"保存成功！"_s}
        << QStringList {u"出库单|全部|默认打印机"_s};
    // 125 × 2 + 2 = 252 bytes for the scope; the only row is refused, so the dialog is empty (@-1)
    // and the bound row stays as it was.
    const QString longRange = QString(125, u'范') + u"ab"_s; // 252 bytes
    QTest::newRow("scope longer than the stored width is refused")
        << u"[{\"printType\":\"运单\",\"useRange\":\""_s + longRange + u"\"}]"_s << bound << QString()
        << u"dump;cancel"_s << QString() << QStringList {u"@-1"_s}
        << QStringList {u"以下打印类型或应用范围超过250字节，不能绑定：\n运单 / "_s + longRange} << bound;
    // 125 × 2 = 250 bytes, exactly the limit, so the row is shown and saved whole.
    const QString widest = QString(125, u'宽'); // exactly 250 bytes: kept whole
    QTest::newRow("print type of the stored width is kept")
        << u"[{\"printType\":\""_s + widest + u"\",\"useRange\":\"标准\"}]"_s << QStringList() << QString()
        << u"default;save"_s << QString() << QStringList() << QStringList {u"保存成功！"_s}
        << QStringList {widest + u"|标准|默认打印机"_s};

    // --- only the rows the user changed are written ---
    QTest::newRow("an unchanged bound row is not written")
        << two << bound << u"CREATE TRIGGER refuse BEFORE UPDATE ON ReportBind BEGIN SELECT RAISE(ABORT, 'no'); END"_s
        << u"row 1;printer PDFRAW2;save"_s << QString() << QStringList() << QStringList {u"保存成功！"_s}
        << QStringList {u"运单|标准|PDFRAW"_s, u"出库单|全部|PDFRAW2"_s};
    // Row 0 goes to PDFRAW2 and back to PDFRAW, the printer shown at start; with the same trigger
    // the save succeeds only if that row counts as unchanged.
    QTest::newRow("a printer chosen back to the shown one is not written")
        << two << bound << u"CREATE TRIGGER refuse BEFORE UPDATE ON ReportBind BEGIN SELECT RAISE(ABORT, 'no'); END"_s
        << u"printer PDFRAW2;printer PDFRAW;row 1;default;save"_s << QString() << QStringList()
        << QStringList {u"保存成功！"_s} << QStringList {u"运单|标准|PDFRAW"_s, u"出库单|全部|默认打印机"_s};

    // --- failed saves stay open with their changes ---
    QTest::newRow("missing ReportBind table")
        << two << QStringList() << u"DROP TABLE ReportBind"_s << u"default;save;dump;titleclose"_s << QString()
        << QStringList {u"运单|标准|默认打印机;出库单|全部|@0*"_s}
        << QStringList {u"保存失败！no such table: ReportBind"_s} << QStringList {u"(no table)"_s};
    // The trigger refuses only the 出库单 insert; the expected rows show that the 运单 insert done
    // before it is not undone by the failure.
    QTest::newRow("second row refused: first stays written")
        << two << QStringList()
        << u"CREATE TRIGGER refuse BEFORE INSERT ON ReportBind WHEN NEW.PrintType = '出库单' "
           u"BEGIN SELECT RAISE(ABORT, 'refused'); END"_s
        << u"default;save;dump;titleclose"_s << QString() << QStringList {u"运单|标准|默认打印机;出库单|全部|@0*"_s}
        << QStringList {u"保存失败！refused"_s} << QStringList {u"运单|标准|默认打印机"_s};
}

// Seeds the bindings and setup SQL, passes script, log path and answers through the environment,
// runs the stored task and compares the dumps, boxes and stored rows of the data row.
void TestTesslingBind::dialog()
{
    QFETCH(QString, list);
    QFETCH(QStringList, bound);
    QFETCH(QString, setup);
    QFETCH(QString, script);
    QFETCH(QString, answers);
    QFETCH(QStringList, expectedDumps);
    QFETCH(QStringList, expectedBoxes);
    QFETCH(QStringList, expectedRows);

    TesslingCase run;
    QVERIFY(run.isValid());
    // Three installed printers for Tessling, given as one "A|B|C" string; the third name carries
    // the quote and ampersand used by one data row.
    run.setPrinters(u"PDFRAW|PDFRAW2|打印机\"甲\"&乙"_s);
    // Each "type|scope|printer" entry splits into three parts and is stored under the key Product,
    // Company, type, scope.
    for (const QString& row : bound) {
        const QStringList parts = row.split(u'|');
        QVERIFY(run.bindPrinter({Product, Company, parts.at(0), parts.at(1)}, parts.at(2)));
    }
    // The setup SQL runs after the bindings are stored, so a trigger does not fire on those
    // inserts and a dropped table takes them with it.
    if (!setup.isEmpty()) {
        QVERIFY(execSql(run, setup));
    }
    // The log lives in the program folder, so it goes away with the case; dumps() reads it only
    // after the run.
    const QString log = run.folder().filePath(u"bind.log"_s);
    run.setEnv(u"TESSLING_BIND_SCRIPT"_s, script);
    run.setEnv(u"TESSLING_BIND_LOG"_s, log);
    run.setEnv(u"KORVANE_MSGBOX_ANSWERS"_s, answers);
    const int id = run.storeTask(bindTask(list));

    // Exit code 0 is expected in every row, failed saves and error boxes included; a time-out
    // would give -1.
    QCOMPARE(run.run(run.taskLine(id), 60000), 0);
    QStringList actualDumps;
    for (const QJsonObject& dump : dumps(log)) {
        actualDumps << summary(dump);
    }
    QCOMPARE(actualDumps, expectedDumps);
    QCOMPARE(run.boxes(), expectedBoxes);
    QCOMPARE(bindRows(run), expectedRows);
    // The task's end: WM_PRINTCLOSE 0, no error record, no middleware.
    const QList<Received> closes = run.caller().of(WinMsg::WM_PRINTCLOSE);
    // Exactly one WM_PRINTCLOSE with wParam 0 reaches the caller window in each row.
    QCOMPARE(closes.size(), 1);
    QCOMPARE(closes.at(0).wParam, WinMsg::WPARAM(0));
    QCOMPARE(run.errRecords(), QStringList());
    // No `print` row is left once Tessling has ended.
    QCOMPARE(run.printRows(), 0);
}

void TestTesslingBind::menuAndWindow()
{
    TesslingCase run;
    QVERIFY(run.isValid());
    run.setPrinters(u"PDFRAW2|A&B|打印机\"甲\"|PDFRAW"_s);
    const QString log = run.folder().filePath(u"bind.log"_s);
    // The menu is opened on the only row, A&B is picked, then "columns 90 3" moves and sizes the
    // type column before a third dump; cancel with the change asks, and answer "1" closes.
    run.setEnv(u"TESSLING_BIND_SCRIPT"_s, u"menu;dump;printer A&B;dump;columns 90 3;dump;cancel"_s);
    run.setEnv(u"TESSLING_BIND_LOG"_s, log);
    run.setEnv(u"KORVANE_MSGBOX_ANSWERS"_s, u"1"_s);
    const int id = run.storeTask(bindTask(u"[{\"printType\":\"运单\",\"useRange\":\"标准\"}]"_s));

    QCOMPARE(run.run(run.taskLine(id), 60000), 0);
    const QList<QJsonObject> shown = dumps(log);
    QCOMPARE(shown.size(), 3);
    const QJsonObject& first = shown.at(0);
    QCOMPARE(first.value(u"caption"_s).toString(), u"绑定打印机【右键点击操作】"_s);
    // The header is two spaces, then product and company joined by a full-width colon; the trimmed
    // footer holds the row count, 1.
    QCOMPARE(first.value(u"header"_s).toString(), u"  物流：总公司"_s);
    QCOMPARE(first.value(u"footer"_s).toString().trimmed(), u"1"_s);
    QVERIFY(first.value(u"menuVisible"_s).toBool());
    QVERIFY(first.value(u"focus"_s).toBool());
    // The design items, then the printers in the platform's order; names kept whole in the data.
    QCOMPARE(first.value(u"menuData"_s).toArray().toVariantList(),
        QVariantList(
            {QString(), QString(), QString(), QString(), u"PDFRAW2"_s, u"A&B"_s, u"打印机\"甲\""_s, u"PDFRAW"_s}));
    const QJsonArray menu = first.value(u"menu"_s).toArray();
    QCOMPARE(menu.at(0).toString(), u"默认打印机"_s);
    QCOMPARE(menu.at(1).toString(), u"-"_s);
    QCOMPARE(menu.at(2).toString(), u"应用到全部"_s);
    QCOMPARE(menu.at(3).toString(), u"-"_s);
    QCOMPARE(menu.at(5).toString(), u"A&&B"_s); // shown with the ampersand, not as an accelerator
    QCOMPARE(summary(shown.at(1)), u"运单|标准|A&B@0*"_s);
    QCOMPARE(run.boxes(), QStringList {u"有改动未保存，是否关闭？"_s});
    // The row count sits in the footer under the print-type column, also once the user moved and sized it.
    for (const QJsonObject& dump : {first, shown.at(2)}) {
        const QJsonArray footer = dump.value(u"footerRect"_s).toArray();
        const QJsonArray column = dump.value(u"typeColumn"_s).toArray();
        QCOMPARE(footer.at(0).toInt(), column.at(0).toInt());
        QCOMPARE(footer.at(2).toInt(), column.at(1).toInt());
    }
    // After "columns 90 3" the type column is 90 wide and lies further right than at start.
    QCOMPARE(shown.at(2).value(u"typeColumn"_s).toArray().at(1).toInt(), 90);
    QVERIFY(shown.at(2).value(u"typeColumn"_s).toArray().at(0).toInt()
        > first.value(u"typeColumn"_s).toArray().at(0).toInt());
}

void TestTesslingBind::tabLeavesTheMemo()
{
    // The hidden memo has the focus at start; Tab goes on through the grid and the buttons, Shift+Tab back.
    TesslingCase run;
    QVERIFY(run.isValid());
    const QString log = run.folder().filePath(u"bind.log"_s);
    // Three Tabs from rbbSave end on the grid again, so focus wraps around after rbbCancel rather
    // than stopping there.
    run.setEnv(u"TESSLING_BIND_SCRIPT"_s, u"dump;tab;dump;tab;dump;tab;dump;backtab;dump;tab;tab;tab;dump;cancel"_s);
    run.setEnv(u"TESSLING_BIND_LOG"_s, log);
    const int id = run.storeTask(bindTask(u"[{\"printType\":\"运单\",\"useRange\":\"标准\"}]"_s));
    QCOMPARE(run.run(run.taskLine(id), 60000), 0);
    QStringList focus;
    for (const QJsonObject& dump : dumps(log)) {
        focus << dump.value(u"focusName"_s).toString();
    }
    QCOMPARE(focus,
        (QStringList {u"memoFocus"_s,
            u"dbgePrintTypeList"_s,
            u"rbbSave"_s,
            u"rbbCancel"_s,
            u"rbbSave"_s,
            u"dbgePrintTypeList"_s}));
}

void TestTesslingBind::everyPrinterReachable()
{
    // 200 printers: the menu stays one column on the screen; the keys and the wheel reach the last ones.
    TesslingCase run;
    QVERIFY(run.isValid());
    QStringList printers;
    for (int i = 1; i <= 200; ++i) {
        // Names run from 打印机001 to 打印机200, padded to three digits, so 打印机150 and 打印机200 below name
        // single items.
        printers << u"打印机%1"_s.arg(i, 3, 10, QLatin1Char('0'));
    }
    run.setPrinters(printers.join(u'|'));
    const QString log = run.folder().filePath(u"bind.log"_s);
    // Down: 默认打印机, 应用到全部, then the printers.
    run.setEnv(u"TESSLING_BIND_SCRIPT"_s,
        u"menu;dump;menukey down 202;dump;menukey return;row 1;menu;menuclick 打印机150;dump;menuwheel 打印机150;"
        u"menuclick 打印机150;dump;save"_s);
    run.setEnv(u"TESSLING_BIND_LOG"_s, log);
    const int id = run.storeTask(bindTask(
        u"[{\"printType\":\"运单\",\"useRange\":\"标准\"},{\"printType\":\"出库单\",\"useRange\":\"全部\"}]"_s));
    QCOMPARE(run.run(run.taskLine(id), 60000), 0);

    const QList<QJsonObject> shown = dumps(log);
    QCOMPARE(shown.size(), 4);
    // Turns a dump's [x, y, width, height] array into a QRect.
    const auto rect = [](const QJsonObject& dump, const QString& key) {
        const QJsonArray r = dump.value(key).toArray();
        return QRect(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt());
    };
    const QRect screen = rect(shown.at(0), u"screenRect"_s);
    const QRect menu = rect(shown.at(0), u"menuRect"_s);
    // One column within the screen (the offscreen platform draws popups 2 pixels lower, as if framed).
    QVERIFY2(menu.left() >= screen.left() && menu.top() >= screen.top() && menu.height() <= screen.height()
            && menu.right() <= screen.right(),
        qPrintable(u"menu %1,%2 %3x%4 on %5x%6"_s.arg(menu.x())
                       .arg(menu.y())
                       .arg(menu.width())
                       .arg(menu.height())
                       .arg(screen.width())
                       .arg(screen.height())));
    QCOMPARE(shown.at(0).value(u"menuColumns"_s).toInt(), 1);
    // After the 202 presses the active item is the last printer, and it has been scrolled into
    // view.
    QCOMPARE(shown.at(1).value(u"menuActive"_s).toString(), u"打印机200"_s);
    QVERIFY(shown.at(1).value(u"menuActiveShown"_s).toBool());
    // Out of sight, the item cannot be clicked; after wheeling to it, it can.
    QCOMPARE(summary(shown.at(2)), u"运单|标准|打印机200;出库单|全部|@1*^"_s);
    QCOMPARE(summary(shown.at(3)), u"运单|标准|打印机200;出库单|全部|打印机150@1*"_s);
    // Both choices reach the database: 打印机200 for row 0 and 打印机150 for row 1.
    QCOMPARE(bindRows(run), (QStringList {u"运单|标准|打印机200"_s, u"出库单|全部|打印机150"_s}));
}

void TestTesslingBind::bindingStoredMeanwhileKept()
{
    // Another user's dialog stores a printer for the first row while this one is open; this dialog changes
    // only the second row and must not put back the first row's old printer.
    TesslingCase run;
    QVERIFY(run.isValid());
    run.setPrinters(u"PDFRAW|PDFRAW2"_s);
    QVERIFY(run.bindPrinter({Product, Company, u"运单"_s, u"标准"_s}, u"PDFRAW"_s));
    const QString gate = run.folder().filePath(u"gate"_s);
    const QString log = run.folder().filePath(u"bind.log"_s);
    // The barrier holds the script after the row 1 change until the gate folder has two files,
    // which gives the test time to change the database under the open dialog.
    run.setEnv(u"TESSLING_BIND_SCRIPT"_s, u"row 1;printer PDFRAW2;barrier "_s + gate + u" 2;dump;save"_s);
    run.setEnv(u"TESSLING_BIND_LOG"_s, log);
    const int id = run.storeTask(bindTask(
        u"[{\"printType\":\"运单\",\"useRange\":\"标准\"},{\"printType\":\"出库单\",\"useRange\":\"全部\"}]"_s));
    QVERIFY(run.start(run.taskLine(id)));
    // The first file in gate shows Tessling has reached the barrier; the test then rewrites the 运单
    // row and adds the second file, "other", to let the script go on.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(gate).entryList(QDir::Files).size(), 1, 30000);
    QVERIFY(execSql(run, u"UPDATE ReportBind SET PrinterName = '其他用户的打印机' WHERE PrintType = '运单'"_s));
    QFile other(QDir(gate).filePath(u"other"_s));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    QCOMPARE(run.waitForEnd(30000), 0);
    // The dump, taken after the barrier, still shows PDFRAW on row 0; the dialog does not reread,
    // and the save writes only row 1, so the other user's printer survives.
    QCOMPARE(summary(dumps(log).value(0)), u"运单|标准|PDFRAW;出库单|全部|PDFRAW2@1*"_s);
    QCOMPARE(run.boxes(), QStringList {u"保存成功！"_s});
    QCOMPARE(bindRows(run), (QStringList {u"运单|标准|其他用户的打印机"_s, u"出库单|全部|PDFRAW2"_s}));
}

void TestTesslingBind::lockedDatabase()
{
    // Another program holds the database's write lock: the save waits, fails with the reason and keeps the
    // dialog open with its change (the cursor back to normal); once the lock is gone, the save succeeds.
    TesslingCase run;
    QVERIFY(run.isValid());
    const QString gate = run.folder().filePath(u"gate"_s);
    const QString log = run.folder().filePath(u"bind.log"_s);
    // The first barrier waits for 2 files in gate and the second for 4: the test adds test1 while
    // holding the lock and test2 after releasing it, with one more file at each barrier besides.
    run.setEnv(
        u"TESSLING_BIND_SCRIPT"_s, u"default;barrier "_s + gate + u" 2;save;dump;barrier "_s + gate + u" 4;save"_s);
    run.setEnv(u"TESSLING_BIND_LOG"_s, log);
    const int id = run.storeTask(bindTask(u"[{\"printType\":\"运单\",\"useRange\":\"标准\"}]"_s));
    QVERIFY(run.start(run.taskLine(id)));
    QTRY_COMPARE_WITH_TIMEOUT(QDir(gate).entryList(QDir::Files).size(), 1, 30000);
    {
        TdmDatabase holder(run.folder().filePath(u"Korvane.db"_s));
        // BEGIN EXCLUSIVE keeps the write lock on holder's connection until ROLLBACK, so the first
        // save cannot write.
        QVERIFY(holder.ExecSQL(u"BEGIN EXCLUSIVE"_s));
        const auto touch = [&gate](const QString& name) {
            QFile file(QDir(gate).filePath(name));
            return file.open(QIODevice::WriteOnly);
        };
        QVERIFY(touch(u"test1"_s));
        // Up to 60 s for the failed save's dump, which covers the time the save waits on the lock
        // before giving up.
        QTRY_COMPARE_WITH_TIMEOUT(dumps(log).size(), 1, 60000);
        QVERIFY(holder.ExecSQL(u"ROLLBACK"_s));
        QVERIFY(touch(u"test2"_s));
    }
    QCOMPARE(run.waitForEnd(60000), 0);
    const QJsonObject failed = dumps(log).value(0);
    QCOMPARE(summary(failed), u"运单|标准|默认打印机@0*"_s);
    // The failed save leaves the cursor back to normal while the dialog stays open with its
    // change.
    QVERIFY(!failed.value(u"busyCursor"_s).toBool());
    QCOMPARE(run.boxes(), (QStringList {u"保存失败！数据库正被其他程序使用，请稍后再试"_s, u"保存成功！"_s}));
    QCOMPARE(bindRows(run), QStringList {u"运单|标准|默认打印机"_s});
}

void TestTesslingBind::closeWhileBoxIsOpen()
{
    // A real (offscreen) box over the dialog that nobody answers, then the caller's close.
    TesslingCase run;
    QVERIFY(run.isValid());
    run.setEnv(u"KORVANE_MSGBOX_LOG"_s, QString());
    const QString log = run.folder().filePath(u"bind.log"_s);
    run.setEnv(u"TESSLING_BIND_SCRIPT"_s, u"default;dump;cancel"_s);
    run.setEnv(u"TESSLING_BIND_LOG"_s, log);
    const int id = run.storeTask(bindTask(u"[{\"printType\":\"运单\",\"useRange\":\"标准\"}]"_s));
    QVERIFY(run.start(run.taskLine(id)));
    // The dump precedes cancel, and cancel with the change raises the unsaved box that stays
    // unanswered.
    QTRY_VERIFY_WITH_TIMEOUT(dumps(log).size() == 1, 30000);
    QTest::qWait(300); // the box comes up on the next turn of the loop

    // Tessling's window is found by its title and sent WM_PRINTCLOSE directly, as a caller would.
    const WinMsg::HWND tessling = WinMsg::findWindow(u"打印助手"_s);
    QVERIFY(tessling != 0);
    WinMsg::sendMessage(tessling, WinMsg::WM_PRINTCLOSE, 0, 0);
    QCOMPARE(run.waitForEnd(20000), 0);
    // Closed from outside, Tessling sends no WM_PRINTCLOSE back to the caller and stores nothing,
    // so ReportBind stays empty.
    QCOMPARE(run.caller().of(WinMsg::WM_PRINTCLOSE).size(), 0);
    QCOMPARE(bindRows(run), QStringList());
}

void TestTesslingBind::screenshot()
{
    // The dialog with its menu open on the second row; BIND_SCREENSHOT=<png> keeps the picture (docs/).
    TesslingCase run;
    QVERIFY(run.isValid());
    run.setPrinters(u"PDFRAW2|A&B|打印机\"甲\"|PDFRAW"_s);
    QVERIFY(run.bindPrinter({Product, Company, u"出库单"_s, u"全部"_s}, u"PDFRAW"_s));
    QVERIFY(run.bindPrinter({Product, Company, u"入库单"_s, u"仓库"_s}, u"默认打印机"_s));
    // Without BIND_SCREENSHOT the picture goes to bind.png in the program folder and is removed
    // with the case.
    const QString target = qEnvironmentVariable("BIND_SCREENSHOT", run.folder().filePath(u"bind.png"_s));
    run.setEnv(u"TESSLING_BIND_SCRIPT"_s, u"row 1;menu;shot "_s + target + u";cancel"_s);
    const int id = run.storeTask(
        bindTask(u"[{\"printType\":\"运单\",\"useRange\":\"标准\"},{\"printType\":\"出库单\",\"useRange\":\"全部\"},"
                 u"{\"printType\":\"入库单\",\"useRange\":\"仓库\"}]"_s));
    QCOMPARE(run.run(run.taskLine(id), 60000), 0);
    const QImage shot(target);
    // The picture must be 569 × 557 pixels, the size of the dialog with its menu open in this
    // setup.
    QCOMPARE(shot.size(), QSize(569, 557));
}

QTEST_MAIN(TestTesslingBind)
#include "tst_tessling_bind.moc"
