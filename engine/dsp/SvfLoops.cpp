/*
 * Finds the filter loop for a set of block settings by table lookup, so the settings are resolved
 * before the loop runs. Both public lookups share loopIn and its argument checks, and differ only
 * in the build whose tables they pass.
 */
#include "engine/dsp/SvfLoops.h"

#include "engine/dsp/internal/KernelChoice.h"
#include "engine/dsp/internal/SvfLoop.h"

namespace engine {

namespace {

/// One build's tables, one per family of taps.
struct SvfLoopTables {
    const SvfLoop* families[kernels::SVF_FAMILIES];
};

// The order must match SVF_FAMILY_FIRST_TAPS, as loopIn uses one family number to index both.
constexpr SvfLoopTables AVX2_TABLES{{kernels::AVX2_SVF_LOOPS.loops, kernels::AVX2_SVF_BAND_LOOPS.loops,
                                     kernels::AVX2_SVF_SHAPED_LOOPS.loops}};
constexpr SvfLoopTables SCALAR_TABLES{{kernels::SCALAR_SVF_LOOPS.loops, kernels::SCALAR_SVF_BAND_LOOPS.loops,
                                       kernels::SCALAR_SVF_SHAPED_LOOPS.loops}};

const SvfLoopTables& chosenSvfLoops() noexcept
{
    static const SvfLoopTables& CHOSEN = []() -> const SvfLoopTables& {
        return kernels::mayRunAvx2Kernels() ? AVX2_TABLES : SCALAR_TABLES;
    }();
    return CHOSEN;
}

SvfLoop loopIn(const SvfLoopTables& tables, SvfTap tap, std::uint32_t lanes, std::uint32_t subSteps, bool limited,
               std::uint32_t inputChannels) noexcept
{
    const auto tapIndex = static_cast<std::size_t>(tap);
    // Keeps the indexes below in range: subSteps 0 would wrap in subSteps − 1, and a tap at or
    // past the last first-tap entry would run the family search off its end.
    if ((lanes != 1 && lanes != 2 && lanes != 4) || subSteps < 1 || subSteps > kernels::SVF_SUB_STEPS ||
        inputChannels == 0 || tapIndex >= kernels::SVF_FAMILY_FIRST_TAPS[kernels::SVF_FAMILIES]) {
        return nullptr;
    }
    std::size_t family = 0;
    while (tapIndex >= kernels::SVF_FAMILY_FIRST_TAPS[family + 1]) {
        ++family;
    }
    const std::size_t layout = lanes == 1 ? 0 : lanes == 2 ? 1 : 2;
    // FULL is tested first, so a mono input to one lane is FULL; MONO is one channel for 2 or 4
    // lanes, PAIR two channels for 4.
    const kernels::SvfInput input = inputChannels >= lanes ? kernels::SvfInput::FULL
                                    : inputChannels == 1   ? kernels::SvfInput::MONO
                                                           : kernels::SvfInput::PAIR;
    return tables.families[family][kernels::svfLoopIndex(tapIndex - kernels::SVF_FAMILY_FIRST_TAPS[family], layout,
                                                         subSteps - 1, limited ? 1 : 0,
                                                         static_cast<std::size_t>(input))];
}

} // namespace

SvfLoop svfLoop(SvfTap tap, std::uint32_t lanes, std::uint32_t subSteps, bool limited,
                std::uint32_t inputChannels) noexcept
{
    return loopIn(chosenSvfLoops(), tap, lanes, subSteps, limited, inputChannels);
}

SvfLoop scalarSvfLoop(SvfTap tap, std::uint32_t lanes, std::uint32_t subSteps, bool limited,
                      std::uint32_t inputChannels) noexcept
{
    return loopIn(SCALAR_TABLES, tap, lanes, subSteps, limited, inputChannels);
}

} // namespace engine
