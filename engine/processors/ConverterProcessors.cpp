/*
 * Adapts audio and event streams between ports of different width or rate. The audio stages choose
 * a process function compiled for their channel counts, then in each block take the input buffer,
 * or silence if its format does not fit, and write the converted frames. A constant input is
 * handled as one frame and marked constant again through a stride of 0, while varying output sets
 * the stride back to its channel count. The event stage copies whole records and rewrites only
 * their times. The factory at the end builds these stages, along with the polyphase and upsampling
 * ones, for converter chains.
 */
#include "engine/processors/ConverterProcessors.h"

#include "engine/dsp/VectorKernels.h"
#include "engine/processors/HalfratePolyphaseBaseProcessor.h"
#include "engine/processors/PortLayoutSupport.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/UpsamplingProcessor.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace engine {

namespace {

// The text names the site as reports have always named it.
constexpr const char* DOWNSAMPLING_PROCESSOR_SOURCE = "engine/core/src/main/cpp/processor/DownsamplingProcessor";

// The frames the output buffer needs at the layout's rate. With no output channels the answer is 0
// and the block size is not asked for.
std::uint32_t outputFrames(const ProcessorPortLayout& layout)
{
    return channelsOfFirst(layout.outportCodes) == 0 ? 0 : Processor::getBlockFrames(layout.oversamplingShift);
}

/// The input's buffer when it has the channel count, silence otherwise (a source of another width is never read
/// past its frames).
const AudioBuffer& inputOf(const AudioInport& inport, std::uint32_t channels) noexcept
{
    const AudioBuffer* buffer = inport.getBuffer();
    // After this check a caller may treat the samples as float with exactly the given number of
    // channels per frame. The template functions depend on that, since their channel count is
    // fixed when they are chosen, while the connected buffer is looked up again in each block.
    if (buffer == nullptr || buffer->getChannelCount() != static_cast<std::int32_t>(channels) ||
        buffer->getSampleSize() != 4) {
        return *AudioOutport::getSilentOutport(channels)->getBuffer();
    }
    return *buffer;
}

/// Writes one output frame from one input frame by the folding rule.
template <std::uint32_t IN, std::uint32_t OUT>
inline void foldFrame(const float* in, float* out) noexcept
{
    // Widening 2 to 4 gives in0, in1, in0, in1. Narrowing 4 to 2 gives (in0 + in2) * 0.5 and (in1
    // + in3) * 0.5. SCALE is a true mean only when OUT divides IN, which holds for the counts 1,
    // 2, 4 and 8.
    if constexpr (OUT >= IN) {
        for (std::uint32_t c = 0; c < OUT; ++c) {
            out[c] = in[c % IN];
        }
    } else {
        constexpr float SCALE = static_cast<float>(OUT) / static_cast<float>(IN);
        for (std::uint32_t c = 0; c < OUT; ++c) {
            float sum = in[c];
            for (std::uint32_t i = c + OUT; i < IN; i += OUT) {
                sum += in[i];
            }
            out[c] = sum * SCALE;
        }
    }
}

/// Repeats the constant frame across the first vector of the buffer and marks it constant.
template <std::uint32_t CHANNELS>
void setConstantFrame(AudioBuffer& out, const float* frame) noexcept
{
    float* samples = out.getSamples();
    // A whole vector is filled, not just one frame: a stereo frame (l, r) becomes l, r, l, r and
    // so on.
    for (std::uint32_t k = 0; k < AudioBuffer::VECTOR_FLOATS; ++k) {
        samples[k] = frame[k % CHANNELS];
    }
    out.setStride(0);
}

/// The mean of each pair of frames of CHANNELS channels, pairs output frames.
template <std::uint32_t CHANNELS>
void meanOfFramePairs(const float* in, float* out, std::uint32_t pairs) noexcept
{
    if constexpr (CHANNELS == 1) {
        averageNeighbours(in, out, pairs);
    } else if constexpr (CHANNELS == 2) {
        averageStereoFramePairs(in, out, pairs);
    } else {
        // The two samples averaged lie CHANNELS floats apart. With 4 channels, output frame 1
        // starts at out[4] and its first sample is the mean of in[8] and in[12].
        for (std::uint32_t j = 0; j < pairs; ++j) {
            for (std::uint32_t c = 0; c < CHANNELS; ++c) {
                out[j * CHANNELS + c] = (in[2 * j * CHANNELS + c] + in[(2 * j + 1) * CHANNELS + c]) * 0.5f;
            }
        }
    }
}

// Returns the base pointer type so that both branches of the factory's conditional expressions
// have the same type; unique_ptrs to two unrelated stage classes would not convert to each other.
template <typename P>
std::unique_ptr<Processor> make(const ProcessorPortLayout& layout)
{
    return std::make_unique<P>(layout);
}

} // namespace

// ChannelConverterProcessor

ChannelConverterProcessor::ChannelConverterProcessor(const ProcessorPortLayout& layout)
    : AudioStageProcessor(outputFrames(layout), channelsOfFirst(layout.outportCodes)),
      mInputChannels(static_cast<std::uint8_t>(channelsOfFirst(layout.inportCodes))),
      mInputIs64Bit(!layout.inportCodes.empty() && portKindOfCode(layout.inportCodes.front()) == PortKind::AUDIO64)
{
}

ProcessableAndProcessFunc ChannelConverterProcessor::chooseProcessFunc(ProcessableOptions*)
{
    const AudioBuffer* output = mOutput.getBuffer();
    if (mInputIs64Bit || output == nullptr || mInputChannels == 0) {
        BASE_ASSERT(false, "TODO");
        return {};
    }
    using Function = void (ChannelConverterProcessor::*)(const Context*);
    // Rows by input channels, columns by output channels: 1, 2, 4, 8.
    static constexpr Function FUNCTIONS[4][4] = {
        {&ChannelConverterProcessor::process<1, 1>, &ChannelConverterProcessor::process<1, 2>,
         &ChannelConverterProcessor::process<1, 4>, &ChannelConverterProcessor::process<1, 8>},
        {&ChannelConverterProcessor::process<2, 1>, &ChannelConverterProcessor::process<2, 2>,
         &ChannelConverterProcessor::process<2, 4>, &ChannelConverterProcessor::process<2, 8>},
        {&ChannelConverterProcessor::process<4, 1>, &ChannelConverterProcessor::process<4, 2>,
         &ChannelConverterProcessor::process<4, 4>, &ChannelConverterProcessor::process<4, 8>},
        {&ChannelConverterProcessor::process<8, 1>, &ChannelConverterProcessor::process<8, 2>,
         &ChannelConverterProcessor::process<8, 4>, &ChannelConverterProcessor::process<8, 8>}};
    // The number of trailing zero bits maps 1, 2, 4, 8 to 0, 1, 2, 3, so 2 inputs and 8 outputs
    // select row 1, column 3, process<2, 8>. The table relies on counts from that set. An input
    // count of 0 has to be turned away above, since it would give index 32.
    const auto row = static_cast<std::uint32_t>(std::countr_zero(static_cast<unsigned>(mInputChannels)));
    const auto column = static_cast<std::uint32_t>(std::countr_zero(static_cast<unsigned>(output->getChannelCount())));
    return ProcessableAndProcessFunc::of(this, FUNCTIONS[row][column]);
}

template <std::uint32_t IN, std::uint32_t OUT>
void ChannelConverterProcessor::process(const Context* context)
{
    const AudioBuffer& input = inputOf(mInput, IN);
    AudioBuffer& output = *mOutput.getBuffer();
    const float* in = input.getSamples();
    // One folded frame stands for the whole block, so the cost does not depend on the block's
    // length.
    if (input.isConstant()) {
        float frame[OUT];
        foldFrame<IN, OUT>(in, frame);
        setConstantFrame<OUT>(output, frame);
        return;
    }
    float* out = output.getSamples();
    // The block is cut to what both buffers hold, so neither is read or written past its end.
    const std::uint32_t frames = std::min<std::uint32_t>(
        context->blockFrames, static_cast<std::uint32_t>(std::min(input.getCapacity(), output.getCapacity())));
    if constexpr (IN == 1 && OUT == 2) {
        duplicateToStereo(in, out, frames);
    } else if constexpr (IN == 2 && OUT == 1) {
        // In interleaved stereo the neighbours are the left and right sample of one frame. The
        // downsampler uses the same kernel on mono, where the neighbours are two successive
        // frames.
        averageNeighbours(in, out, frames);
    } else {
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            foldFrame<IN, OUT>(in + std::size_t{frame} * IN, out + std::size_t{frame} * OUT);
        }
    }
    // An earlier constant block may have left the stride at 0, which would make consumers take the
    // first frame for the whole block.
    output.setStride(static_cast<std::int32_t>(OUT));
}

// DownsamplingProcessor

DownsamplingProcessor::DownsamplingProcessor(const ProcessorPortLayout& layout)
    : AudioStageProcessor(outputFrames(layout), channelsOfFirst(layout.outportCodes))
{
}

std::uint32_t DownsamplingProcessor::getOutputFrameCount(std::uint32_t frames) const
{
    // 5 frames give 2 + 1 = 3, matching the two means and the single last frame that process
    // writes. Adding the remainder separately also avoids the overflow that (frames + 1) / 2 has
    // at the largest count.
    return frames / 2 + frames % 2;
}

ProcessableAndProcessFunc DownsamplingProcessor::chooseProcessFunc(ProcessableOptions*)
{
    const AudioBuffer* input = mInput.getBuffer();
    const AudioBuffer* output = mOutput.getBuffer();
    // The input's width decides when there is an input buffer, because process reads frames of
    // that width. The output only stands in until then, but its buffer is required in either case.
    const AudioBuffer* reference = input != nullptr ? input : output;
    if (output == nullptr || reference == nullptr) {
        base::core::reportAbort("Unreachable", DOWNSAMPLING_PROCESSOR_SOURCE, __LINE__);
    }
    switch (reference->getChannelCount()) {
    case 1: return ProcessableAndProcessFunc::of(this, &DownsamplingProcessor::process<1>);
    case 2: return ProcessableAndProcessFunc::of(this, &DownsamplingProcessor::process<2>);
    case 4: return ProcessableAndProcessFunc::of(this, &DownsamplingProcessor::process<4>);
    case 8: return ProcessableAndProcessFunc::of(this, &DownsamplingProcessor::process<8>);
    default: base::core::reportAbort("Unreachable", DOWNSAMPLING_PROCESSOR_SOURCE, __LINE__);
    }
}

template <std::uint32_t CHANNELS>
void DownsamplingProcessor::process(const Context* context)
{
    const AudioBuffer& input = inputOf(mInput, CHANNELS);
    AudioBuffer& output = *mOutput.getBuffer();
    const float* in = input.getSamples();
    if (input.isConstant()) {
        setConstantFrame<CHANNELS>(output, in);
        return;
    }
    // The function was chosen by the input's width, which may differ from the output's. Writing
    // wider frames could run past the end of a narrower buffer, so the output is left as it was.
    if (output.getChannelCount() != static_cast<std::int32_t>(CHANNELS)) {
        return;
    }
    float* out = output.getSamples();
    // Two input frames make one output frame, hence the doubled output capacity. As that limit is
    // even, an odd count stays below it and its extra frame still fits: with room for 3 output
    // frames, 5 input frames give 2 means, and input frame 4 becomes output frame 2.
    const std::uint32_t frames = std::min<std::uint32_t>(
        context->blockFrames, static_cast<std::uint32_t>(std::min(input.getCapacity(), 2 * output.getCapacity())));
    const std::uint32_t pairs = frames / 2;
    meanOfFramePairs<CHANNELS>(in, out, pairs);
    // An odd last frame has no partner in this block: it stands alone.
    if (frames % 2 != 0) {
        std::memcpy(out + std::size_t{pairs} * CHANNELS, in + std::size_t{frames - 1} * CHANNELS,
                    CHANNELS * sizeof(float));
    }
    output.setStride(static_cast<std::int32_t>(CHANNELS));
}

// EventResamplerProcessor

EventResamplerProcessor::EventResamplerProcessor(const ProcessorPortLayout& layout)
{
    createPorts(layout);
}

ProcessableAndProcessFunc EventResamplerProcessor::chooseProcessFunc(ProcessableOptions*)
{
    // The casts verify the port kinds here once, which is what allows process to use static_cast
    // on the same ports.
    const auto* input = dynamic_cast<EventInport*>(getInport(0));
    const auto* output = dynamic_cast<EventOutport*>(getOutport(0));
    if (input == nullptr || output == nullptr || output->getBuffer() == nullptr) {
        return {};
    }
    return ProcessableAndProcessFunc::of(this, &EventResamplerProcessor::process);
}

void EventResamplerProcessor::process(const Context*)
{
    EventBufferBase& output = *static_cast<EventOutport*>(getOutport(0))->getBuffer();
    output.clear();
    const EventBufferBase* input = static_cast<EventInport*>(getInport(0))->getBuffer();
    if (input == nullptr || input->getElementSize() != output.getElementSize()) {
        return;
    }
    const std::uint16_t count = input->getCount();
    // Records are appended only to make the buffer grow to the input's count; the clear below
    // discards them. The copy that follows writes all records at once and does not grow anything
    // itself.
    while (output.getCapacity() < count && output.appendRecord() != nullptr) {
    }
    output.clear();
    if (count == 0) {
        return;
    }
    // Copying raw records of equal size keeps the stage independent of the event type; only the
    // time field is touched afterwards.
    std::memcpy(output.getRecord(0), input->getRecord(0), std::size_t{count} * output.getElementSize());
    output.setCount(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int32_t time = output.getTime(i);
        // These two values are markers, not frame positions. Scaling them would turn them into
        // ordinary times, and a consumer would no longer recognise a carried value.
        if (time == std::numeric_limits<std::int32_t>::max() || time == CARRIED_VALUE_TIME) {
            continue;
        }
        // A consumer at a lower rate than the source divides, rounding towards the earlier frame.
        output.setTime(i, mShift >= 0 ? static_cast<std::int32_t>(static_cast<std::uint32_t>(time) << mShift)
                                      : time >> -mShift);
    }
}

// EngineConverterProcessorFactory

const EngineConverterProcessorFactory& EngineConverterProcessorFactory::instance()
{
    // Built on the first call, which C++ makes safe even when several threads arrive at once, and
    // shared by all callers afterwards.
    static const EngineConverterProcessorFactory factory;
    return factory;
}

std::unique_ptr<Processor> EngineConverterProcessorFactory::createDownsampler(const ProcessorPortLayout& layout,
                                                                              bool polyphase) const
{
    return polyphase ? make<PolyphaseDownsamplingProcessor>(layout) : make<DownsamplingProcessor>(layout);
}

std::unique_ptr<Processor> EngineConverterProcessorFactory::createChannelConverter(
    const ProcessorPortLayout& layout) const
{
    return make<ChannelConverterProcessor>(layout);
}

std::unique_ptr<Processor> EngineConverterProcessorFactory::createUpsampler(const ProcessorPortLayout& layout,
                                                                            bool polyphase) const
{
    return polyphase ? make<PolyphaseUpsamplingProcessor>(layout) : make<UpsamplingProcessor>(layout);
}

std::unique_ptr<Processor> EngineConverterProcessorFactory::createEventResampler(const ProcessorPortLayout& layout,
                                                                                 std::int32_t shiftDifference) const
{
    // The concrete type is kept until the shift is set, as Processor is what callers receive. A
    // new resampler has shift 0 and would copy times unchanged; a difference of 2 turns time 3
    // into 12.
    auto resampler = std::make_unique<EventResamplerProcessor>(layout);
    resampler->setShift(shiftDifference);
    return resampler;
}

} // namespace engine
