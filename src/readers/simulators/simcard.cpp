// Writes a fresh simulated membership card: simcard <file> [serial] [12 hexadecimal digits of key A]
#include "SimCardImage.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: simcard <card image> [serial] [key A as 12 hexadecimal digits]\n");
        return 2;
    }
    // Without a second argument the built-in serial is used. Text that does not start with digits
    // yields serial 0.
    const uint32_t serial = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 3735928559u;
    uint8_t key[6];
    std::memcpy(key, simcard::kSystemKey, sizeof key);
    if (argc > 3) {
        const std::string hex = argv[3];
        if (hex.size() != 12) {
            std::fprintf(stderr, "simcard: key A takes 12 hexadecimal digits\n");
            return 2;
        }
        for (int i = 0; i < 6; ++i) {
            // Each two-digit pair is read in base 16, so "7609..." gives key[0] = 0x76.
            key[i] = static_cast<uint8_t>(std::strtoul(hex.substr(i * 2, 2).c_str(), nullptr, 16));
        }
    }
    // Exit codes are 2 for bad arguments, 1 when the image cannot be written and 0 on success.
    if (!simcard::writeImage(argv[1], simcard::blankCard(serial, key))) {
        std::fprintf(stderr, "simcard: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
