/*
 * Turns held keys into a timed sequence of notes, one block at a time. Setters and messages change
 * settings or leave requests; processf applies the requests, then goes through the block frame by
 * frame, taking input events, starting a due step and ending due notes, in that order. Held keys
 * live in mHeld, mPattern refers to them by index and so is rebuilt when they move, and mPlaying
 * keeps the sounding notes until their note-offs are sent. Readers hold a proxy outport, which
 * leads to the node's own output or, when bypassed, to its input.
 */
#include "engine/notes/AbstractArpeggiatorComponentNode.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/HistoryRing.h"
#include "engine/graph/NoteEvent.h"

#include "platform/libc/Rand.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace kst::core {

namespace {

using NoteEventBuffer = engine::EventBuffer<engine::NoteEvent>;

/// Bit m set: the octave offset of mode m counts up when the pattern moves by an octave per cycle.
constexpr std::uint32_t OCTAVE_UP_MODES = 0x14D9D;
/// A key this close after a grid point still plays on that point.
constexpr std::int64_t GRID_GRACE = 0x8000000;
// The lower limit keeps the step length above zero, as alignToGrid takes a remainder by it.
constexpr std::int64_t MIN_STEP_LENGTH = AbstractArpeggiatorComponentNode::ONE_BEAT / 100;
constexpr std::int64_t MAX_STEP_LENGTH = AbstractArpeggiatorComponentNode::ONE_BEAT * 1000;
constexpr std::int32_t FURTHER_EXPRESSION = 12;
/// Every playing note has its own channel and played key.
constexpr std::size_t MAX_PLAYING = 16 * 128;

/// Keys above 127 keep their pitch class in the top octave, keys below 0 in the lowest.
std::int32_t foldKey(std::int32_t key) noexcept
{
    // 132 gives (132 - 116) % 12 + 116 = 120, so the result stays within 116 to 127.
    if (key > 127) {
        return (key - 116) % 12 + 116;
    }
    // A C++ remainder takes the sign of the dividend, so 12 is added before the second one: -1
    // gives (-1 + 12) % 12 = 11.
    if (key < 0) {
        return (key % 12 + 12) % 12;
    }
    return key;
}

bool isExpression(std::int32_t kind) noexcept
{
    return (kind >= engine::NoteEvent::TUNING_EXPRESSION && kind <= engine::NoteEvent::PRESSURE_EXPRESSION) ||
           kind == FURTHER_EXPRESSION;
}

// addKey narrows channel and key to 8 bits, so values outside the ranges must be stopped before
// it.
bool validNote(const engine::NoteEvent& event) noexcept
{
    return event.key >= 0 && event.key < 128 && event.channel >= 0 && event.channel < 16;
}

const NoteEventBuffer* notesOf(const engine::Outport* outport) noexcept
{
    const auto* events = outport != nullptr ? static_cast<const engine::EventBufferBase*>(outport->findBuffer())
                                            : nullptr;
    // A missing outport, a missing buffer and a buffer with elements of another size all give
    // null, which processf takes as a block without events.
    return events != nullptr && events->getElementSize() == sizeof(engine::NoteEvent)
               ? static_cast<const NoteEventBuffer*>(events)
               : nullptr;
}

/// The frame at which an input event is taken: a time between frames is taken at its frame, one before the
/// block at the first.
std::int64_t frameOfEvent(std::int32_t time) noexcept
{
    // Times count 256 units to a frame: 700 >> 8 is frame 2.
    return time < 0 ? 0 : time >> 8;
}

} // namespace

AbstractArpeggiatorComponentNode::AbstractArpeggiatorComponentNode(EngineObjectInterface* object)
    : ComponentNode(object), mOwnOutport(std::make_unique<NoteEventBuffer>(OUTPUT_CAPACITY)),
      mRandom(static_cast<std::uint32_t>(platform::rand()))
{
    // Room for the largest pattern and for all playing notes is taken here, so that pushes during
    // processing stay within the capacity and do not allocate.
    mPattern.reserve(static_cast<std::size_t>(MAX_HELD) * (MAX_EXTRA_OCTAVES + 1));
    mPlaying.reserve(MAX_PLAYING);
    pointProxy();
}

AbstractArpeggiatorComponentNode::~AbstractArpeggiatorComponentNode() = default;

engine::Outport* AbstractArpeggiatorComponentNode::getOutport(std::uint32_t)
{
    // The proxy keeps its address for the node's lifetime; enabling, bypassing and reconnecting
    // only change where it leads.
    return &mProxyOutport;
}

void AbstractArpeggiatorComponentNode::connectInport(std::uint32_t, const engine::Outport* outport)
{
    mInput = outport;
    // A bypassing proxy leads straight to the input, so without this it would still lead to the
    // previous one.
    pointProxy();
}

void AbstractArpeggiatorComponentNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == RELEASE_NOTES_MESSAGE) {
        // Only leaves a request: the note-offs go out at the start of the next enabled block,
        // after processf has cleared the output.
        requestReset();
        return;
    }
    ComponentNode::handleMessage(messageId, arguments);
}

engine::ProcessableAndProcessFunc AbstractArpeggiatorComponentNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &AbstractArpeggiatorComponentNode::processf);
}

// The mode takes effect in processf, before the first frame, so that one block plays in one mode
// throughout. Numbers out of range are clamped.
void AbstractArpeggiatorComponentNode::setPendingMode(std::int32_t mode) noexcept
{
    mPendingMode = std::clamp(mode, 0, MODE_COUNT - 1);
    mModeChangePending = true;
}

void AbstractArpeggiatorComponentNode::setExtraOctaves(std::int32_t extraOctaves)
{
    mExtraOctaves = std::clamp(extraOctaves, 0, MAX_EXTRA_OCTAVES);
    // Keeps the counter within 0 to mExtraOctaves: a counter of 3 with one extra octave left
    // becomes 3 % 2 = 1.
    mOctaveCounter %= mExtraOctaves + 1;
    rebuildPattern();
}

void AbstractArpeggiatorComponentNode::setPatternFlags(bool sortAfterOctaveExpansion, bool removeRepeatedKeys,
                                                       bool octavePerCycle)
{
    if (sortAfterOctaveExpansion == mSortAfterOctaveExpansion && removeRepeatedKeys == mRemoveRepeatedKeys &&
        octavePerCycle == mOctavePerCycle) {
        return;
    }
    mSortAfterOctaveExpansion = sortAfterOctaveExpansion;
    mRemoveRepeatedKeys = removeRepeatedKeys;
    mOctavePerCycle = octavePerCycle;
    rebuildPattern();
}

void AbstractArpeggiatorComponentNode::setEnabled(bool enabled) noexcept
{
    if (enabled) {
        mEnabled = true;
        mBypassPending = false;
    } else if (mEnabled) {
        mEnabled = false;
        mBypassPending = mHeldCount > 0;
    }
    pointProxy();
}

const NoteEventBuffer& AbstractArpeggiatorComponentNode::getNotes() const noexcept
{
    return *mOwnOutport.getEvents<engine::NoteEvent>();
}

NoteEventBuffer& AbstractArpeggiatorComponentNode::output() noexcept
{
    return *mOwnOutport.getEvents<engine::NoteEvent>();
}

void AbstractArpeggiatorComponentNode::pointProxy() noexcept
{
    if (mEnabled || mBypassPending) {
        mProxyOutport.setNext(&mOwnOutport);
    } else {
        // Readers never write through the proxy: the input is only handed on.
        mProxyOutport.setNext(mInput != nullptr ? const_cast<engine::Outport*>(mInput)
                                                : engine::EventOutport::getEmptyNoteOutport());
    }
}

void AbstractArpeggiatorComponentNode::requestReset()
{
    mResetPending = true;
    mOctaveCounter = 0;
}

void AbstractArpeggiatorComponentNode::resetStep()
{
    // -1 stands for no step played yet: triggerStep adds one before use, so the next step is step
    // 0.
    mStepIndex = -1;
    mOctaveCounter = 0;
}

std::int64_t AbstractArpeggiatorComponentNode::stepLength() const
{
    return std::clamp(getStepLength(), MIN_STEP_LENGTH, MAX_STEP_LENGTH);
}

double AbstractArpeggiatorComponentNode::gateLength() const
{
    const double gate = getGateLength();
    // std::clamp would hand NaN on, so a gate that is not finite becomes half a step.
    return std::isfinite(gate) ? std::clamp(gate, 0.0, 100.0) : 0.5;
}

double AbstractArpeggiatorComponentNode::humanize() const
{
    const double amount = getHumanize();
    return std::isfinite(amount) ? std::clamp(amount, 0.0, 1.0) : 0.0;
}

double AbstractArpeggiatorComponentNode::uniformDraw() noexcept
{
    // 53 bits from two draws, so the value is exact in a double: [0, 1) then [-1, 1).
    const std::uint64_t high = mRandom() >> 5;
    const std::uint64_t low = mRandom() >> 6;
    return static_cast<double>((high << 26) | low) * 0x1p-52 - 1.0;
}

double AbstractArpeggiatorComponentNode::nextHumanizeOffset() noexcept
{
    const double amount = humanize();
    if (amount == 0.0) {
        return 0.0;
    }
    double u = 0.0;
    double s = 0.0;
    // The polar method for normally distributed values: points are drawn until one falls inside
    // the unit circle. The centre is refused as well, because the logarithm and the division below
    // need s above 0.
    do {
        u = uniformDraw();
        const double v = uniformDraw();
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    // The factor gives a standard deviation of 0.14, so the clamp below only touches values more
    // than seven deviations out.
    const double z = u * std::sqrt(-2.0 * std::log(s) / s) * 0.14;
    return std::clamp(z, -1.0, 1.0) * amount;
}

void AbstractArpeggiatorComponentNode::humanizeNextStep()
{
    const double window = static_cast<double>(static_cast<std::int64_t>(0.7 * static_cast<double>(stepLength())));
    // At most 0.7 of a step either way. mNextStepTime itself stays exact, so the offsets do not
    // add up from step to step.
    mHumanizedNextStepTime = mNextStepTime + static_cast<std::int64_t>(nextHumanizeOffset() * window);
}

AbstractArpeggiatorComponentNode::Positions AbstractArpeggiatorComponentNode::positionsOf(
    const engine::Context& context, std::uint32_t frame)
{
    Positions positions{};
    const auto* musicalRing = context.mBeatTimeHistory;
    const auto* continuousRing = context.mContinuousBeatTimeHistory;
    // The newest ring entry belongs to the block's last frame: without a delay, in a block of 64,
    // frame 0 reads 63 entries back and frame 63 reads the newest.
    if (context.playing && musicalRing != nullptr && continuousRing != nullptr) {
        // The delay spans int32 and may point past the ring: read the oldest entry kept.
        const std::int64_t lag = std::max<std::int64_t>(
            0, std::int64_t{mAlignmentDelay} + context.blockFrames - 1 - frame);
        const auto ago = [lag](const engine::HistoryRing<std::int64_t>& ring) {
            return ring.getAgo(static_cast<std::int32_t>(std::min<std::int64_t>(lag, std::max(ring.getCapacity() - 1, 0))));
        };
        positions.musical = ago(*musicalRing);
        positions.continuous = ago(*continuousRing);
    } else {
        positions.musical = positions.continuous = mFreeRunningPosition;
        // Each call without usable rings moves this clock on by one frame, so the frame loop may
        // call only once per frame, and a further call has to restore the clock.
        mFreeRunningPosition += context.mBeatIncrementAtTempo;
    }
    if (isShuffleEnabled() && std::isfinite(context.mGrooveShuffleAmount) &&
        std::isfinite(context.mGrooveShuffleRate)) {
        // With rate 1 and amount 1 the shift is 0 on the beat and, halfway through it, (0.5 + 0.5)
        // * 0.125, an eighth of a beat.
        const double fraction = std::fmod(static_cast<double>(positions.musical) / static_cast<double>(ONE_BEAT), 1.0);
        const double shift = (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * fraction * context.mGrooveShuffleRate)) *
                             context.mGrooveShuffleAmount * 0.125;
        const std::int64_t raw = static_cast<std::int64_t>(std::clamp(shift, -1.0, 1.0) * static_cast<double>(ONE_BEAT));
        // Setting the position back makes grid points arrive later. Both positions move by the
        // same amount, so the distance between them stays as it was.
        positions.musical -= raw;
        positions.continuous -= raw;
    }
    return positions;
}

// The grid lies on the musical position while step times are kept on the continuous one, so the
// distance to a grid point is measured on the first and applied to the second.
void AbstractArpeggiatorComponentNode::alignToGrid(const Positions& positions)
{
    if (isFreeRunning()) {
        mNextStepTime = positions.continuous;
    } else {
        const std::int64_t step = stepLength();
        std::int64_t remainder = positions.musical % step;
        // Positions before zero leave a negative remainder: -1 becomes step - 1, the distance from
        // the grid point before it.
        if (remainder < 0) {
            remainder += step;
        }
        // Within the grace the grid point just passed is taken. Its time is not after the present
        // one, so the step is due at once unless humanizing delays it; later keys wait for the
        // next point.
        mNextStepTime = positions.continuous - remainder + (remainder > GRID_GRACE ? step : 0);
    }
    humanizeNextStep();
}

void AbstractArpeggiatorComponentNode::processf(const engine::Context* context)
{
    NoteEventBuffer& out = output();
    out.clear();
    const NoteEventBuffer* input = notesOf(mInput);
    const std::uint32_t inputCount = input != nullptr ? input->getCount() : 0;

    if (!mEnabled) {
        if (mBypassPending) {
            if (mHeldCount > 0) {
                // First block after disabling with keys held: the proxy still leads to the own
                // output, so the note-offs go there with the input copied behind them. The reset
                // empties mHeld, so the next block takes the other branch and hands readers the
                // input itself.
                releaseAllAndReset();
                for (std::uint32_t index = 0; index < inputCount; ++index) {
                    out.add((*input)[index]);
                }
            } else {
                mBypassPending = false;
                pointProxy();
            }
        }
        return;
    }

    const bool playing = context->playing;
    if (playing && !mTransportWasPlaying) {
        // The ends of these notes may have been set on the free-running clock and cannot be
        // compared with positions from the rings, so the notes end here.
        endAllNotes(0);
        resetStep();
        // Playing, the positions of frame 0 leave the free-running clock alone unless the rings are missing.
        const std::int64_t freeRunning = mFreeRunningPosition;
        alignToGrid(positionsOf(*context, 0));
        mFreeRunningPosition = freeRunning;
    }
    if (!playing && mTransportWasPlaying) {
        // Stopping lets go of the held keys too; they play again only after a new note-on.
        mResetPending = true;
    }
    if (mResetPending) {
        releaseAllAndReset();
    }
    if (mModeChangePending) {
        // rebuildPattern decides by mMode whether to sort, so the mode has to be set before the
        // call.
        mMode = mPendingMode;
        rebuildPattern();
        mModeChangePending = false;
    }
    mTransportWasPlaying = playing;

    const std::uint32_t frames = context->blockFrames;
    std::uint32_t next = 0;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const Positions positions = positionsOf(*context, frame);
        const auto time = static_cast<std::int32_t>(frame * 256);
        // Events past the block's end are taken in its last frame.
        while (next < inputCount && (frameOfEvent((*input)[next].time) <= frame || frame + 1 == frames)) {
            handleInputEvent((*input)[next], time, positions);
            ++next;
        }
        // Checked after the frame's events, so a key pressed in the frame of a step already takes
        // part in it.
        if (positions.continuous >= mHumanizedNextStepTime) {
            triggerStep(time);
        }
        // Comparing with the earliest end saves going through mPlaying in frames where no note can
        // end.
        if (positions.continuous >= mEarliestEnd) {
            endNotesDue(positions.continuous, time);
        }
    }
}

void AbstractArpeggiatorComponentNode::handleInputEvent(const engine::NoteEvent& event, std::int32_t,
                                                        const Positions& positions)
{
    const std::int32_t kind = event.eventType;
    if (kind == engine::NoteEvent::NOTE_ON) {
        if (!validNote(event)) {
            return;
        }
        if (mHeldCount == 0) {
            // With nothing sounding, the first key sets the grid from the present position, so a
            // step time left from earlier keys is not used.
            if (mPlaying.empty()) {
                alignToGrid(positions);
            }
            if (isRetriggerEnabled()) {
                resetStep();
            }
        }
        addKey(event);
        return;
    }
    std::int32_t held = -1;
    if (validNote(event)) {
        for (std::int32_t index = 0; index < mHeldCount; ++index) {
            if (mHeld[index].channel == event.channel && mHeld[index].key == event.key) {
                held = index;
                break;
            }
        }
    }
    if (held >= 0 && kind == engine::NoteEvent::NOTE_OFF) {
        releaseKey(held, event.time);
        return;
    }
    if (held >= 0 && isExpression(kind)) {
        // A sounding note may be transposed or shifted by octaves, so every note that came from
        // this key gets a copy under the key it is played at.
        for (const PlayingNote& note : mPlaying) {
            if (note.channel == event.channel && note.sourceKey == event.key) {
                engine::NoteEvent copy = event;
                copy.key = note.playedKey;
                output().add(copy);
            }
        }
        // The value is kept as well for notes that start later from this key. It is stored as it
        // came; playPatternEntry limits it when sending.
        HeldNote& note = mHeld[held];
        switch (kind) {
        case engine::NoteEvent::TUNING_EXPRESSION: note.tuning = event.value; break;
        case engine::NoteEvent::GAIN_EXPRESSION: note.gain = event.value; break;
        case engine::NoteEvent::PAN_EXPRESSION: note.pan = event.value; break;
        case engine::NoteEvent::TIMBRE_EXPRESSION: note.timbre = event.value; break;
        case engine::NoteEvent::PRESSURE_EXPRESSION:
            note.pressure = event.value;
            if (usesPressureAsVelocity()) {
                note.velocity = event.value;
            }
            break;
        default: note.further = event.value; break;
        }
        return;
    }
    // Events that match no held key, such as the note-off of a key that was not taken, and kinds
    // not handled above pass through unchanged.
    output().add(event);
}

void AbstractArpeggiatorComponentNode::addKey(const engine::NoteEvent& event)
{
    for (std::int32_t index = 0; index < mHeldCount; ++index) {
        if (mHeld[index].channel == event.channel && mHeld[index].key == event.key) {
            // A repeated note-on only changes the velocity. The key keeps its index, so the
            // pattern needs no rebuild.
            mHeld[index].velocity = event.value;
            return;
        }
    }
    if (mHeldCount >= MAX_HELD) {
        return;
    }
    HeldNote note;
    note.channel = static_cast<std::uint8_t>(event.channel);
    note.key = static_cast<std::uint8_t>(event.key);
    note.velocity = event.value;
    mHeld[mHeldCount++] = note;
    rebuildPattern();
}

void AbstractArpeggiatorComponentNode::releaseKey(std::int32_t index, std::int32_t time)
{
    // Copied because the shift below overwrites the slot.
    const HeldNote released = mHeld[index];
    if (terminatesNotesImmediately()) {
        stopPlayingNotes(released.key, -1, released.channel, time);
    }
    std::copy(mHeld + index + 1, mHeld + mHeldCount, mHeld + index);
    --mHeldCount;
    mHeld[mHeldCount] = HeldNote{};
    // The keys behind the released one have moved down by one, so indices in the old pattern would
    // name the wrong keys.
    rebuildPattern();
    if (mHeldCount == 0) {
        mStepIndex = -1;
        mOctaveCounter = 0;
        return;
    }
    const std::int32_t length = getCycleLength();
    if (mStepIndex >= 0 && length > 0) {
        // When the cycle shrinks below the current step, that counts as a finished cycle: at step
        // 3 a length going from 4 to 3 moves the octave counter on, and the step becomes 3 % 3 =
        // 0.
        if (mStepIndex >= length) {
            mOctaveCounter = (mOctaveCounter + 1) % (mExtraOctaves + 1);
        }
        mStepIndex %= length;
    }
}

void AbstractArpeggiatorComponentNode::triggerStep(std::int32_t time)
{
    const bool overlapping = areOverlappingNotesEnabled();
    // Comes before the test for held keys, so without overlap the notes of released keys end at
    // the next due step at the latest.
    if (!overlapping) {
        endAllNotes(time);
    }
    const std::int32_t length = getCycleLength();
    if (mHeldCount == 0 || length <= 0) {
        return;
    }
    const std::int32_t step = mStepIndex + 1;
    if (step >= length) {
        mOctaveCounter = (mOctaveCounter + 1) % (mExtraOctaves + 1);
    }
    mStepIndex = step % length;
    onStepAdvanced();

    double gate = gateLength();
    if (gate > 1.0 && !overlapping) {
        gate = 1.0;
    }
    const std::int64_t stepBeats = stepLength();
    const auto noteLength = static_cast<std::int64_t>(static_cast<double>(stepBeats) * gate);
    // A gate near zero plays no note, but the step is still counted and the grid moves on.
    if (noteLength >= 1) {
        // The end varies by at most 0.7 of a quarter of the note: a length of 1000 gives a window
        // of 175, so the end stays well after the start.
        const double window =
            static_cast<double>(static_cast<std::int64_t>(0.7 * static_cast<double>(std::min(noteLength / 4, stepBeats))));
        // Taking the later time lets a delayed step keep its length, while one pulled early still
        // ends as counted from the grid.
        const std::int64_t end = std::max(mNextStepTime, mHumanizedNextStepTime) + noteLength +
                                 static_cast<std::int64_t>(nextHumanizeOffset() * window);
        if (mMode == MODE_ALL) {
            // Entries are copied: playing one never changes the pattern, but a hook might.
            for (std::size_t index = 0; index < mPattern.size(); ++index) {
                playPatternEntry(time, mPattern[index], end);
            }
        } else {
            playPatternEntry(time, mPattern[static_cast<std::size_t>(entryForStep(mStepIndex))], end);
        }
    }
    // Moves on from the exact time and not from the present position, so a step started late does
    // not shift those after it.
    mNextStepTime += stepBeats;
    humanizeNextStep();
}

// Steps until the pattern repeats. With n = 4, modes 3 and 5 turn round without repeating the ends
// (6 steps), 4 and 6 play the ends twice (8), and 13 to 16 alternate one end with each of the
// other three entries (6). The formulas in entryForStep count on a step below this length, so the
// two must change together.
std::int32_t AbstractArpeggiatorComponentNode::getCycleLength() const noexcept
{
    const auto n = static_cast<std::int32_t>(mPattern.size());
    if (mHeldCount == 0 || n == 0) {
        return 0;
    }
    switch (mMode) {
    case 0:
    case 7: return 1;
    case 3:
    // A single entry would give 2 * 1 - 2 = 0 steps, which triggerStep takes as nothing to play.
    case 5: return n < 2 ? 1 : 2 * n - 2;
    case 4:
    case 6: return 2 * n;
    case 13:
    case 14:
    case 15:
    case 16: return n + std::max(n - 2, 0);
    default: return n;
    }
}

// With n = 4, mode 3 gives 0 1 2 3 2 1, mode 4 gives 0 1 2 3 3 2 1 0, mode 9 gives 0 3 1 2, mode
// 13 gives 0 1 0 2 0 3 and mode 15 gives 0 3 1 3 2 3. Modes 2, 5, 6, 10, 12, 14 and 16 mirror
// modes 1, 3, 4, 9, 11, 13 and 15, with n - 1 - entry in place of entry.
std::int32_t AbstractArpeggiatorComponentNode::entryForStep(std::int32_t s) noexcept
{
    const auto n = static_cast<std::int32_t>(mPattern.size());
    if (n == 0) {
        return 0;
    }
    const std::int32_t half = s / 2;
    const std::int32_t centre = (n - 1) / 2;
    // Goes outwards from the centre, upwards first: 2 3 1 4 0 for five entries, 1 2 0 3 for four.
    const std::int32_t diverge = s % 2 != 0 ? centre + (s + 1) / 2 : centre - (s + 1) / 2;
    std::int32_t entry = 0;
    switch (mMode) {
    case 1:
    case 8: entry = s; break;
    case 2: entry = n - 1 - s; break;
    case 3: entry = s < n ? s : 2 * n - 2 - s; break;
    case 4: entry = s < n ? s : 2 * n - 1 - s; break;
    case 5: entry = s < n ? n - 1 - s : s - n + 1; break;
    case 6: entry = s < n ? n - 1 - s : s - n; break;
    case 7: entry = static_cast<std::int32_t>(mRandom() % static_cast<std::uint32_t>(n)); break;
    case 9: entry = s % 2 == 0 ? half : n - 1 - half; break;
    case 10: entry = s % 2 == 0 ? n - 1 - half : half; break;
    case 11: entry = diverge; break;
    case 12: entry = n - 1 - diverge; break;
    case 13: entry = s % 2 != 0 ? half + 1 : 0; break;
    case 14: entry = s % 2 != 0 ? n - 2 - half : n - 1; break;
    case 15: entry = s % 2 == 0 ? half : n - 1; break;
    case 16: entry = s % 2 == 0 ? n - 1 - half : 0; break;
    default: entry = 0; break;
    }
    return std::clamp(entry, 0, n - 1);
}

void AbstractArpeggiatorComponentNode::rebuildPattern()
{
    mPattern.clear();
    const bool sorted = mMode != MODE_ALL && mMode != MODE_FLOW;
    const auto byPitch = [](const HeldNote& a, const HeldNote& b) {
        // Channels stay below 16, so they only decide between equal keys.
        return a.key * 128 + a.channel < b.key * 128 + b.channel;
    };
    if (sorted && !mSortAfterOctaveExpansion) {
        // Sorts the held keys themselves, so the order in which they were pressed is not kept for
        // a later change of mode. It must run before the pattern takes their indices.
        std::sort(mHeld, mHeld + mHeldCount, byPitch);
    }
    // With one octave per cycle the pattern holds the keys once, and playPatternEntry adds the
    // octave of the current cycle.
    const std::int32_t octaves = mOctavePerCycle ? 1 : mExtraOctaves + 1;
    for (std::int32_t octave = 0; octave < octaves; ++octave) {
        for (std::int32_t index = 0; index < mHeldCount && mPattern.size() < mPattern.capacity(); ++index) {
            mPattern.push_back({static_cast<std::uint16_t>(index),
                                static_cast<std::int16_t>(foldKey(mHeld[index].key + 12 * octave))});
        }
    }
    if (sorted && mSortAfterOctaveExpansion) {
        std::sort(mPattern.begin(), mPattern.end(),
                  [](const PatternEntry& a, const PatternEntry& b) { return a.key < b.key; });
    }
    if (mRemoveRepeatedKeys) {
        // Only neighbours are compared. Keys 60, 72 and 76 with one extra octave, sorted before
        // the expansion, give 60 72 76 72 84 88, and both 72s stay; sorted after it, one goes.
        mPattern.erase(std::unique(mPattern.begin(), mPattern.end(),
                                   [](const PatternEntry& a, const PatternEntry& b) { return a.key == b.key; }),
                       mPattern.end());
    }
}

void AbstractArpeggiatorComponentNode::emit(std::int32_t time, std::int32_t kind, std::int32_t channel,
                                            std::int32_t key, float value)
{
    output().add(engine::NoteEvent(time, kind, channel, key, value));
}

void AbstractArpeggiatorComponentNode::playPatternEntry(std::int32_t time, const PatternEntry& entry, std::int64_t end)
{
    std::int32_t key = entry.key;
    if (mOctavePerCycle) {
        const bool up = ((OCTAVE_UP_MODES >> mMode) & 1u) != 0;
        // The counter runs from 0 to mExtraOctaves, so both directions cover the same octaves:
        // with two extra ones, 0, 12, 24 or 24, 12, 0.
        key += 12 * (up ? mOctaveCounter : mExtraOctaves - mOctaveCounter);
    }
    // Folded once more, as the octave shift and transposeKey can leave the range 0 to 127.
    key = foldKey(transposeKey(key));
    const HeldNote held = mHeld[entry.held];
    // Ends a note that already sounds on this channel and key, whatever key it came from. Its
    // note-off thus precedes the new note-on, and mPlaying holds no such pair twice, which is why
    // MAX_PLAYING entries are enough.
    stopPlayingNotes(-1, key, held.channel, time);
    if (mPlaying.size() < mPlaying.capacity()) {
        mPlaying.push_back({held.key, static_cast<std::uint8_t>(key), held.channel, end});
        mEarliestEnd = std::min(mEarliestEnd, end);
    }
    // Humanizing moves the velocity by at most 0.35 either way.
    float velocity = computeVelocity(held.velocity) + static_cast<float>(0.35 * nextHumanizeOffset());
    velocity = std::isnan(velocity) ? 0.0f : std::clamp(velocity, 0.0f, 1.0f);
    emit(time, engine::NoteEvent::NOTE_ON, held.channel, key, velocity);
    // NaN differs from every default, so the comparisons are written to let it through.
    const auto express = [&](std::int32_t kind, float value, float standard) {
        if (!(value == standard)) {
            emit(time, kind, held.channel, key, engine::NoteEvent::clampExpressionValue(kind, value));
        }
    };
    // These follow the note-on at the same time; a value at its default is left out.
    express(engine::NoteEvent::GAIN_EXPRESSION, held.gain, 1.0f);
    express(engine::NoteEvent::PAN_EXPRESSION, held.pan, 0.0f);
    express(FURTHER_EXPRESSION, held.further, 0.0f);
    express(engine::NoteEvent::PRESSURE_EXPRESSION, held.pressure, 0.0f);
    express(engine::NoteEvent::TIMBRE_EXPRESSION, held.timbre, 0.0f);
    express(engine::NoteEvent::TUNING_EXPRESSION, held.tuning, 0.0f);
}

// Ends the channel's notes that match either key. A caller passes -1 for the key that should not
// count, since stored keys are 0 to 127. The notes that stay are moved down in place and keep
// their order.
void AbstractArpeggiatorComponentNode::stopPlayingNotes(std::int32_t sourceKey, std::int32_t playedKey,
                                                        std::int32_t channel, std::int32_t time)
{
    bool stopped = false;
    auto kept = mPlaying.begin();
    for (auto note = mPlaying.begin(); note != mPlaying.end(); ++note) {
        if (note->channel == channel && (note->sourceKey == sourceKey || note->playedKey == playedKey)) {
            emit(time, engine::NoteEvent::NOTE_OFF, note->channel, note->playedKey, 0.0f);
            stopped = true;
        } else {
            *kept++ = *note;
        }
    }
    mPlaying.erase(kept, mPlaying.end());
    if (stopped) {
        recomputeEarliestEnd();
    }
}

void AbstractArpeggiatorComponentNode::endNotesDue(std::int64_t now, std::int32_t time)
{
    auto kept = mPlaying.begin();
    for (auto note = mPlaying.begin(); note != mPlaying.end(); ++note) {
        // An end equal to now is due, as in the test in processf; leaving such a note would make
        // every following frame search the list again.
        if (note->end <= now) {
            emit(time, engine::NoteEvent::NOTE_OFF, note->channel, note->playedKey, 0.0f);
        } else {
            *kept++ = *note;
        }
    }
    mPlaying.erase(kept, mPlaying.end());
    recomputeEarliestEnd();
}

void AbstractArpeggiatorComponentNode::endAllNotes(std::int32_t time)
{
    for (const PlayingNote& note : mPlaying) {
        emit(time, engine::NoteEvent::NOTE_OFF, note.channel, note.playedKey, 0.0f);
    }
    mPlaying.clear();
    // NO_END is also where recomputeEarliestEnd starts, so an empty list gives the same value both
    // ways.
    mEarliestEnd = NO_END;
}

void AbstractArpeggiatorComponentNode::recomputeEarliestEnd() noexcept
{
    mEarliestEnd = NO_END;
    for (const PlayingNote& note : mPlaying) {
        mEarliestEnd = std::min(mEarliestEnd, note.end);
    }
}

void AbstractArpeggiatorComponentNode::releaseAllAndReset()
{
    // Comes first, while mPlaying still names the notes that need a note-off.
    endAllNotes(0);
    std::fill(mHeld, mHeld + MAX_HELD, HeldNote{});
    mHeldCount = 0;
    rebuildPattern();
    // The clock starts over, but mNextStepTime is left as it is: with nothing held or playing, the
    // next key aligns the grid anew.
    mFreeRunningPosition = 0;
    mStepIndex = -1;
    mOctaveCounter = 0;
    mResetPending = false;
}

} // namespace kst::core
