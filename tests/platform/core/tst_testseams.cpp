/*
 * Checks how TestSeams turns environment variables into optional values: unset, set-but-empty,
 * malformed and out-of-range values each map to a defined result. ScopedVariable sets or removes
 * one variable for the length of a scope, so data rows do not pass values on to each other. The
 * data functions supply values row by row, and numbers picks the reader to call from the seam
 * column. middlewareOverride checks that a value set in the process through setMiddlewareSetting
 * takes precedence over the variable for that one setting, and that setting 0 clears it.
 */
#include "platform/core/TestSeams.h"

#include <QTest>
#include <optional>

// Registers the optional types with the meta-type system so QTest columns and QFETCH can carry
// them.
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<QStringList>)

namespace
{

/// Sets (or, for a null @p value, removes) @p variable until the end of the scope.
class ScopedVariable
{
public:
    ScopedVariable(const char* variable, const QString& value)
        : m_variable(variable)
    {
        // A null QString removes the variable, while an empty but non-null one sets it to an empty
        // value; the printer tests depend on that difference.
        if (value.isNull()) {
            qunsetenv(variable);
        } else {
            qputenv(variable, value.toUtf8());
        }
    }
    ~ScopedVariable()
    {
        // The destructor always unsets the variable, whatever value it had before the object was
        // built.
        qunsetenv(m_variable);
    }

private:
    // Keeps only the pointer, so the name passed in must outlive the object; every caller here
    // passes a string literal.
    const char* m_variable;
};

} // namespace

class TestTestSeams : public QObject
{
    Q_OBJECT

private slots:
    // A set but empty list means "no printers", which differs from an unset variable.
    void printers_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<std::optional<QStringList>>("expected");
        // An empty optional means the seam gives no list, i.e. the installed printers are used.
        QTest::newRow("unset: the installed printers") << QString() << std::optional<QStringList>();
        QTest::newRow("empty: no printers") << QStringLiteral("") << std::optional<QStringList>(QStringList());
        // The value is split on '|' and empty parts are dropped: "A||B|" gives exactly A and B.
        QTest::newRow("empty parts dropped")
            << QStringLiteral("A||B|") << std::optional<QStringList>({QStringLiteral("A"), QStringLiteral("B")});
    }
    void printers()
    {
        QFETCH(QString, value);
        QFETCH(std::optional<QStringList>, expected);
        const ScopedVariable variable("KORVANE_PRINTERS", value);
        QCOMPARE(TestSeams::printers(), expected);
    }

    void defaultPrinterSetButEmpty()
    {
        {
            // The variable is unset in this inner scope, so the seam has no value.
            const ScopedVariable variable("KORVANE_DEFAULT_PRINTER", QString());
            QVERIFY(!TestSeams::defaultPrinter());
        }
        // Set but empty yields a present optional holding an empty string, not an empty optional.
        const ScopedVariable variable("KORVANE_DEFAULT_PRINTER", QStringLiteral(""));
        QCOMPARE(TestSeams::defaultPrinter(), std::optional<QString>(QString()));
    }

    // Numbers: what each reader accepted before it asked through the seams.
    void numbers_data()
    {
        QTest::addColumn<QString>("seam");
        QTest::addColumn<QString>("value");
        QTest::addColumn<std::optional<int>>("expected");
        // An empty optional stands both for an unset variable and for a value the reader rejects.
        const std::optional<int> none;
        QTest::newRow("head timeout") << QStringLiteral("head") << QStringLiteral("250") << std::optional<int>(250);
        // For the head timeout and the port, 0 counts as unset, whereas a load pause of 0 is a
        // real value; negative values are rejected for the pause and the stall.
        QTest::newRow("head timeout 0 is unset") << QStringLiteral("head") << QStringLiteral("0") << none;
        QTest::newRow("head timeout not a number") << QStringLiteral("head") << QStringLiteral("soon") << none;
        QTest::newRow("load pause 0 is a pause")
            << QStringLiteral("pause") << QStringLiteral("0") << std::optional<int>(0);
        QTest::newRow("load pause negative") << QStringLiteral("pause") << QStringLiteral("-1") << none;
        QTest::newRow("stall") << QStringLiteral("stall") << QStringLiteral("3000") << std::optional<int>(3000);
        QTest::newRow("stall negative") << QStringLiteral("stall") << QStringLiteral("-3") << none;
        QTest::newRow("middleware port") << QStringLiteral("port") << QStringLiteral("30100")
                                         << std::optional<int>(30100);
        QTest::newRow("middleware port 0") << QStringLiteral("port") << QStringLiteral("0") << none;
        QTest::newRow("middleware port unset") << QStringLiteral("port") << QString() << none;
    }
    void numbers()
    {
        QFETCH(QString, seam);
        QFETCH(QString, value);
        QFETCH(std::optional<int>, expected);
        // Each branch sets only the variable that the seam under test reads.
        if (seam == u"head") {
            const ScopedVariable variable("KORVANE_HTTP_HEAD_TIMEOUT_MS", value);
            QCOMPARE(TestSeams::httpHeadTimeoutMs(), expected);
        } else if (seam == u"pause") {
            const ScopedVariable variable("TESSLING_LOAD_PAUSE_MS", value);
            QCOMPARE(TestSeams::templateLoadPauseMs(), expected);
        } else if (seam == u"stall") {
            const ScopedVariable variable("KORVANE_MW_STALL_MS", value);
            QCOMPARE(TestSeams::middlewareStallMs(), expected);
        } else {
            const ScopedVariable variable("KORVANE_MW_PORT", value);
            QCOMPARE(TestSeams::middlewareSetting(TestSeams::MwSetting::Port), expected);
        }
    }

    // The in-process value wins over the variable, for that setting only, until it is cleared with 0.
    void middlewareOverride()
    {
        const ScopedVariable timeout("KORVANE_MW_TASK_TIMEOUT_MS", QStringLiteral("5000"));
        const ScopedVariable heartbeat("KORVANE_MW_HEARTBEAT_MS", QStringLiteral("700"));
        // The override changes TaskTimeoutMs only; HeartbeatMs still reads 700 from its variable.
        TestSeams::setMiddlewareSetting(TestSeams::MwSetting::TaskTimeoutMs, 1200);
        QCOMPARE(TestSeams::middlewareSetting(TestSeams::MwSetting::TaskTimeoutMs), std::optional<int>(1200));
        QCOMPARE(TestSeams::middlewareSetting(TestSeams::MwSetting::HeartbeatMs), std::optional<int>(700));
        // Setting 0 removes the override, so the variable's 5000 is read again.
        TestSeams::setMiddlewareSetting(TestSeams::MwSetting::TaskTimeoutMs, 0);
        QCOMPARE(TestSeams::middlewareSetting(TestSeams::MwSetting::TaskTimeoutMs), std::optional<int>(5000));
    }
};

QTEST_GUILESS_MAIN(TestTestSeams)
#include "tst_testseams.moc"
