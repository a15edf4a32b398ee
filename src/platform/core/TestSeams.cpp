/*
 * Reads each test seam from the environment on every call, with no caching; the four middleware
 * settings also take an in-process override, one atomic per setting, that wins over the variable
 * whenever it is above zero.
 */
#include "platform/core/TestSeams.h"

#include <array>
#include <atomic>

namespace
{

const char* middlewareVariable(TestSeams::MwSetting setting)
{
    switch (setting) {
    case TestSeams::MwSetting::Port:
        return "KORVANE_MW_PORT";
    case TestSeams::MwSetting::TaskTimeoutMs:
        return "KORVANE_MW_TASK_TIMEOUT_MS";
    case TestSeams::MwSetting::HeartbeatMs:
        return "KORVANE_MW_HEARTBEAT_MS";
    case TestSeams::MwSetting::ReconnectMs:
        return "KORVANE_MW_RECONNECT_MS";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

// One slot per MwSetting, indexed by its value from Port as 0 to ReconnectMs as 3; all slots start
// at 0, meaning no override.
std::array<std::atomic<int>, 4> s_middlewareOverrides {};

std::atomic<int>& middlewareOverride(TestSeams::MwSetting setting)
{
    // at() throws std::out_of_range rather than reading past the array when given an out-of-range
    // setting.
    return s_middlewareOverrides.at(static_cast<std::size_t>(setting));
}

/// @return the variable's number when it is one and at least @p minimum, else nullopt.
std::optional<int> numberAtLeast(const char* variable, int minimum)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(variable, &ok);
    // Unset, non-numeric and too-small values all give nullopt: with minimum 1, "0" is refused,
    // while templateLoadPauseMs passes 0 and so accepts it.
    if (!ok || value < minimum) {
        return std::nullopt;
    }
    return value;
}

/// @return the variable's text; nullopt when it is unset (set but empty gives an empty text).
std::optional<QString> textIfSet(const char* variable)
{
    // Set-but-empty must differ from unset: printers relies on this to mean an empty printer list
    // rather than no seam.
    if (!qEnvironmentVariableIsSet(variable)) {
        return std::nullopt;
    }
    return qEnvironmentVariable(variable);
}

} // namespace

namespace TestSeams
{

QString messageBoxLog()
{
    return qEnvironmentVariable("KORVANE_MSGBOX_LOG");
}

QString messageBoxAnswers()
{
    return qEnvironmentVariable("KORVANE_MSGBOX_ANSWERS");
}

QString openLog()
{
    return qEnvironmentVariable("KORVANE_OPEN_LOG");
}

QString messageDir()
{
    return qEnvironmentVariable("KORVANE_MSG_DIR");
}

std::optional<QStringList> printers()
{
    const std::optional<QString> list = textIfSet("KORVANE_PRINTERS");
    if (!list) {
        return std::nullopt;
    }
    // "A||B" gives {A, B}; an empty text gives an empty list, which still replaces the installed
    // printers.
    return list->split(QLatin1Char('|'), Qt::SkipEmptyParts);
}

std::optional<QString> defaultPrinter()
{
    return textIfSet("KORVANE_DEFAULT_PRINTER");
}

std::optional<int> middlewareSetting(MwSetting setting)
{
    // The override is checked first; a stored value of 0 or below falls through to the environment
    // variable.
    if (const int value = middlewareOverride(setting).load(); value > 0) {
        return value;
    }
    return numberAtLeast(middlewareVariable(setting), 1);
}

void setMiddlewareSetting(MwSetting setting, int value)
{
    // Any value is stored, but only values above zero take effect in middlewareSetting.
    middlewareOverride(setting).store(value);
}

std::optional<int> middlewareStallMs()
{
    return numberAtLeast("KORVANE_MW_STALL_MS", 1);
}

std::optional<int> httpHeadTimeoutMs()
{
    return numberAtLeast("KORVANE_HTTP_HEAD_TIMEOUT_MS", 1);
}

std::optional<int> outputStallMs()
{
    return numberAtLeast("KORVANE_OUTPUT_STALL_MS", 1);
}

QString listenAddress()
{
    return qEnvironmentVariable("KORVANE_LISTEN_ADDRESS");
}

QString wanIpUrl()
{
    return qEnvironmentVariable("KORVANE_WANIP_URL");
}

std::optional<int> readerTimeoutMs()
{
    return numberAtLeast("KORVANE_READER_TIMEOUT_MS", 1);
}

QString printToDir()
{
    return qEnvironmentVariable("TESSLING_PRINT_TO_DIR");
}

QString previewLog()
{
    return qEnvironmentVariable("TESSLING_PREVIEW_LOG");
}

QString designEditLog()
{
    return qEnvironmentVariable("TESSLING_DESIGN_EDIT");
}

std::optional<int> templateLoadPauseMs()
{
    return numberAtLeast("TESSLING_LOAD_PAUSE_MS", 0);
}

QString bindScript()
{
    return qEnvironmentVariable("TESSLING_BIND_SCRIPT");
}

QString bindLog()
{
    return qEnvironmentVariable("TESSLING_BIND_LOG");
}

QString managerScript()
{
    return qEnvironmentVariable("TESSLING_MANAGER_SCRIPT");
}

QString uploadLog()
{
    return qEnvironmentVariable("TESSLING_UPLOAD_LOG");
}

} // namespace TestSeams
