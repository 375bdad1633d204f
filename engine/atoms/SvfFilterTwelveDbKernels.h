// engine/atoms/SvfFilterTwelveDbKernels.h — the dispatch table's kernels of "lowpass12" and "highpass12": for each
// layout and factor, one with the soft-limit hook ("soft_limit") and one without, which "none", "hard_clip",
// "tanh" and "assymetric" run alike. Reached through SvfFilterKernels.h.
#pragma once

#include "engine/atoms/SvfFilterKernelTable.h"

namespace kst::common_atoms {

template <SvfChannelLayout LAYOUT, std::int32_t FACTOR, SvfNonlinearity NONLINEARITY>
struct SvfKernel<SvfFilterKind::LOWPASS12, LAYOUT, FACTOR, NONLINEARITY> {
    static constexpr SvfFilterAtomProcessor::Kernel FUNCTION =
        &SvfFilterAtomProcessor::twelveDbKernel<engine::SvfTap::LOWPASS, LAYOUT, FACTOR,
                                                NONLINEARITY == SvfNonlinearity::SOFT_LIMIT>;
};

template <SvfChannelLayout LAYOUT, std::int32_t FACTOR, SvfNonlinearity NONLINEARITY>
struct SvfKernel<SvfFilterKind::HIGHPASS12, LAYOUT, FACTOR, NONLINEARITY> {
    static constexpr SvfFilterAtomProcessor::Kernel FUNCTION =
        &SvfFilterAtomProcessor::twelveDbKernel<engine::SvfTap::HIGHPASS, LAYOUT, FACTOR,
                                                NONLINEARITY == SvfNonlinearity::SOFT_LIMIT>;
};

} // namespace kst::common_atoms
