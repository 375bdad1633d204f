#include "engine/atoms/MathAtomProcessors.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/node/ValueConversion.h"
#include "engine/processors/PortLayoutSupport.h"
#include "platform/ipp/IppMath.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kst::common_atoms {

namespace {

using engine::AudioBuffer;

constexpr std::size_t VECTOR = AudioBuffer::VECTOR_FLOATS;

std::uint32_t outputFrames(const engine::ProcessorPortLayout& layout)
{
    return engine::channelsOfFirst(layout.outportCodes) == 0
               ? 0
               : engine::Processor::getBlockFrames(layout.oversamplingShift);
}

/// The block's frames, never more than the output holds.
std::uint32_t framesOf(const engine::Context* context, const AudioBuffer& output) noexcept
{
    return std::min(context->blockFrames, static_cast<std::uint32_t>(std::max(output.getCapacity(), 0)));
}

bool isSupportedChannelCount(std::int32_t channels) noexcept
{
    return channels == 1 || channels == 2 || channels == 4 || channels == 8;
}

/// Whether the input can feed the output: float samples, and the output's channel count or one channel.
bool fits(const AudioBuffer* input, const AudioBuffer& output) noexcept
{
    return input != nullptr && input->getSampleSize() == sizeof(float) &&
           (input->getChannelCount() == output.getChannelCount() || input->getChannelCount() == 1);
}

/// Whether the output can be written at all: float samples in a channel count the kernels serve.
bool isWritable(const AudioBuffer& output) noexcept
{
    return output.getSampleSize() == sizeof(float) && isSupportedChannelCount(output.getChannelCount());
}

/// The output form of a constant result whose first frame is written: the frame spread over the first 32
/// bytes (a mono value plus +0.0, so that −0 reads +0), stride 0. Eight channels fill the 32 bytes already.
void spreadConstant(AudioBuffer& output) noexcept
{
    float* samples = output.getSamples();
    const auto channels = static_cast<std::size_t>(output.getChannelCount());
    if (channels == 1) {
        const float value = samples[0] + 0.0f;
        std::fill(samples, samples + VECTOR, value);
    } else if (channels < VECTOR) {
        for (std::size_t k = channels; k < VECTOR; ++k) {
            samples[k] = samples[k - channels];
        }
    }
    output.setStride(0);
}

void finishOutput(AudioBuffer& output, bool constant) noexcept
{
    if (constant) {
        spreadConstant(output);
    } else {
        output.setStride(output.getChannelCount());
    }
}

/// The buffer to compute from: the input itself when it has the output's channel count, else the output
/// holding the mono input widened to every channel (constant when the input is). Null, with the output a
/// constant 0, when the input cannot feed the output.
const AudioBuffer* matchedInput(const AudioBuffer* input, AudioBuffer& output, std::uint32_t frames) noexcept
{
    if (!isWritable(output) || !fits(input, output)) {
        output.setConstant(0.0f);
        return nullptr;
    }
    const std::int32_t channels = output.getChannelCount();
    if (input->getChannelCount() == channels) {
        return input;
    }
    const float* from = input->getSamples();
    if (input->isConstant()) {
        output.setConstant(from[0]);
        return &output;
    }
    float* to = output.getSamples();
    const auto width = static_cast<std::size_t>(channels);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        std::fill(to + frame * width, to + (frame + 1) * width, from[frame]);
    }
    output.setStride(channels);
    return &output;
}

using ArrayCall = IppStatus (*)(const Ipp32f* source, Ipp32f* destination, int length);

/// The call over the block's samples, or over the one vector of a constant input.
void applyArrayCall(ArrayCall call, const AudioBuffer* input, AudioBuffer& output, std::uint32_t frames) noexcept
{
    const AudioBuffer* from = matchedInput(input, output, frames);
    if (from == nullptr) {
        return;
    }
    const bool constant = from->isConstant();
    const auto channels = static_cast<std::uint32_t>(output.getChannelCount());
    const std::uint32_t count = (constant ? 1 : frames) * channels;
    call(from->getSamples(), output.getSamples(), static_cast<int>(std::max<std::uint32_t>(count, VECTOR)));
    finishOutput(output, constant);
}

/// One operand of a two-operand step, read for the output's channels: a constant repeats its frame, a mono
/// buffer its sample.
struct Operand {
    const float* samples;
    std::size_t frameStep;
    std::size_t channelStep;

    float at(std::size_t frame, std::size_t channel) const noexcept
    {
        return samples[frame * frameStep + channel * channelStep];
    }
};

Operand operandOf(const AudioBuffer& buffer) noexcept
{
    const auto channels = static_cast<std::size_t>(buffer.getChannelCount());
    return {buffer.getSamples(), buffer.isConstant() ? 0 : channels, channels == 1 ? 0u : 1u};
}

/// output = op(a, b) over the output's channels: one frame, spread, when both operands are constant. The
/// operands may be the output itself: a constant one is read from its frame kept aside.
template <class Op>
void combineInto(AudioBuffer& output, Operand a, Operand b, bool constant, std::uint32_t frames, Op op) noexcept
{
    const auto channels = static_cast<std::size_t>(output.getChannelCount());
    float* samples = output.getSamples();
    alignas(32) float kept[VECTOR];
    for (Operand* operand : {&a, &b}) {
        if (operand->samples == samples && operand->frameStep == 0) {
            std::memcpy(kept, samples, sizeof(kept));
            operand->samples = kept;
        }
    }
    const std::size_t count = constant ? 1 : frames;
    for (std::size_t frame = 0; frame < count; ++frame) {
        for (std::size_t channel = 0; channel < channels; ++channel) {
            samples[frame * channels + channel] = op(a.at(frame, channel), b.at(frame, channel));
        }
    }
    finishOutput(output, constant);
}

// The vector instructions' maximum and minimum: where either operand is NaN the result is the second.
float maximum(float x, float y) noexcept
{
    return x > y ? x : y;
}

float minimum(float x, float y) noexcept
{
    return x < y ? x : y;
}

/// The maximum of two equal per-sample buffers, as plain loops the compiler puts into vectors.
void maximumOfSamples(AudioBuffer& output, const AudioBuffer& a, const AudioBuffer& b, std::uint32_t frames) noexcept
{
    const std::size_t count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(output.getChannelCount());
    const float* x = a.getSamples();
    const float* y = b.getSamples();
    float* samples = output.getSamples();
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = maximum(x[i], y[i]);
    }
    output.setStride(output.getChannelCount());
}

/// An ordinal of "kestrel_core.numeric_domain" that converts; any other counts as "linear".
std::uint32_t knownDomain(std::int32_t ordinal) noexcept
{
    return ordinal >= 0 && static_cast<std::uint32_t>(ordinal) <= core::LAST_NUMERIC_DOMAIN
               ? static_cast<std::uint32_t>(ordinal)
               : 0;
}

} // namespace

template <class P, std::uint32_t INPORTS>
MathAtomProcessor<P, INPORTS>::MathAtomProcessor(const engine::ProcessorPortLayout& layout)
    : mOutput(outputFrames(layout), engine::channelsOfFirst(layout.outportCodes))
{
}

template <class P, std::uint32_t INPORTS>
engine::ProcessableAndProcessFunc MathAtomProcessor<P, INPORTS>::chooseProcessFunc(engine::ProcessableOptions*)
{
    return mOutput.getBuffer() != nullptr ? engine::ProcessableAndProcessFunc::of(static_cast<P*>(this), &P::processf)
                                          : engine::ProcessableAndProcessFunc();
}

template class MathAtomProcessor<ExponentialProcessor, 1>;
template class MathAtomProcessor<LogarithmProcessor, 1>;
template class MathAtomProcessor<SineProcessor, 1>;
template class MathAtomProcessor<ReciprocalProcessor, 1>;
template class MathAtomProcessor<LimitRangeProcessor, 3>;
template class MathAtomProcessor<DomainConverterAtomProcessor, 1>;

void ExponentialProcessor::processf(const engine::Context* context)
{
    AudioBuffer& output = *mOutput.getBuffer();
    applyArrayCall(&ippsExp_32f_A21, mInputs[0].getBuffer(), output, framesOf(context, output));
}

void LogarithmProcessor::processf(const engine::Context* context)
{
    AudioBuffer& output = *mOutput.getBuffer();
    applyArrayCall(&ippsLn_32f_A21, mInputs[0].getBuffer(), output, framesOf(context, output));
}

void SineProcessor::processf(const engine::Context* context)
{
    AudioBuffer& output = *mOutput.getBuffer();
    applyArrayCall(&ippsSin_32f_A21, mInputs[0].getBuffer(), output, framesOf(context, output));
}

void ReciprocalProcessor::processf(const engine::Context* context)
{
    AudioBuffer& output = *mOutput.getBuffer();
    const std::uint32_t frames = framesOf(context, output);
    const AudioBuffer* from = matchedInput(mInputs[0].getBuffer(), output, frames);
    if (from == nullptr) {
        return;
    }
    // The kernel keeps a constant only into a constant result; the earlier contents are overwritten anyway.
    if (from->isConstant()) {
        output.setStride(0);
    }
    output.reciprocalTo(*from, frames);
}

void LimitRangeProcessor::processf(const engine::Context* context)
{
    AudioBuffer& output = *mOutput.getBuffer();
    const AudioBuffer* signal = mInputs[0].getBuffer();
    const AudioBuffer* lower = mInputs[1].getBuffer();
    const AudioBuffer* upper = mInputs[UPPER_LIMIT_INPORT].getBuffer();
    // An input that cannot feed the output would leave its previous block in the output: silence instead.
    if (!isWritable(output) || !fits(signal, output) || !fits(lower, output) || !fits(upper, output)) {
        output.setConstant(0.0f);
        return;
    }
    const std::uint32_t frames = framesOf(context, output);
    const std::int32_t channels = output.getChannelCount();
    if (!signal->isConstant() && !lower->isConstant() && signal->getChannelCount() == channels &&
        lower->getChannelCount() == channels) {
        maximumOfSamples(output, *signal, *lower, frames);
    } else {
        combineInto(output, operandOf(*signal), operandOf(*lower), signal->isConstant() && lower->isConstant(),
                    frames, maximum);
    }
    if (upper->getChannelCount() == channels) {
        output.min(*upper, frames);
    } else {
        combineInto(output, operandOf(output), operandOf(*upper), output.isConstant() && upper->isConstant(), frames,
                    minimum);
    }
}

void DomainConverterAtomProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (arguments == nullptr || arguments->getCount() < 1 || arguments->getTag(0) != engine::Arguments::INT32) {
        return;
    }
    switch (messageId) {
    case SOURCE_DOMAIN_MESSAGE: mSource = arguments->getInt32(0); break;
    case DESTINATION_DOMAIN_MESSAGE: mDestination = arguments->getInt32(0); break;
    default: break;
    }
}

void DomainConverterAtomProcessor::processf(const engine::Context* context)
{
    AudioBuffer& output = *mOutput.getBuffer();
    const std::uint32_t frames = framesOf(context, output);
    const AudioBuffer* from = matchedInput(mInputs[0].getBuffer(), output, frames);
    if (from == nullptr) {
        return;
    }
    core::convertValueBuffer(knownDomain(mSource), knownDomain(mDestination), output, *from, frames,
                             static_cast<float>(context->sampleRate));
    if (output.isConstant()) {
        spreadConstant(output);
    }
}

} // namespace kst::common_atoms
