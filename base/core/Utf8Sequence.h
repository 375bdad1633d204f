// base/core/Utf8Sequence.h — the byte rules of UTF-8 shared by the encoding, which decodes from a stream, and by
// code that decodes straight from a buffer, so that both take the same bytes for a character and refuse the same
// faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace base::core::utf8 {

/// How many bytes the character whose first byte is lead takes: 1 to 4, or 0 for a byte that starts none (a
/// continuation byte, or 0xF8 and above).
constexpr std::size_t sequenceLength(std::uint8_t lead) noexcept
{
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    return (lead & 0xF8) == 0xF0 ? 4 : 0;
}

/// The character of the length bytes from its lead on (length being sequenceLength of the lead, 2 to 4), or
/// nothing when a byte after the lead is no continuation byte.
constexpr std::optional<char32_t> decodeSequence(const std::uint8_t* bytes, std::size_t length) noexcept
{
    auto value = static_cast<char32_t>(bytes[0] & (0x7F >> length));
    for (std::size_t index = 1; index < length; ++index) {
        if ((bytes[index] & 0xC0) != 0x80) {
            return std::nullopt;
        }
        value = value << 6 | static_cast<char32_t>(bytes[index] & 0x3F);
    }
    return value;
}

} // namespace base::core::utf8
