// Simulated version library (libOSVersion.so): GetOSVersion answers the setting os_version (UTF-8), or a
// null pointer when os_version_null is 1.
#include "SimSupport.h"

#include <cstring>
#include <mutex>
#include <string>

#ifndef SIM_OMIT_GETOSVERSION
SIM_EXPORT const char16_t* GetOSVersion(void)
{
    // Owned by the library: stays valid until the next call.
    static std::mutex mutex;
    static char16_t text[256];
    const std::lock_guard<std::mutex> lock(mutex);
    if (sim::intSetting("os_version_null", 0) == 1) {
        sim::log("GetOSVersion() = NULL");
        return nullptr;
    }
    const std::string utf8 = sim::setting("os_version", "Simulated Linux 1.0");
    const std::u16string utf16 = sim::toUtf16(utf8).substr(0, 255);
    std::memcpy(text, utf16.data(), utf16.size() * sizeof(char16_t));
    text[utf16.size()] = u'\0';
    sim::log("GetOSVersion() = " + utf8);
    return text;
}
#else
SIM_EXPORT int OSVersionBuild(void)
{
    return 1;
}
#endif
