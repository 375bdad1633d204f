/*
 * Passes or silences a signal depending on whether a value stream equals mPassValue, ramping the
 * gain over 20 ms when that changes. At rest nothing is copied: mOutput points to the source's
 * outport or to a silent one. While the gain moves or an event falls inside the block, process
 * points it to mOwn and writes the block there in stretches between events. mGain, mTarget and
 * mStep carry a ramp across blocks, and mLastBlock tells whether the blocks followed each other.
 */
#include "engine/dsp/processors/MuteProcessor.h"

#include "engine/dsp/processors/PortLayoutSupport.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"

#include <algorithm>

namespace engine {

namespace {

constexpr double RAMP_SECONDS = 20 * 0.001;

float rampIncrementAt(std::uint8_t oversamplingShift) noexcept
{
    const std::uint32_t rate = framesPerSecondAtShift(oversamplingShift);
    // At 48000 frames per second this is 1 / 960 a frame; a rate of 0 gives 1, which finishes a
    // ramp in one frame.
    return rate == 0 ? 1.0f : static_cast<float>(1.0 / (rate * RAMP_SECONDS));
}

/// Frames [begin, end) of the input times the shaped gain, the gain moving by step before each frame; returns
/// the gain after the last.
template <std::uint32_t CHANNELS>
float rampFrames(const AudioBuffer& in, AudioBuffer& out, std::uint32_t begin, std::uint32_t end, float gain,
                 float step) noexcept
{
    const auto stride = static_cast<std::uint32_t>(in.getStride());
    const std::uint32_t rightOffset = in.getChannelCount() > 1 ? 1 : 0;
    const float* source = in.getSamples();
    float* target = out.getSamples();
    for (std::uint32_t frame = begin; frame < end; ++frame) {
        gain += step;
        // The clamp lands exactly on 0 or 1, which lets process test for the end of a ramp with
        // ==.
        gain = gain > 1.0f ? 1.0f : (gain > 0.0f ? gain : 0.0f);
        // The curve is flat at both ends, so a ramp starts and stops gently: a gain of 0.25
        // becomes 0.1875 - 0.03125 = 0.15625, while 0, 0.5 and 1 stay as they are.
        const float shaped = 3.0f * gain * gain - 2.0f * gain * gain * gain;
        target[frame * CHANNELS] = source[frame * stride] * shaped;
        if constexpr (CHANNELS == 2) {
            target[frame * CHANNELS + 1] = source[frame * stride + rightOffset] * shaped;
        }
    }
    return gain;
}

} // namespace

MuteProcessor::MuteProcessor(const ProcessorPortLayout& layout)
    : mOwn(channelsOfFirst(layout.outportCodes) == 0 ? 0 : getBlockFrames(layout.oversamplingShift),
           channelsOfFirst(layout.outportCodes)),
      mRampIncrement(rampIncrementAt(layout.oversamplingShift))
{
    mOutput.setNext(&mOwn);
}

Inport* MuteProcessor::getInport(std::uint32_t index)
{
    switch (index) {
    case SIGNAL_INPORT: return &mSignal;
    case VALUE_INPORT: return &mValue;
    default: return nullptr;
    }
}

Outport* MuteProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

void MuteProcessor::handleMessage(std::uint32_t messageId, Arguments* arguments)
{
    if (messageId == SET_PASS_VALUE_MESSAGE && arguments != nullptr && arguments->getCount() >= 1) {
        // Only the low 8 bits are kept, so 257 becomes 1.
        mPassValue = static_cast<std::uint8_t>(arguments->getInt32(0));
    }
}

ProcessableAndProcessFunc MuteProcessor::chooseProcessFunc(ProcessableOptions*)
{
    const AudioBuffer* own = mOwn.getBuffer();
    // rampFrames is used for one and two channels only, so a wider output gets no process
    // function.
    if (own == nullptr || own->getChannelCount() > 2) {
        return {};
    }
    return ProcessableAndProcessFunc::of(this, &MuteProcessor::process);
}

void MuteProcessor::aimAt(float want) noexcept
{
    // A repeated target leaves a running ramp as it is; a new one starts from the gain reached so
    // far, so turning back halfway makes no jump.
    if (want == mTarget) {
        return;
    }
    mTarget = want;
    mStep = mGain < want ? mRampIncrement : (mGain > want ? -mRampIncrement : 0.0f);
}

void MuteProcessor::process(const Context* context)
{
    const std::uint32_t frames = context->blockFrames;
    // After block 7, block 8 continues the ramp, while block 10 counts as a restart and sets the
    // gain at once.
    const bool continuous = mLastBlock != 0 && mLastBlock + 1 >= context->blockCounter;
    mLastBlock = context->blockCounter;

    const EventBufferBase* events = mValue.getBuffer();
    const std::uint32_t count = events != nullptr ? events->getCount() : 0;
    const std::uint8_t* carried = count != 0 && events->getTime(0) == CARRIED_VALUE_TIME ? valueByteAt(mValue, 0)
                                                                                           : nullptr;
    const std::uint32_t first = carried != nullptr ? 1 : 0;
    // Without a carried event the value at the block's start reads as 0.
    const std::uint8_t value = carried != nullptr ? *carried : 0;
    const float want = value == mPassValue ? 1.0f : 0.0f;
    if (continuous) {
        aimAt(want);
    } else {
        mTarget = mGain = want;
        mStep = 0.0f;
    }

    const auto channels = static_cast<std::uint32_t>(mOwn.getBuffer()->getChannelCount());
    // With no event inside the block and the gain at its target, forwarding replaces the copy.
    if (count == first && mGain == want) {
        const Outport* source = mSignal.getOutport();
        mOutput.setNext(value == mPassValue && source != nullptr ? const_cast<Outport*>(source)
                                                                 : AudioOutport::getSilentOutport(channels));
        return;
    }

    mOutput.setNext(&mOwn);
    const AudioBuffer* in = mSignal.getBuffer();
    if (in == nullptr) {
        in = AudioOutport::getSilentOutport(channels)->getBuffer();
    }
    AudioBuffer& out = *mOwn.getBuffer();
    out.setStride(static_cast<std::int32_t>(channels));
    const auto frameOf = [events, frames](std::uint32_t index) {
        // Times are in 1/256 frames: 2600 >> 8 is frame 10. An event at or past the block's end
        // clamps to frames, which the loop below does not reach.
        return static_cast<std::uint32_t>(std::clamp(events->getTime(index) >> 8, 0, static_cast<std::int32_t>(frames)));
    };
    std::uint32_t index = first;
    std::uint32_t begin = 0;
    while (begin < frames) {
        while (index < count && frameOf(index) <= begin) {
            const std::uint8_t* byte = valueByteAt(mValue, static_cast<std::int32_t>(index++));
            const float u = byte != nullptr && *byte == mPassValue ? 1.0f : 0.0f;
            // After a restart, events at frame 0 still belong to the starting state and jump;
            // later ones ramp.
            if (continuous || begin != 0) {
                aimAt(u);
            } else {
                mTarget = mGain = u;
                mStep = 0.0f;
            }
        }
        // The next event lies beyond begin, since the inner loop took those up to it, so each pass
        // writes at least one frame and the loop ends.
        const std::uint32_t end = index < count ? frameOf(index) : frames;
        mGain = channels == 1 ? rampFrames<1>(*in, out, begin, end, mGain, mStep)
                              : rampFrames<2>(*in, out, begin, end, mGain, mStep);
        if ((mGain == 0.0f && mStep < 0.0f) || (mGain == 1.0f && mStep > 0.0f)) {
            mStep = 0.0f;
        }
        begin = end;
    }
}

} // namespace engine
