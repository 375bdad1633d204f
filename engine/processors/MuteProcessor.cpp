/*
 * Gates a signal by working out, at the start of each block, the gain its value stream asks for,
 * and then taking one of two paths. At rest, with no further events, process only redirects the
 * proxy outport; otherwise it cuts the block at the event frames and renders each stretch through
 * rampFrames into mOwn. aimAt sets the target and the step, and the rendering moves mGain along,
 * so a ramp can span several blocks. mLastBlock tells process whether that state still follows on
 * from the block before.
 */
#include "engine/processors/MuteProcessor.h"

#include "engine/processors/ClampedRamp.h"
#include "engine/processors/PortLayoutSupport.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"

#include <algorithm>

namespace engine {

namespace {

// The time for the whole way from 0 to 1; a ramp that starts at 0.25 reaches 1 after 15 ms.
constexpr double RAMP_SECONDS = 20 * 0.001;

float rampIncrementAt(std::uint8_t oversamplingShift) noexcept
{
    // At 48000 frames per second a ramp takes 960 frames, a step of about 0.00104. A rate of 0
    // gives a step of 1, the full range in one frame, and avoids the division by zero.
    const std::uint32_t rate = framesPerSecondAtShift(oversamplingShift);
    return rate == 0 ? 1.0f : static_cast<float>(1.0 / (rate * RAMP_SECONDS));
}

/// Frames [begin, end) of the source times the shaped gain, the gain moving by step before each frame; returns
/// the gain after the last. STRIDE, when not 0, is the source's stride known here.
template <std::uint32_t CHANNELS, std::uint32_t STRIDE>
float rampSamples(const float* __restrict source, std::uint32_t stride, std::uint32_t rightOffset,
                  float* __restrict target, std::uint32_t begin, std::uint32_t end, float gain, float step) noexcept
{
    const std::uint32_t sourceStride = STRIDE != 0 ? STRIDE : stride;
    // For a source of one channel rightOffset is 0, so both output channels get the same sample.
    const std::uint32_t right = STRIDE == 2 ? 1 : rightOffset;
    float sum = gain;
    std::uint32_t frame = begin;
    if constexpr (STRIDE == CHANNELS) {
        // Four frames at a time: the sums one after another as above, the shaping and scaling in one vector.
        const __m128 three = _mm_set1_ps(3.0f);
        const __m128 two = _mm_set1_ps(2.0f);
        for (; frame + 4 <= end; frame += 4) {
            const __m128 g = nextFourClamped(sum, step);
            const __m128 g2 = _mm_mul_ps(g, g);
            const __m128 shaped = _mm_sub_ps(_mm_mul_ps(three, g2), _mm_mul_ps(_mm_mul_ps(two, g2), g));
            // Unpacking doubles each gain for interleaved stereo: the low half gives s0 s0 s1 s1
            // for frames 0 and 1, the high half s2 s2 s3 s3 for frames 2 and 3.
            if constexpr (CHANNELS == 2) {
                _mm_storeu_ps(target + 2 * frame,
                              _mm_mul_ps(_mm_loadu_ps(source + 2 * frame), _mm_unpacklo_ps(shaped, shaped)));
                _mm_storeu_ps(target + 2 * frame + 4,
                              _mm_mul_ps(_mm_loadu_ps(source + 2 * frame + 4), _mm_unpackhi_ps(shaped, shaped)));
            } else {
                _mm_storeu_ps(target + frame, _mm_mul_ps(_mm_loadu_ps(source + frame), shaped));
            }
            // Keeps the return value right when the frame count is a multiple of four and the loop
            // below has nothing left to do.
            gain = lastOf(g);
        }
    }
    // Takes the last one to three frames of the vector path, or the whole range when the source
    // has another layout.
    for (; frame < end; ++frame) {
        sum += step;
        gain = clamped(sum);
        // The curve is flat at both ends, which softens the start and stop of the ramp: a gain of
        // 0.25 scales by 0.15625, 0.5 by 0.5. Only the scaling uses the shaped value; the returned
        // gain stays linear, so the next stretch can go on from it.
        const float shaped = 3.0f * gain * gain - 2.0f * gain * gain * gain;
        target[frame * CHANNELS] = source[frame * sourceStride] * shaped;
        if constexpr (CHANNELS == 2) {
            target[frame * CHANNELS + 1] = source[frame * sourceStride + right] * shaped;
        }
    }
    return gain;
}

template <std::uint32_t CHANNELS>
float rampFrames(const AudioBuffer& in, AudioBuffer& out, std::uint32_t begin, std::uint32_t end, float gain,
                 float step) noexcept
{
    const auto stride = static_cast<std::uint32_t>(in.getStride());
    const std::uint32_t rightOffset = in.getChannelCount() > 1 ? 1 : 0;
    // Both tests are needed: a one-channel source with a stride of 2 would otherwise have the
    // float after its sample read as a right channel.
    if (stride == CHANNELS && in.getChannelCount() == static_cast<std::int32_t>(CHANNELS)) {
        return rampSamples<CHANNELS, CHANNELS>(in.getSamples(), stride, rightOffset, out.getSamples(), begin, end,
                                               gain, step);
    }
    return rampSamples<CHANNELS, 0>(in.getSamples(), stride, rightOffset, out.getSamples(), begin, end, gain, step);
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
        // The cast keeps the low byte, so 257 sets a pass value of 1. The new value counts from
        // the next comparison in process; a ramp under way is not touched here.
        mPassValue = static_cast<std::uint8_t>(arguments->getInt32(0));
    }
}

ProcessableAndProcessFunc MuteProcessor::chooseProcessFunc(ProcessableOptions*)
{
    const AudioBuffer* own = mOwn.getBuffer();
    // process dereferences the buffer of mOwn and handles one or two channels, so it is bound only
    // when both hold.
    if (own == nullptr || own->getChannelCount() > 2) {
        return {};
    }
    return ProcessableAndProcessFunc::of(this, &MuteProcessor::process);
}

void MuteProcessor::pointAtSilence() noexcept
{
    const AudioBuffer* own = mOwn.getBuffer();
    const std::int32_t channels = own != nullptr ? own->getChannelCount() : 0;
    mOutput.setNext(AudioOutport::getSilentOutport(channels == 1 ? 1 : 2));
    // Zero marks the processor as not having run, so the next block takes its gain at once instead
    // of ramping.
    mLastBlock = 0;
}

void MuteProcessor::aimAt(float want) noexcept
{
    // Asking again for the current target must not disturb a ramp under way or restart one that
    // has finished.
    if (want == mTarget) {
        return;
    }
    mTarget = want;
    // The direction comes from the present gain, not the old target: a fade-out caught at 0.4
    // turns round there and needs 12 ms to get back to 1.
    mStep = mGain < want ? mRampIncrement : (mGain > want ? -mRampIncrement : 0.0f);
}

void MuteProcessor::process(const Context* context)
{
    const std::uint32_t frames = context->blockFrames;
    // After block 7, block 8 continues the ramp, while block 9 would count as a gap and jump.
    const bool continuous = mLastBlock != 0 && mLastBlock + 1 >= context->blockCounter;
    mLastBlock = context->blockCounter;

    const EventBufferBase* events = mValue.getBuffer();
    const std::uint32_t count = events != nullptr ? events->getCount() : 0;
    // A first event with the carried time gives the value in force as the block begins, not a
    // change within it, so the event loop starts after it. Without one the value counts as 0,
    // which passes as long as the pass value is 0.
    const std::uint8_t* carried = count != 0 && events->getTime(0) == CARRIED_VALUE_TIME ? valueByteAt(mValue, 0)
                                                                                           : nullptr;
    const std::uint32_t first = carried != nullptr ? 1 : 0;
    const std::uint8_t value = carried != nullptr ? *carried : 0;
    const bool passing = value == mPassValue && !mForcedMute;
    const float want = passing ? 1.0f : 0.0f;
    if (continuous) {
        aimAt(want);
    } else {
        mTarget = mGain = want;
        mStep = 0.0f;
    }

    const auto channels = static_cast<std::uint32_t>(mOwn.getBuffer()->getChannelCount());
    // Nothing changes in this block and the gain already rests at its goal, so no sample needs to
    // be touched. An unconnected signal forwards to silence even while passing.
    if (count == first && mGain == want) {
        const Outport* source = mSignal.getOutport();
        mOutput.setNext(passing && source != nullptr ? const_cast<Outport*>(source)
                                                     : AudioOutport::getSilentOutport(channels));
        return;
    }

    // An earlier block at rest may have left the proxy on the source or on silence, so it has to
    // come back to mOwn before samples are written there.
    mOutput.setNext(&mOwn);
    const AudioBuffer* in = mSignal.getBuffer();
    if (in == nullptr) {
        in = AudioOutport::getSilentOutport(channels)->getBuffer();
    }
    AudioBuffer& out = *mOwn.getBuffer();
    out.setStride(static_cast<std::int32_t>(channels));
    const auto frameOf = [events, frames](std::uint32_t index) {
        // The low 8 bits of a time are a fraction of a frame and are dropped: time 1000 is frame
        // 3. Times past the block clamp to frames, which the loop below never reaches, so such
        // events are not applied here.
        const std::int32_t frame = events->getTime(index) >> 8;
        return static_cast<std::uint32_t>(std::clamp(frame, 0, static_cast<std::int32_t>(frames)));
    };
    std::uint32_t index = first;
    std::uint32_t begin = 0;
    while (begin < frames) {
        // Uses up every event due by now, the last one winning, so that the next event lies beyond
        // begin and each stretch has at least one frame. With 128 frames and events at 0 and 40,
        // the stretches are 0 to 40 and 40 to 128.
        while (index < count && frameOf(index) <= begin) {
            const std::uint8_t* byte = valueByteAt(mValue, static_cast<std::int32_t>(index++));
            const float u = byte != nullptr && *byte == mPassValue && !mForcedMute ? 1.0f : 0.0f;
            // An event on the first frame after a gap sets the gain directly, since no frame has
            // been rendered yet for it to click against; later events ramp.
            if (continuous || begin != 0) {
                aimAt(u);
            } else {
                mTarget = mGain = u;
                mStep = 0.0f;
            }
        }
        const std::uint32_t end = index < count ? frameOf(index) : frames;
        mGain = channels == 1 ? rampFrames<1>(*in, out, begin, end, mGain, mStep)
                              : rampFrames<2>(*in, out, begin, end, mGain, mStep);
        // The ramp has arrived, so the gain rests from here on. The rest of this block is still
        // rendered; forwarding can begin with the next one.
        if ((mGain == 0.0f && mStep < 0.0f) || (mGain == 1.0f && mStep > 0.0f)) {
            mStep = 0.0f;
        }
        begin = end;
    }
}

} // namespace engine
