// engine/graph/BeatTime.h — musical time in beats as a signed 64-bit fixed-point number with 32 fraction bits,
// the form in which beat positions travel between the document and the processing graph.
#pragma once

#include <cstdint>

namespace engine {

class BeatTime {
public:
    static constexpr double ONE_BEAT = 4294967296.0;

    constexpr BeatTime() noexcept = default;
    static constexpr BeatTime fromRaw(std::int64_t raw) noexcept { return BeatTime(raw); }
    /// Truncates toward zero; the caller keeps beats within ±2^31.
    static constexpr BeatTime fromBeats(double beats) noexcept
    {
        return BeatTime(static_cast<std::int64_t>(beats * ONE_BEAT));
    }

    constexpr std::int64_t getRaw() const noexcept { return mRaw; }

private:
    constexpr explicit BeatTime(std::int64_t raw) noexcept : mRaw(raw) {}

    std::int64_t mRaw = 0;
};

} // namespace engine
