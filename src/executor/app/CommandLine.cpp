#include "executor/app/CommandLine.h"

#include <limits>

namespace
{

/// @return the value of an ASCII digit of @p base (10 or 16), -1 for anything else.
int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (base == 16 && u >= u'a' && u <= u'f') {
        return u - u'a' + 10;
    }
    if (base == 16 && u >= u'A' && u <= u'F') {
        return u - u'A' + 10;
    }
    return -1;
}

} // namespace

std::optional<qint64> strToInt(const QString& text, qint64 min, qint64 max)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == u' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text.at(i) == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text.at(i) == u'0' && (text.at(i + 1) == u'x' || text.at(i + 1) == u'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size()) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const int digit = digitValue(text.at(i), base);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * base + digit;
        if (value > std::numeric_limits<quint32>::max() + qint64(1)) {
            return std::nullopt;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<CommandLine> CommandLine::parse(const QStringList& arguments)
{
    constexpr qint64 intMin = std::numeric_limits<qint32>::min();
    constexpr qint64 intMax = std::numeric_limits<qint32>::max();
    if (arguments.isEmpty()) {
        return std::nullopt;
    }
    // Window handles are unsigned 32-bit numbers; a caller may write them either way.
    const auto caller = strToInt(arguments.at(0), intMin, std::numeric_limits<quint32>::max());
    if (!caller) {
        return std::nullopt;
    }
    const auto dataId = arguments.size() > 1 ? strToInt(arguments.at(1), intMin, intMax) : std::nullopt;
    if (!dataId) {
        return std::nullopt;
    }
    CommandLine line;
    line.callerWnd = static_cast<quint32>(*caller);
    line.dataId = static_cast<qint32>(*dataId);
    if (line.callerWnd == 0) {
        return std::nullopt;
    }
    if (line.dataId == 0) {
        const auto taskId = arguments.size() > 2 ? strToInt(arguments.at(2), intMin, intMax) : std::nullopt;
        if (!taskId) {
            return std::nullopt;
        }
        line.taskId = static_cast<qint32>(*taskId);
    }
    return line;
}
