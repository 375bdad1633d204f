/*
 * Turns one voice's note events into a trigger stream and six mono control signals, one block at a
 * time. Each block's events are handled first, in groups that share a moment; handling only sets
 * state or queues points in the ramps and in three rings. The outports are rendered afterwards
 * from that state, so the handlers never touch the audio buffers. Event times carry the frame
 * above eight fractional bits and count from the block's start. Current key, velocity and fade
 * state last from block to block, while note-on and choke times are cleared once the gain is
 * rendered.
 */
#include "engine/atoms/MonophonicNoteVoiceAtomProcessor.h"

#include "engine/atoms/FusedMultiplyAdd.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"

#include "platform/ipp/IppMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kst::common_atoms {

namespace {

/// ln(10) / 20: decibels to the exponent of the linear gain.
constexpr float DECIBELS_TO_EXPONENT = 0.115129255f;
// One over VELOCITY_FRAMES, used for a note-on in frame 0. Later note-ons divide by the point's
// own length, so the two constants must change together.
constexpr float INVERSE_300 = 0.0033333334f;
constexpr float INVERSE_127 = 0.007874016f;
constexpr std::int32_t CHANNEL_PRESSURE_STATUS = 0xD0;
// Applied once per frame: the fade passes 0.99, 0.9801 and so on, and needs about 8,690 frames to
// fall below SILENCE.
constexpr double FADE_FACTOR = 0.99;
/// Below it the faded gain is silence: the smallest normal float, where the audio thread's flush to zero makes
/// the multiplier 0. Without the flush a denormal multiplier would round back to itself and never fall silent.
constexpr float SILENCE = std::numeric_limits<float>::min();

/// The trigger's velocity byte: 1 for a silent or undefined velocity, so that a note-on never reads as a
/// note-off.
std::uint8_t velocityByteOf(float velocity) noexcept
{
    // Velocity 1 gives 126.5, cut to 126 and raised to 127; 0.5 gives 63.5 and ends as 64.
    const float scaled = fusedMultiplyAdd(velocity, 126.0f, 0.5f);
    // Written as a negation so that NaN, which fails every comparison, takes this branch too.
    if (!(scaled > 0.0f)) {
        return 1;
    }
    // The limit of 127 comes before the cast because converting a float beyond the int32 range is
    // undefined.
    return static_cast<std::uint8_t>(std::clamp(static_cast<std::int32_t>(std::min(scaled, 127.0f)) + 1, 1, 127));
}

/// The note's identifier: the second of the flag bytes that end the record.
std::uint8_t identifierOf(const engine::NoteEvent& event) noexcept
{
    return static_cast<std::uint8_t>(static_cast<std::uint16_t>(event.count) >> 8);
}

engine::AudioBuffer* monoBufferOf(engine::Outport* outport) noexcept
{
    auto* audio = dynamic_cast<engine::AudioOutport*>(outport);
    engine::AudioBuffer* buffer = audio != nullptr ? audio->getBuffer() : nullptr;
    // The renderers write one float per frame into a single channel, so a buffer of another shape
    // counts as no buffer.
    return buffer != nullptr && buffer->getChannelCount() == 1 && buffer->getSampleSize() == 4 ? buffer : nullptr;
}

/// Makes a constant buffer per-frame over frames.
void spreadConstant(engine::AudioBuffer& buffer, std::uint32_t frames) noexcept
{
    if (buffer.isConstant()) {
        // The value must fill the whole block before the stride changes, or the later frames would
        // expose whatever the buffer held before.
        std::fill_n(buffer.getSamples(), frames, buffer.getSamples()[0]);
        buffer.setStride(1);
    }
}

} // namespace

template <typename T, std::uint32_t SIZE>
bool MonophonicNoteVoiceAtomProcessor::Ring<T, SIZE>::push(const T& entry) noexcept
{
    // One slot stays free, since read == write already means empty. With SIZE 8 the eighth push in
    // a row fails.
    const std::uint32_t next = (write + 1) % SIZE;
    if (next == read) {
        return false;
    }
    entries[write] = entry;
    write = next;
    return true;
}

// Resolves the output buffers once, so that process needs no casts or null checks for them. The
// check of inport 0 is what allows the static_cast there.
MonophonicNoteVoiceAtomProcessor::MonophonicNoteVoiceAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
    auto* triggers = dynamic_cast<engine::EventOutport*>(getOutport(TRIGGERS));
    engine::EventBufferBase* buffer = triggers != nullptr ? triggers->getBuffer() : nullptr;
    mPortsFit = getNumOutports() >= OUTPORT_COUNT && buffer != nullptr &&
                buffer->getElementSize() == sizeof(engine::NoteTriggerEvent) &&
                dynamic_cast<engine::EventInport*>(getInport(0)) != nullptr;
    if (mPortsFit) {
        mTriggers = static_cast<engine::EventBuffer<engine::NoteTriggerEvent>*>(buffer);
    }
    // Stops at the first port that does not fit, leaving the later pointers null;
    // chooseProcessFunc then offers no function that could reach them.
    for (std::uint32_t port = PITCH; port < OUTPORT_COUNT && mPortsFit; ++port) {
        mAudio[port] = monoBufferOf(getOutport(port));
        mPortsFit = mAudio[port] != nullptr;
    }
}

engine::ProcessableAndProcessFunc MonophonicNoteVoiceAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (!mPortsFit) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &MonophonicNoteVoiceAtomProcessor::process);
}

// Runs only when mPortsFit holds. Handlers come before renderers, because the ramps and rings must
// hold the block's points before they are walked.
void MonophonicNoteVoiceAtomProcessor::process(const engine::Context* context)
{
    const std::uint32_t frames = context->blockFrames;
    mTriggers->clear();
    const auto* input = static_cast<const engine::EventInport*>(getInport(0));
    const engine::EventBufferBase* buffer = input->getBuffer();
    if (buffer != nullptr && buffer->getElementSize() == sizeof(engine::NoteEvent)) {
        const auto& events = *static_cast<const engine::EventBuffer<engine::NoteEvent>*>(buffer);
        for (std::uint32_t first = 0; first < events.getCount();) {
            std::uint32_t end = first + 1;
            std::uint32_t choke = events[first].eventType == engine::NoteEvent::NOTE_CHOKE ? first : UINT32_MAX;
            // The test is <= rather than ==, so an event that arrives out of order with an earlier
            // time joins this group. Each group therefore starts later than the one before it.
            while (end < events.getCount() && events[end].time <= events[first].time) {
                if (choke == UINT32_MAX && events[end].eventType == engine::NoteEvent::NOTE_CHOKE) {
                    choke = end;
                }
                ++end;
            }
            // A choke silences its moment: whatever else the group holds is dropped.
            if (choke != UINT32_MAX) {
                // Only the first choke of the group is handled. With a note-on and a choke both at
                // time 512, the note-on leaves no trigger and no change of pitch.
                handleEvent(events[choke]);
            } else {
                for (std::uint32_t i = first; i < end; ++i) {
                    handleEvent(events[i]);
                }
            }
            first = end;
        }
    }
    mRamps[PITCH_RAMP].render(*context, *mAudio[PITCH]);
    renderGain(*context);
    // Times are relative to this block, and applyFade leaves the choke that started a fade in its
    // ring. Without these clears, an old time would be read as one of the next block.
    mNoteOns.clear();
    mChokes.clear();
    mRamps[PAN_RAMP].render(*context, *mAudio[PAN]);
    mRamps[TIMBRE_RAMP].render(*context, *mAudio[TIMBRE]);
    mRamps[PRESSURE_RAMP].render(*context, *mAudio[PRESSURE]);
    renderVelocity(*mAudio[VELOCITY], frames);
    // Channel pressure is laid on top only while the note's own pressure ramp is idle, and after
    // render, whose result it adds to.
    if (mChannelPressure > 0.0f && mRamps[PRESSURE_RAMP].isIdle()) {
        mAudio[PRESSURE]->add(mChannelPressure, frames);
    }
}

void MonophonicNoteVoiceAtomProcessor::handleEvent(const engine::NoteEvent& event)
{
    switch (event.eventType) {
    case engine::NoteEvent::NOTE_ON: noteOn(event); break;
    case engine::NoteEvent::NOTE_OFF:
        noteOff(event.time, event.key, event.value, event.channel, identifierOf(event));
        break;
    case engine::NoteEvent::TUNING_EXPRESSION:
    case engine::NoteEvent::GAIN_EXPRESSION:
    case engine::NoteEvent::PAN_EXPRESSION:
    case engine::NoteEvent::TIMBRE_EXPRESSION:
    case engine::NoteEvent::PRESSURE_EXPRESSION: expression(event); break;
    case engine::NoteEvent::WRAPPED_MIDI_EVENT:
        // The whole status byte is compared, so its low four bits must be 0. The data byte is the
        // next seven bits: 127 gives 1, 64 about 0.504.
        if ((event.midiMessage & 0xFF) == CHANNEL_PRESSURE_STATUS) {
            mChannelPressure = static_cast<float>((event.midiMessage >> 8) & 0x7F) * INVERSE_127;
        }
        break;
    case engine::NoteEvent::NOTE_CHOKE: choke(event); break;
    default: break;
    }
}

void MonophonicNoteVoiceAtomProcessor::addTrigger(std::int32_t time, std::uint8_t gate, std::int32_t key,
                                                  float velocity, std::int32_t channel, std::uint8_t identifier)
{
    // A note-on and a note-off differ by the gate, not by the velocity byte, which is at least 1
    // for both.
    mTriggers->add(engine::NoteTriggerEvent{time, gate, static_cast<std::uint8_t>(key), velocityByteOf(velocity),
                                            identifier, static_cast<std::uint8_t>(channel & 15)});
}

void MonophonicNoteVoiceAtomProcessor::schedule(engine::ParameterRamp& ramp, std::int32_t frame, float target,
                                                std::int32_t length) noexcept
{
    // The ramp itself would replace its newest pending point; here a point that finds no room is the one lost.
    if (ramp.getPendingCount() == engine::ParameterRamp::RING_SIZE - 1) {
        ++mDropped;
        return;
    }
    ramp.pushPoint(frame, target, length);
}

void MonophonicNoteVoiceAtomProcessor::pushTime(Ring<std::int32_t, PENDING_EVENTS>& ring, std::int32_t time) noexcept
{
    if (!ring.push(time)) {
        ++mDropped;
    }
}

void MonophonicNoteVoiceAtomProcessor::noteOn(const engine::NoteEvent& event)
{
    const std::int32_t time = event.time;
    // A choke at the same time wins: the note is ignored whole, without a trigger or a change of
    // key.
    if (!mChokes.isEmpty() && mChokes.back() == time) {
        return;
    }
    addTrigger(time, 1, event.key, event.value, event.channel, identifierOf(event));
    mLastKey = event.key;
    const auto pitch = static_cast<float>(mKeytrack ? event.key : 0);
    // Below 256 the event lies in frame 0, so values are set at once and take no ring space.
    // Anything later waits as a point at frame time >> 8; time 700 is frame 2.
    if (time < 256) {
        mRamps[PITCH_RAMP].setValue(pitch);
        // A new note starts from neutral expressions. For the gain, 0 is in decibels and becomes a
        // factor of 1.
        for (std::uint32_t ramp = GAIN_RAMP; ramp < EXPRESSIONS; ++ramp) {
            mRamps[ramp].setValue(0.0f);
        }
        // The slope starts from the present velocity, so a note that takes over glides to its
        // value without a jump.
        mVelocityIncrement = (event.value - mVelocity) * INVERSE_300;
        mVelocityFramesLeft = VELOCITY_FRAMES;
    } else {
        const std::int32_t frame = time >> 8;
        schedule(mRamps[PITCH_RAMP], frame, pitch, 0);
        for (std::uint32_t ramp = GAIN_RAMP; ramp < EXPRESSIONS; ++ramp) {
            schedule(mRamps[ramp], frame, 0.0f, 0);
        }
        if (!mVelocityPoints.push({frame, event.value, VELOCITY_FRAMES})) {
            ++mDropped;
        }
    }
    mCurrentKey = event.key;
    if (mChokes.isEmpty() || mChokes.back() < time) {
        pushTime(mNoteOns, time);
    }
}

void MonophonicNoteVoiceAtomProcessor::noteOff(std::int32_t time, std::int32_t key, float velocity,
                                               std::int32_t channel, std::uint8_t identifier)
{
    // A late note-off for a key that another note has replaced must not close the gate of the
    // newer note.
    if (key != mCurrentKey) {
        return;
    }
    // The record of a note-off carries key 0, not the released key. The velocity output and the
    // fade state stay as they are.
    addTrigger(time, 0, 0, velocity, channel, identifier);
    for (engine::ParameterRamp& ramp : mRamps) {
        ramp.hold();
    }
    mCurrentKey = -1;
}

void MonophonicNoteVoiceAtomProcessor::expression(const engine::NoteEvent& event)
{
    if (event.key != mCurrentKey) {
        return;
    }
    // Relies on the five expression event types being consecutive and in the order of the
    // Expression enum.
    const auto ramp = static_cast<Expression>(event.eventType - engine::NoteEvent::TUNING_EXPRESSION);
    float target = event.value;
    if (ramp == PITCH_RAMP) {
        // The ramp holds an absolute pitch, so the key is added back: key 60 with a tuning of 0.5
        // gives a target of 60.5.
        target += static_cast<float>(mKeytrack ? mLastKey : 0);
    }
    if (event.time < 256) {
        mRamps[ramp].startRamp(target, event.rampFrames);
    } else {
        schedule(mRamps[ramp], event.time >> 8, target, event.rampFrames);
    }
}

void MonophonicNoteVoiceAtomProcessor::choke(const engine::NoteEvent& event)
{
    // Closes the gate only if the choked key is the sounding one, but the choke time is queued
    // either way, so the voice fades in both cases.
    noteOff(event.time, event.key & 127, 0.0f, event.channel & 15, identifierOf(event));
    // A note-on at the same time would open the gain again, so it is taken out of the ring.
    if (!mNoteOns.isEmpty() && mNoteOns.back() == event.time) {
        mNoteOns.popBack();
    }
    pushTime(mChokes, event.time);
}

void MonophonicNoteVoiceAtomProcessor::renderGain(const engine::Context& context)
{
    engine::AudioBuffer& gain = *mAudio[GAIN];
    mRamps[GAIN_RAMP].render(context, gain);
    // A constant buffer needs only its first vector converted; otherwise each frame of the block
    // is.
    const int count = static_cast<int>(gain.isConstant() ? engine::AudioBuffer::VECTOR_FLOATS : context.blockFrames);
    float* samples = gain.getSamples();
    for (int i = 0; i < count; ++i) {
        samples[i] *= DECIBELS_TO_EXPONENT;
    }
    // Turns decibels into a linear factor in place: -6 dB becomes an exponent of about -0.691 and
    // a gain of about 0.501. The fade multiplies linear gain, so it has to follow this step.
    ippsExp_32f_A21(samples, samples, count);
    applyFade(gain, context.blockFrames);
}

// Walks the block through OPEN, FADING and SILENT, using the queued times. Take a choke in frame
// 10 and a note-on in frame 20: the fade runs from frame 0, the note-on reopens the gain at frame
// 20, whose sample is already faded, and at frame 21 the old choke is discarded and the rest keeps
// its full gain.
void MonophonicNoteVoiceAtomProcessor::applyFade(engine::AudioBuffer& gain, std::uint32_t frames) noexcept
{
    if (mFade == SILENT && mNoteOns.isEmpty()) {
        gain.setConstant(0.0f);
        return;
    }
    if (mFade == OPEN && mChokes.isEmpty()) {
        return;
    }
    spreadConstant(gain, frames);
    float* samples = gain.getSamples();
    for (std::uint32_t i = 0; i < frames;) {
        const auto frame = static_cast<std::int32_t>(i);
        if (mFade == OPEN) {
            if (mChokes.isEmpty()) {
                return;
            }
            // A choke that lies behind the walk has been dealt with; left in the ring, it would
            // start another fade after the note-on that reopened the gain.
            if ((mChokes.front() >> 8) < frame) {
                mChokes.popFront();
                continue;
            }
            // The fade starts where the walk stands, not at the choke's own frame.
            mFade = FADING;
            mFadeMultiplier = 1.0f;
        } else if (mFade == FADING) {
            mFadeMultiplier = static_cast<float>(static_cast<double>(mFadeMultiplier) * FADE_FACTOR);
            samples[i] *= mFadeMultiplier;
            if (mFadeMultiplier < SILENCE) {
                mFadeMultiplier = 0.0f;
                mFade = SILENT;
            }
            if (!mNoteOns.isEmpty() && (mNoteOns.front() >> 8) <= frame) {
                // Only a note-on in this very frame ends the fade. One from an earlier frame is
                // removed without effect, so that it cannot hide the next.
                mFade = (mNoteOns.front() >> 8) == frame ? OPEN : mFade;
                mNoteOns.popFront();
            }
            ++i;
        } else {
            if (!mNoteOns.isEmpty() && (mNoteOns.front() >> 8) <= frame) {
                // The index does not advance here, so the frame is looked at again as OPEN and the
                // note's first sample keeps its gain.
                mFade = (mNoteOns.front() >> 8) == frame ? OPEN : SILENT;
                mNoteOns.popFront();
                continue;
            }
            samples[i] = 0.0f;
            ++i;
        }
    }
}

void MonophonicNoteVoiceAtomProcessor::renderVelocity(engine::AudioBuffer& velocity, std::uint32_t frames) noexcept
{
    // With no glide running and none queued, a constant buffer spares the per-frame walk.
    if (mVelocityPoints.isEmpty() && mVelocityFramesLeft == 0) {
        velocity.setConstant(mVelocity);
        return;
    }
    velocity.setStride(1);
    float* samples = velocity.getSamples();
    for (std::uint32_t i = 0; i < frames; ++i) {
        // A point of an earlier frame (a stream out of order) is taken at once rather than blocking the ring.
        while (!mVelocityPoints.isEmpty() && mVelocityPoints.front().frame <= static_cast<std::int32_t>(i)) {
            takeVelocityPoint();
        }
        if (mVelocityFramesLeft > 0) {
            // The step comes before the write, so the glide's first frame has already moved by one
            // increment.
            mVelocity += mVelocityIncrement;
            --mVelocityFramesLeft;
        }
        samples[i] = mVelocity;
    }
    // Points timed past the block would wait for a frame that never comes: they take effect at its end.
    while (!mVelocityPoints.isEmpty()) {
        takeVelocityPoint();
    }
}

void MonophonicNoteVoiceAtomProcessor::takeVelocityPoint() noexcept
{
    const VelocityPoint point = mVelocityPoints.front();
    mVelocityPoints.popFront();
    if (point.length > 0) {
        // A point that arrives during a glide bends it from the value reached: from 0.25 to 1 over
        // 300 frames is 0.0025 per frame.
        mVelocityIncrement = (point.target - mVelocity) * (1.0f / static_cast<float>(point.length));
        mVelocityFramesLeft = point.length;
    } else {
        mVelocity = point.target;
        mVelocityIncrement = 0.0f;
        mVelocityFramesLeft = 0;
    }
}

} // namespace kst::common_atoms
