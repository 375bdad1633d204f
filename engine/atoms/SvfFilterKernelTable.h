// engine/atoms/SvfFilterKernelTable.h — which sample kernel each process function of the state-variable filter
// runs for each filter value. A process function (layout, factor, nonlinearity) names, per value, a kernel choice
// whose settings are the ones that kernel depends on: the bell runs one kernel for every factor, the shelves and
// the 24 dB family one for every nonlinearity, and the 24 dB family runs factors 1 and 2 alike (factor 2). The
// kernels of a filter kind specialise SvfKernel; a choice that none specialises has no kernel, and its blocks pass
// through like "bypass". The tables themselves are SvfFilterKernels.h's.
#pragma once

#include "engine/atoms/SvfFilterAtomProcessor.h"

#include <cstdint>

namespace kst::common_atoms {

enum class SvfFilterKind : std::uint8_t {
    NONE,
    LOWPASS12,
    HIGHPASS12,
    BANDPASS,
    BELL,
    NOTCH,
    LOW_SHELF,
    HIGH_SHELF,
    ALLPASS,
    LOWPASS24,
    HIGHPASS24,
    BANDPASS12,
};

struct SvfKernelChoice {
    SvfFilterKind kind = SvfFilterKind::NONE;
    SvfChannelLayout layout = SvfChannelLayout::ONE_CHANNEL;
    std::int32_t factor = 1;
    SvfNonlinearity nonlinearity = SvfNonlinearity::NONE;

    friend constexpr bool operator==(const SvfKernelChoice&, const SvfKernelChoice&) = default;
};

/// The kernel that process function (layout, factor, nonlinearity) runs for a filter value; kind NONE for the
/// values that have none ("bypass", "lowpass6", "highpass6", the 36 and 48 dB slopes, any other).
constexpr SvfKernelChoice svfKernelChoice(std::int32_t value, SvfChannelLayout layout, std::int32_t factor,
                                          SvfNonlinearity nonlinearity) noexcept
{
    using Kind = SvfFilterKind;
    const auto full = [&](Kind kind) { return SvfKernelChoice{kind, layout, factor, nonlinearity}; };
    // The shelves shape nothing; the 24 dB family always limits, and runs two sub-steps at factors 1 and 2.
    const auto linear = [&](Kind kind) { return SvfKernelChoice{kind, layout, factor, SvfNonlinearity::NONE}; };
    const auto steep = [&](Kind kind) {
        return SvfKernelChoice{kind, layout, factor <= 2 ? 2 : factor, SvfNonlinearity::SOFT_LIMIT};
    };
    switch (value) {
    case 0: return full(Kind::LOWPASS12);
    case 1: return full(Kind::HIGHPASS12);
    case 2: return full(Kind::BANDPASS);
    case 3: return SvfKernelChoice{Kind::BELL, layout, 1, nonlinearity};
    case 4: return full(Kind::NOTCH);
    case 5: return linear(Kind::LOW_SHELF);
    case 6: return linear(Kind::HIGH_SHELF);
    case 7: return full(Kind::ALLPASS);
    case 8: return steep(Kind::LOWPASS24);
    case 11: return steep(Kind::HIGHPASS24);
    case 12: return steep(Kind::BANDPASS12);
    default: return {};
    }
}

/// The kernel of a choice; each filter kind's kernels specialise it with their FUNCTION. NONE is never
/// specialised.
template <SvfFilterKind KIND, SvfChannelLayout LAYOUT, std::int32_t FACTOR, SvfNonlinearity NONLINEARITY>
struct SvfKernel {
    static constexpr SvfFilterAtomProcessor::Kernel FUNCTION = nullptr;
};

} // namespace kst::common_atoms
