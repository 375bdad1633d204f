// engine/atoms/SvfFilterShapedKernels.h — the dispatch table's kernels of the bell ("bell": one per layout, with
// the soft-limit hook for "soft_limit" and without for the rest), the shelves ("loshelf", "hishelf": one per
// layout and factor) and the two-stage slopes ("lowpass24", "highpass24", "bandpass12": one per layout and factor
// 2 to 4). Reached through SvfFilterKernels.h.
#pragma once

#include "engine/atoms/SvfFilterKernelTable.h"

namespace kst::common_atoms {

template <SvfChannelLayout LAYOUT, std::int32_t FACTOR, SvfNonlinearity NONLINEARITY>
struct SvfKernel<SvfFilterKind::BELL, LAYOUT, FACTOR, NONLINEARITY> {
    static constexpr SvfFilterAtomProcessor::Kernel FUNCTION =
        &SvfFilterAtomProcessor::bellKernel<LAYOUT, NONLINEARITY == SvfNonlinearity::SOFT_LIMIT>;
};

template <SvfChannelLayout LAYOUT, std::int32_t FACTOR, SvfNonlinearity NONLINEARITY>
struct SvfKernel<SvfFilterKind::LOW_SHELF, LAYOUT, FACTOR, NONLINEARITY> {
    static constexpr SvfFilterAtomProcessor::Kernel FUNCTION =
        &SvfFilterAtomProcessor::shelfKernel<engine::SvfTap::LOW_SHELF, LAYOUT, FACTOR>;
};

template <SvfChannelLayout LAYOUT, std::int32_t FACTOR, SvfNonlinearity NONLINEARITY>
struct SvfKernel<SvfFilterKind::HIGH_SHELF, LAYOUT, FACTOR, NONLINEARITY> {
    static constexpr SvfFilterAtomProcessor::Kernel FUNCTION =
        &SvfFilterAtomProcessor::shelfKernel<engine::SvfTap::HIGH_SHELF, LAYOUT, FACTOR>;
};

/// The loop's tap of a two-stage kind.
constexpr engine::SvfTap twoStageTapOf(SvfFilterKind kind) noexcept
{
    return kind == SvfFilterKind::HIGHPASS24   ? engine::SvfTap::HIGHPASS_TWO_STAGE
           : kind == SvfFilterKind::BANDPASS12 ? engine::SvfTap::BANDPASS_TWO_STAGE
                                               : engine::SvfTap::LOWPASS_TWO_STAGE;
}

template <SvfFilterKind KIND, SvfChannelLayout LAYOUT, std::int32_t FACTOR, SvfNonlinearity NONLINEARITY>
    requires(KIND == SvfFilterKind::LOWPASS24 || KIND == SvfFilterKind::HIGHPASS24 ||
             KIND == SvfFilterKind::BANDPASS12)
struct SvfKernel<KIND, LAYOUT, FACTOR, NONLINEARITY> {
    static constexpr SvfFilterAtomProcessor::Kernel FUNCTION =
        &SvfFilterAtomProcessor::twelveDbKernel<twoStageTapOf(KIND), LAYOUT, FACTOR, true>;
};

} // namespace kst::common_atoms
