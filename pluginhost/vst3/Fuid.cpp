/*
 * Converts 16-byte class identifiers to and from hexadecimal text, byte by byte in storage order
 * and without regard to the platform's GUID layout.
 */
#include "pluginhost/vst3/Fuid.h"

#include <algorithm>

namespace pluginhost {

namespace {

// Returns -1 for anything but a hexadecimal digit, so callers must test the sign before combining
// values.
int hexValue(char digit) noexcept
{
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    return -1;
}

} // namespace

Fuid::Fuid(const char* bytes) noexcept
{
    std::copy(bytes, bytes + 16, mBytes.begin());
}

std::optional<Fuid> Fuid::fromString(std::string_view text) noexcept
{
    // Guarantees that the indices up to 31 below are valid.
    if (text.size() != 32) {
        return std::nullopt;
    }
    Fuid id;
    for (std::size_t index = 0; index < 16; ++index) {
        const int high = hexValue(text[2 * index]);
        const int low = hexValue(text[2 * index + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "A5" gives 10 << 4 | 5 = 165.
        id.mBytes[index] = static_cast<char>(high << 4 | low);
    }
    return id;
}

std::string Fuid::toString() const
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text(32, '0');
    for (std::size_t index = 0; index < 16; ++index) {
        // Where char is signed, a byte from 0x80 up would otherwise be negative and index outside
        // DIGITS.
        const auto byte = static_cast<unsigned char>(mBytes[index]);
        text[2 * index] = DIGITS[byte >> 4];
        text[2 * index + 1] = DIGITS[byte & 0x0F];
    }
    return text;
}

bool Fuid::isValid() const noexcept
{
    return std::any_of(mBytes.begin(), mBytes.end(), [](char byte) { return byte != 0; });
}

// The target must have room for 16 bytes.
void Fuid::copyTo(Steinberg::TUID target) const noexcept
{
    std::copy(mBytes.begin(), mBytes.end(), target);
}

} // namespace pluginhost
