// engine/sampling/HalfbandDecimator.h — the halving filter of the workers that read at twice the rate: a cascade of
// first-order allpass sections on four lanes at once (lanes 0 and 1 the even high-rate sample's left and right,
// lanes 2 and 3 the odd one's), whose two branches, averaged, give one output frame per pair. State only; used by
// one task at a time.
#pragma once

#include <cstdint>

namespace kst::core {

class HalfbandDecimator {
public:
    static constexpr std::int32_t MAX_SECTIONS = 6;
    static constexpr std::int32_t SECTIONS = 4;

    HalfbandDecimator() noexcept;

    /// Replaces the sections by count (1 to MAX_SECTIONS) sections of the coefficients given per section for
    /// lanes 0 and 1, then lanes 2 and 3; their states start at zero.
    void setSections(std::int32_t count, const float (*coefficients)[2]) noexcept;
    /// Zeroes every section's state.
    void reset() noexcept;
    /// Runs one 4-lane input through the sections, in place.
    void process(float lanes[4]) noexcept;

private:
    struct alignas(16) Section {
        float output[4];
        float coefficients[4];
        float input[4];
    };
    Section mSections[MAX_SECTIONS];
    std::int32_t mSectionCount = SECTIONS;
};

} // namespace kst::core
