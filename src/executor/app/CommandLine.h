#pragma once

#include <QStringList>
#include <QtGlobal>
#include <optional>

/// Tessling's command line: caller window, DataID and task ID, each a whole number.
struct CommandLine {
    quint32 callerWnd = 0; ///< window that receives WM_TASKSTART and WM_PRINTCLOSE; never 0 in a parsed line
    qint32 dataId = 0; ///< 0: stored-task path; otherwise the task comes by copy data
    qint32 taskId = 0; ///< `print` row to load; read only when dataId is 0, otherwise 0

    /// Parses the arguments after the program name by the start-up rules: the first must convert and not be
    /// 0, the second must convert, the third must convert when the second is 0 and is not read otherwise.
    /// Further arguments are ignored.
    /// @return the parsed line, or nothing when Tessling must end at once without a word to anyone.
    static std::optional<CommandLine> parse(const QStringList& arguments);
};

/// Converts text to an integer as the class library's StrToInt does (Text::parseInteger): leading blanks, an optional
/// sign, decimal digits or a "$"/"0x" hexadecimal number, nothing after it.
/// @return nothing when the text does not convert or leaves the range [@p min, @p max].
std::optional<qint64> strToInt(const QString& text, qint64 min, qint64 max);
