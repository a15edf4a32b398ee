/*
 * Checks the report expression engine in three table-driven slots. Memo texts with bracketed
 * expressions are compiled and evaluated against a fake context. Bad texts must fail to compile
 * with a given message, and Report::formatValue is checked against display patterns. One Context
 * object resolves source and field names at compile time and also supplies field values, page
 * variables and aggregates at run time. Each row builds a fresh Context, so values overwritten by
 * one row's aggregate never reach another row.
 */
#include "report/expr/Expression.h"

#include <QDate>
#include <QTest>

using namespace Qt::StringLiterals;
using Report::AggregateKind;
using Report::ExprNode;
using Report::Variable;

namespace
{

/// One data source "DataSet1" with the fields Name, Qty, Price and a fixed current row.
class Context : public Report::CompileContext, public Report::EvalContext
{
public:
    // Accepts the source name in any case, but matches the field name through
    // QStringList::indexOf, which is case-sensitive by default. The only source is index 0, so
    // "Qty" resolves to (0, 1). On failure it fills error with the text the failure rows look for.
    bool resolveField(
        const QString& source, const QString& field, int* sourceIndex, int* fieldIndex, QString* error) override
    {
        if (source.compare(u"DataSet1"_s, Qt::CaseInsensitive) != 0) {
            *error = u"未知的数据源：%1"_s.arg(source);
            return false;
        }
        const int index = fields.indexOf(field);
        if (index < 0) {
            *error = u"没有字段：%1"_s.arg(field);
            return false;
        }
        *sourceIndex = 0;
        *fieldIndex = index;
        return true;
    }
    // Only sets the flag; no test here reads it.
    void noteTotalPages() override
    {
        totalPagesUsed = true;
    }
    QString templateDir() const override
    {
        return {};
    }
    // The row argument is ignored because there is one current row. An index outside fields gives
    // an invalid QVariant.
    QVariant fieldValue(int, int fieldIndex) const override
    {
        return values.value(fieldIndex);
    }
    // Wraps the value in angle brackets so a row can tell the display text, e.g. "<4>", from the
    // raw value.
    QString fieldText(int, int fieldIndex) const override
    {
        return u"<%1>"_s.arg(values.value(fieldIndex).toString());
    }
    // PageNumber yields 7 and every other variable yields 3, which is why "[TOTALPAGES]" prints 3.
    QVariant variable(Variable variable) const override
    {
        return variable == Variable::PageNumber ? QVariant(7) : QVariant(3);
    }
    // Gets its result by re-evaluating the argument for each pretend row. For Sum(Price * 2) the
    // loop adds 4 + 8 + 12 = 24, and Avg(Price) gives (2 + 4 + 6) / 3 = 4. The const method writes
    // into values through const_cast because evaluateNode reads the fields back through this same
    // context.
    QVariant aggregate(AggregateKind kind, const ExprNode* argument, int) const override
    {
        // Folds the argument over the rows 1..3 of a pretend band (Price 2, 4, 6).
        double sum = 0;
        for (int row = 1; row <= 3; ++row) {
            auto* self = const_cast<Context*>(this);
            self->values[2] = row * 2.0;
            sum += Report::Expression::evaluateNode(argument, *this).toDouble();
        }
        // Puts Price back to the fixed 12.5, not to a saved value, so field references after the
        // aggregate in the same text see the current row again.
        const_cast<Context*>(this)->values[2] = 12.5;
        if (kind == AggregateKind::Avg) {
            return sum / 3;
        }
        // Count ignores the folded sum and reports 3 rows; any kind other than Avg and Count gets
        // the sum.
        return kind == AggregateKind::Count ? QVariant(3) : QVariant(sum);
    }

    // The position in this list is the fieldIndex resolveField hands out: Name 0, Qty 1, Price 2.
    QStringList fields {u"Name"_s, u"Qty"_s, u"Price"_s};
    // Current-row values, parallel to fields.
    QVariantList values {u"螺丝"_s, 4, 12.5};
    bool totalPagesUsed = false;
};

} // namespace

class TestReportExpression : public QObject
{
    Q_OBJECT

private slots:
    void memoText_data();
    void memoText();
    void failures_data();
    void failures();
    void formats_data();
    void formats();
};

void TestReportExpression::memoText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");

    // fields
    QTest::newRow("quoted field shows its display text") << u"[DataSet1.\"Name\"]"_s << QString() << u"<螺丝>"_s;
    // The source matches although written in lower case, the field needs no quotes, and literal
    // text after the bracket is kept.
    QTest::newRow("bare field name, any case") << u"[dataset1.Qty]件"_s << QString() << u"<4>件"_s;
    // With a display format the raw value 12.5 is formatted, not the bracketed display text.
    QTest::newRow("display format applies to a field") << u"[DataSet1.\"Price\"]"_s << u"0.00"_s << u"12.50"_s;
    // arithmetic
    QTest::newRow("product") << u"[DataSet1.\"Qty\" * DataSet1.\"Price\"]"_s << QString() << u"50"_s;
    // (1 + 2) * 3 - 4 / 8 = 9 - 0.5 = 8.5, so division is not integer division.
    QTest::newRow("precedence and brackets") << u"[(1 + 2) * 3 - 4 / 8]"_s << QString() << u"8.5"_s;
    QTest::newRow("unary minus") << u"[-DataSet1.Qty + 1]"_s << QString() << u"-3"_s;
    QTest::newRow("division by zero is zero, not a crash") << u"[DataSet1.Qty / 0]"_s << QString() << u"0"_s;
    QTest::newRow("text joins with +") << u"['编号' + DataSet1.Name]"_s << QString() << u"编号螺丝"_s;
    // variables and functions
    QTest::newRow("page variables") << u"第[Page#]页 共[TOTALPAGES]页"_s << QString() << u"第7页 共3页"_s;
    QTest::newRow("aggregate folds its argument") << u"[Sum(DataSet1.Price * 2)]"_s << QString() << u"24"_s;
    QTest::newRow("count without argument") << u"[Count()]"_s << QString() << u"3"_s;
    QTest::newRow("aggregate inside format")
        << u"[Format(Avg(DataSet1.Price), '#,##0.000')]"_s << QString() << u"4.000"_s;
    // The inner bracket is read as part of the expression: Sum over Price 2, 4, 6 is 12.
    QTest::newRow("brackets nest inside an expression") << u"[Sum([DataSet1.\"Price\"])]"_s << QString() << u"12"_s;
    // Text without square brackets comes back unchanged, parentheses and quotes included.
    QTest::newRow("no expression at all") << u"纯文本 (a) 'b'"_s << QString() << u"纯文本 (a) 'b'"_s;
}

// Compile must succeed, and error only feeds the failure message; evaluate takes the display
// format as its second argument.
void TestReportExpression::memoText()
{
    QFETCH(QString, text);
    QFETCH(QString, format);
    QFETCH(QString, expected);
    Context context;
    QString error;
    const auto compiled = Report::TextTemplate::compile(text, context, &error);
    QVERIFY2(compiled, qPrintable(error));
    QCOMPARE(compiled->evaluate(context, format), expected);
}

void TestReportExpression::failures_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown source") << u"[Other.\"Name\"]"_s << u"未知的数据源：Other"_s;
    QTest::newRow("unknown field") << u"[DataSet1.\"Weight\"]"_s << u"没有字段：Weight"_s;
    QTest::newRow("field name missing") << u"[DataSet1.]"_s << u"后缺少字段名"_s;
    QTest::newRow("unclosed quote") << u"[DataSet1.\"Name]"_s << u"缺少“]”"_s;
    QTest::newRow("unclosed parenthesis") << u"[(1 + 2]"_s << u"缺少“)”"_s;
    QTest::newRow("stray character") << u"[1 ? 2]"_s << u"不认识的字符“?”"_s;
    QTest::newRow("empty brackets") << u"[]"_s << u"空表达式"_s;
    QTest::newRow("aggregate with two arguments") << u"[Sum(1, 2)]"_s << u"Sum 的参数个数不对"_s;
    QTest::newRow("format without pattern") << u"[Format(1)]"_s << u"Format 需要两个参数"_s;
    // 100000 opening parentheses must end in a compile error rather than exhausting the stack.
    QTest::newRow("deep nesting stops, not the stack")
        << u"["_s + QString(u"("_s).repeated(100000) + u"1]"_s << u"嵌套太深"_s;
    QTest::newRow("deep signs stop too") << u"["_s + QString(u"-"_s).repeated(100000) + u"1]"_s << u"嵌套太深"_s;
}

// Only checks that the message contains the expected text, so the compiler may add more to it.
void TestReportExpression::failures()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    Context context;
    QString error;
    QVERIFY(!Report::TextTemplate::compile(text, context, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
}

void TestReportExpression::formats_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");

    // numbers
    QTest::newRow("grouping and decimals") << QVariant(1234567.891) << u"#,##0.00"_s << u"1,234,567.89"_s;
    QTest::newRow("no grouping") << QVariant(1234.5) << u"0.00"_s << u"1234.50"_s;
    // 2.675 formatted with no decimals must give 3.
    QTest::newRow("rounds half away") << QVariant(2.675) << u"0"_s << u"3"_s;
    QTest::newRow("optional decimals") << QVariant(3.1) << u"0.0##"_s << u"3.1"_s;
    QTest::newRow("percent") << QVariant(0.125) << u"0.0%"_s << u"12.5%"_s;
    QTest::newRow("prefix and suffix") << QVariant(8) << u"¥#,##0.00元"_s << u"¥8.00元"_s;
    // -0.001 rounds to zero and must print without a minus sign.
    QTest::newRow("negative zero shows as zero") << QVariant(-0.001) << u"0.00"_s << u"0.00"_s;
    QTest::newRow("number held as text") << QVariant(u"42.5"_s) << u"0.00"_s << u"42.50"_s;
    // Text that cannot be read as a number is returned unchanged despite the numeric pattern.
    QTest::newRow("text is left alone") << QVariant(u"abc"_s) << u"0.00"_s << u"abc"_s;
    // dates
    QTest::newRow("date") << QVariant(QDate(2024, 3, 9)) << u"yyyy年M月d日"_s << u"2024年3月9日"_s;
    QTest::newRow("date-time held as text")
        << QVariant(u"2024-03-09 14:05:00"_s) << u"MM/dd HH:mm"_s << u"03/09 14:05"_s;
    // plain values
    QTest::newRow("whole double without decimals") << QVariant(15.0) << QString() << u"15"_s;
    QTest::newRow("double without trailing zeros") << QVariant(0.1 + 0.2) << QString() << u"0.3"_s;
    // An invalid QVariant gives an empty string even with a pattern.
    QTest::newRow("null") << QVariant() << u"0.00"_s << QString();
}

void TestReportExpression::formats()
{
    QFETCH(QVariant, value);
    QFETCH(QString, pattern);
    QFETCH(QString, expected);
    // Calls the free function directly; no context is involved.
    QCOMPARE(Report::formatValue(value, pattern), expected);
}

QTEST_MAIN(TestReportExpression)
#include "tst_reportexpression.moc"
