/*
 * Packs up to three input bytes at a time into a 24-bit group and appends it as four characters;
 * empty input gives an empty string.
 */
#include "base/core/Base64.h"

#include <cstdint>

namespace base::core {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";

} // namespace

std::string encodeBase64(const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string text;
    // The exact final length, rounded up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters.
    text.reserve((length + 2) / 3 * 4);
    for (std::size_t index = 0; index < length; index += 3) {
        const std::size_t count = length - index < 3 ? length - index : 3;
        std::uint32_t group = std::uint32_t{bytes[index]} << 16;
        if (count > 1) {
            group |= std::uint32_t{bytes[index + 1]} << 8;
        }
        if (count > 2) {
            group |= bytes[index + 2];
        }
        // count bytes carry count + 1 characters' worth of bits; '=' fills the group.
        for (std::size_t character = 0; character < 4; ++character) {
            // The single byte 0x4D makes the group 0x4D0000, whose top two sextets are 19 and 16:
            // "TQ==".
            text += character <= count ? ALPHABET[(group >> (18 - 6 * character)) & 0x3F] : '=';
        }
    }
    return text;
}

} // namespace base::core
