// engine/atoms/SvfFilterTwelveDbKernels.h — the dispatch table's kernels of the 12 dB types ("lowpass12",
// "highpass12", "bandpass", "notch", "allpass"): for each layout and factor, one with the soft-limit hook
// ("soft_limit") and one without, which "none", "hard_clip", "tanh" and "assymetric" run alike. Reached through
// SvfFilterKernels.h.
#pragma once

#include "engine/atoms/SvfFilterKernelTable.h"

namespace kst::common_atoms {

/// The loop's tap of a 12 dB kind.
constexpr engine::SvfTap twelveDbTapOf(SvfFilterKind kind) noexcept
{
    switch (kind) {
    case SvfFilterKind::HIGHPASS12: return engine::SvfTap::HIGHPASS;
    case SvfFilterKind::BANDPASS: return engine::SvfTap::BANDPASS;
    case SvfFilterKind::NOTCH: return engine::SvfTap::NOTCH;
    case SvfFilterKind::ALLPASS: return engine::SvfTap::ALLPASS;
    default: return engine::SvfTap::LOWPASS;
    }
}

constexpr bool isTwelveDb(SvfFilterKind kind) noexcept
{
    return kind == SvfFilterKind::LOWPASS12 || kind == SvfFilterKind::HIGHPASS12 || kind == SvfFilterKind::BANDPASS ||
           kind == SvfFilterKind::NOTCH || kind == SvfFilterKind::ALLPASS;
}

template <SvfFilterKind KIND, SvfChannelLayout LAYOUT, std::int32_t FACTOR, SvfNonlinearity NONLINEARITY>
    requires(isTwelveDb(KIND))
struct SvfKernel<KIND, LAYOUT, FACTOR, NONLINEARITY> {
    static constexpr SvfFilterAtomProcessor::Kernel FUNCTION =
        &SvfFilterAtomProcessor::twelveDbKernel<twelveDbTapOf(KIND), LAYOUT, FACTOR,
                                                NONLINEARITY == SvfNonlinearity::SOFT_LIMIT>;
};

} // namespace kst::common_atoms
