// engine/graph/BeatTime.h — musical time in beats as a signed 64-bit fixed-point number with 32 fraction bits,
// the form in which beat positions travel between the document and the processing graph.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace engine {

class BeatTime {
public:
    static constexpr double ONE_BEAT = 4294967296.0;

    constexpr BeatTime() noexcept = default;
    static constexpr BeatTime fromRaw(std::int64_t raw) noexcept { return BeatTime(raw); }
    /// Beats the format holds on either side of 0 (exclusive).
    static constexpr double LIMIT_BEATS = 2147483648.0;

    /// Truncates toward zero; the caller keeps beats within ±2^31.
    static constexpr BeatTime fromBeats(double beats) noexcept
    {
        return BeatTime(static_cast<std::int64_t>(beats * ONE_BEAT));
    }
    /// beats truncated toward zero, or nothing for a value the format cannot hold: not finite, or 2^31 beats or
    /// more away from 0. For values from outside, whose conversion would otherwise be undefined.
    static std::optional<BeatTime> fromBeatsChecked(double beats) noexcept
    {
        // The comparison is false for NaN too.
        if (!(std::fabs(beats) < LIMIT_BEATS)) {
            return std::nullopt;
        }
        return fromBeats(beats);
    }

    constexpr std::int64_t getRaw() const noexcept { return mRaw; }

private:
    constexpr explicit BeatTime(std::int64_t raw) noexcept : mRaw(raw) {}

    std::int64_t mRaw = 0;
};

} // namespace engine
