#pragma once

/// The one reading of a hexadecimal digit. Header only and free of Qt, so that the reader simulators (plain
/// C++) share it with the programs.
namespace Text
{

/// @return the value (0 to 15) of the hexadecimal digit @p c in either case, or -1 when @p c is none.
constexpr int hexDigitValue(char32_t c) noexcept
{
    if (c >= U'0' && c <= U'9') {
        return static_cast<int>(c - U'0');
    }
    if (c >= U'A' && c <= U'F') {
        return static_cast<int>(c - U'A') + 10;
    }
    if (c >= U'a' && c <= U'f') {
        return static_cast<int>(c - U'a') + 10;
    }
    return -1;
}

static_assert(hexDigitValue(U'0') == 0 && hexDigitValue(U'9') == 9 && hexDigitValue(U'a') == 10
    && hexDigitValue(U'F') == 15 && hexDigitValue(U'g') == -1 && hexDigitValue(U'/') == -1);

} // namespace Text
