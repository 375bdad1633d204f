/*
 * Each public function works out the channel layout its kernel will write, has expectWidth compare
 * the written buffer with it, then calls the matching entry of the active table's modulation
 * kernels. The check comes first because the kernel trusts that layout. Combinations for which the
 * kernels write nothing skip the check, so a buffer of another width is accepted there.
 */
#include "engine/dsp/ModulationKernels.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/internal/ChannelCounts.h"
#include "engine/dsp/internal/KernelTable.h"

#include "base/core/Assert.h"

namespace engine {

namespace {

using kernels::commonChannelCount;
using kernels::table;

// Ordinals 1, 8 and above, and negative ones have no transfer function; the kernels then leave the
// buffer alone, so its width does not matter.
bool hasTransferFunction(std::int32_t type)
{
    return type == 0 || (type >= 2 && type <= 7);
}

// Out of line and cold, so that the kernels save no registers for it on their way to the table.
[[gnu::cold, gnu::noinline]] void checkWidth(const AudioBuffer& written, std::int32_t channels)
{
    // Repeats the comparison expectWidth has already failed, so that the assertion reports the
    // real condition.
    BASE_ASSERT(written.getChannelCount() == channels,
                "a modulation's target has the channel count of its widest input");
}

// The kernels write in the layout of the case they choose (channels, 0 for none); a narrower buffer would be
// written past its frames.
void expectWidth(const AudioBuffer& written, std::int32_t type, std::int32_t channels)
{
    if (hasTransferFunction(type) && channels != 0 && written.getChannelCount() != channels) {
        checkWidth(written, channels);
    }
}

} // namespace

void modulationKernel(AudioBuffer& target, std::int32_t transferFunction, const AudioBuffer& source,
                      std::uint32_t count, float amount)
{
    const std::int32_t channels = source.getChannelCount();
    // An unsupported count such as 3 becomes 0, which tells expectWidth that no case applies.
    expectWidth(target, transferFunction, kernels::isSupportedChannelCount(channels) ? channels : 0);
    table().modulation->modulate(target, transferFunction, source, count, amount);
}

void twoSourceModulationKernel(AudioBuffer& target, std::int32_t transferFunction, const AudioBuffer& first,
                               const AudioBuffer& second, std::uint32_t count, float amount)
{
    expectWidth(target, transferFunction, commonChannelCount(first, second));
    table().modulation->modulateTwoSources(target, transferFunction, first, second, count, amount);
}

void firstMappingModulationKernel(AudioBuffer& output, std::int32_t transferFunction, const AudioBuffer& first,
                                  const AudioBuffer& base, std::uint32_t count, float amount)
{
    // The base counts towards the width here because it is an input of its own: a mono first over
    // a stereo base needs a stereo output.
    expectWidth(output, transferFunction, commonChannelCount(first, base));
    table().modulation->modulateFirst(output, transferFunction, first, base, count, amount);
}

void firstMappingTwoSourceModulationKernel(AudioBuffer& output, std::int32_t transferFunction,
                                           const AudioBuffer& first, const AudioBuffer& base,
                                           const AudioBuffer& second, std::uint32_t count, float amount)
{
    expectWidth(output, transferFunction, commonChannelCount(first, base, second));
    table().modulation->modulateFirstTwoSources(output, transferFunction, first, base, second, count, amount);
}

} // namespace engine
