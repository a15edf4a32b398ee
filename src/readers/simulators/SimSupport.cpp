/*
 * Holds the helpers the simulators share: setting lookups, a call log, UTF-8 conversion through
 * iconv, and writers for fixed record fields and a tiny BMP. Every file name goes through
 * settingsFile, which uses settingsDir. settingsDir picks READERSIM_DIR when it is non-empty,
 * otherwise the folder of the loaded object that holds this code, otherwise ".". Settings are
 * never cached, so each lookup re-reads readersim.conf, and a test can change a value between two
 * calls.
 */
#include "SimSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <iconv.h>
#include <mutex>

namespace sim
{

namespace
{

// Keeps lines from different threads of one process from interleaving. Each log call opens,
// appends to and closes the file.
std::mutex s_logMutex;

std::string trim(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

std::string convert(const char* to, const std::string& utf8)
{
    iconv_t cd = iconv_open(to, "UTF-8");
    // If the converter cannot be opened, the UTF-8 input is returned unchanged.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return utf8;
    }
    // Four bytes per input byte leaves room for either target encoding. For example, "A" becomes
    // two UTF-16LE bytes, and a 3-byte CJK character becomes two GBK bytes.
    std::string out(utf8.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
            // Skip one unconvertible byte and mark it.
            ++in;
            --inLeft;
            if (outLeft > 0) {
                *outPtr++ = '?';
                --outLeft;
            }
        }
    }
    iconv_close(cd);
    // outLeft is the unused tail, so this keeps exactly the bytes iconv produced.
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace

std::string settingsDir()
{
    if (const char* dir = std::getenv("READERSIM_DIR"); dir && *dir) {
        return dir;
    }
    Dl_info info {};
    // Looking up this function's own address names the file it was loaded from, so the settings
    // sit beside that library.
    if (dladdr(reinterpret_cast<void*>(&settingsDir), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        const auto slash = path.rfind('/');
        if (slash != std::string::npos) {
            // A library directly under the root gives "/" rather than an empty folder.
            return slash == 0 ? std::string("/") : path.substr(0, slash);
        }
    }
    return ".";
}

std::string settingsFile(const std::string& name)
{
    if (!name.empty() && name.front() == '/') {
        return name;
    }
    return settingsDir() + "/" + name;
}

std::string setting(const std::string& key, const std::string& fallback)
{
    std::ifstream in(settingsFile("readersim.conf"));
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        // Lines are trimmed before the "#" test, so indented comments are skipped too. The first
        // line whose trimmed key matches wins: " dc_beep = 3 " gives "3".
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto eq = line.find('=');
        if (eq != std::string::npos && trim(line.substr(0, eq)) == key) {
            return trim(line.substr(eq + 1));
        }
    }
    return fallback;
}

int intSetting(const std::string& key, int fallback)
{
    const std::string value = setting(key, {});
    if (value.empty()) {
        return fallback;
    }
    char* end = nullptr;
    // Base 0 accepts "0x10" as 16 and "010" as 8. Trailing text such as "12ms" leaves end short of
    // the terminator, so the fallback is used.
    const long number = std::strtol(value.c_str(), &end, 0);
    return end && *end == '\0' ? static_cast<int>(number) : fallback;
}

void log(const std::string& line)
{
    const std::lock_guard<std::mutex> lock(s_logMutex);
    std::ofstream out(settingsFile("readersim.log"), std::ios::app);
    out << line << '\n';
}

std::string toGbk(const std::string& utf8)
{
    return convert("GBK", utf8);
}

std::u16string toUtf16(const std::string& utf8)
{
    const std::string bytes = convert("UTF-16LE", utf8);
    // A trailing odd byte is dropped. The result holds whole UTF-16 units only.
    std::u16string out(bytes.size() / 2, u'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

std::string quote(const char* bytes)
{
    if (!bytes) {
        return "NULL";
    }
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes); *p; ++p) {
        // Control bytes, quotes and backslashes are escaped, so a log line stays on one line.
        // Bytes at or above 0x80, such as GBK text, pass through raw.
        if (*p < 0x20 || *p == '"' || *p == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", *p);
            out += hex;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out + "\"";
}

void putField(unsigned char* record, int offset, int size, const std::string& value)
{
    // No terminator is written, and bytes after a shorter value keep whatever the record held.
    std::memcpy(record + offset, value.data(), std::min<size_t>(value.size(), static_cast<size_t>(size)));
}

bool writeBmp(const std::string& path)
{
    // 2 x 2 pixels, 24 bits, rows padded to 4 bytes: 14-byte file header, 40-byte info header, 16 bytes of pixels.
    unsigned char bmp[70] = {};
    auto put32 = [&bmp](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bmp[at + i] = static_cast<unsigned char>(v >> (8 * i));
        }
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    // The whole file is 70 bytes. The pixels start at 54, which is 14 + 40.
    put32(2, sizeof bmp);
    put32(10, 54);
    put32(14, 40);
    put32(18, 2);
    put32(22, 2);
    bmp[26] = 1;
    bmp[28] = 24;
    // 16 bytes of image data: 2 rows of 8 bytes, each row 6 pixel bytes plus 2 padding bytes.
    put32(34, 16);
    // Row 0 is filled with 0x40 and row 1 with 0x80. The two padding bytes of each row stay zero.
    for (int row = 0; row < 2; ++row) {
        for (int px = 0; px < 6; ++px) {
            bmp[54 + row * 8 + px] = static_cast<unsigned char>(0x40 + 0x40 * row);
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bmp), sizeof bmp);
    return static_cast<bool>(out);
}

} // namespace sim
