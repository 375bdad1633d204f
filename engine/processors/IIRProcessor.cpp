/*
 * Runs a biquad over a block, with coefficients that may glide towards a new set. At the start of
 * each block the process function takes in the latest enable and coefficient events, then either
 * copies the input or filters it. While a ramp runs, filtering goes frame by frame with a
 * coefficient step before each, and the rest of the block goes through in one call. mFramesLeft
 * links these parts: above zero it means that mCoefficients is still on its way to mTargets.
 */
#include "engine/processors/IIRProcessor.h"

#include "engine/processors/PortLayoutSupport.h"

#include "engine/dsp/VectorKernels.h"

#include "engine/graph/EventRecords.h"
#include "engine/graph/PortTypeCode.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine {

namespace {

// In the order a1, a2, b0, b1, b2, the same as mTargets: only b0 is 1, so the output equals the
// input.
constexpr double IDENTITY[5] = {0.0, 0.0, 1.0, 0.0, 0.0};

/// The last event of a value stream that changes in this block, or null.
template <typename T>
const T* lastChange(const DiscreteParameterInport& inport) noexcept
{
    // A record size other than that of T gives null too, since the cast below would misread such
    // records.
    const EventBufferBase* buffer = inport.getBuffer();
    if (buffer == nullptr || !buffer->hasValueChange() || buffer->getElementSize() != sizeof(T)) {
        return nullptr;
    }
    // Only the last event counts: earlier ones in the same block are passed over, and the caller
    // applies this one from the block's first frame.
    return static_cast<const T*>(buffer->getRecord(buffer->getCount() - 1u));
}

/// Copies the input as it is: a constant input stays constant.
void copyBuffer(const AudioBuffer& in, AudioBuffer& out, std::uint32_t channels, std::uint32_t frames) noexcept
{
    const float* source = in.getSamples();
    float* target = out.getSamples();
    const auto stride = static_cast<std::uint32_t>(in.getStride());
    // A constant buffer is copied as its one vector, and stride 0 marks the output as constant as
    // well.
    if (stride == 0) {
        std::memcpy(target, source, AudioBuffer::VECTOR_FLOATS * sizeof(float));
        out.setStride(0);
        return;
    }
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            target[frame * channels + channel] = source[frame * stride + channel];
        }
    }
    out.setStride(static_cast<std::int32_t>(channels));
}

} // namespace

// The output's width comes from the outport code and mChannels from the inport code, so the two
// can differ; chooseProcessFunc compares them.
IIRProcessor::IIRProcessor(const ProcessorPortLayout& layout)
    : mOutput(channelsOfFirst(layout.outportCodes) == 0 ? 0 : getBlockFrames(layout.oversamplingShift),
              channelsOfFirst(layout.outportCodes)),
      mChannels(static_cast<std::int32_t>(channelsOfFirst(layout.inportCodes)))
{
}

Inport* IIRProcessor::getInport(std::uint32_t index)
{
    switch (index) {
    case SIGNAL_INPORT: return &mSignal;
    case COEFFICIENTS_INPORT: return &mCoefficientsIn;
    case ENABLE_INPORT: return &mEnable;
    default: return nullptr;
    }
}

Outport* IIRProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

bool IIRProcessor::isInportOptional(std::uint32_t index) const
{
    return index == ENABLE_INPORT;
}

ProcessableAndProcessFunc IIRProcessor::chooseProcessFunc(ProcessableOptions*)
{
    const AudioBuffer* output = mOutput.getBuffer();
    switch (mChannels) {
    case 1:
    case 2:
    case 4:
    case 8:
        BASE_ASSERT(output != nullptr && output->getChannelCount() >= mChannels,
                    "the biquad's output has fewer channels than its input");
        // The process function writes mChannels samples per frame, so a narrower output gets no
        // function at all.
        if (output == nullptr || output->getChannelCount() < mChannels) {
            return {};
        }
        switch (mChannels) {
        case 1: return ProcessableAndProcessFunc::of(this, &IIRProcessor::process<1>);
        case 2: return ProcessableAndProcessFunc::of(this, &IIRProcessor::process<2>);
        case 4: return ProcessableAndProcessFunc::of(this, &IIRProcessor::process<4>);
        default: return ProcessableAndProcessFunc::of(this, &IIRProcessor::process<8>);
        }
    default: base::core::reportAbort("Unreachable", __FILE__, __LINE__);
    }
}

void IIRProcessor::readEnable() noexcept
{
    if (const BoolEvent* event = lastChange<BoolEvent>(mEnable)) {
        mEnabled = event->value != 0;
    }
}

void IIRProcessor::readCoefficients() noexcept
{
    const BiquadEvent* event = lastChange<BiquadEvent>(mCoefficientsIn);
    if (event == nullptr) {
        return;
    }
    const double targets[COEFFICIENTS] = {event->a1, event->a2, event->b0, event->b1, event->b2};
    std::copy_n(targets, COEFFICIENTS, mTargets);
    // A negative transition length counts as 0, which makes the new set take effect at once.
    mFramesLeft = std::max(event->transitionFrames, 0);
    for (std::uint32_t i = 0; i < COEFFICIENTS; ++i) {
        if (mFramesLeft == 0) {
            mCoefficients[i] = targets[i];
            mIncrements[i] = 0.0;
        } else {
            // The ramp starts from the current coefficients, so an event that arrives during a
            // ramp bends it without a jump. Going from 0 to 1 over 4 frames gives an increment of
            // 0.25.
            mIncrements[i] = (targets[i] - mCoefficients[i]) / mFramesLeft;
        }
    }
    // This describes the target and not the current coefficients, which is why process also waits
    // for mFramesLeft to reach 0 before it bypasses the filter.
    mIdentity = std::equal(targets, targets + COEFFICIENTS, IDENTITY);
}

void IIRProcessor::stepRamp() noexcept
{
    // Needs mFramesLeft above 0, which the loop in process checks before each call.
    --mFramesLeft;
    for (std::uint32_t i = 0; i < COEFFICIENTS; ++i) {
        // The last step assigns the target instead of adding, so rounding errors of the increments
        // do not remain: 0.25, 0.5, 0.75, then exactly 1.
        mCoefficients[i] = mFramesLeft == 0 ? mTargets[i] : mCoefficients[i] + mIncrements[i];
    }
}

void IIRProcessor::elapseRamp(std::uint32_t frames) noexcept
{
    if (mFramesLeft == 0) {
        return;
    }
    // The ramp ends within these frames. With 100 frames left and blocks of 64, the first call
    // leaves 36 and moves the coefficients by 64 increments, and the second lands here.
    if (static_cast<std::uint32_t>(mFramesLeft) <= frames) {
        mFramesLeft = 0;
        std::copy_n(mTargets, COEFFICIENTS, mCoefficients);
        return;
    }
    mFramesLeft -= static_cast<std::int32_t>(frames);
    for (std::uint32_t i = 0; i < COEFFICIENTS; ++i) {
        mCoefficients[i] = std::fma(mIncrements[i], static_cast<double>(frames), mCoefficients[i]);
    }
}

template <std::uint32_t CHANNELS>
void IIRProcessor::process(const Context* context)
{
    const std::uint32_t frames = context->blockFrames;
    // Events are read before the bypass is decided, so coefficients that arrive while the filter
    // is off are still taken in.
    readEnable();
    readCoefficients();
    const AudioBuffer* in = mSignal.getBuffer();
    if (in == nullptr) {
        in = AudioOutport::getSilentOutport(CHANNELS)->getBuffer();
    }
    AudioBuffer& out = *mOutput.getBuffer();
    if (!mEnabled || (mIdentity && mFramesLeft == 0)) {
        copyBuffer(*in, out, CHANNELS, frames);
        // Matters only when switched off, since the identity bypass requires a finished ramp.
        elapseRamp(frames);
        return;
    }
    const float* source = in->getSamples();
    const auto stride = static_cast<std::size_t>(in->getStride());
    float* target = out.getSamples();
    std::uint32_t frame = 0;
    // Each frame of the ramp has its own coefficients, hence calls of length 1. Stepping comes
    // first, so frame 0 already has one increment and the ramp's last frame uses the target.
    for (; frame < frames && mFramesLeft > 0; ++frame) {
        stepRamp();
        filterBiquad(source + frame * stride, stride, target + frame * CHANNELS, CHANNELS, 1, mCoefficients,
                     mState1, mState2);
    }
    // The coefficients are now fixed, or no frames are left because the ramp fills the block,
    // which gives a count of 0. Both calls share the state arrays, so the filter runs on without a
    // break.
    filterBiquad(source + frame * stride, stride, target + frame * CHANNELS, CHANNELS, frames - frame, mCoefficients,
                 mState1, mState2);
    out.setStride(CHANNELS);
}

} // namespace engine
