// Simulated version library (libOSVersion.so): GetOSVersion answers the setting os_version (UTF-8), or a
// null pointer when os_version_null is 1.
#include "SimSupport.h"

#include <string>

#ifndef SIM_OMIT_GETOSVERSION
SIM_EXPORT const char16_t* GetOSVersion(void)
{
    // Owned by the library: stays valid until this thread's next call.
    thread_local std::u16string text;
    if (sim::intSetting("os_version_null", 0) == 1) {
        sim::log("GetOSVersion() = NULL");
        return nullptr;
    }
    const std::string utf8 = sim::setting("os_version", "Simulated Linux 1.0");
    text = sim::toUtf16(utf8);
    sim::log("GetOSVersion() = " + utf8);
    return text.c_str();
}
#else
SIM_EXPORT int OSVersionBuild(void)
{
    return 1;
}
#endif
