// base/core/HexDigit.h — the value of one hexadecimal digit, for the readers of text that spells numbers in hex
// (UUIDs, JSON escapes).
#pragma once

namespace base::core {

/// The value of a hexadecimal digit of either case, or -1 for any other character.
constexpr int hexDigitValue(char32_t character) noexcept
{
    if (character >= U'0' && character <= U'9') {
        return static_cast<int>(character - U'0');
    }
    if (character >= U'a' && character <= U'f') {
        return static_cast<int>(character - U'a') + 10;
    }
    if (character >= U'A' && character <= U'F') {
        return static_cast<int>(character - U'A') + 10;
    }
    return -1;
}

} // namespace base::core
