/*
 * Splits a text at its last question mark into a path and a number, provided that wholeDecimal
 * accepts everything after the mark.
 */
#include "engine/sampling/PlaybackPath.h"

#include <limits>
#include <optional>

namespace kst::core {

namespace {

std::optional<std::int64_t> wholeDecimal(const char32_t* begin, const char32_t* end)
{
    const bool negative = begin != end && *begin == U'-';
    if (negative) {
        ++begin;
    }
    if (begin == end) {
        return std::nullopt;
    }
    // Accumulated as a negative number, whose range holds INT64_MIN.
    std::int64_t value = 0;
    for (; begin != end; ++begin) {
        if (*begin < U'0' || *begin > U'9') {
            return std::nullopt;
        }
        const std::int64_t digit = *begin - U'0';
        // Division truncates toward zero, so this is the lowest value that can still take the
        // digit: before a 9 it is -922337203685477579, before an 8 it is -922337203685477580.
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // The magnitude of INT64_MIN has no positive counterpart, so it is accepted only with a
        // minus sign.
        if (value == std::numeric_limits<std::int64_t>::min()) {
            return std::nullopt;
        }
        value = -value;
    }
    return value;
}

} // namespace

PlaybackKey splitPlaybackPath(const base::core::String& text)
{
    for (std::int32_t index = text.length() - 1; index >= 0; --index) {
        if (text[index] != U'?') {
            continue;
        }
        const std::optional<std::int64_t> number = wholeDecimal(text.begin() + index + 1, text.end());
        if (!number) {
            // Earlier question marks are not tried: "a?5?x" stays whole.
            break;
        }
        return {text.substring(0, index), *number};
    }
    return {text, 0};
}

} // namespace kst::core
