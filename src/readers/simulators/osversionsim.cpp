// Simulated version library (libOSVersion.so): GetOSVersion answers the setting os_version (UTF-8), or a
// null pointer when os_version_null is 1.
//
// Hostile build for the tests: SIM_WRITES_PIPE makes GetOSVersion write to every socket among the process's
// descriptors (where its host talks to its own caller) before it answers, as the setting os_hostile says:
// "nest" a frame holding os_nesting lists, each inside the next (default 100000); "stray" a well-formed
// frame that answers no call, 300 ms after it has returned.
#include "SimSupport.h"

#include <cstring>
#include <mutex>
#include <string>
#ifdef SIM_WRITES_PIPE
#include <chrono>
#include <cstdint>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#endif

#ifdef SIM_WRITES_PIPE
namespace
{

template <typename T> void put(std::string& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A frame as the pipe carries it: a 4-byte length, a kind byte, the payload.
std::string frame(char kind, const std::string& payload)
{
    std::string out;
    put(out, static_cast<uint32_t>(payload.size()));
    out += kind;
    return out + payload;
}

// A result (true, a null text, one value) whose value is a list in a list ... @p depth deep, each level as
// a serialised variant list writes it: type 9, not null, one element.
std::string nestedResult(int depth)
{
    std::string payload;
    put(payload, uint8_t(1));
    put(payload, uint32_t(0xFFFFFFFF));
    put(payload, uint32_t(1));
    for (int i = 0; i < depth; ++i) {
        put(payload, uint32_t(9));
        put(payload, uint8_t(0));
        put(payload, uint32_t(1));
    }
    return frame('R', payload);
}

// A result of a call nobody made: number 1, success, the text "stray".
std::string strayResult()
{
    std::string payload;
    put(payload, uint32_t(1));
    put(payload, uint8_t(1));
    put(payload, uint8_t(1));
    payload += 't';
    put(payload, uint32_t(5));
    return frame('R', payload + "stray");
}

void writeToSockets(const std::string& bytes)
{
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat info {
        };
        if (::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)) {
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
    }
}

} // namespace
#endif

#ifndef SIM_OMIT_GETOSVERSION
SIM_EXPORT const char16_t* GetOSVersion(void)
{
    // Owned by the library: stays valid until the next call.
    static std::mutex mutex;
    static char16_t text[256];
    const std::lock_guard<std::mutex> lock(mutex);
#ifdef SIM_WRITES_PIPE
    const std::string hostile = sim::setting("os_hostile", "nest");
    if (hostile == "nest") {
        const int depth = sim::intSetting("os_nesting", 100000);
        sim::log("GetOSVersion() writes " + std::to_string(depth) + " nested lists");
        writeToSockets(nestedResult(depth));
    } else if (hostile == "stray") {
        sim::log("GetOSVersion() writes a stray result later");
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            writeToSockets(strayResult());
            sim::log("GetOSVersion() wrote a stray result");
        }).detach();
    }
#endif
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
