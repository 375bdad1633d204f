/*
 * Turns audio into points, the minimum and maximum over a stretch of frames, and hands them to a
 * front end through a shared memory record. The oscilloscope sweeps two signals from a level, a
 * note or free running; the lightweight one takes a settable number of signals, running under a
 * gate or captured from a trigger. In both, process gathers points into rings, a small state
 * machine decides when a frame is due, and the ring is copied out oldest point first. The record's
 * first byte is a handshake shared by both: a frame can be written while it reads FREE, and a
 * refused frame leaves the node to try again in a later block. Connections, messages and resets
 * choose the process function anew or restart the capture.
 */
#include "engine/analysis/OscilloscopeNodes.h"

#include "engine/analysis/RecordAccess.h"

#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/model/core/LightweightOscilloscopeAtom.h"
#include "engine/model/core/OscilloscopeAtom.h"

#include "engine/node/NodeMessageArguments.h"
#include "engine/node/ProcessSharedMemory.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/PortTypeCode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace kst::core {

namespace {

// The engine moves the byte from FREE through WRITING to READY and does not set it back: that is
// the front end's part, and until then no further frame is written.
enum HandshakeState : unsigned char { FREE = 0, WRITING = 1, READY = 2 };

// The handshake is the record's first byte. A single byte has no alignment to meet, so it can be
// atomic wherever the record lies.
std::atomic_ref<unsigned char> stateOf(void* record) noexcept
{
    return std::atomic_ref<unsigned char>(*static_cast<unsigned char*>(record));
}

/// Claims a free record for a frame; false while the front end has not taken the last one.
bool beginFrame(void* record) noexcept
{
    // Acquire, so that the front end's last reads of the old frame come before the stores of the
    // new one.
    if (stateOf(record).load(std::memory_order_acquire) != FREE) {
        return false;
    }
    stateOf(record).store(WRITING, std::memory_order_relaxed);
    // The front end seeing the points change must see 1 first.
    std::atomic_thread_fence(std::memory_order_release);
    return true;
}

void endFrame(void* record) noexcept
{
    // Release, so that a reader who sees READY with an acquire load also sees the fields and
    // points stored before it.
    stateOf(record).store(READY, std::memory_order_release);
}

float sampleAt(const engine::AudioBuffer* buffer, std::uint32_t frame) noexcept
{
    // Widened before multiplying, so the product is not cut to 32 bits. With a stride of 0, each
    // frame reads sample 0.
    return buffer->getSamples()[static_cast<std::size_t>(frame) * static_cast<std::size_t>(buffer->getStride())];
}

/// The last entry of an integer stream's block; fallback without one.
std::int32_t lastIntOf(const engine::Outport* input, std::int32_t fallback) noexcept
{
    const engine::EventBufferBase* events = eventsOf(input);
    // The element size is tested before the cast: a stream with smaller records would be read past
    // its entry.
    if (events == nullptr || events->getCount() == 0 || events->getElementSize() < sizeof(engine::IntEvent)) {
        return fallback;
    }
    return static_cast<const engine::IntEvent*>(events->getRecord(events->getCount() - 1u))->value;
}

/// The first sample of a value input; fallback while it is not connected.
float valueOf(const engine::Outport* input, float fallback) noexcept
{
    return audioOf(input) != nullptr ? currentValueOf(input) : fallback;
}

/// A field the front end writes while the engine reads it; atomic where the record's placement allows.
std::uint32_t loadFrontEndField(const void* record, std::size_t offset) noexcept
{
    const auto* address = static_cast<const unsigned char*>(record) + offset;
    // atomic_ref demands the alignment of its type; a record at an odd place falls back to an
    // ordinary load. The const_cast further down serves atomic_ref, and the field is not written.
    if (reinterpret_cast<std::uintptr_t>(address) % alignof(std::uint32_t) != 0) {
        return loadField<std::uint32_t>(record, offset);
    }
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(const_cast<unsigned char*>(address)))
        .load(std::memory_order_relaxed);
}

void storePoints(void* record, std::size_t offset, const ScopePoint* points, std::size_t count) noexcept
{
    std::memcpy(static_cast<unsigned char*>(record) + offset, points, count * sizeof(ScopePoint));
}

/// Copies count points of ring from first on, wrapping at its end.
void storeRing(void* record, std::size_t offset, const ScopePoint* ring, std::size_t ringSize, std::size_t first,
               std::size_t count) noexcept
{
    // Needs first below ringSize and count at most ringSize. For a ring of 8, first 6 and count 5,
    // head is 2: entries 6 and 7 go out first, then 0 to 2 from the ring's start. Without a wrap
    // the second copy has length 0.
    const std::size_t head = std::min(count, ringSize - first);
    storePoints(record, offset, ring + first, head);
    storePoints(record, offset + head * sizeof(ScopePoint), ring, count - head);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// The oscilloscope

OscilloscopeNode::OscilloscopeNode(OscilloscopeAtom& atom)
    : SharedMemoryAnalysisAtomNode(atom, RECORD_SIZE), mFrozen(atom.getIsFrozen())
{
}

OscilloscopeNode::OscilloscopeNode(EngineObjectInterface* object, EngineSharedMemoryHelperNode* helperNode) noexcept
    : SharedMemoryAnalysisAtomNode(object, helperNode)
{
}

// Distance between two points in 1/256 frames, or 0 for a timebase that gives none, which
// readControls takes as "keep the last". At 48,000 Hz a timebase of 1 gives 24,576,000 / 675 =
// 36,408, about 142.2 frames a point; 100 gives 364, about 1.42 frames.
std::int32_t OscilloscopeNode::spacingFor(double sampleRate, float f) noexcept
{
    if (f == 0.0f || !std::isfinite(f)) {
        return 0;
    }
    // In floating point and clamped: a tiny timebase would overflow the int32 spacing.
    const double spacing = sampleRate * 512.0 / static_cast<double>(f * 675.0f);
    // A point spans at least one frame (256). Written as a negation so that NaN lands here too, as
    // does the negative spacing of a negative timebase.
    if (!(spacing >= 256.0)) {
        return 256;
    }
    return spacing >= static_cast<double>(std::numeric_limits<std::int32_t>::max())
               ? std::numeric_limits<std::int32_t>::max()
               : static_cast<std::int32_t>(spacing);
}

std::uint32_t OscilloscopeNode::getInportKind(std::uint32_t index) const
{
    switch (index) {
    case TRIGGER_MODE:
    case TRIGGER_SLOPE:
    case DISPLAY_FLAG:
        return engine::INT_VALUE_PORT_CODE;
    case NOTES:
        return engine::NOTE_PORT_CODE;
    default:
        return 0;
    }
}

void OscilloscopeNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index >= INPORTS) {
        return;
    }
    mInputs[index] = outport;
    // The cursor is an index into the old stream's buffer and means nothing in the new one.
    if (index == NOTES) {
        mNoteCursor = 0;
    }
    // The choice of process function rests on these two inputs; process looks up the others in
    // each block, so connecting them needs no new choice.
    if (index == SIGNAL_A || index == SIGNAL_B) {
        updateProcessFunc(nullptr);
    }
}

void OscilloscopeNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == FROZEN_MESSAGE) {
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            // Set before the update, since chooseProcessFunc reads it: a frozen node gets no
            // process function and its last points go out once more.
            mFrozen = arguments->getBool(0);
            updateProcessFunc(nullptr);
        }
        return;
    }
    SharedMemoryAnalysisAtomNode::handleMessage(messageId, arguments);
}

void OscilloscopeNode::start()
{
    SharedMemoryAnalysisAtomNode::start();
    resetSweepAndRepublish();
}

void OscilloscopeNode::clearAllBuffers()
{
    resetSweepAndRepublish();
}

engine::ProcessableAndProcessFunc OscilloscopeNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    // Both signals are needed. When the function is withheld, the reset offers the ring as it
    // stands, so the display keeps the last points, provided the front end has freed the record.
    if (isPublishing() && mInputs[SIGNAL_A] != nullptr && mInputs[SIGNAL_B] != nullptr && !mFrozen) {
        return engine::ProcessableAndProcessFunc::of(this, &OscilloscopeNode::process);
    }
    resetSweepAndRepublish();
    return {};
}

// Puts the sweep back to its start but leaves the rings and write indices alone, so the full
// publish at the end still shows the points gathered before.
void OscilloscopeNode::resetSweepAndRepublish() noexcept
{
    mPosition = 0;
    mNextPointPosition = mPointSpacing;
    // The counter and the last note's place on it go to 0 together: note timing uses their
    // difference.
    mSampleCounter = 0;
    mLastNoteTrigger = 0;
    mTriggerState = ARMED;
    mRemainingPoints = 0;
    mHoldOffFrames = 0;
    mHoldOffCountdown = 0;
    publish(true);
}

// These three fields stand outside the handshake. publish stores them before it asks for the
// record, so the displayed values move on even while the front end still holds a frame.
void OscilloscopeNode::writeHeader(void* record) const noexcept
{
    storeField(record, DISPLAY_A_OFFSET, mDisplayValue[0]);
    storeField(record, DISPLAY_B_OFFSET, mDisplayValue[1]);
    storeField(record, DISPLAY_FLAG_OFFSET, static_cast<std::uint8_t>(mDisplayFlag ? 1 : 0));
}

// Writes the whole ring, or for a partial frame the points since the trigger, and returns whether
// the frame was handed over. On success a COMPLETE sweep is let go, so the caller must not expect
// that state to last past the call.
bool OscilloscopeNode::publish(bool full) noexcept
{
    void* record = getRecord();
    if (record == nullptr) {
        return false;
    }
    writeHeader(record);
    // mRemainingPoints counts the points a sweep still lacks. With 100 missing, a partial frame
    // holds the latest POINTS - 100.
    const std::int32_t count = full ? POINTS : POINTS - mRemainingPoints;
    if (!beginFrame(record)) {
        return false;
    }
    storeField(record, TRIGGER_MODE_OFFSET, static_cast<std::uint8_t>(mTriggerMode & 0xFF));
    storeField(record, TRIGGER_LEVEL_OFFSET, mTriggerLevel);
    storeField(record, COUNT_OFFSET, count);
    if (count > 0) {
        // Oldest first; a partial frame holds the points since the trigger.
        const std::int32_t skipped = full ? 0 : mRemainingPoints;
        const std::size_t offsets[2] = {POINTS_A_OFFSET, POINTS_B_OFFSET};
        for (int channel = 0; channel < 2; ++channel) {
            // The write index names the oldest entry, the next to be overwritten. Skipping as many
            // entries as the sweep still lacks leads to the first point after the trigger.
            const auto first = static_cast<std::size_t>((mWriteIndex[channel] + skipped) % POINTS);
            storeRing(record, offsets[channel], mRings[channel].data(), POINTS, first,
                      static_cast<std::size_t>(count));
        }
    }
    endFrame(record);
    // A sweep leaves COMPLETE here or in a reset, so it is not overwritten by a new one before the
    // front end got it. The hold-off starts to run down now, from the length noted at the trigger.
    if (count > 0 && mTriggerState == COMPLETE) {
        mTriggerState = mHoldOffCountdown > 0 ? HOLDING_OFF : ARMED;
    }
    return true;
}

void OscilloscopeNode::readControls(const engine::Context* context) noexcept
{
    // An unconnected control keeps the value it had, the initial one until connected.
    if (audioOf(mInputs[TIMEBASE]) != nullptr) {
        const float f = currentValueOf(mInputs[TIMEBASE]);
        // Computed on a change alone. A timebase without a spacing (0, infinite, NaN) leaves both
        // fields as they were, so they stay a matching pair. A new spacing counts from the point
        // after the one in progress.
        if (f != mLastTimebase) {
            const std::int32_t spacing = spacingFor(context->sampleRate, f);
            if (spacing != 0) {
                mLastTimebase = f;
                mPointSpacing = spacing;
            }
        }
    }
    mTriggerMode = lastIntOf(mInputs[TRIGGER_MODE], mTriggerMode);
    mTriggerSlope = lastIntOf(mInputs[TRIGGER_SLOPE], mTriggerSlope);
    mTriggerLevel = valueOf(mInputs[TRIGGER_LEVEL], mTriggerLevel);
    if (audioOf(mInputs[HOLD_OFF]) != nullptr) {
        // Seconds into whole frames: 0.5 s at 48,000 Hz is 24,000.
        mHoldOffSeconds = currentValueOf(mInputs[HOLD_OFF]);
        const double frames = static_cast<double>(mHoldOffSeconds) * context->sampleRate;
        // No hold-off for 0, less, or what is no number; a long one is held for the int32 range.
        mHoldOffFrames = !(frames > 0.0) ? 0
                         : frames >= static_cast<double>(std::numeric_limits<std::int32_t>::max())
                             ? std::numeric_limits<std::int32_t>::max()
                             : static_cast<std::int32_t>(frames);
        // A hold-off shortened while it runs takes effect at once, and one cut to 0 arms the
        // trigger in this block instead of waiting out the old length.
        if (mHoldOffCountdown > mHoldOffFrames) {
            mHoldOffCountdown = mHoldOffFrames;
            if (mHoldOffCountdown == 0 && mTriggerState == HOLDING_OFF) {
                mTriggerState = ARMED;
            }
        }
    }
    const engine::EventBufferBase* flag = eventsOf(mInputs[DISPLAY_FLAG]);
    if (flag != nullptr && flag->hasValueChange() && flag->getElementSize() >= sizeof(engine::IntEvent)) {
        mDisplayFlag = static_cast<const engine::IntEvent*>(flag->getRecord(flag->getCount() - 1u))->value != 0;
    }
    mDisplayValue[0] = valueOf(mInputs[DISPLAY_VALUE_A], mDisplayValue[0]);
    mDisplayValue[1] = valueOf(mInputs[DISPLAY_VALUE_B], mDisplayValue[1]);
}

// Consumes the events up to and including frame, and tells whether a note began among them. Event
// times are 24.8 fixed point, so the shift by 8 gives the frame. Of several note-ons, the last
// sets the period.
bool OscilloscopeNode::takeNotes(const engine::Context* context,
                                 const engine::EventBuffer<engine::NoteEvent>& notes, std::uint32_t frame) noexcept
{
    bool noteOn = false;
    std::int32_t key = NO_KEY;
    for (; mNoteCursor < notes.getCount() && (notes.getTime(mNoteCursor) >> 8) <= static_cast<std::int32_t>(frame);
         ++mNoteCursor) {
        const engine::NoteEvent& event = notes[mNoteCursor];
        if (event.eventType != engine::NoteEvent::NOTE_ON) {
            continue;
        }
        // A key off the keyboard has no pitch to time by.
        if (keyOf(event) == NO_KEY) {
            ++mSkippedNotes;
            continue;
        }
        noteOn = true;
        key = event.key;
    }
    if (noteOn) {
        // Frames in eight cycles of 440 x 2^((key - 81) / 12) Hz. Key 81 at 48,000 Hz gives 8 x
        // 48,000 / 440, about 872.7 frames; an octave lower gives twice that.
        mNotePeriod = 8.0 * context->sampleRate / (440.0 * std::exp2((key - 81) / 12.0));
        // process has already advanced the counter over the stretch that ends with this event, so
        // this marks the note's own place in time.
        mLastNoteTrigger = mSampleCounter;
    }
    return noteOn;
}

// Judges the two latest points of one channel, the first for trigger mode 0, the second for other
// modes. Adding POINTS before the remainder keeps the index from going negative: at write index 0
// the latest point is POINTS - 1.
bool OscilloscopeNode::levelTriggered() const noexcept
{
    const int channel = mTriggerMode == 0 ? 0 : 1;
    const auto& ring = mRings[channel];
    const ScopePoint& latest = ring[static_cast<std::size_t>((mWriteIndex[channel] + POINTS - 1) % POINTS)];
    const ScopePoint& previous = ring[static_cast<std::size_t>((mWriteIndex[channel] + POINTS - 2) % POINTS)];
    const float level = mTriggerLevel;
    // A level strictly inside both points means the signal passes it within each, so the slope is
    // not asked.
    if (previous.maximum > level && level > previous.minimum && latest.maximum > level && level > latest.minimum) {
        return true;
    }
    // Rising: the level lies between the points. With level 0, {-0.5, -0.1} followed by {0.2, 0.6}
    // triggers; the reverse order needs slope 1.
    if (mTriggerSlope == 0) {
        return level >= previous.maximum && latest.minimum > level;
    }
    if (mTriggerSlope == 1) {
        return previous.minimum >= level && level > latest.maximum;
    }
    return false;
}

// Works through the block in stretches that end where a point is complete or a note event falls.
// After each finished point it advances the trigger state and publishes what is due.
void OscilloscopeNode::process(const engine::Context* context)
{
    const std::uint32_t frames = context->blockFrames;
    readControls(context);
    // Each block's events are read from index 0, so the cursor must start over before the first
    // takeNotes.
    mNoteCursor = 0;
    const auto stallUntilPublished = [this] {
        mNewPoint = true;
        mPosition = 0;
        mNextPointPosition = mPointSpacing;
    };
    // A finished sweep has first claim on the record. While it is refused, no point is written,
    // which would overwrite the sweep in the rings; the sample counter alone moves on, to keep
    // note timing in step with the audio.
    if (mTriggerState == COMPLETE && !publish(true)) {
        stallUntilPublished();
        mSampleCounter += frames;
        return;
    }
    const engine::AudioBuffer* signals[2] = {audioOf(mInputs[SIGNAL_A]), audioOf(mInputs[SIGNAL_B])};
    if (signals[0] == nullptr || signals[1] == nullptr) {
        return;
    }
    const bool noteTiming = mTriggerMode == NOTE_TIMING_MODE;
    const engine::EventBuffer<engine::NoteEvent>* notes = noteEventsOf(mInputs[NOTES]);
    const engine::AudioBuffer& a = *signals[0];
    const engine::AudioBuffer& b = *signals[1];
    for (std::uint32_t i = 0; i < frames;) {
        // A stretch of frames up to the one that completes the point, or that holds the next note event.
        std::int64_t span = std::max<std::int64_t>((mNextPointPosition - mPosition + 255) / 256, 1);
        // Position and target are in 1/256 frames and the stretch is rounded up. With a spacing of
        // 364 the targets 364, 728 and 1,092 are reached after 2, 3 and 5 frames, so the points
        // average 1.42 frames without drifting.
        span = std::min<std::int64_t>(span, frames - i);
        if (notes != nullptr && mNoteCursor < notes->getCount()) {
            const std::int64_t noteFrame = std::max<std::int64_t>(notes->getTime(mNoteCursor) >> 8, i);
            // Ends the stretch with the event's frame, so that takeNotes sees the counter exactly
            // there. An event timed before this frame counts as due now.
            span = std::min<std::int64_t>(span, noteFrame - i + 1);
        }
        const auto end = static_cast<std::uint32_t>(i + span);
        mSampleCounter += span;
        // The countdown is touched in HOLDING_OFF alone, thanks to the short circuit; a sweep
        // still running does not use up its hold-off.
        if (mTriggerState == HOLDING_OFF && (mHoldOffCountdown -= static_cast<std::int32_t>(span)) <= 0) {
            mHoldOffCountdown = 0;
            mTriggerState = ARMED;
        }
        const engine::AudioBuffer* buffers[2] = {&a, &b};
        for (int channel = 0; channel < 2; ++channel) {
            const engine::AudioBuffer& buffer = *buffers[channel];
            float minimum = mCurrent[channel].minimum;
            float maximum = mCurrent[channel].maximum;
            std::uint32_t k = i;
            // A new point starts from its own first sample; starting from the old pair would carry
            // the last point's extremes over.
            if (mNewPoint) {
                minimum = maximum = sampleAt(&buffer, k++);
            }
            for (; k < end; ++k) {
                const float value = sampleAt(&buffer, k);
                minimum = std::min(minimum, value);
                maximum = std::max(maximum, value);
            }
            // Stored as the pair the ring takes: the point's store reads it back whole.
            mCurrent[channel] = {minimum, maximum};
        }
        // Cleared after both channels, since the second must start its point afresh too.
        mNewPoint = false;
        // Called for each stretch, also one that completes no point, so the period and phase
        // follow the notes on time.
        const bool noteOn = notes != nullptr && takeNotes(context, *notes, end - 1);
        mPosition += 256 * span;
        i = end;
        if (mPosition < mNextPointPosition) {
            continue;
        }
        // Added to the old target rather than to the position, which may have overshot it by part
        // of a frame.
        mNextPointPosition += mPointSpacing;
        for (int channel = 0; channel < 2; ++channel) {
            mRings[channel][static_cast<std::size_t>(mWriteIndex[channel])] = mCurrent[channel];
            mWriteIndex[channel] = (mWriteIndex[channel] + 1) % POINTS;
        }
        mNewPoint = true;

        bool full = false;
        bool partial = false;
        if (mTriggerState == ARMED) {
            bool triggered = false;
            // True for the first point after a restart. The level test needs two points in a row,
            // and the one before the restart is no neighbour, so nothing but free run acts here.
            if (mPosition < 2 * static_cast<std::int64_t>(mPointSpacing)) {
                full = mTriggerMode == FREE_RUN_MODE;
            } else if (mTriggerMode == FREE_RUN_MODE) {
                full = true;
            } else if (noteTiming) {
                // Besides a note-on, a sweep starts when a point ends less than one frame past a
                // whole number of periods since the last note. With a period of 872.7, 873 frames
                // leave 0.3 and trigger, while 874 leave 1.3 and do not.
                triggered = mRemainingPoints != 0
                                ? noteOn
                                : noteOn || std::fmod(static_cast<double>(mSampleCounter - mLastNoteTrigger),
                                                      mNotePeriod) < 1.0;
            } else {
                triggered = levelTriggered();
            }
            if (triggered) {
                mTriggerState = SWEEPING;
                // The triggering point is already in the ring; the sweep gathers POINTS more after
                // it.
                mRemainingPoints = POINTS;
                mHoldOffCountdown = mHoldOffFrames;
                partial = POINTS - mRemainingPoints > mLastTimebase * 0.5f;
            }
        } else if (mTriggerState == SWEEPING) {
            if (--mRemainingPoints == 0) {
                mTriggerState = COMPLETE;
                full = true;
            } else {
                // Shows a sweep while it grows, once it has more points than half the timebase
                // value: with a timebase of 20, from the 11th point on. Slow sweeps, which have
                // small timebases, thus appear early.
                partial = POINTS - mRemainingPoints > mLastTimebase * 0.5f;
            }
        } else if (mTriggerState == COMPLETE) {
            full = true;
        }
        // A refused partial frame is simply dropped, as a later point brings a longer one. A
        // refused finished sweep outside free run must stop the gathering.
        if ((full || partial) && !publish(full) && full && mTriggerState == COMPLETE &&
            mTriggerMode != FREE_RUN_MODE) {
            // The sweep waits in state 2 for the front end; a later block publishes it first.
            stallUntilPublished();
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The lightweight oscilloscope

namespace {

// Mask for the size in the low 24 bits of the 64-bit word that lies 8 bytes before a record.
constexpr std::size_t SIZE_BITS = 0xFFFFFFu;

} // namespace

// The number of bytes of the front end's record that can be relied on: unplacedSize when there is
// no shared memory slot or client, headerSize when the handle or the claimed size does not hold
// up, otherwise the claimed size.
std::size_t frontEndRecordSizeOf(SharedMemoryAnalysisAtom& atom, std::size_t headerSize, std::size_t unplacedSize)
{
    auto* helper = dynamic_cast<EngineSharedMemoryHelper*>(atom.getEngineAnalysisHelper());
    if (helper == nullptr || helper->getSharedMemoryId() == EngineSharedMemoryHelper::NO_SLOT ||
        getSharedMemoryClient() == nullptr) {
        return unplacedSize;
    }
    const std::int32_t handle = helper->getSharedMemoryId();
    const void* header = resolveSharedMemoryHandle(handle, headerSize);
    if (header == nullptr) {
        return headerSize;
    }
    const auto size =
        static_cast<std::size_t>(loadField<std::uint64_t>(static_cast<const unsigned char*>(header) - 8, 0) &
                                 SIZE_BITS);
    // The size word is a claim by the other side. It counts once the handle also resolves for that
    // many bytes.
    if (size <= headerSize || resolveSharedMemoryHandle(handle, size) == nullptr) {
        return headerSize;
    }
    return size;
}

namespace {

std::size_t resolvableSizeOf(LightweightOscilloscopeAtom& atom)
{
    return frontEndRecordSizeOf(atom, LightweightOscilloscopeNode::HEADER_SIZE,
                                LightweightOscilloscopeNode::DEFAULT_RECORD_SIZE);
}

} // namespace

LightweightOscilloscopeNode::LightweightOscilloscopeNode(LightweightOscilloscopeAtom& atom)
    : SharedMemoryAnalysisAtomNode(atom, resolvableSizeOf(atom)),
      mSignals(std::clamp(atom.getSignalsCount(), 0, MAX_SIGNALS))
{
    // Room for the largest ring is made here, so that process can change its layout without
    // allocating. Without a helper the ring stays empty.
    if (auto* helper = dynamic_cast<EngineSharedMemoryHelper*>(atom.getEngineAnalysisHelper())) {
        makeRoom(helper->getRecordSize());
    }
}

LightweightOscilloscopeNode::LightweightOscilloscopeNode(EngineObjectInterface* object,
                                                         EngineSharedMemoryHelperNode* helperNode,
                                                         std::int32_t signals, std::size_t resolvedSize)
    : SharedMemoryAnalysisAtomNode(object, helperNode), mSignals(std::clamp(signals, 0, MAX_SIGNALS))
{
    makeRoom(resolvedSize);
}

void LightweightOscilloscopeNode::makeRoom(std::size_t resolvedSize)
{
    // Never below the header, or the unsigned subtraction that follows would wrap to a huge count.
    mResolvedSize = std::max(resolvedSize, HEADER_SIZE);
    // Every signal count fits: capacity x s pairs never exceed what one signal would take.
    mRing.assign((mResolvedSize - HEADER_SIZE) / sizeof(ScopePoint), ScopePoint{0.0f, 0.0f});
}

// Points per signal that fit behind the header, 0 when not even one point of each does. With 1,000
// bytes there, 3 signals and 8-byte points, 1,000 / 24 gives 41 points each, 123 pairs.
std::int32_t LightweightOscilloscopeNode::capacityOf(std::int32_t signals, std::size_t size) noexcept
{
    if (signals < 1 || size < HEADER_SIZE + sizeof(ScopePoint) * static_cast<std::size_t>(signals)) {
        return 0;
    }
    const std::size_t points = (size - HEADER_SIZE) / (sizeof(ScopePoint) * static_cast<std::size_t>(signals));
    return static_cast<std::int32_t>(std::min<std::size_t>(points, std::numeric_limits<std::int32_t>::max()));
}

// The control ports follow the signals, so their numbers depend on the count: with 2 signals, port
// 2 is the gate, 3 the trigger and 4 the frames per point.
LightweightOscilloscopeNode::Role LightweightOscilloscopeNode::roleOf(std::uint32_t index) const noexcept
{
    const auto signals = static_cast<std::uint32_t>(mSignals);
    if (index < signals) {
        return SIGNAL;
    }
    switch (index - signals) {
    case 0:
        return GATE;
    case 1:
        return TRIGGER;
    case 2:
        return FRAMES_PER_POINT;
    default:
        return NONE;
    }
}

std::uint32_t LightweightOscilloscopeNode::getInportKind(std::uint32_t index) const
{
    switch (roleOf(index)) {
    case SIGNAL:
        return 0;
    case GATE:
        return engine::BOOL_EVENT_PORT_CODE;
    case TRIGGER:
        return 8;
    case FRAMES_PER_POINT:
        return engine::INT_VALUE_PORT_CODE;
    default:
        return engine::EMPTY_PORT_CODE;
    }
}

void LightweightOscilloscopeNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    switch (roleOf(index)) {
    case SIGNAL:
        mSignalInputs[index] = outport;
        break;
    case GATE:
        mGate = outport;
        // Without a gate the node runs freely; otherwise the last gate value would stick with
        // nothing left to change it.
        if (outport == nullptr) {
            mRunning = true;
        }
        break;
    case TRIGGER:
        mTrigger = outport;
        break;
    case FRAMES_PER_POINT:
        mFramesPerPointInput = outport;
        if (outport == nullptr) {
            mFramesPerPoint = DEFAULT_FRAMES_PER_POINT;
        }
        break;
    default:
        return;
    }
    updateProcessFunc(nullptr);
}

void LightweightOscilloscopeNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == SIGNALS_MESSAGE) {
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            const std::int32_t signals = std::clamp(arguments->getInt32(0), 0, MAX_SIGNALS);
            if (signals != mSignals) {
                // The ports after the signals move with the count: the graph connects them afresh.
                mSignals = signals;
                // Zeroing both makes the next process see a changed layout, clear the ring and
                // start over: the old pairs were interleaved for another number of signals.
                mRingSize = 0;
                mCapacity = 0;
            }
            updateProcessFunc(nullptr);
        }
        return;
    }
    SharedMemoryAnalysisAtomNode::handleMessage(messageId, arguments);
}

void LightweightOscilloscopeNode::start()
{
    SharedMemoryAnalysisAtomNode::start();
    resetCapture();
}

void LightweightOscilloscopeNode::clearAllBuffers()
{
    resetCapture();
}

engine::ProcessableAndProcessFunc LightweightOscilloscopeNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    // With 0 signals this holds for an empty range; process then finds a capacity of 0 and
    // returns.
    const bool connected = std::all_of(mSignalInputs.begin(), mSignalInputs.begin() + mSignals,
                                       [](const engine::Outport* input) { return input != nullptr; });
    if (isPublishing() && connected) {
        return engine::ProcessableAndProcessFunc::of(this, &LightweightOscilloscopeNode::process);
    }
    resetCapture();
    return {};
}

// Ends the capture and leaves the ring's contents and write position as they are. The raised
// generation goes out with the next frame and marks its points as belonging to another capture.
void LightweightOscilloscopeNode::resetCapture() noexcept
{
    mSampleCounter = 0;
    mNextPointAt = mFramesPerPoint;
    mState = WAITING;
    mPointsFilled = 0;
    ++mGeneration;
    mNewPoint = true;
}

void LightweightOscilloscopeNode::restartCapture() noexcept
{
    resetCapture();
    std::fill(std::begin(mMinimum), std::end(mMinimum), 0.0f);
    std::fill(std::begin(mMaximum), std::end(mMaximum), 0.0f);
    // After the reset, which leaves the state at WAITING.
    mState = CAPTURING;
}

// Takes the frames from from up to to into points and returns the first frame not taken. With
// untilFull it stops at the point that fills the capacity, so a triggered capture keeps its
// beginning; without it the ring goes on overwriting its oldest points. A signal without a buffer
// counts as silence.
std::uint32_t LightweightOscilloscopeNode::takeFrames(std::uint32_t from, std::uint32_t to, bool untilFull) noexcept
{
    std::uint32_t i = from;
    while (i < to) {
        // The stretch up to the frame that completes the point, taken a signal at a time.
        const std::int64_t due = std::max<std::int64_t>(mNextPointAt - mSampleCounter, 1);
        // At least one frame is taken even when the target is already behind, as with 0 frames per
        // point, so the loop moves on.
        const auto span = static_cast<std::uint32_t>(std::min<std::int64_t>(due, to - i));
        for (std::int32_t j = 0; j < mSignals; ++j) {
            const engine::AudioBuffer* buffer = mBlockSignals[static_cast<std::size_t>(j)];
            float minimum = mMinimum[j];
            float maximum = mMaximum[j];
            std::uint32_t k = i;
            if (mNewPoint) {
                minimum = maximum = buffer != nullptr ? sampleAt(buffer, k) : 0.0f;
                ++k;
            }
            if (buffer != nullptr && buffer->getStride() == 1) {
                const float* samples = buffer->getSamples();
                for (; k < i + span; ++k) {
                    minimum = std::min(minimum, samples[k]);
                    maximum = std::max(maximum, samples[k]);
                }
            } else {
                for (; k < i + span; ++k) {
                    const float value = buffer != nullptr ? sampleAt(buffer, k) : 0.0f;
                    minimum = std::min(minimum, value);
                    maximum = std::max(maximum, value);
                }
            }
            mMinimum[j] = minimum;
            mMaximum[j] = maximum;
        }
        mNewPoint = false;
        mSampleCounter += span;
        i += span;
        if (mSampleCounter < mNextPointAt) {
            continue;
        }
        mNextPointAt += mFramesPerPoint;
        mNewPoint = true;
        for (std::int32_t j = 0; j < mSignals; ++j) {
            // One pair per signal, side by side. The ring size is a multiple of the signal count,
            // so a point is not split at the wrap.
            mRing[mWritePosition] = {mMinimum[j], mMaximum[j]};
            mWritePosition = mWritePosition + 1 == mRingSize ? 0 : mWritePosition + 1;
        }
        mPointsFilled = std::min(mPointsFilled + 1, mCapacity);
        if (untilFull && mPointsFilled >= mCapacity) {
            break;
        }
    }
    return i;
}

// Hands over the points filled so far; false, with nothing stored, while the front end holds the
// last frame.
bool LightweightOscilloscopeNode::writeFrame(void* record) noexcept
{
    if (!beginFrame(record)) {
        return false;
    }
    storeField(record, RUNNING_OFFSET, static_cast<std::uint8_t>(mRunning ? 1 : 0));
    storeField(record, COUNT_OFFSET, static_cast<std::uint32_t>(mPointsFilled));
    storeField(record, GENERATION_OFFSET, mGeneration);
    const std::size_t count = static_cast<std::size_t>(mPointsFilled) * static_cast<std::size_t>(mSignals);
    if (count > 0) {
        // Steps back from the write position to the oldest pair in use; adding the ring size first
        // keeps the unsigned difference from wrapping. Ring 12, position 4 and count 8 start at 8:
        // four pairs to the end, then four from 0.
        storeRing(record, HEADER_SIZE, mRing.data(), mRingSize, (mWritePosition + mRingSize - count) % mRingSize,
                  count);
    }
    endFrame(record);
    return true;
}

void LightweightOscilloscopeNode::process(const engine::Context* context)
{
    void* record = getRecord();
    if (record == nullptr) {
        return;
    }
    // The front end's size and request, believed only as far as the record was resolved.
    const auto headerSize = static_cast<std::size_t>(
        loadField<std::uint64_t>(static_cast<unsigned char*>(record) - 8, 0) & SIZE_BITS);
    const std::uint32_t requested = loadFrontEndField(record, REQUESTED_OFFSET);
    // The least of three limits: what the front end asks for, what its claimed size (headerSize
    // here) holds, and what was resolved when the node was made. The last also bounds mRing, so
    // the fill below stays inside it.
    const std::int32_t capacity =
        static_cast<std::int32_t>(std::min<std::uint32_t>(
            requested, static_cast<std::uint32_t>(capacityOf(mSignals, std::min(headerSize, mResolvedSize)))));
    if (capacity == 0) {
        return;
    }
    const std::size_t ringSize = static_cast<std::size_t>(capacity) * static_cast<std::size_t>(mSignals);
    // The product alone would not show each change: 2 signals of 30 points and 3 of 20 both need
    // 60 pairs.
    if (ringSize != mRingSize || capacity != mCapacity) {
        std::fill(mRing.begin(), mRing.begin() + static_cast<std::ptrdiff_t>(ringSize), ScopePoint{0.0f, 0.0f});
        mRingSize = ringSize;
        mCapacity = capacity;
        mWritePosition = 0;
        mState = CAPTURING;
        mPointsFilled = 0;
        ++mGeneration;
        mNewPoint = true;
    }
    if (mFramesPerPointInput != nullptr) {
        mFramesPerPoint = lastIntOf(mFramesPerPointInput, mFramesPerPoint);
    }
    if (mGate != nullptr) {
        const engine::EventBufferBase* gate = eventsOf(mGate);
        if (gate != nullptr && gate->getCount() > 0 && gate->getElementSize() >= sizeof(engine::BoolEvent)) {
            // The block's last gate event decides for the whole block.
            mRunning = static_cast<const engine::BoolEvent*>(gate->getRecord(gate->getCount() - 1u))->value;
        }
        if (mRunning) {
            // When the gate closes, the state is still CAPTURING, so with a trigger connected the
            // capture under way is completed and shown before the next trigger is awaited.
            mState = CAPTURING;
        }
    }
    for (std::int32_t j = 0; j < mSignals; ++j) {
        mBlockSignals[static_cast<std::size_t>(j)] = audioOf(mSignalInputs[static_cast<std::size_t>(j)]);
    }
    const std::uint32_t frames = context->blockFrames;
    if (mRunning) {
        takeFrames(0, frames, false);
        // A refusal needs no care here: the next block offers a newer ring.
        writeFrame(record);
        return;
    }
    const engine::EventBufferBase* triggers = eventsOf(mTrigger);
    if (mTrigger == nullptr) {
        return;
    }
    // A finished capture is held until the front end takes it. No frames are taken meanwhile, and
    // triggers in those blocks pass without effect.
    if (mState == COMPLETE) {
        if (!writeFrame(record)) {
            return;
        }
        mState = WAITING;
    }
    std::uint32_t cursor = 0;
    const std::uint32_t count = triggers != nullptr ? triggers->getCount() : 0u;
    for (std::uint32_t i = 0; i < frames;) {
        if (mState == WAITING) {
            // To the next trigger not before this frame; without one the block is over.
            while (cursor < count && static_cast<std::uint32_t>(std::max(triggers->getTime(cursor) >> 8, 0)) < i) {
                ++cursor;
            }
            if (cursor == count) {
                break;
            }
            // The capture starts on the trigger's own frame: a time of 4,736 is frame 18 (4,736 /
            // 256 = 18.5). Negative times count as frame 0.
            i = static_cast<std::uint32_t>(std::max(triggers->getTime(cursor) >> 8, 0));
            ++cursor;
            if (i >= frames) {
                break;
            }
            restartCapture();
        }
        if (mState != CAPTURING) {
            break;
        }
        // A capture that does not fill in this block stays CAPTURING and goes on from frame 0 of
        // the next.
        i = takeFrames(i, frames, true);
        if (mPointsFilled >= mCapacity) {
            mState = COMPLETE;
            break;
        }
    }
    const double seconds = static_cast<double>(mCapacity) * mFramesPerPoint / context->sampleRate;
    // Long captures are shown while they grow: 1,000 points of 480 frames at 48,000 Hz last 10 s.
    // Shorter ones wait for the next block's start. The write comes before the state test, so
    // unfinished captures go out too, and a finished one the front end accepts is not sent again.
    if (seconds > LONG_CAPTURE_SECONDS && writeFrame(record) && mState == COMPLETE) {
        mState = WAITING;
    }
}

} // namespace kst::core
