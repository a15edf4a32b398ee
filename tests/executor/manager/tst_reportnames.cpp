/*
 * Table-driven Qt tests pin the ReportNames helpers: how a report file name picks a run mode, a
 * group field and sort parts; how line memos are filled; how a relative path is kept inside a root
 * folder; how a JSON report list is edited; how a replace prompt is worded; and how times are
 * rounded to an even second. Each *_data slot streams rows whose values must follow the order and
 * types of its addColumn calls. The matching slot reads those columns back by name with QFETCH.
 */
#include "executor/manager/ReportNames.h"

#include <QTest>

using namespace Qt::StringLiterals;
using ReportNames::RunMode;

// QTest columns and QFETCH need both enums registered as metatypes; without these declarations
// addColumn<RunMode> and addColumn<ListEdit> do not compile.
Q_DECLARE_METATYPE(RunMode)
Q_DECLARE_METATYPE(ReportNames::ListEdit)

class TestReportNames : public QObject
{
    Q_OBJECT

private slots:
    void runMode_data();
    void runMode();
    void groupField_data();
    void groupField();
    void sortParts_data();
    void sortParts();
    void lineMemoText_data();
    void lineMemoText();
    void pathInside_data();
    void pathInside();
    void editList_data();
    void editList();
    void replacePrompt_data();
    void replacePrompt();
    void evenSecondTime_data();
    void evenSecondTime();
    void serverNames();
};

void TestReportNames::runMode_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("cds1Empty");
    QTest::addColumn<bool>("cds2Empty");
    QTest::addColumn<RunMode>("mode");

    // A loop marker counts only when its data set has rows: the master loop needs cds1 and the
    // detail loop needs cds2. Otherwise the mode falls back to Plain.
    QTest::newRow("per master") << u"标签-按主项循环"_s << false << false << RunMode::PerMaster;
    QTest::newRow("per master, cds1 empty: plain") << u"标签-按主项循环"_s << true << false << RunMode::Plain;
    QTest::newRow("per detail") << u"标签-按明细循环"_s << false << false << RunMode::PerDetail;
    QTest::newRow("per detail, cds2 empty: plain") << u"标签-按明细循环"_s << false << true << RunMode::Plain;
    // With both loop markers the master loop wins. It yields to the detail loop only when cds1 is
    // empty (next row).
    QTest::newRow("both loops: master first") << u"a-按主项循环-按明细循环"_s << false << false << RunMode::PerMaster;
    QTest::newRow("both loops, cds1 empty: detail")
        << u"a-按主项循环-按明细循环"_s << true << false << RunMode::PerDetail;
    // A master group needs only cds1. An empty cds2 still gives GroupMaster, while an empty cds1
    // gives Plain.
    QTest::newRow("group master") << u"单-按[客户]分组"_s << false << true << RunMode::GroupMaster;
    QTest::newRow("group master, cds1 empty") << u"单-按[客户]分组"_s << true << false << RunMode::Plain;
    // A detail group is chosen even with cds1 empty, unlike the master group above.
    QTest::newRow("group detail") << u"单-按[客户]明细分组"_s << true << false << RunMode::GroupDetail;
    // The group bracket is recognised only after "-按["; a bare "[" leaves the name Plain.
    QTest::newRow("group without -按[") << u"单[客户]分组"_s << false << false << RunMode::Plain;
    QTest::newRow("plain") << u"普通"_s << false << false << RunMode::Plain;
}

void TestReportNames::runMode()
{
    QFETCH(QString, name);
    QFETCH(bool, cds1Empty);
    QFETCH(bool, cds2Empty);
    QFETCH(RunMode, mode);
    QCOMPARE(ReportNames::runMode(name, cds1Empty, cds2Empty), mode);
}

void TestReportNames::groupField_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("detail");
    QTest::addColumn<QString>("field");

    // groupField takes the text from the first "-按[" to the "]" that closes the group suffix. In
    // "x-按[a]b-按[c]分组" that span is "a]b-按[c", so inner brackets and later markers stay in the
    // field.
    QTest::newRow("master") << u"单-按[客户]分组"_s << false << u"客户"_s;
    QTest::newRow("detail") << u"单-按[客户]明细分组"_s << true << u"客户"_s;
    QTest::newRow("first -按[ counts") << u"x-按[a]b-按[c]分组"_s << false << u"a]b-按[c"_s;
    QTest::newRow("field with a bracket inside") << u"单-按[a]x]分组"_s << false << u"a]x"_s;
    // With no "-按[" marker the result is a null QString, which QCOMPARE matches against QString().
    QTest::newRow("no marker") << u"单-按客户"_s << false << QString();
}

void TestReportNames::groupField()
{
    QFETCH(QString, name);
    QFETCH(bool, detail);
    QFETCH(QString, field);
    QCOMPARE(ReportNames::groupField(name, detail), field);
}

void TestReportNames::sortParts_data()
{
    QTest::addColumn<QString>("name");
    // Each SortPart is flattened as "dataSet:fields:descFields", with both lists joined by ";", so
    // mismatches show as readable text.
    QTest::addColumn<QStringList>("parts"); // "n:fields:desc"
    QTest::addColumn<QString>("error");

    QTest::newRow("none") << u"普通"_s << QStringList {} << QString();
    // Inside "[pxN=...]" the fields before the comma form the sort list and those after it form
    // the descending list. "[px1=A;B,B]" gives set 1, fields A;B, descending B. "[px2=C]" has no
    // comma, so its descending list is empty.
    QTest::newRow("two parts, descending fields")
        << u"单[px1=A;B,B][px2=C]"_s << QStringList {u"1:A;B:B"_s, u"2:C:"_s} << QString();
    QTest::newRow("ten parts and more") << u"[px10=J]"_s << QStringList {u"10:J:"_s} << QString();
    // A set number outside 1..10 ends the scan without an error. Parts before it are kept ("11"
    // row) and parts after it are dropped ("0" row).
    QTest::newRow("0 stops quietly") << u"[px0=A][px1=B]"_s << QStringList {} << QString();
    QTest::newRow("11 stops quietly") << u"[px1=A][px11=A][px2=B]"_s << QStringList {u"1:A:"_s} << QString();
    // A number that does not parse also ends the scan, but it reports the error text through the
    // out-parameter. The part read before it survives.
    QTest::newRow("not a number") << u"[px1=A][pxX=B]"_s << QStringList {u"1:A:"_s} << u"“X”不是有效的整数"_s;
    // Malformed brackets (no "]" or no "=") give no parts and no error.
    QTest::newRow("no closing bracket") << u"[px1=A"_s << QStringList {} << QString();
    QTest::newRow("no equals sign") << u"[px1A]"_s << QStringList {} << QString();
    QTest::newRow("several descending") << u"[px3=A;B;C,C;A]"_s << QStringList {u"3:A;B;C:C;A"_s} << QString();
}

void TestReportNames::sortParts()
{
    QFETCH(QString, name);
    QFETCH(QStringList, parts);
    QFETCH(QString, error);
    QString scanError;
    QStringList got;
    for (const ReportNames::SortPart& part : ReportNames::sortParts(name, &scanError)) {
        got << QString::number(part.dataSet) + u':' + part.fields.join(u';') + u':' + part.descFields.join(u';');
    }
    QCOMPARE(got, parts);
    QCOMPARE(scanError, error);
}

void TestReportNames::lineMemoText_data()
{
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QString>("result");

    // A memo without the exact marker "[Line#]" is replaced whole by the line number. Each marker
    // occurrence is substituted, and the match is case-sensitive, so "[line#]" counts as no
    // marker.
    QTest::newRow("no marker: replaced") << u"第几行"_s << u"7"_s;
    QTest::newRow("marker twice") << u"[Line#]/[Line#]"_s << u"7/7"_s;
    QTest::newRow("marker is case-sensitive") << u"[line#]"_s << u"7"_s;
}

void TestReportNames::lineMemoText()
{
    QFETCH(QString, memo);
    QFETCH(QString, result);
    QCOMPARE(ReportNames::lineMemoText(memo, u"7"_s), result);
    // The fixed set of six line-memo names is checked on every row.
    QCOMPARE(ReportNames::lineMemoNames(),
        QStringList({u"memoLine"_s, u"memoLine1"_s, u"memoLine2"_s, u"memoLine3"_s, u"memoLine4"_s, u"memoLine5"_s}));
}

void TestReportNames::pathInside_data()
{
    QTest::addColumn<QString>("relative");
    // pathInside joins an accepted name to the root "/r" with "/" and turns backslashes into
    // slashes. A refused name gives an empty result.
    QTest::addColumn<QString>("path"); // empty: refused

    QTest::newRow("plain name") << u"单-a.rmf"_s << u"/r/单-a.rmf"_s;
    QTest::newRow("subfolder, Windows form") << u"sub\\a.rmf"_s << u"/r/sub/a.rmf"_s;
    // Only a whole ".." part is refused; dots and wildcard characters inside a name are kept as
    // written.
    QTest::newRow("dots inside a name") << u"a..b.rmf"_s << u"/r/a..b.rmf"_s;
    QTest::newRow("wildcards are names") << u"a*?.rmf"_s << u"/r/a*?.rmf"_s;
    // Each of the rows below is refused: a parent part anywhere, a rooted or drive path,
    // drive-relative "C:a.rmf", a control character, an empty name, a "." part and a trailing
    // separator that leaves an empty last part.
    QTest::newRow("parent") << u"..\\a.rmf"_s << QString();
    QTest::newRow("parent inside") << u"sub/../../a.rmf"_s << QString();
    QTest::newRow("root") << u"/etc/passwd"_s << QString();
    QTest::newRow("backslash root") << u"\\a.rmf"_s << QString();
    QTest::newRow("drive") << u"C:\\a.rmf"_s << QString();
    QTest::newRow("drive-relative") << u"C:a.rmf"_s << QString();
    QTest::newRow("control character") << u"a\nb.rmf"_s << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("current folder part") << u"./a.rmf"_s << QString();
    QTest::newRow("trailing separator") << u"sub\\"_s << QString();
}

void TestReportNames::pathInside()
{
    QFETCH(QString, relative);
    QFETCH(QString, path);
    QCOMPARE(ReportNames::pathInside(u"/r"_s, relative), path);
}

void TestReportNames::editList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<ReportNames::ListEdit>("edit");
    QTest::addColumn<QString>("remark");
    QTest::addColumn<QString>("name");
    // A null result signals failure. editList's out-parameter must carry an error exactly then
    // (checked at the end of editList).
    QTest::addColumn<QString>("result"); // null: failure

    const QString two = uR"([{"reportFileName":"a.rmf","reportFileRemark":"甲","x":1},)"
                        uR"({"reportFileName":"b.rmf","reportFileRemark":"乙"}])"_s;
    // Add rewrites every member with only the two known keys, so the extra "x" is dropped. The new
    // member gets name + ".rmf" as file and name as remark; the remark column is unused for Add.
    QTest::newRow("add keeps two members")
        << two << ReportNames::ListEdit::Add << QString() << u"丙"_s
        << uR"([{"reportFileName":"a.rmf","reportFileRemark":"甲"},{"reportFileName":"b.rmf","reportFileRemark":"乙"},)"
           uR"({"reportFileName":"丙.rmf","reportFileRemark":"丙"}])"_s;
    // Delete removes the member whose remark matches. Deleting the only member leaves "[]", an
    // empty array that is not a failure.
    QTest::newRow("delete") << two << ReportNames::ListEdit::Delete << u"甲"_s << QString()
                            << uR"([{"reportFileName":"b.rmf","reportFileRemark":"乙"}])"_s;
    QTest::newRow("delete the last") << uR"([{"reportFileName":"a.rmf","reportFileRemark":"甲"}])"_s
                                     << ReportNames::ListEdit::Delete << u"甲"_s << QString() << u"[]"_s;
    // Edit finds the member by remark and replaces only its file name with name + ".rmf".
    QTest::newRow("edit keeps the remark")
        << two << ReportNames::ListEdit::Edit << u"乙"_s << u"新"_s
        << uR"([{"reportFileName":"a.rmf","reportFileRemark":"甲"},{"reportFileName":"新.rmf","reportFileRemark":"乙"}])"_s;
    // Read as Korvane reads the same list: keys in any case, numbers as written.
    QTest::newRow("keys in any case, numbers as written")
        << uR"([{"ReportFileName":"a.rmf","REPORTFILEREMARK":1.10}])"_s << ReportNames::ListEdit::Add << QString()
        << u"引\"号"_s
        << uR"([{"reportFileName":"a.rmf","reportFileRemark":"1.10"},{"reportFileName":"引\"号.rmf","reportFileRemark":"引\"号"}])"_s;
    // Input that is not JSON, or JSON that is not an array, fails with a null result.
    QTest::newRow("not an array") << u"{}"_s << ReportNames::ListEdit::Add << QString() << u"a"_s << QString();
    QTest::newRow("not JSON") << u"abc"_s << ReportNames::ListEdit::Add << QString() << u"a"_s << QString();
}

void TestReportNames::editList()
{
    QFETCH(QString, list);
    QFETCH(ReportNames::ListEdit, edit);
    QFETCH(QString, remark);
    QFETCH(QString, name);
    QFETCH(QString, result);
    QString error;
    const QString got = ReportNames::editList(list, edit, remark, name, &error);
    QCOMPARE(got, result);
    // A failure must set the error, and a success, including the "[]" result, must leave it empty.
    QCOMPARE(error.isEmpty(), !result.isNull());
}

void TestReportNames::replacePrompt_data()
{
    QTest::addColumn<QDateTime>("replaced");
    QTest::addColumn<QDateTime>("replacement");
    QTest::addColumn<QString>("text");

    // The two times are two seconds apart, so each row makes a clear newer side or a tie.
    const QDateTime early(QDate(2024, 1, 2), QTime(3, 4, 5));
    const QDateTime late(QDate(2024, 1, 2), QTime(3, 4, 7));
    // Times print as "yyyy-MM-dd HH:mm:ss" and lines are joined by "\r\n". Only the strictly newer
    // side gets the "(较新)" suffix; a tie marks neither side. An invalid server time prints as "未知"
    // and suppresses the comparison.
    QTest::newRow("replaced is newer") << late << early
                                       << u"是否替换文件“单”？\r\n\r\n修改时间“2024-01-02 03:04:07(较新)”\r\n替换为\r\n"
                                          u"修改时间“2024-01-02 03:04:05”"_s;
    QTest::newRow("replacement is newer") << early << late
                                          << u"是否替换文件“单”？\r\n\r\n修改时间“2024-01-02 03:04:05”\r\n替换为\r\n"
                                             u"修改时间“2024-01-02 03:04:07(较新)”"_s;
    QTest::newRow("same time") << early << early
                               << u"是否替换文件“单”？\r\n\r\n修改时间“2024-01-02 03:04:05”\r\n替换为\r\n"
                                  u"修改时间“2024-01-02 03:04:05”"_s;
    QTest::newRow("server time unknown") << QDateTime() << early
                                         << u"是否替换文件“单”？\r\n\r\n修改时间“未知”\r\n替换为\r\n"
                                            u"修改时间“2024-01-02 03:04:05”"_s;
}

void TestReportNames::replacePrompt()
{
    QFETCH(QDateTime, replaced);
    QFETCH(QDateTime, replacement);
    QFETCH(QString, text);
    QCOMPARE(ReportNames::replacePrompt(u"单"_s, replaced, replacement), text);
}

void TestReportNames::evenSecondTime_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QDateTime>("even");

    // evenSecondTime drops milliseconds and rounds an odd second down: 07:08:09.999 becomes
    // 07:08:08, and 07:08:10.005 becomes 07:08:10.
    QTest::newRow("odd second goes down")
        << QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 999)) << QDateTime(QDate(2024, 5, 6), QTime(7, 8, 8));
    QTest::newRow("even second stays") << QDateTime(QDate(2024, 5, 6), QTime(7, 8, 10, 5))
                                       << QDateTime(QDate(2024, 5, 6), QTime(7, 8, 10));
    // The accepted range runs from 1980 through 2107 inclusive. Any time outside it, or an invalid
    // one, gives an invalid QDateTime.
    QTest::newRow("first year") << QDateTime(QDate(1980, 1, 1), QTime(0, 0, 1))
                                << QDateTime(QDate(1980, 1, 1), QTime(0, 0, 0));
    QTest::newRow("last year") << QDateTime(QDate(2107, 12, 31), QTime(23, 59, 59))
                               << QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58));
    QTest::newRow("before 1980") << QDateTime(QDate(1979, 12, 31), QTime(23, 59, 59)) << QDateTime();
    QTest::newRow("after 2107") << QDateTime(QDate(2108, 1, 1), QTime(0, 0, 0)) << QDateTime();
    QTest::newRow("invalid") << QDateTime() << QDateTime();
}

void TestReportNames::evenSecondTime()
{
    QFETCH(QDateTime, time);
    QFETCH(QDateTime, even);
    QCOMPARE(ReportNames::evenSecondTime(time), even);
}

void TestReportNames::serverNames()
{
    // The mask is "*" + print type + "-*.rmf", so it also matches names with text before the print
    // type.
    QCOMPARE(ReportNames::serverMask(u"运单"_s), u"*运单-*.rmf"_s);
    // shownServerName cuts the print type's length plus one for "-" from the front and then drops
    // ".rmf". For "运单-标准.rmf" with type "运单" it cuts 3 characters, leaving "标准.rmf" and then "标准".
    QCOMPARE(ReportNames::shownServerName(u"运单-标准.rmf"_s, u"运单"_s), u"标准"_s);
    // The listing mask begins with "*": a longer prefix is cut by the print type's length all the same.
    QCOMPARE(ReportNames::shownServerName(u"新运单-标准.rmf"_s, u"运单"_s), u"-标准"_s);
}

// No QApplication is created, because every helper here works on strings and times alone.
QTEST_APPLESS_MAIN(TestReportNames)
#include "tst_reportnames.moc"
