/*
 * Resamples audio by a factor of two, one stereo pair at a time. The base class picks a process
 * function for the output's channel count; that function settles missing, mismatched and constant
 * input itself, then hands each pair to the subclass through processPair. The subclasses differ in
 * their coefficient chains, in the kernel they call and in isDecimator, which tells the base which
 * buffer holds twice the frames. Filter state lives in the base per pair and carries over from
 * block to block.
 */
#include "engine/processors/HalfratePolyphaseBaseProcessor.h"

#include "engine/processors/PortLayoutSupport.h"

#include "engine/graph/Context.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace engine {

namespace {

// Both chains of a filter need the same length, because the constructors pass only the size of
// chain A as the section count: four here, two for the interpolator.
constexpr float DECIMATOR_CHAIN_A[] = {0.0771150813f, 0.482070625f, 0.796820462f, 0.941251457f};
constexpr float DECIMATOR_CHAIN_B[] = {0.265968531f, 0.665104151f, 0.88410151f, 0.982005417f};
constexpr float INTERPOLATOR_CHAIN_A[] = {0.120732121f, 0.663202047f};
constexpr float INTERPOLATOR_CHAIN_B[] = {0.390362173f, 0.890786827f};

} // namespace

HalfratePolyphaseBaseProcessor::HalfratePolyphaseBaseProcessor(const ProcessorPortLayout& layout,
                                                               const float* chainA, const float* chainB,
                                                               std::uint32_t sectionCount)
    : mSectionCount(std::min(sectionCount, MAX_SECTIONS)),
      mOutport(channelsOfFirst(layout.outportCodes) == 0 ? 0 : getBlockFrames(layout.oversamplingShift),
               channelsOfFirst(layout.outportCodes))
{
    for (auto& sections : mSections) {
        for (std::uint32_t j = 0; j < mSectionCount; ++j) {
            // A section starts with its four y1 lanes, so the coefficients begin at float 4. Lanes
            // 0 and 1 carry chain A and lanes 2 and 3 chain B, each value doubled for the two
            // channels of a pair.
            float* coefficients = sections + j * HALFRATE_SECTION_FLOATS + 4;
            coefficients[0] = coefficients[1] = chainA[j];
            coefficients[2] = coefficients[3] = chainB[j];
        }
    }
}

ProcessableAndProcessFunc HalfratePolyphaseBaseProcessor::chooseProcessFunc(ProcessableOptions*)
{
    const AudioBuffer* output = mOutport.getBuffer();
    // A missing output buffer counts as 0 channels and so falls to the default, which returns an
    // empty function.
    switch (output != nullptr ? output->getChannelCount() : 0) {
    case 1: return ProcessableAndProcessFunc::of(this, &HalfratePolyphaseBaseProcessor::process<1>);
    case 2: return ProcessableAndProcessFunc::of(this, &HalfratePolyphaseBaseProcessor::process<2>);
    case 4: return ProcessableAndProcessFunc::of(this, &HalfratePolyphaseBaseProcessor::process<4>);
    case 8: return ProcessableAndProcessFunc::of(this, &HalfratePolyphaseBaseProcessor::process<8>);
    default: return {};
    }
}

template <std::uint32_t CHANNELS>
void HalfratePolyphaseBaseProcessor::process(const Context* context)
{
    const AudioBuffer* input = mInport.getBuffer();
    // The runs below step through the input by CHANNELS floats, so a buffer of another width would
    // be misread; silence takes its place.
    if (input == nullptr || input->getChannelCount() != static_cast<std::int32_t>(CHANNELS)) {
        input = AudioOutport::getSilentOutport(CHANNELS)->getBuffer();
    }
    AudioBuffer& output = *mOutport.getBuffer();
    // A constant buffer holds one vector instead of a sample per frame, so it must not reach
    // processPair, which is told a stride of CHANNELS.
    if (input->isConstant()) {
        std::memcpy(output.getSamples(), input->getSamples(), AudioBuffer::VECTOR_FLOATS * sizeof(float));
        output.setStride(0);
        return;
    }
    // Frames of the lower rate, within what both buffers hold.
    const auto inputCapacity = static_cast<std::uint32_t>(input->getCapacity());
    const auto outputCapacity = static_cast<std::uint32_t>(output.getCapacity());
    // The context counts frames of the higher rate, hence the halving: a block of 128 gives 64,
    // and a decimator then reads 128 input frames and writes 64, while an interpolator does the
    // reverse.
    const std::uint32_t frames = std::min(context->blockFrames >> 1, isDecimator()
                                                                         ? std::min(inputCapacity / 2, outputCapacity)
                                                                         : std::min(inputCapacity, outputCapacity / 2));
    constexpr bool PAIRS = CHANNELS > 1;
    // Pair p covers channels 2p and 2p + 1: with 4 channels, pair 1 starts at sample 2 and steps
    // by 4. Mono makes a single run with PAIRS false.
    for (std::uint32_t pair = 0; pair < (PAIRS ? CHANNELS / 2 : 1); ++pair) {
        processPair({input->getSamples() + 2 * pair, CHANNELS, output.getSamples() + 2 * pair, CHANNELS, frames, PAIRS},
                    pair);
    }
    output.setStride(static_cast<std::int32_t>(CHANNELS));
}

PolyphaseDownsamplingProcessor::PolyphaseDownsamplingProcessor(const ProcessorPortLayout& layout)
    : HalfratePolyphaseBaseProcessor(layout, DECIMATOR_CHAIN_A, DECIMATOR_CHAIN_B, std::size(DECIMATOR_CHAIN_A))
{
}

void PolyphaseDownsamplingProcessor::processPair(const HalfrateRun& run, std::uint32_t pair) noexcept
{
    // Unlike the interpolator, the decimator also needs the last input frames of the block before,
    // kept per pair.
    decimateHalfrate(run, sectionsOf(pair), getSectionCount(), previousOf(pair));
}

PolyphaseUpsamplingProcessor::PolyphaseUpsamplingProcessor(const ProcessorPortLayout& layout)
    : HalfratePolyphaseBaseProcessor(layout, INTERPOLATOR_CHAIN_A, INTERPOLATOR_CHAIN_B,
                                     std::size(INTERPOLATOR_CHAIN_A))
{
}

void PolyphaseUpsamplingProcessor::processPair(const HalfrateRun& run, std::uint32_t pair) noexcept
{
    interpolateHalfrate(run, sectionsOf(pair), getSectionCount());
}

} // namespace engine
