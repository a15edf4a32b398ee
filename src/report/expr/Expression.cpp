/*
 * Compiles report expression text into a tree of ExprNode and evaluates it against an EvalContext.
 * It also splits memo text into literal parts and [expression] parts, and turns values into
 * display text. A Parser reads one token ahead into m_token and builds nodes by recursive descent.
 * Field and variable names are resolved through the CompileContext while compiling, so evaluation
 * only reads the stored indices. Expression::evaluateNode walks the tree: it hands fields,
 * variables and aggregates back to the EvalContext and does arithmetic itself, coercing operands
 * to numbers. TextTemplate joins the evaluated parts, and formatValue, formatNumber and typedValue
 * decide how numbers and dates become text or typed values.
 */
#include "report/expr/Expression.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

namespace Report
{

// One node of the compiled tree. Which members matter depends on kind: value for Literal, source
// and field for Field, variable for Var, aggregate and source for Aggregate. args holds the
// operands: two for the binary kinds and Format, one for Neg, and zero or one for Aggregate.
struct ExprNode {
    enum Kind {
        Literal,
        Field,
        Var,
        Aggregate,
        Format,
        Neg,
        Add,
        Sub,
        Mul,
        Div,
    };
    Kind kind = Literal;
    QVariant value;
    // Indices from CompileContext::resolveField; -1 until resolved. For an Aggregate, source is
    // the first data source named inside its argument, or -1 when none is named.
    int source = -1;
    int field = -1;
    Variable variable = Variable::PageNumber;
    AggregateKind aggregate = AggregateKind::Sum;
    std::vector<std::unique_ptr<ExprNode>> args;
};

namespace
{

// One lexical token. text holds the number's characters, a string's contents with its quotes
// removed, an identifier, or the single operator character.
struct Token {
    enum Type {
        End,
        Number,
        String, ///< '...'
        Quoted, ///< "..."
        Ident,
        Op, ///< one of + - * / ( ) , .
    };
    Type type = End;
    QString text;
};

// '#' counts as an identifier character, so Page# and Line# each read as one token.
bool isIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'#';
}

/// Recursive-descent parser; the first error wins and stops the parse.
class Parser
{
public:
    // Keeps a reference to the context, so the context must outlive the parser.
    Parser(const QString& text, CompileContext& context)
        : m_text(text)
        , m_context(context)
    {
    }

    // Primes the first token, then parses one additive expression. Tokens left over (as in "1 2")
    // are an error. Any recorded error gives nullptr, even when a partial tree was built.
    std::unique_ptr<ExprNode> parse()
    {
        advance();
        auto root = parseAdditive();
        if (m_error.isEmpty() && m_token.type != Token::End) {
            fail(u"表达式错误：%1"_s.arg(m_text.trimmed()));
        }
        if (!m_error.isEmpty()) {
            return nullptr;
        }
        return root;
    }

    QString error() const
    {
        return m_error;
    }

private:
    // Only the first message is kept, so errors that follow from it cannot replace it.
    void fail(const QString& message)
    {
        if (m_error.isEmpty()) {
            m_error = message;
        }
    }

    // Skips whitespace and reads the next token into m_token; at the end of the text the token
    // stays End.
    void advance()
    {
        while (m_pos < m_text.size() && m_text.at(m_pos).isSpace()) {
            ++m_pos;
        }
        m_token = {};
        if (m_pos >= m_text.size()) {
            return;
        }
        const QChar c = m_text.at(m_pos);
        // A number may start with a dot followed by a digit (".5"). The scan takes any run of
        // digits and dots, so "1.2.3" becomes one token, and parsePrimary then rejects it.
        if (c.isDigit() || (c == u'.' && m_pos + 1 < m_text.size() && m_text.at(m_pos + 1).isDigit())) {
            const qsizetype start = m_pos;
            while (m_pos < m_text.size() && (m_text.at(m_pos).isDigit() || m_text.at(m_pos) == u'.')) {
                ++m_pos;
            }
            m_token = {Token::Number, m_text.mid(start, m_pos - start)};
            return;
        }
        // Either quote delimits, and a doubled quote inside stands for one: 'it''s' gives it's.
        // The other kind of quote is plain text inside.
        if (c == u'\'' || c == u'"') {
            QString value;
            ++m_pos;
            bool closed = false;
            while (m_pos < m_text.size()) {
                const QChar ch = m_text.at(m_pos++);
                if (ch == c) {
                    if (m_pos < m_text.size() && m_text.at(m_pos) == c) {
                        value += c; // doubled quote
                        ++m_pos;
                        continue;
                    }
                    closed = true;
                    break;
                }
                value += ch;
            }
            // An unclosed string still yields a token with what was read, so parsing unwinds with
            // this error as the first one.
            if (!closed) {
                fail(u"表达式错误：引号未闭合：%1"_s.arg(m_text.trimmed()));
            }
            m_token = {c == u'\'' ? Token::String : Token::Quoted, value};
            return;
        }
        if (isIdentChar(c)) {
            const qsizetype start = m_pos;
            while (m_pos < m_text.size() && isIdentChar(m_text.at(m_pos))) {
                ++m_pos;
            }
            m_token = {Token::Ident, m_text.mid(start, m_pos - start)};
            return;
        }
        ++m_pos;
        QChar op = c;
        // Square brackets inside an expression act as parentheses.
        if (op == u'[') {
            op = u'(';
        } else if (op == u']') {
            op = u')';
        }
        if (QStringView(u"+-*/(),.").contains(op)) {
            m_token = {Token::Op, QString(op)};
            return;
        }
        fail(u"表达式错误：不认识的字符“%1”：%2"_s.arg(c).arg(m_text.trimmed()));
        // Jumping to the end makes the next token End, which stops the parse.
        m_pos = m_text.size();
    }

    bool isOp(QChar op) const
    {
        // The type is checked first; an Op token always holds exactly one character, so at(0)
        // exists.
        return m_token.type == Token::Op && m_token.text.at(0) == op;
    }

    // Consumes the operator only when it matches; otherwise records the error and leaves the token
    // in place.
    bool expect(QChar op)
    {
        if (!isOp(op)) {
            fail(u"表达式错误：缺少“%1”：%2"_s.arg(op).arg(m_text.trimmed()));
            return false;
        }
        advance();
        return true;
    }

    std::unique_ptr<ExprNode> binary(
        ExprNode::Kind kind, std::unique_ptr<ExprNode> left, std::unique_ptr<ExprNode> right)
    {
        auto node = std::make_unique<ExprNode>();
        node->kind = kind;
        node->args.push_back(std::move(left));
        node->args.push_back(std::move(right));
        return node;
    }

    // The loop builds a left-associative chain: "1-2-3" becomes Sub(Sub(1,2),3), which is -4.
    std::unique_ptr<ExprNode> parseAdditive()
    {
        auto left = parseTerm();
        while (m_error.isEmpty() && (isOp(u'+') || isOp(u'-'))) {
            const auto kind = isOp(u'+') ? ExprNode::Add : ExprNode::Sub;
            advance();
            left = binary(kind, std::move(left), parseTerm());
        }
        return left;
    }

    // * and / bind tighter than + and -: "1+2*3" becomes Add(1, Mul(2,3)).
    std::unique_ptr<ExprNode> parseTerm()
    {
        auto left = parseUnary();
        while (m_error.isEmpty() && (isOp(u'*') || isOp(u'/'))) {
            const auto kind = isOp(u'*') ? ExprNode::Mul : ExprNode::Div;
            advance();
            left = binary(kind, std::move(left), parseUnary());
        }
        return left;
    }

    // m_depth counts active parseUnary calls. Every bracket nesting passes through here via
    // parsePrimary, so this one counter bounds all recursion.
    std::unique_ptr<ExprNode> parseUnary()
    {
        // Bounds the recursion: a template cannot exhaust the stack with nested brackets or signs.
        if (++m_depth > MaxDepth) {
            fail(u"表达式错误：嵌套太深：%1"_s.arg(m_text.trimmed().left(40)));
            // Clearing the token and position makes every enclosing loop see End and stop.
            m_pos = m_text.size();
            m_token = {};
        }
        // The destructor decrements on every return path, including the early ones, so m_depth
        // matches the current nesting.
        struct Leave {
            int& depth;
            ~Leave()
            {
                --depth;
            }
        } leave {m_depth};
        if (!m_error.isEmpty()) {
            // After an error an empty Literal node keeps callers from handling null; parse
            // discards the whole tree anyway.
            return std::make_unique<ExprNode>();
        }
        // "--5" becomes Neg(Neg(5)); a unary plus is skipped and makes no node.
        if (isOp(u'-')) {
            advance();
            auto node = std::make_unique<ExprNode>();
            node->kind = ExprNode::Neg;
            node->args.push_back(parseUnary());
            return node;
        }
        if (isOp(u'+')) {
            advance();
        }
        return parsePrimary();
    }

    std::unique_ptr<ExprNode> parsePrimary()
    {
        auto node = std::make_unique<ExprNode>();
        if (!m_error.isEmpty()) {
            return node;
        }
        switch (m_token.type) {
        case Token::Number: {
            bool ok = false;
            // Rejects malformed numbers such as "1.2.3".
            const double v = m_token.text.toDouble(&ok);
            if (!ok) {
                fail(u"表达式错误：数字格式不对：%1"_s.arg(m_token.text));
            }
            node->value = v;
            advance();
            return node;
        }
        // Both kinds of quote give string literals here; a Quoted token differs only after a dot
        // in parseName, where it names a field.
        case Token::String:
        case Token::Quoted:
            node->value = m_token.text;
            advance();
            return node;
        case Token::Ident:
            return parseName();
        case Token::Op:
            // A parenthesised expression returns its own node; parentheses leave no node in the
            // tree.
            if (isOp(u'(')) {
                advance();
                auto inner = parseAdditive();
                expect(u')');
                return inner;
            }
            // Any other operator, or the end of the text, where an operand is needed is an error,
            // as in "1+" or "*2".
            [[fallthrough]];
        case Token::End:
            fail(u"表达式错误：%1"_s.arg(m_text.trimmed()));
            return node;
        }
        return node;
    }

    // An identifier followed by "(" is a function call, and one followed by "." is a field.
    // Otherwise it is looked up as a built-in variable, then as a user variable.
    std::unique_ptr<ExprNode> parseName()
    {
        const QString name = m_token.text;
        advance();
        auto node = std::make_unique<ExprNode>();
        if (isOp(u'(')) {
            advance();
            return parseFunction(name);
        }
        if (isOp(u'.')) {
            advance();
            if (m_token.type != Token::Ident && m_token.type != Token::Quoted) {
                fail(u"表达式错误：数据源 %1 后缺少字段名"_s.arg(name));
                return node;
            }
            QString source = name;
            QString field = m_token.text;
            advance();
            // Module.Source."Field": the source is named with the module that owns it.
            if (isOp(u'.')) {
                advance();
                if (m_token.type != Token::Ident && m_token.type != Token::Quoted) {
                    fail(u"表达式错误：数据源 %1.%2 后缺少字段名"_s.arg(name, field));
                    return node;
                }
                // With three parts, the first two join as the source name: A.B.C resolves field
                // "C" of source "A.B".
                source = name + u'.' + field;
                field = m_token.text;
                advance();
            }
            node->kind = ExprNode::Field;
            QString error;
            if (!m_context.resolveField(source, field, &node->source, &node->field, &error)) {
                fail(error);
                return node;
            }
            // m_sources lists each resolved source once, in order of first use; parseFunction
            // reads it to choose an aggregate's source.
            if (!m_sources.contains(node->source)) {
                m_sources.append(node->source);
            }
            return node;
        }
        static const struct {
            const char16_t* name;
            Variable variable;
        } variables[] = {
            {u"Page#", Variable::PageNumber},
            {u"Page", Variable::PageNumber},
            {u"TotalPages", Variable::TotalPages},
            {u"TotalPages#", Variable::TotalPages},
            {u"Date", Variable::Date},
            {u"Time", Variable::Time},
            {u"Line#", Variable::LineNumber},
            {u"Line", Variable::LineNumber},
        };
        // Names compare ignoring case, so page#, PAGE and Page# all give PageNumber.
        // noteTotalPages is called once for each use of the name.
        for (const auto& v : variables) {
            if (name.compare(QStringView(v.name), Qt::CaseInsensitive) == 0) {
                node->kind = ExprNode::Var;
                node->variable = v.variable;
                if (v.variable == Variable::TotalPages) {
                    m_context.noteTotalPages();
                }
                return node;
            }
        }
        QVariant value;
        // Built-in names are matched first, so a user variable named Date or Page is never
        // reached.
        if (m_context.userVariable(name, &value)) {
            node->kind = ExprNode::Literal; // fixed for the whole run
            node->value = value;
            return node;
        }
        fail(u"未知的变量：%1"_s.arg(name));
        return node;
    }

    // Format and the five aggregate names are matched ignoring case; any other name is an unknown
    // function.
    std::unique_ptr<ExprNode> parseFunction(const QString& name)
    {
        auto node = std::make_unique<ExprNode>();
        static const struct {
            const char16_t* name;
            AggregateKind kind;
        } aggregates[] = {
            {u"Sum", AggregateKind::Sum},
            {u"Count", AggregateKind::Count},
            {u"Avg", AggregateKind::Avg},
            {u"Min", AggregateKind::Min},
            {u"Max", AggregateKind::Max},
        };
        const bool isFormat = name.compare(u"Format"_s, Qt::CaseInsensitive) == 0;
        bool known = isFormat;
        node->kind = isFormat ? ExprNode::Format : ExprNode::Aggregate;
        for (const auto& a : aggregates) {
            if (name.compare(QStringView(a.name), Qt::CaseInsensitive) == 0) {
                node->aggregate = a.kind;
                known = true;
            }
        }
        if (!known) {
            fail(u"未知的函数：%1"_s.arg(name));
            return node;
        }
        // The list is saved and cleared so that, once the arguments are parsed, it holds only the
        // sources named inside them. Those are then merged back so an enclosing aggregate also
        // sees them.
        const QList<int> outerSources = m_sources;
        m_sources.clear();
        if (!isOp(u')')) {
            node->args.push_back(parseAdditive());
            while (m_error.isEmpty() && isOp(u',')) {
                advance();
                node->args.push_back(parseAdditive());
            }
        }
        expect(u')');
        if (node->kind == ExprNode::Aggregate) {
            // Count takes zero or one argument and the others exactly one: Sum() and Sum(a, b)
            // fail, while Count() passes.
            const qsizetype wanted = node->aggregate == AggregateKind::Count ? 0 : 1;
            if (node->args.size() > 1 || static_cast<qsizetype>(node->args.size()) < wanted) {
                fail(u"表达式错误：%1 的参数个数不对"_s.arg(name));
            }
            // Sum(X.Qty * Y.Price) aggregates over X, the first source named. Count() or an
            // argument naming no field leaves -1, which the EvalContext treats as the band's
            // source.
            node->source = m_sources.isEmpty() ? -1 : m_sources.first();
        } else if (node->args.size() != 2) {
            fail(u"表达式错误：Format 需要两个参数"_s);
        }
        for (int s : std::as_const(outerSources)) {
            if (!m_sources.contains(s)) {
                m_sources.append(s);
            }
        }
        return node;
    }

    static constexpr int MaxDepth = 200;

    QString m_text;
    CompileContext& m_context;
    int m_depth = 0;
    qsizetype m_pos = 0;
    Token m_token;
    QString m_error;
    QList<int> m_sources;
};

// Numeric types and Bool convert directly (true is 1). A string must parse whole after trimming,
// so an empty string is not numeric. Invalid and null values count as 0 and succeed, so a missing
// field adds as 0.
bool isNumeric(const QVariant& v, double* out)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Bool:
        *out = v.toDouble();
        return true;
    case QMetaType::QString: {
        bool ok = false;
        *out = v.toString().trimmed().toDouble(&ok);
        return ok;
    }
    default:
        if (v.isNull() || !v.isValid()) {
            *out = 0;
            return true;
        }
        return false;
    }
}

// Any value that is not numeric becomes 0.
double toNumber(const QVariant& v)
{
    double d = 0;
    return isNumeric(v, &d) ? d : 0.0;
}

// + joins text when either side is not numeric or both are strings: '2' + 3 gives 5, '2' + '3'
// gives "23", 'a' + 1 gives "a1". For the other operators a non-numeric operand counts as 0.
QVariant arithmetic(ExprNode::Kind kind, const QVariant& a, const QVariant& b)
{
    double x = 0;
    double y = 0;
    const bool numeric = isNumeric(a, &x) && isNumeric(b, &y);
    if (kind == ExprNode::Add && (!numeric || a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString)) {
        if (!numeric || (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString)) {
            return QVariant(valueText(a) + valueText(b));
        }
    }
    switch (kind) {
    case ExprNode::Add:
        return x + y;
    case ExprNode::Sub:
        return x - y;
    case ExprNode::Mul:
        return x * y;
    case ExprNode::Div:
        // Division by zero gives 0 rather than infinity.
        return y == 0 ? QVariant(0.0) : QVariant(x / y);
    default:
        return {};
    }
}

} // namespace

Expression::~Expression() = default;

// Blank text is rejected before parsing. The result is shared and const, so templates can hold it.
std::shared_ptr<const Expression> Expression::compile(const QString& text, CompileContext& context, QString* error)
{
    if (text.trimmed().isEmpty()) {
        if (error) {
            *error = u"表达式错误：空表达式"_s;
        }
        return nullptr;
    }
    Parser parser(text, context);
    auto root = parser.parse();
    if (!root) {
        if (error) {
            *error = parser.error();
        }
        return nullptr;
    }
    // The constructor is private, so the object is created with new here instead of make_shared.
    std::shared_ptr<Expression> expression(new Expression);
    expression->m_root = std::move(root);
    return expression;
}

QVariant Expression::evaluate(const EvalContext& context) const
{
    return evaluateNode(m_root.get(), context);
}

bool Expression::isPlainField() const
{
    return m_root && m_root->kind == ExprNode::Field;
}

// A null node gives an invalid value. Format formats its first argument with the text of its
// second, and Neg coerces its operand to a number.
QVariant Expression::evaluateNode(const ExprNode* node, const EvalContext& context)
{
    if (!node) {
        return {};
    }
    switch (node->kind) {
    case ExprNode::Literal:
        return node->value;
    case ExprNode::Field:
        return context.fieldValue(node->source, node->field);
    case ExprNode::Var:
        return context.variable(node->variable);
    case ExprNode::Aggregate:
        // The argument node is passed unevaluated, so the context can evaluate it once for each
        // row it folds.
        return context.aggregate(
            node->aggregate, node->args.empty() ? nullptr : node->args.front().get(), node->source);
    case ExprNode::Format:
        return formatValue(
            evaluateNode(node->args[0].get(), context), valueText(evaluateNode(node->args[1].get(), context)));
    case ExprNode::Neg:
        return -toNumber(evaluateNode(node->args[0].get(), context));
    case ExprNode::Add:
    case ExprNode::Sub:
    case ExprNode::Mul:
    case ExprNode::Div:
        return arithmetic(
            node->kind, evaluateNode(node->args[0].get(), context), evaluateNode(node->args[1].get(), context));
    }
    return {};
}

// Text outside brackets builds up in literal, and each [ ... ] becomes a compiled Expression part.
// A ']' with no opening bracket stays literal text.
std::shared_ptr<const TextTemplate> TextTemplate::compile(const QString& text, CompileContext& context, QString* error)
{
    std::shared_ptr<TextTemplate> result(new TextTemplate);
    QString literal;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c != u'[') {
            literal += c;
            ++i;
            continue;
        }
        // Find the matching bracket, skipping quoted text.
        int depth = 0;
        QChar quote;
        qsizetype j = i;
        for (; j < text.size(); ++j) {
            const QChar ch = text.at(j);
            if (!quote.isNull()) {
                if (ch == quote) {
                    quote = QChar();
                }
                continue;
            }
            if (ch == u'\'' || ch == u'"') {
                quote = ch;
            } else if (ch == u'[') {
                ++depth;
            } else if (ch == u']' && --depth == 0) {
                break;
            }
        }
        // An unclosed bracket fails the whole template.
        if (j >= text.size()) {
            if (error) {
                *error = u"表达式缺少“]”：%1"_s.arg(text.mid(i));
            }
            return nullptr;
        }
        if (!literal.isEmpty()) {
            result->m_parts.append({literal, nullptr});
            literal.clear();
        }
        // Compiles the text between the brackets; its error message goes to the caller. A blank
        // "[]" fails as an empty expression.
        auto expression = Expression::compile(text.mid(i + 1, j - i - 1), context, error);
        if (!expression) {
            return nullptr;
        }
        result->m_parts.append({QString(), expression});
        i = j + 1;
    }
    if (!literal.isEmpty()) {
        result->m_parts.append({literal, nullptr});
    }
    return result;
}

// A bare field with no display format uses the field's own display text instead of formatting its
// value.
QString TextTemplate::evaluate(const EvalContext& context, const QString& displayFormat) const
{
    QString out;
    for (const Part& part : m_parts) {
        if (!part.expression) {
            out += part.literal;
            continue;
        }
        if (part.expression->isPlainField() && displayFormat.isEmpty()) {
            const ExprNode* node = part.expression->m_root.get();
            out += context.fieldText(node->source, node->field);
            continue;
        }
        out += formatValue(part.expression->evaluate(context), displayFormat);
    }
    return out;
}

// Blank literal text around the expression is allowed. "[A] [B]" and "Total: [A]" both give an
// invalid value.
QVariant TextTemplate::singleValue(const EvalContext& context) const
{
    const Part* single = nullptr;
    for (const Part& part : m_parts) {
        if (part.expression) {
            if (single) {
                return {};
            }
            single = &part;
        } else if (!part.literal.trimmed().isEmpty()) {
            return {};
        }
    }
    return single ? single->expression->evaluate(context) : QVariant();
}

// NaN and infinity give empty text.
QString valueText(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (std::isnan(d) || std::isinf(d)) {
            return QString();
        }
        // A whole number below 1e15 prints as an integer: 3.0 gives "3". Other values print with
        // 10 decimals and trailing zeros trimmed: 2.5 gives "2.5". A tiny negative goes
        // "-0.0000000000", then "-0", then "0".
        if (std::abs(d) < 1e15 && d == std::floor(d)) {
            return QString::number(static_cast<qint64>(d));
        }
        QString s = QString::number(d, 'f', 10);
        while (s.endsWith(u'0')) {
            s.chop(1);
        }
        if (s.endsWith(u'.')) {
            s.chop(1);
        }
        return s == u"-0"_s ? u"0"_s : s;
    }
    case QMetaType::QDate:
        return value.toDate().toString(u"yyyy-MM-dd"_s);
    case QMetaType::QDateTime:
        return value.toDateTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
    case QMetaType::QTime:
        return value.toTime().toString(u"HH:mm:ss"_s);
    case QMetaType::Bool:
        return value.toBool() ? u"True"_s : u"False"_s;
    default:
        return value.toString();
    }
}

namespace
{

// Any '0' or '#' makes a pattern numeric, and formatValue checks this before trying to read text
// as a date.
bool isNumberPattern(const QString& pattern)
{
    return pattern.contains(u'0') || pattern.contains(u'#');
}

// Callers pass only numeric patterns, so first is not negative. "#,##0.00" with 1234.5 gives
// "1,234.50". "0.0%" with 0.123 becomes 12.3 and then "12.3%".
QString formatNumber(double v, const QString& pattern)
{
    const qsizetype first = [&] {
        const qsizetype a = pattern.indexOf(u'0');
        const qsizetype b = pattern.indexOf(u'#');
        return a < 0 ? b : (b < 0 ? a : std::min(a, b));
    }();
    qsizetype last = std::max(pattern.lastIndexOf(u'0'), pattern.lastIndexOf(u'#'));
    QString prefix = pattern.left(first);
    QString core = pattern.mid(first, last - first + 1);
    QString suffix = pattern.mid(last + 1);
    if (pattern.contains(u'%')) {
        v *= 100;
    }
    const bool grouping = core.contains(u',');
    const qsizetype dot = core.indexOf(u'.');
    int maxDecimals = 0;
    int minDecimals = 0;
    if (dot >= 0) {
        for (qsizetype i = dot + 1; i < core.size(); ++i) {
            if (core.at(i) == u'0') {
                ++minDecimals;
                ++maxDecimals;
            } else if (core.at(i) == u'#') {
                ++maxDecimals;
            }
        }
    }
    QLocale locale = QLocale::c();
    locale.setNumberOptions(grouping ? QLocale::NumberOptions() : QLocale::OmitGroupSeparator);
    QString s = locale.toString(v, 'f', maxDecimals);
    if (maxDecimals > minDecimals) {
        // Only optional '#' decimals are trimmed, and keep stops at the required ones. With
        // "0.##", 2.5 gives "2.50" then "2.5", and 2.0 gives "2.00" then "2".
        qsizetype keep = s.size() - (maxDecimals - minDecimals);
        while (s.size() > keep && s.endsWith(u'0')) {
            s.chop(1);
        }
        if (s.endsWith(u'.')) {
            s.chop(1);
        }
    }
    // Strips the sign when every digit is 0: -0.001 with "0.00" gives "0.00".
    if (s.startsWith(u'-') && s.count(u'0') + s.count(u'.') + s.count(u',') == s.size() - 1) {
        s.remove(0, 1); // no "-0.00"
    }
    return prefix + s + suffix;
}

} // namespace

// Checks run in this order: empty pattern or missing value, date types, numeric patterns, then
// text that reads as a date. Anything left falls back to valueText, so '12' with "0.00" gives
// "12.00" and 'abc' stays "abc".
QString formatValue(const QVariant& value, const QString& pattern)
{
    if (pattern.isEmpty() || !value.isValid() || value.isNull()) {
        return valueText(value);
    }
    switch (value.typeId()) {
    case QMetaType::QDate:
        return value.toDate().toString(pattern);
    case QMetaType::QDateTime:
        return value.toDateTime().toString(pattern);
    case QMetaType::QTime:
        return value.toTime().toString(pattern);
    default:
        break;
    }
    if (isNumberPattern(pattern)) {
        double d = 0;
        if (isNumeric(value, &d) && !(value.typeId() == QMetaType::QString && value.toString().trimmed().isEmpty())) {
            return formatNumber(d, pattern);
        }
        return valueText(value);
    }
    // Text is tried as "yyyy-MM-dd HH:mm:ss", then as an ISO date-time, then as a date alone, and
    // the first valid reading is formatted.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        QDateTime dt = QDateTime::fromString(text, u"yyyy-MM-dd HH:mm:ss"_s);
        if (!dt.isValid()) {
            dt = QDateTime::fromString(text, Qt::ISODate);
        }
        if (dt.isValid()) {
            return dt.toString(pattern);
        }
        const QDate d = QDate::fromString(text, u"yyyy-MM-dd"_s);
        if (d.isValid()) {
            return d.toString(pattern);
        }
    }
    return valueText(value);
}

// Bool and QTime values are not among the typed cases and give an invalid value. A non-finite
// number gives one too.
QVariant typedValue(const QVariant& value, const QString& pattern)
{
    switch (value.typeId()) {
    case QMetaType::QDate:
    case QMetaType::QDateTime:
        return value;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort: {
        const double d = value.toDouble();
        return std::isfinite(d) ? QVariant(d) : QVariant();
    }
    case QMetaType::QString: {
        // Data sets from the page often carry numbers and dates as text; the memo's pattern says which it means.
        if (pattern.isEmpty()) {
            return {};
        }
        const QString text = value.toString().trimmed();
        if (isNumberPattern(pattern)) {
            bool ok = false;
            const double d = text.toDouble(&ok);
            return ok && std::isfinite(d) ? QVariant(d) : QVariant();
        }
        // Unlike formatValue, only "yyyy-MM-dd HH:mm:ss" or "yyyy-MM-dd" text counts as a date
        // here; ISO text with a 'T' does not.
        const QDateTime dt = QDateTime::fromString(text, u"yyyy-MM-dd HH:mm:ss"_s);
        if (dt.isValid()) {
            return dt;
        }
        const QDate d = QDate::fromString(text, u"yyyy-MM-dd"_s);
        return d.isValid() ? QVariant(d) : QVariant();
    }
    default:
        return {};
    }
}

} // namespace Report
