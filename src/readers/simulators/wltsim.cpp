// Simulated photo decoder (libWltRS.so): GetBmp writes a small BMP beside the given .wlt name. Setting:
// wlt_result (its answer, default 1; any other value writes nothing).
#include "SimSupport.h"

#include <string>

SIM_EXPORT int GetBmp(const char* wltFileName, int mode)
{
    const std::string call = "GetBmp(" + sim::quote(wltFileName) + ", " + std::to_string(mode) + ")";
    int result = sim::intSetting("wlt_result", 1);
    if (result == 1 && wltFileName) {
        std::string bmp = wltFileName;
        const auto dot = bmp.rfind('.');
        bmp = (dot == std::string::npos ? bmp : bmp.substr(0, dot)) + ".bmp";
        if (!sim::writeBmp(bmp)) {
            result = 0;
        }
    }
    sim::log(call + " = " + std::to_string(result));
    return result;
}
