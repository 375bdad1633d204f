/*
 * Selects between two audio inputs by a stream of boolean events, with a hard cut or a linear
 * crossfade, and separately lets events through while a gate is on. Both audio versions split the
 * block at the selector events: those due at the current frame are applied, then the frames up to
 * the next one are rendered into mInternal, which mOutput is pointed at. Blocks that need no
 * rendering go through forward or forwardAtRest instead. The selected side, and for the fade its
 * position and increment, persist between blocks.
 */
#include "engine/processors/AudioSwitcherProcessor.h"

#include "engine/processors/ClampedRamp.h"
#include "engine/processors/PortLayoutSupport.h"
#include "engine/graph/EventRecords.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

namespace engine {

namespace {

constexpr double FADE_SECONDS = 10.0 * 0.001;

// The silent outport is fetched for these widths only and process is not offered for others, so
// inputBuffer can dereference mSilence.
bool isStandardWidth(std::uint32_t channels) noexcept
{
    return channels == 1 || channels == 2 || channels == 4 || channels == 8;
}

/// The events when they change the value in this block.
const EventBufferBase* changing(const EventBufferBase* events) noexcept
{
    return events != nullptr && events->hasValueChange() ? events : nullptr;
}

bool valueAt(const EventBufferBase& events, std::uint32_t index) noexcept
{
    return static_cast<const BoolEvent*>(events.getRecord(index))->value != 0;
}

/// Frames [begin, end) of the source into the target of the same width; a constant source repeats.
void copyFrames(const AudioBuffer& source, float* target, std::uint32_t channels, std::uint32_t begin,
                std::uint32_t end) noexcept
{
    const float* samples = source.getSamples();
    if (source.isConstant()) {
        for (std::uint32_t frame = begin; frame < end; ++frame) {
            std::copy_n(samples, channels, target + std::size_t{frame} * channels);
        }
        return;
    }
    std::memcpy(target + std::size_t{begin} * channels, samples + std::size_t{begin} * channels,
                std::size_t{end - begin} * channels * sizeof(float));
}

/// Frames [begin, end) faded from a to b, the position moving by increment before each frame; returns the
/// position after the last. Each input advances by its advance per frame (0 for a constant).
template <std::uint32_t CHANNELS>
float fadeFrames(const float* __restrict a, std::uint32_t advance0, const float* __restrict b, std::uint32_t advance1,
                 float* __restrict target, std::uint32_t channels, std::uint32_t begin, std::uint32_t end,
                 float position, float increment) noexcept
{
    // The running sum is kept apart from the clamped position. Only the clamped one is returned,
    // so an overshoot at the end of a fade does not delay a later reversal.
    float sum = position;
    std::uint32_t frame = begin;
    // Both inputs must advance by a full frame; a constant one has advance 0 and is left to the
    // scalar loop, which reads its one frame again each time.
    if (channels == CHANNELS && advance0 == CHANNELS && advance1 == CHANNELS) {
        // Four frames at a time: the sums one after another, the mix in vectors.
        const __m128 one = _mm_set1_ps(1.0f);
        const auto mix = [&](std::size_t offset, __m128 to) {
            const __m128 from = _mm_sub_ps(one, to);
            _mm_storeu_ps(target + offset, _mm_add_ps(_mm_mul_ps(from, _mm_loadu_ps(a + offset)),
                                                      _mm_mul_ps(to, _mm_loadu_ps(b + offset))));
        };
        for (; frame + 4 <= end; frame += 4) {
            const __m128 positions = nextFourClamped(sum, increment);
            if constexpr (CHANNELS == 2) {
                // Each position serves both channels of its frame: p0 to p3 become p0 p0 p1 p1
                // here and p2 p2 p3 p3 for the second half of the eight samples.
                mix(std::size_t{frame} * 2, _mm_unpacklo_ps(positions, positions));
                mix(std::size_t{frame} * 2 + 4, _mm_unpackhi_ps(positions, positions));
            } else {
                mix(frame, positions);
            }
            position = lastOf(positions);
        }
    }
    for (; frame < end; ++frame) {
        sum += increment;
        position = clamped(sum);
        for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
            const float from = a[std::size_t{frame} * advance0 + channel];
            const float to = b[std::size_t{frame} * advance1 + channel];
            target[std::size_t{frame} * channels + channel] = (1.0f - position) * from + position * to;
        }
    }
    return position;
}

} // namespace

// The initialisers read mInternal, then mChannels, so the members must be declared in that order.
// An outport code without channels ends in width 0, no silent outport and no process function.
AudioSwitcherProcessor::AudioSwitcherProcessor(const ProcessorPortLayout& layout)
    : mInternal(channelsOfFirst(layout.outportCodes) == 0 ? 0 : getBlockFrames(layout.oversamplingShift),
                channelsOfFirst(layout.outportCodes)),
      mChannels(mInternal.getBuffer() != nullptr ? static_cast<std::uint32_t>(mInternal.getBuffer()->getChannelCount())
                                                 : 0),
      mSilence(isStandardWidth(mChannels) ? AudioOutport::getSilentOutport(mChannels) : nullptr)
{
    mOutput.setNext(&mInternal);
}

Inport* AudioSwitcherProcessor::getInport(std::uint32_t index)
{
    switch (index) {
    case 0:
    case 1: return &mInputs[index];
    case SELECTOR_INPORT: return &mSelector;
    default: return nullptr;
    }
}

Outport* AudioSwitcherProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

ProcessableAndProcessFunc AudioSwitcherProcessor::chooseProcessFunc(ProcessableOptions*)
{
    if (!isStandardWidth(getChannels())) {
        return {};
    }
    return ProcessableAndProcessFunc::of(this, &AudioSwitcherProcessor::process);
}

// An unconnected input or one of another width is replaced by silence, so the loops can index both
// sources with the output's width.
const AudioBuffer& AudioSwitcherProcessor::inputBuffer(std::uint32_t index) const noexcept
{
    const AudioBuffer* buffer = mInputs[index].getBuffer();
    if (buffer != nullptr && buffer->getChannelCount() == static_cast<std::int32_t>(getChannels())) {
        return *buffer;
    }
    return *mSilence->getBuffer();
}

void AudioSwitcherProcessor::process(const Context* context)
{
    const EventBufferBase* events = changing(selectorValues());
    if (events == nullptr) {
        // Without a change in the block, the event in force at time 0 decides; if there is none,
        // mState keeps the earlier choice.
        const std::int32_t index = mSelector.findEventIndex(0);
        const EventBufferBase* buffer = mSelector.getBuffer();
        if (index >= 0 && buffer->getElementSize() == sizeof(BoolEvent)) {
            mState = valueAt(*buffer, static_cast<std::uint32_t>(index));
        }
        forward(mState);
        return;
    }
    const std::uint32_t frames = context->blockFrames;
    const std::uint32_t channels = getChannels();
    AudioBuffer& out = *mInternal.getBuffer();
    out.setStride(static_cast<std::int32_t>(channels));
    std::uint32_t index = 0;
    std::uint32_t begin = 0;
    // Of several events due by the same frame the last one wins. The next one left lies after
    // begin << 8, so end is at least begin + 1 and the loop always advances.
    while (begin < frames) {
        // Event times are in 1/256 frame: an event takes effect from the first frame at or after it.
        while (index < events->getCount() && events->getTime(index) <= static_cast<std::int32_t>(begin << 8)) {
            mState = valueAt(*events, index++);
        }
        std::uint32_t end = frames;
        if (index < events->getCount()) {
            const std::int64_t time = events->getTime(index);
            // Rounds up to a whole frame: time 256 gives frame 1, time 300 gives (300 + 255) >> 8
            // = 2. An event past the block is cut to its end.
            end = static_cast<std::uint32_t>(std::min<std::int64_t>((time + 255) >> 8, frames));
        }
        copyFrames(inputBuffer(mState ? 1 : 0), out.getSamples(), channels, begin, end);
        begin = end;
    }
    mOutput.setNext(&mInternal);
}

FadingAudioSwitcherProcessor::FadingAudioSwitcherProcessor(const ProcessorPortLayout& layout)
    : AudioSwitcherProcessor(layout)
{
    const std::uint32_t rate = framesPerSecondAtShift(layout.oversamplingShift);
    // The change of position per frame: at 48000 frames per second a fade takes 480 frames, so 1 /
    // 480 ≈ 0.0021. A rate of 0 gives 1, a fade done in one frame.
    mStep = rate == 0 ? 1.0f : static_cast<float>(1.0 / (static_cast<float>(rate) * FADE_SECONDS));
}

ProcessableAndProcessFunc FadingAudioSwitcherProcessor::chooseProcessFunc(ProcessableOptions*)
{
    const std::uint32_t channels = getChannels();
    if (!isStandardWidth(channels)) {
        return {};
    }
    return channels == 2 ? ProcessableAndProcessFunc::of(this, &FadingAudioSwitcherProcessor::process<2>)
                         : ProcessableAndProcessFunc::of(this, &FadingAudioSwitcherProcessor::process<1>);
}

void FadingAudioSwitcherProcessor::stop()
{
    // The first new selector event after a stop jumps to its side instead of fading.
    mJumpPending = true;
}

template <std::uint32_t CHANNELS>
void FadingAudioSwitcherProcessor::process(const Context* context)
{
    if (!forwardAtRest()) {
        // The events may be null here: a fade begun in an earlier block then runs on with the
        // stored increment.
        fade<CHANNELS>(*context, changing(selectorValues()));
    }
}

template <std::uint32_t CHANNELS>
void FadingAudioSwitcherProcessor::fade(const Context& context, const EventBufferBase* events) noexcept
{
    const std::uint32_t frames = context.blockFrames;
    const std::uint32_t channels = getChannels();
    const AudioBuffer& in0 = inputBuffer(0);
    const AudioBuffer& in1 = inputBuffer(1);
    const std::uint32_t advance0 = in0.isConstant() ? 0 : channels;
    const std::uint32_t advance1 = in1.isConstant() ? 0 : channels;
    AudioBuffer& out = *mInternal.getBuffer();
    out.setStride(static_cast<std::int32_t>(channels));
    const float* a = in0.getSamples();
    const float* b = in1.getSamples();
    float* target = out.getSamples();
    const std::uint32_t count = events != nullptr ? events->getCount() : 0;
    std::uint32_t index = 0;
    std::uint32_t begin = 0;
    while (begin < frames) {
        while (index < count && events->getTime(index) <= static_cast<std::int32_t>(begin << 8)) {
            // The carried value is the one already in force: it positions a pending jump without taking it.
            const bool carried = events->getTime(index) == CARRIED_VALUE_TIME;
            const bool value = valueAt(*events, index++);
            mState = value;
            if (mJumpPending || mSwitchImmediately) {
                // After a stop, a carried true sets the position to 1 and leaves the jump pending;
                // a false that follows jumps to 0 and clears it, and the event after that fades,
                // unless mSwitchImmediately is set.
                mJumpPending = mJumpPending && carried;
                mPosition = value ? 1.0f : 0.0f;
                mIncrement = 0.0f;
            } else {
                // Only the direction changes, not the position, so a reversal makes no jump:
                // turned round at 0.4 with 1/480 per frame, the way back takes 192 frames.
                mIncrement = value ? mStep : -mStep;
            }
        }
        std::uint32_t end = frames;
        if (index < count) {
            const std::int64_t time = events->getTime(index);
            end = static_cast<std::uint32_t>(std::min<std::int64_t>((time + 255) >> 8, frames));
        }
        mPosition = fadeFrames<CHANNELS>(a, advance0, b, advance1, target, channels, begin, end, mPosition, mIncrement);
        begin = end;
    }
    // The sign is tested too, because a fade about to leave 0 upwards or 1 downwards also stands
    // at an end but is not finished.
    if ((mIncrement < 0.0f && mPosition == 0.0f) || (mIncrement > 0.0f && mPosition == 1.0f)) {
        mIncrement = 0.0f;
    }
    mOutput.setNext(&mInternal);
}

EventSwitchProcessor::EventSwitchProcessor(const ProcessorPortLayout& layout)
{
    createPorts(layout);
}

ProcessableAndProcessFunc EventSwitchProcessor::chooseProcessFunc(ProcessableOptions*)
{
    return ProcessableAndProcessFunc::of(this, &EventSwitchProcessor::process);
}

void EventSwitchProcessor::process(const Context*)
{
    auto* output = dynamic_cast<EventOutport*>(getOutport(0));
    EventBufferBase* target = output != nullptr ? output->getBuffer() : nullptr;
    if (target == nullptr) {
        return;
    }
    // Cleared before the further checks, so a closed gate or a missing input leaves the output
    // empty instead of holding the last block's events.
    target->clear();
    const auto* input = static_cast<EventInport*>(getInport(0));
    const auto* gate = static_cast<EventInport*>(getInport(1));
    const EventBufferBase* events = input != nullptr ? input->getBuffer() : nullptr;
    const EventBufferBase* gates = gate != nullptr ? gate->getBuffer() : nullptr;
    if (events == nullptr || gates == nullptr || gates->getElementSize() != sizeof(BoolEvent)) {
        return;
    }
    // A lone gate value is taken for the whole block, which spares the lookup per event.
    const bool single = gates->getCount() == 1;
    if (single && !valueAt(*gates, 0)) {
        return;
    }
    for (std::uint32_t i = 0; i < events->getCount(); ++i) {
        const std::int32_t time = events->getTime(i);
        if (!single) {
            // Clearing the low 8 bits reads the gate at the start of the event's frame: time 1000
            // becomes 768, frame 3. A gate change later in that frame does not count for this
            // event.
            const std::int32_t open = gate->findEventIndex(time & ~0xFF);
            if (open < 0 || !valueAt(*gates, static_cast<std::uint32_t>(open))) {
                continue;
            }
        }
        void* record = target->appendRecord();
        if (record != nullptr) {
            std::memset(record, 0, target->getElementSize());
            std::memcpy(record, &time, sizeof(time));
        }
    }
}

} // namespace engine
