// Simulated contactless card reader (libdcrf32.so). The card is the image file named by the setting "card"
// (default card.bin in the settings folder); without that file no card lies on the reader. Settings:
// dc_init (the handle answered, default 1), dc_beep (its status, default 0).
//
// Hostile builds for the tests: SIM_ABORT_IN_BEEP makes dc_beep abort the process; SIM_FORK_IN_BEEP makes it
// leave two processes behind first, as vendor libraries that start a daemon or call system() do (a forked
// copy that keeps every descriptor, and a command started in the background), then abort; SIM_HANG_IN_CARD
// makes dc_card sleep for the setting dc_card_sleep (seconds, default 60) before it answers.
#include "SimCardImage.h"
#include "SimSupport.h"
#include "platform/text/HexDigit.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

std::mutex s_mutex;
int s_handle = -1; // guarded by s_mutex, as the fields below
uint8_t s_keys[16][6] = {};
bool s_keyLoaded[16] = {};
int s_authSector = -1;

std::string cardPath()
{
    return sim::settingsFile(sim::setting("card", "card.bin"));
}

bool loadCard(simcard::Image& image)
{
    std::ifstream in(cardPath(), std::ios::binary);
    in.read(reinterpret_cast<char*>(image.data()), image.size());
    return in.gcount() == static_cast<std::streamsize>(image.size());
}

bool openHandle(int32_t handle)
{
    return handle > 0 && handle == s_handle;
}

bool parseHex(const char* text, uint8_t* out, int bytes)
{
    for (int i = 0; i < bytes * 2; ++i) {
        const int digit = text ? Text::hexDigitValue(static_cast<unsigned char>(text[i])) : -1;
        if (digit < 0) {
            return false;
        }
        out[i / 2] = static_cast<uint8_t>(i % 2 ? (out[i / 2] << 4) | digit : digit);
    }
    return text[bytes * 2] == '\0';
}

#ifdef SIM_WIDE_STATUS
// A library whose statuses are 32-bit with other bits above the low 16: callers test the low 16 bits only.
using Status = int32_t;
Status widen(int16_t status)
{
    return static_cast<int32_t>(0x5A5A0000u | static_cast<uint16_t>(status));
}
#else
using Status = int16_t;
Status widen(int16_t status)
{
    return status;
}
#endif

Status logged(const std::string& call, int16_t status)
{
    sim::log(call + " = " + std::to_string(status));
    return widen(status);
}

} // namespace

SIM_EXPORT int32_t dc_init(int32_t port, int32_t baud)
{
    const std::lock_guard<std::mutex> lock(s_mutex);
    s_handle = sim::intSetting("dc_init", 1);
    s_authSector = -1;
    sim::log("dc_init(" + std::to_string(port) + ", " + std::to_string(baud) + ") = " + std::to_string(s_handle));
    return s_handle;
}

SIM_EXPORT Status dc_exit(int32_t handle)
{
    const std::lock_guard<std::mutex> lock(s_mutex);
    if (handle == s_handle) {
        s_handle = -1;
    }
    return logged("dc_exit(" + std::to_string(handle) + ")", 0);
}

SIM_EXPORT Status dc_card(int32_t handle, int32_t mode, uint32_t* serial)
{
#ifdef SIM_HANG_IN_CARD
    sim::log("dc_card(" + std::to_string(handle) + ", " + std::to_string(mode) + ") sleeps");
    std::this_thread::sleep_for(std::chrono::seconds(sim::intSetting("dc_card_sleep", 60)));
#endif
    const std::lock_guard<std::mutex> lock(s_mutex);
    const std::string call = "dc_card(" + std::to_string(handle) + ", " + std::to_string(mode) + ")";
    s_authSector = -1;
    simcard::Image image;
    if (!openHandle(handle) || !serial || !loadCard(image)) {
        return logged(call, 1);
    }
    *serial = static_cast<uint32_t>(image[0]) | static_cast<uint32_t>(image[1]) << 8
        | static_cast<uint32_t>(image[2]) << 16 | static_cast<uint32_t>(image[3]) << 24;
    return logged(call + " serial " + std::to_string(*serial), 0);
}

SIM_EXPORT Status dc_load_key_hex(int32_t handle, int32_t keyMode, int32_t sector, const char* key12hex)
{
    const std::lock_guard<std::mutex> lock(s_mutex);
    const std::string call = "dc_load_key_hex(" + std::to_string(handle) + ", " + std::to_string(keyMode) + ", "
        + std::to_string(sector) + ", " + sim::quote(key12hex) + ")";
    if (!openHandle(handle) || sector < 0 || sector > 15 || !key12hex || !parseHex(key12hex, s_keys[sector], 6)) {
        return logged(call, 1);
    }
    s_keyLoaded[sector] = true;
    return logged(call, 0);
}

SIM_EXPORT Status dc_authentication(int32_t handle, int32_t keyMode, int32_t sector)
{
    const std::lock_guard<std::mutex> lock(s_mutex);
    const std::string call = "dc_authentication(" + std::to_string(handle) + ", " + std::to_string(keyMode) + ", "
        + std::to_string(sector) + ")";
    s_authSector = -1;
    simcard::Image image;
    if (!openHandle(handle) || sector < 0 || sector > 15 || !s_keyLoaded[sector] || !loadCard(image)) {
        return logged(call, 1);
    }
    if (std::memcmp(image.data() + (sector * 4 + 3) * simcard::kBlockSize, s_keys[sector], 6) != 0) {
        return logged(call, 1);
    }
    s_authSector = sector;
    return logged(call, 0);
}

SIM_EXPORT Status dc_read_hex(int32_t handle, int32_t block, char* out33)
{
    const std::lock_guard<std::mutex> lock(s_mutex);
    const std::string call = "dc_read_hex(" + std::to_string(handle) + ", " + std::to_string(block) + ")";
    simcard::Image image;
    if (!openHandle(handle) || !out33 || block < 0 || block >= simcard::kBlocks || block / 4 != s_authSector
        || !loadCard(image)) {
        return logged(call, 1);
    }
    for (int i = 0; i < simcard::kBlockSize; ++i) {
        std::snprintf(out33 + i * 2, 3, "%02X", image[block * simcard::kBlockSize + i]);
    }
    out33[32] = '\0';
    return logged(call + " " + out33, 0);
}

SIM_EXPORT Status dc_write_hex(int32_t handle, int32_t block, const char* hex32)
{
    const std::lock_guard<std::mutex> lock(s_mutex);
    const std::string call =
        "dc_write_hex(" + std::to_string(handle) + ", " + std::to_string(block) + ", " + sim::quote(hex32) + ")";
    simcard::Image image;
    uint8_t data[simcard::kBlockSize];
    if (!openHandle(handle) || block <= 0 || block >= simcard::kBlocks || block / 4 != s_authSector || !hex32
        || !parseHex(hex32, data, simcard::kBlockSize) || !loadCard(image)) {
        return logged(call, 1);
    }
    std::memcpy(image.data() + block * simcard::kBlockSize, data, sizeof data);
    return logged(call, simcard::writeImage(cardPath(), image) ? 0 : 1);
}

#ifndef SIM_OMIT_DC_HALT
SIM_EXPORT Status dc_halt(int32_t handle)
{
    const std::lock_guard<std::mutex> lock(s_mutex);
    return logged("dc_halt(" + std::to_string(handle) + ")", 0);
}
#endif

SIM_EXPORT Status dc_reset(int32_t handle, int32_t ms)
{
    const std::lock_guard<std::mutex> lock(s_mutex);
    s_authSector = -1;
    return logged("dc_reset(" + std::to_string(handle) + ", " + std::to_string(ms) + ")", 0);
}

#ifndef SIM_OMIT_DC_BEEP
SIM_EXPORT Status dc_beep(int32_t handle, int32_t ms)
{
#ifdef SIM_FORK_IN_BEEP
    // The command's process number goes to the log by the shell, the copy's by this library.
    std::system(("sleep 120 & echo \"dc_beep started $!\" >> '" + sim::settingsFile("readersim.log") + "'").c_str());
    const pid_t copy = ::fork();
    if (copy == 0) {
        for (;;) {
            ::pause();
        }
    }
    sim::log("dc_beep forked " + std::to_string(copy));
#endif
#if defined(SIM_ABORT_IN_BEEP) || defined(SIM_FORK_IN_BEEP)
    sim::log("dc_beep(" + std::to_string(handle) + ", " + std::to_string(ms) + ") aborts");
    std::abort();
#endif
    const std::lock_guard<std::mutex> lock(s_mutex);
    const int16_t status = openHandle(handle) ? static_cast<int16_t>(sim::intSetting("dc_beep", 0)) : 1;
    return logged("dc_beep(" + std::to_string(handle) + ", " + std::to_string(ms) + ")", status);
}
#endif
