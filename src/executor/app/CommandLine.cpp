/*
 * Turns the start-up arguments into a CommandLine, converting each one through strToInt within the
 * signed 32-bit range. Any argument that fails yields nothing at all. The DataID decides whether a
 * third argument, the task ID, is read.
 */
#include "executor/app/CommandLine.h"

#include "platform/text/TextUtils.h"

#include <limits>

std::optional<qint64> strToInt(const QString& text, qint64 min, qint64 max)
{
    qint64 value = 0;
    // Out-of-range text fails like unconvertible text; "3000000000" with 32-bit bounds gives
    // nothing.
    if (!Text::parseInteger(text, &value) || value < min || value > max) {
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
    // Converted as a signed 32-bit integer like the other two; live handles lie below 2^31 anyway.
    const auto caller = strToInt(arguments.at(0), intMin, intMax);
    if (!caller) {
        return std::nullopt;
    }
    // A line with only a caller argument fails here.
    const auto dataId = arguments.size() > 1 ? strToInt(arguments.at(1), intMin, intMax) : std::nullopt;
    if (!dataId) {
        return std::nullopt;
    }
    CommandLine line;
    // Negative input wraps, so "-1" becomes 4294967295. That is nonzero and is accepted.
    line.callerWnd = static_cast<quint32>(*caller);
    line.dataId = static_cast<qint32>(*dataId);
    if (line.callerWnd == 0) {
        return std::nullopt;
    }
    if (line.dataId == 0) {
        // The task ID is read only on the stored-task path; otherwise it stays 0.
        const auto taskId = arguments.size() > 2 ? strToInt(arguments.at(2), intMin, intMax) : std::nullopt;
        if (!taskId) {
            return std::nullopt;
        }
        line.taskId = static_cast<qint32>(*taskId);
    }
    return line;
}
