#pragma once

// The simulated contactless card: a 1 KB image of 16 sectors x 4 blocks x 16 bytes. Block 0 holds the
// serial number (4 bytes, least significant first) and its check byte; the last block of each sector holds
// key A, the access bits and key B. Data blocks of a fresh card are all 0xFF.

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace simcard
{

constexpr int kBlocks = 64;
constexpr int kBlockSize = 16;
constexpr int kImageSize = kBlocks * kBlockSize;
/// Key A of a card issued for the membership system.
constexpr uint8_t kSystemKey[6] = {0x76, 0x09, 0x85, 0x20, 0x76, 0x90};

using Image = std::array<uint8_t, kImageSize>;

inline Image blankCard(uint32_t serial, const uint8_t keyA[6] = kSystemKey)
{
    Image image;
    image.fill(0xFF);
    std::memset(image.data(), 0, kBlockSize);
    for (int i = 0; i < 4; ++i) {
        image[i] = static_cast<uint8_t>(serial >> (8 * i));
    }
    image[4] = static_cast<uint8_t>(image[0] ^ image[1] ^ image[2] ^ image[3]);
    for (int sector = 0; sector < 16; ++sector) {
        uint8_t* trailer = image.data() + (sector * 4 + 3) * kBlockSize;
        std::memcpy(trailer, keyA, 6);
        const uint8_t access[4] = {0xFF, 0x07, 0x80, 0x69};
        std::memcpy(trailer + 6, access, 4);
        std::memset(trailer + 10, 0xFF, 6);
    }
    return image;
}

inline bool writeImage(const std::string& path, const Image& image)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), image.size());
    return static_cast<bool>(out);
}

} // namespace simcard
