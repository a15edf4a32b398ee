/*
 * Table-driven checks of two executor rules: how CommandLine::parse turns the argument list into a
 * caller window handle, a DataID and a task id, or refuses it, and how PathParts::checkTask
 * rejects a task's path items. Each _data method fills rows, and the matching test method fetches
 * the same columns by name. Command-line fields are compared only when parse returns a value. For
 * path items, a rejection must name the offending item in square brackets.
 */
#include "executor/app/CommandLine.h"
#include "executor/task/PathParts.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestExecutorRules : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void pathParts_data();
    void pathParts();
};

// The columns are the input arguments, whether parse yields a value, and the three fields expected
// from it; rows that run come first, then rows that end at once.
void TestExecutorRules::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("runs");
    QTest::addColumn<quint32>("caller");
    QTest::addColumn<int>("dataId");
    QTest::addColumn<int>("taskId");

    // --- lines that run ---
    QTest::newRow("stored task") << QStringList {u"1312"_s, u"0"_s, u"57"_s} << true << 1312u << 0 << 57;
    // With a non-zero DataID the third argument is not read: the task id is 0 here, and the next
    // row accepts "x" in that place. Compare the row with DataID 0 and only two arguments, which
    // is refused.
    QTest::newRow("second path, two numbers") << QStringList {u"1312"_s, u"5"_s} << true << 1312u << 5 << 0;
    QTest::newRow("second path ignores a bad third")
        << QStringList {u"1312"_s, u"5"_s, u"x"_s} << true << 1312u << 5 << 0;
    QTest::newRow("task id 0 parses (no task)") << QStringList {u"9"_s, u"0"_s, u"0"_s} << true << 9u << 0 << 0;
    QTest::newRow("negative task id parses") << QStringList {u"9"_s, u"0"_s, u"-3"_s} << true << 9u << 0 << -3;
    // The prefixes "$" and "0x" read the digits as hexadecimal, and a leading "+" is allowed:
    // "$1F" gives 31.
    QTest::newRow("hexadecimal forms") << QStringList {u"$1F"_s, u"0x0"_s, u"+7"_s} << true << 31u << 0 << 7;
    // -5 is accepted and kept as its 32-bit two's complement: 4294967296 - 5 = 4294967291 =
    // 0xFFFFFFFB.
    QTest::newRow("negative caller converts as a 32-bit handle")
        << QStringList {u"-5"_s, u"0"_s, u"1"_s} << true << 0xFFFFFFFBu << 0 << 1;
    QTest::newRow("extra arguments ignored") << QStringList {u"1"_s, u"0"_s, u"2"_s, u"z"_s} << true << 1u << 0 << 2;

    // --- lines that end at once ---
    QTest::newRow("no arguments") << QStringList {} << false << 0u << 0 << 0;
    QTest::newRow("caller not a number") << QStringList {u"abc"_s, u"0"_s, u"1"_s} << false << 0u << 0 << 0;
    QTest::newRow("caller 0") << QStringList {u"0"_s, u"0"_s, u"1"_s} << false << 0u << 0 << 0;
    QTest::newRow("second missing") << QStringList {u"1312"_s} << false << 0u << 0 << 0;
    QTest::newRow("second not a number") << QStringList {u"1312"_s, u"5x"_s, u"1"_s} << false << 0u << 0 << 0;
    QTest::newRow("third missing with DataID 0") << QStringList {u"1312"_s, u"0"_s} << false << 0u << 0 << 0;
    QTest::newRow("third not a number") << QStringList {u"1312"_s, u"0"_s, u"5 7"_s} << false << 0u << 0 << 0;
    QTest::newRow("empty caller") << QStringList {u""_s, u"0"_s, u"1"_s} << false << 0u << 0 << 0;
    QTest::newRow("DataID out of range") << QStringList {u"1"_s, u"2147483648"_s} << false << 0u << 0 << 0;
    // 2147483648 fits a quint32 yet is refused, so the caller is read within the signed 32-bit
    // range and only then turned into a 32-bit handle.
    QTest::newRow("caller above the signed 32-bit range")
        << QStringList {u"2147483648"_s, u"0"_s, u"1"_s} << false << 0u << 0 << 0;
    QTest::newRow("caller out of range") << QStringList {u"4294967296"_s, u"0"_s, u"1"_s} << false << 0u << 0 << 0;
    // These last rows show that no blanks are trimmed, only ASCII digits count, and a sign needs
    // at least one digit after it.
    QTest::newRow("trailing blank") << QStringList {u"1 "_s, u"0"_s, u"1"_s} << false << 0u << 0 << 0;
    QTest::newRow("full-width digits") << QStringList {u"１"_s, u"0"_s, u"1"_s} << false << 0u << 0 << 0;
    QTest::newRow("bare sign") << QStringList {u"-"_s, u"0"_s, u"1"_s} << false << 0u << 0 << 0;
}

void TestExecutorRules::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(bool, runs);
    QFETCH(quint32, caller);
    QFETCH(int, dataId);
    QFETCH(int, taskId);

    // parse returns an optional; an empty one means the executor ends without running anything.
    const auto line = CommandLine::parse(args);
    QCOMPARE(line.has_value(), runs);
    if (line) {
        QCOMPARE(line->callerWnd, caller);
        QCOMPARE(line->dataId, dataId);
        QCOMPARE(line->taskId, taskId);
    }
}

// values holds, in order, product, company, print type and scope; the kind decides which of them
// are checked.
void TestExecutorRules::pathParts_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("values"); // product, company, print type, scope
    QTest::addColumn<QString>("named"); // item named in the reason; empty: accepted

    const QString ok = u"标准"_s;
    QTest::newRow("plain Chinese values") << 0 << QStringList {u"物流"_s, u"总公司"_s, u"运单"_s, ok} << QString();
    // With kind 3, an empty print type and scope pass, so that kind checks only product and
    // company. The kind 8 row below behaves the same way.
    QTest::newRow("folder transfer, empty type")
        << 3 << QStringList {u"物流"_s, u"总公司"_s, u""_s, u""_s} << QString();
    QTest::newRow("empty product") << 0 << QStringList {u""_s, u"总公司"_s, u"运单"_s, ok} << u"ProductName"_s;
    QTest::newRow("empty company, kind 8") << 8 << QStringList {u"物流"_s, u""_s, u""_s, u""_s} << u"TotalCompany"_s;
    QTest::newRow("dot-dot company") << 4 << QStringList {u"物流"_s, u".."_s, u"a"_s, ok} << u"TotalCompany"_s;
    QTest::newRow("single dot product") << 1 << QStringList {u"."_s, u"c"_s, u"a"_s, ok} << u"ProductName"_s;
    QTest::newRow("slash in print type") << 2 << QStringList {u"p"_s, u"c"_s, u"../x"_s, ok} << u"PrintType"_s;
    QTest::newRow("backslash in scope") << 0 << QStringList {u"p"_s, u"c"_s, u"a"_s, u"..\\..\\x"_s} << u"UseRange"_s;
    QTest::newRow("drive colon") << 0 << QStringList {u"C:"_s, u"c"_s, u"a"_s, ok} << u"ProductName"_s;
    QTest::newRow("control character") << 0 << QStringList {u"p"_s, u"c\n"_s, u"a"_s, ok} << u"TotalCompany"_s;
    // Only a whole "." or ".." is refused; dots inside a name pass.
    QTest::newRow("dots inside a name are fine") << 0 << QStringList {u"p..q"_s, u"c.d"_s, u"a"_s, ok} << QString();
    // Kinds 5 and 7 get no reason at all, even for empty or "/" values.
    QTest::newRow("kind without paths is not checked") << 5 << QStringList {u""_s, u".."_s, u"/"_s, u""_s} << QString();
    QTest::newRow("kind outside the table is not checked")
        << 7 << QStringList {u""_s, u""_s, u""_s, u""_s} << QString();
}

void TestExecutorRules::pathParts()
{
    QFETCH(int, kind);
    QFETCH(QStringList, values);
    QFETCH(QString, named);

    // checkTask returns an empty string on acceptance, and otherwise a reason that names the item,
    // such as "[TotalCompany]".
    const QString reason = PathParts::checkTask(kind, values.at(0), values.at(1), values.at(2), values.at(3));
    if (named.isEmpty()) {
        // QVERIFY2 prints the returned reason if the check fails, so the failing rule shows in the
        // log.
        QVERIFY2(reason.isEmpty(), qPrintable(reason));
    } else {
        QVERIFY2(reason.contains(u"["_s + named + u"]"_s), qPrintable(reason));
    }
}

// The parse and path rules need no GUI, so a core application is enough.
QTEST_GUILESS_MAIN(TestExecutorRules)
#include "tst_executor_rules.moc"
