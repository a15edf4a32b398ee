#pragma once

// Shared support of the reader simulators: where their settings live, the call log, and text helpers.
// The simulators are plain C++ without Qt, so that each is one small shared library.

#include <cstdint>
#include <string>

namespace sim
{

/// The settings folder: $READERSIM_DIR when set, otherwise the folder that holds the calling library.
std::string settingsDir();
/// @return settingsDir() + "/" + name, or @p name itself when it is absolute.
std::string settingsFile(const std::string& name);

/// Reads key @p key of readersim.conf (UTF-8 "key=value" lines, "#" comments) afresh at each call.
/// @return the value, or @p fallback when the file or the key is missing.
std::string setting(const std::string& key, const std::string& fallback);
int intSetting(const std::string& key, int fallback);

/// Appends one line to readersim.log in the settings folder.
void log(const std::string& line);

/// @return @p utf8 converted to GBK bytes (unconvertible characters become "?").
std::string toGbk(const std::string& utf8);
/// @return @p utf8 converted to zero-terminated UTF-16.
std::u16string toUtf16(const std::string& utf8);
/// @return @p bytes quoted for the log, non-printable bytes as \xNN.
std::string quote(const char* bytes);

/// Copies @p value into a fixed field, cut to @p size bytes.
void putField(unsigned char* record, int offset, int size, const std::string& value);

/// Writes a small valid 24-bit BMP (2 x 2 pixels) to @p path. @return false when it cannot be written.
bool writeBmp(const std::string& path);

} // namespace sim

#define SIM_EXPORT extern "C" __attribute__((visibility("default")))
