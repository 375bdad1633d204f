#include "engine/dsp/SvfLoops.h"

#include "engine/dsp/internal/KernelChoice.h"
#include "engine/dsp/internal/SvfLoop.h"

namespace engine {

namespace {

const kernels::SvfLoopTable& chosenSvfLoops() noexcept
{
    static const kernels::SvfLoopTable& CHOSEN = []() -> const kernels::SvfLoopTable& {
        return kernels::mayRunAvx2Kernels() ? kernels::AVX2_SVF_LOOPS : kernels::SCALAR_SVF_LOOPS;
    }();
    return CHOSEN;
}

SvfLoop loopIn(const kernels::SvfLoopTable& table, SvfTap tap, std::uint32_t lanes, std::uint32_t subSteps,
               bool limited, std::uint32_t inputChannels) noexcept
{
    if ((lanes != 1 && lanes != 2 && lanes != 4) || subSteps < 1 || subSteps > kernels::SVF_SUB_STEPS ||
        inputChannels == 0) {
        return nullptr;
    }
    const std::size_t layout = lanes == 1 ? 0 : lanes == 2 ? 1 : 2;
    const kernels::SvfInput input = inputChannels >= lanes ? kernels::SvfInput::FULL
                                    : inputChannels == 1   ? kernels::SvfInput::MONO
                                                           : kernels::SvfInput::PAIR;
    return table.loops[kernels::svfLoopIndex(static_cast<std::size_t>(tap), layout, subSteps - 1, limited ? 1 : 0,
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
    return loopIn(kernels::SCALAR_SVF_LOOPS, tap, lanes, subSteps, limited, inputChannels);
}

} // namespace engine
