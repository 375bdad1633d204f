/*
 * Creates, filters and rewrites note events, one block at a time. One processor makes notes from a
 * gate and another makes triggers from note-ons; the other four build on NoteFilterProcessor,
 * whose hooks they override or whose ranges they set. Those four follow one order in process: read
 * the control inports into members, call beginOutput, then call dispatchInput, so that the block's
 * notes meet the new settings. A control stream without a new value keeps its held one. A
 * processor offers its process function only when its ports fit, and process relies on that.
 */
#include "engine/atoms/NoteAtomProcessors.h"

#include "engine/atoms/EventPorts.h"
#include "engine/atoms/LfoPorts.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/PortTypeCode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kst::common_atoms {

namespace {

constexpr std::int32_t TRIGGER_PORT_CODE = 8;

/// The newest value of an integer stream, held when the block brings none (or the inport is no such stream).
void readInt(engine::Inport* inport, std::int32_t& held) noexcept
{
    // The cast of a null inport is null as well, so a missing port also leaves the held value
    // alone.
    if (const auto* events = dynamic_cast<const engine::EventInport*>(inport)) {
        held = lastValueOf<engine::IntEvent>(*events, held);
    }
}

/// The first sample of an audio inport; 0 without one, and for a value that is not finite.
float firstSample(engine::Inport* inport) noexcept
{
    const auto* audio = dynamic_cast<const engine::AudioInport*>(inport);
    const engine::AudioBuffer* buffer = audio != nullptr ? audio->getBuffer() : nullptr;
    if (buffer == nullptr || buffer->getSampleSize() != sizeof(float)) {
        return 0.0f;
    }
    const float x = sampleAt(buffer, 0);
    return std::isfinite(x) ? x : 0.0f;
}

/// The input's records when they are Record-sized; null otherwise.
template <typename Record>
const engine::EventBuffer<Record>* recordsOf(engine::Inport* inport) noexcept
{
    const auto* events = dynamic_cast<const engine::EventInport*>(inport);
    const engine::EventBufferBase* buffer = events != nullptr ? events->getBuffer() : nullptr;
    // The element size stands in for a type check: records of another type but the same size would
    // pass.
    return buffer != nullptr && buffer->getElementSize() == sizeof(Record)
               ? static_cast<const engine::EventBuffer<Record>*>(buffer)
               : nullptr;
}

// Takes 64 bits so that a transposed sum can be tested before it is narrowed.
bool isKey(std::int64_t key) noexcept
{
    return key >= 0 && key <= 127;
}

/// A created note event: the plain constructor's zeros and count 1, the channel's four bits.
engine::NoteEvent createdEvent(const engine::NoteEvent& from, std::int32_t type, std::int32_t key, float value,
                               std::int32_t word = 0) noexcept
{
    // The last argument is 0 except for tuning expressions, which pass their ramp length through
    // it.
    return engine::NoteEvent(from.time, type, from.channel & 15, key, value, word);
}

std::int32_t positiveModulo12(std::int64_t x) noexcept
{
    // The remainder in C++ keeps the sign of x, so -1 % 12 is -1; adding 12 and reducing again
    // gives 11.
    return static_cast<std::int32_t>(((x % 12) + 12) % 12);
}

// The tuning last received for a held note is kept as the bytes of a double in its reserved field.
// The copy avoids reading the field through a pointer of another type. NotePitchAtomProcessor is
// the user of this pair.
double heldValueOf(const engine::NoteFilterProcessor::HeldNote& note) noexcept
{
    double value;
    std::memcpy(&value, &note.reserved, sizeof value);
    return value;
}

void setHeldValue(engine::NoteFilterProcessor::HeldNote& note, double value) noexcept
{
    std::memcpy(&note.reserved, &value, sizeof value);
}

float tuningOf(double semitones) noexcept
{
    // The sum of transposition and bend can leave the range of a tuning expression, so each value
    // passes through this clamp.
    return engine::NoteEvent::clampExpressionValue(engine::NoteEvent::TUNING_EXPRESSION, static_cast<float>(semitones));
}

} // namespace

// ---- note generator ----------------------------------------------------------------------------------------

NoteGeneratorAtomProcessor::NoteGeneratorAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
    // A note-on or a note-off a frame at most.
    engine::EventBuffer<engine::NoteEvent>* output = outputOf<engine::NoteEvent>(getOutport(0));
    // Room is reserved at construction so that process need not grow the buffer for it. The limit
    // is applied before the narrowing to 16 bits.
    const std::uint32_t room = std::min<std::uint32_t>(engine::Processor::getBlockFrames(layout.oversamplingShift),
                                                       engine::EventBufferBase::MAX_CAPACITY);
    if (output != nullptr && output->getCapacity() < room) {
        output->reserve(static_cast<std::uint16_t>(room));
    }
}

engine::ProcessableAndProcessFunc NoteGeneratorAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return processOf(this, outputOf<engine::NoteEvent>(getOutport(0)) != nullptr);
}

// Plays one note at a time; mPlayingKey is the sounding key, or -1 for none. Key and velocity are
// taken once per block, so each note-on in the block uses the newest key and the block's first
// velocity sample.
void NoteGeneratorAtomProcessor::process(const engine::Context*)
{
    engine::EventBuffer<engine::NoteEvent>& output = *outputOf<engine::NoteEvent>(getOutport(0));
    output.clear();
    readInt(getInport(KEY_INPORT), mKey);
    const float velocity = firstSample(getInport(VELOCITY_INPORT));
    const engine::EventBuffer<engine::BoolEvent>* gate = recordsOf<engine::BoolEvent>(getInport(0));
    if (gate == nullptr) {
        return;
    }
    for (std::uint32_t index = 0; index < gate->getCount(); ++index) {
        const engine::BoolEvent& record = (*gate)[index];
        // A value stream restates its value as a record at CARRIED_VALUE_TIME: that is the block's start.
        const std::int32_t time = std::max(record.time, 0);
        // Only a change of the gate makes an event: a repeated true while a note sounds, or a
        // repeated false in silence, is skipped.
        if (record.value != 0 && mPlayingKey < 0) {
            // The mask keeps the key within 0 to 127, so it can never be mistaken for the -1 of no
            // note; 130 becomes 2.
            mPlayingKey = mKey & 0x7F;
            output.add(engine::NoteEvent(time, engine::NoteEvent::NOTE_ON, 0, mPlayingKey, velocity));
        } else if (record.value == 0 && mPlayingKey >= 0) {
            // The note-off names the key that was started, not the current mKey, which may have
            // changed since. Its velocity is always 0.5.
            output.add(engine::NoteEvent(time, engine::NoteEvent::NOTE_OFF, 0, mPlayingKey, 0.5f));
            mPlayingKey = -1;
        }
    }
}

// ---- note range filter -------------------------------------------------------------------------------------

NoteRangeFilterAtomProcessor::NoteRangeFilterAtomProcessor(const engine::ProcessorPortLayout& layout)
    : NoteFilterProcessor(layout)
{
}

engine::ProcessableAndProcessFunc NoteRangeFilterAtomProcessor::chooseProcessFunc(engine::ProcessableOptions* options)
{
    // The base class is asked only whether the ports fit; the function handed out is this class's
    // own process.
    return processOf(this, !NoteFilterProcessor::chooseProcessFunc(options).isNull());
}

void NoteRangeFilterAtomProcessor::process(const engine::Context*)
{
    // Inports 1 to 4 fill the limits in order: the first two bound the key, the last two the
    // velocity. They are set before dispatchInput, which filters by them.
    for (std::uint32_t index = 0; index < mLimits.size(); ++index) {
        readInt(getInport(index + 1), mLimits[index]);
    }
    setKeyRange(mLimits[0], mLimits[1]);
    setVelocityRange(mLimits[2], mLimits[3]);
    beginOutput();
    dispatchInput();
}

// ---- note trigger ------------------------------------------------------------------------------------------

NoteTriggerAtomProcessor::NoteTriggerAtomProcessor(const engine::ProcessorPortLayout&)
    : mTriggers(engine::createEventBuffer(TRIGGER_PORT_CODE, CAPACITY))
{
}

engine::ProcessableAndProcessFunc NoteTriggerAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return processOf(this, outputOf<engine::Event>(&mTriggers) != nullptr);
}

void NoteTriggerAtomProcessor::process(const engine::Context*)
{
    engine::EventBuffer<engine::Event>& output = *outputOf<engine::Event>(&mTriggers);
    // Cleared before the input is checked, so a block without usable notes leaves no triggers from
    // the last one.
    output.clear();
    const engine::EventBuffer<engine::NoteEvent>* notes = recordsOf<engine::NoteEvent>(&mNotes);
    if (notes == nullptr) {
        return;
    }
    for (std::uint32_t index = 0; index < notes->getCount(); ++index) {
        // Only note-ons count, and each gives one trigger with its time; key and velocity are
        // dropped.
        if ((*notes)[index].eventType == engine::NoteEvent::NOTE_ON) {
            output.add({(*notes)[index].time});
        }
    }
}

// ---- diatonic transpose ------------------------------------------------------------------------------------

DiatonicNoteTransposeAtomProcessor::DiatonicNoteTransposeAtomProcessor(const engine::ProcessorPortLayout& layout)
    : NoteFilterProcessor(layout)
{
}

engine::ProcessableAndProcessFunc
DiatonicNoteTransposeAtomProcessor::chooseProcessFunc(engine::ProcessableOptions* options)
{
    return processOf(this, !NoteFilterProcessor::chooseProcessFunc(options).isNull());
}

void DiatonicNoteTransposeAtomProcessor::process(const engine::Context*)
{
    readInt(getInport(ROOT_INPORT), mRoot);
    for (std::uint32_t index = 0; index < mIntervals.size(); ++index) {
        // The intervals arrive as audio signals, so each is read from the block's first sample and
        // made whole.
        mIntervals[index] = truncatedInt32(firstSample(getInport(FIRST_INTERVAL_INPORT + index)));
    }
    readInt(getInport(MODE_INPORT), mMode);
    readInt(getInport(STEPS_INPORT), mSteps);
    beginOutput();
    dispatchInput();
}

// Moves a key by scale steps and returns the new key, or -1 for a note to be dropped. It first
// tests whether the key is in the scale, then snaps, passes or drops one that is not, finds its
// degree and adds up the intervals stepped over. The caller ensures that key is 0 to 127. The
// examples below use root 0 and the intervals 2, 2, 1, 2, 2, 2, 1.
std::int32_t DiatonicNoteTransposeAtomProcessor::transpose(std::int32_t key, std::int32_t root,
                                                           const std::array<std::int32_t, 7>& intervals,
                                                           std::int32_t mode, std::int32_t steps) noexcept
{
    // For each distance from the root, the number of intervals to climb from it when a key is
    // snapped.
    static constexpr std::int32_t SNAP_DEGREE[12] = {0, 1, 1, 2, 2, 3, 3, 4, 5, 5, 6, 6};
    // 64 bits throughout: seven int32 intervals times any step count stay far inside its range.
    std::int64_t out = key;
    const std::int64_t r = root % 12;
    std::int64_t k = out % 12;
    bool inScale = k == r;
    // Climbs from the root by the intervals, modulo 12, until it meets the key's pitch class: for
    // key 64 the walk gives 2, then 4, which matches.
    for (std::int64_t d = 0, u = r; d < 7 && !inScale; ++d) {
        u = (u + intervals[static_cast<std::size_t>(d)]) % 12;
        inScale = k == u;
    }
    if (!inScale) {
        // Mode 1 lets a key outside the scale through unchanged and without steps, mode 2 snaps
        // it, and other modes drop it.
        if (mode == 1) {
            return key;
        }
        if (mode != 2) {
            return -1;
        }
        // Key 61 is 1 above the root: it goes down to 60 and climbs one interval to 62.
        const std::int32_t l = positiveModulo12(k - r);
        out -= l;
        for (std::int32_t s = 0; s < SNAP_DEGREE[l]; ++s) {
            out += intervals[static_cast<std::size_t>(s)];
        }
        k = out % 12;
    }
    const std::int32_t distance = positiveModulo12(k - r);
    // The degree is the number of intervals between the root and the key: a distance of 4 is
    // degree 2. It stays -1 when no sum matches, and then the steps are left out.
    std::int32_t degree = distance == 0 ? 0 : -1;
    for (std::int64_t s = 0, sum = 0; s < 7 && degree < 0; ++s) {
        sum += intervals[static_cast<std::size_t>(s)];
        if (sum == distance) {
            degree = static_cast<std::int32_t>(s + 1);
        } else if (sum > distance) {
            break;
        }
    }
    if (degree >= 0 && steps != 0) {
        // n steps are n / 7 whole turns of the scale and n % 7 steps more, without a loop a step count from
        // outside could make endless.
        std::int64_t turn = 0;
        for (const std::int32_t interval : intervals) {
            turn += interval;
        }
        // Widened before the negation, because the lowest int32 has no positive counterpart in 32
        // bits.
        const std::int64_t n = steps < 0 ? -static_cast<std::int64_t>(steps) : steps;
        std::int64_t moved = (n / 7) * turn;
        for (std::int64_t j = 0; j < n % 7; ++j) {
            // Going up uses the interval above each degree, going down the one below. From 64, two
            // steps up add 1 and 2 and give 67; two down take 2 and 2 and give 60. Below degree 0
            // the index wraps to 6.
            const std::int64_t index = steps > 0 ? (degree + j) % 7 : ((degree - 1 - j) % 7 + 7) % 7;
            moved += intervals[static_cast<std::size_t>(index)];
        }
        out += steps > 0 ? moved : -moved;
    }
    // Only one octave of correction is tried: 130 becomes 118, but 140 becomes 128, which is still
    // no key, and the note is dropped.
    if (out < 0) {
        out += 12;
    } else if (out > 127) {
        out -= 12;
    }
    return isKey(out) ? static_cast<std::int32_t>(out) : -1;
}

void DiatonicNoteTransposeAtomProcessor::processNoteOn(const engine::NoteEvent& event)
{
    if (!isKey(event.key)) {
        return;
    }
    const std::int32_t key = transpose(event.key, mRoot, mIntervals, mMode, mSteps);
    if (key < 0) {
        return;
    }
    // The note-on goes out only if the pair of input and output key was recorded; that pair ties
    // later events for the input key to the key sent.
    if (pushNote(event.channel & 15, event.key, key)) {
        emit(createdEvent(event, engine::NoteEvent::NOTE_ON, key, event.value));
    }
}

engine::NoteEvent DiatonicNoteTransposeAtomProcessor::transformNoteOn(const engine::NoteEvent& event)
{
    // The key stays as it is here, since the transposition is done in processNoteOn.
    return createdEvent(event, engine::NoteEvent::NOTE_ON, event.key, event.value);
}

// ---- note pitch --------------------------------------------------------------------------------------------

NotePitchAtomProcessor::NotePitchAtomProcessor(const engine::ProcessorPortLayout& layout)
    : NoteFilterProcessor(layout)
{
}

engine::ProcessableAndProcessFunc NotePitchAtomProcessor::chooseProcessFunc(engine::ProcessableOptions* options)
{
    return processOf(this, !NoteFilterProcessor::chooseProcessFunc(options).isNull());
}

// Besides passing the input on, retunes the notes already sounding when the transposition moves.
// Their events carry time 0, so they are emitted before dispatchInput adds the block's own.
void NotePitchAtomProcessor::process(const engine::Context*)
{
    mTransposition = firstSample(getInport(TRANSPOSITION_INPORT));
    beginOutput();
    // The comparison is with the last value sent, not with the previous block, so a slow drift
    // counts too: 0.004 per block is passed on at the third block.
    if (std::fabs(mTransposition - mLastTransposition) > 0.01) {
        mLastTransposition = mTransposition;
        for (const HeldNote& note : heldNotes()) {
            // The part of the transposition that the output key already holds. A note sent as 62
            // for key 60 has a shift of 2; when the transposition moves to 2.5, its tuning becomes
            // 0.5 plus its own bend.
            const double shift = static_cast<double>(note.outputKey) - note.inputKey;
            emit(engine::NoteEvent(0, engine::NoteEvent::TUNING_EXPRESSION, note.channel, note.outputKey,
                                   tuningOf(mTransposition + heldValueOf(note) - shift)));
        }
    }
    dispatchInput();
}

// Splits the transposition into whole semitones, which move the key, and a rest, which follows as
// a tuning expression.
void NotePitchAtomProcessor::processNoteOn(const engine::NoteEvent& event)
{
    if (!isKey(event.key)) {
        return;
    }
    // Beyond a hundred octaves only the pitch class and the side matter to the fold, so the shift is limited to
    // that keeping its class: an int that cannot overflow, and folding loops that stay short.
    const double rounded = std::floor(mTransposition + 0.5);
    const double limit = 1200.0;
    // 1200 is a multiple of 12, so the pitch class survives: 100,003 leaves a remainder of 7 and
    // becomes 1207.
    const double limited = std::fabs(rounded) > limit ? std::copysign(limit, rounded) + std::fmod(rounded, 12.0) : rounded;
    const auto shift = static_cast<std::int32_t>(limited);
    std::int32_t key = event.key + shift;
    if (key < 0) {
        // Adds just enough octaves to reach 0 or more, rounding the division up: -5 needs one and
        // gives 7, -13 needs two and gives 11. The branch below mirrors it: 130 gives 118 and 140
        // gives 116.
        key += 12 * ((-key + 11) / 12);
    } else if (key > 127) {
        key -= 12 * ((key - 127 + 11) / 12);
    }
    if (!pushNote(event.channel & 15, event.key, key)) {
        return;
    }
    emit(createdEvent(event, engine::NoteEvent::NOTE_ON, key, event.value));
    const double fraction = mTransposition - rounded;
    // Sent after the note-on, so that the note it tunes exists. At a transposition of 2.3 the key
    // moves by 2 and the tuning is about 0.3; a rest of 0.01 or less is not sent.
    if (std::fabs(fraction) > 0.01) {
        emit(createdEvent(event, engine::NoteEvent::TUNING_EXPRESSION, key, tuningOf(fraction)));
    }
}

// Adds the transposition's rest to incoming bends; a bend passed on unchanged would cancel it.
engine::NoteEvent NotePitchAtomProcessor::transformOtherEvent(const engine::NoteEvent& event)
{
    if (event.eventType != engine::NoteEvent::TUNING_EXPRESSION) {
        return NoteFilterProcessor::transformOtherEvent(event);
    }
    std::vector<HeldNote>& held = heldNotes();
    // Matches by input key alone and takes the first held note found; the channel is not compared.
    const auto note = std::find_if(held.begin(), held.end(),
                                   [&](const HeldNote& candidate) { return candidate.inputKey == event.key; });
    std::int32_t key = event.key;
    double shift = 0.0;
    if (note != held.end()) {
        key = note->outputKey;
        shift = static_cast<double>(note->outputKey) - note->inputKey;
        // Kept so that process can include this bend when the transposition changes later.
        setHeldValue(*note, event.value);
    }
    // With a transposition of 2.3, key 60 held as 62 and a bend of 0.5, the tuning is about 0.8.
    // The ramp length is carried over so that the bend keeps its speed.
    return createdEvent(event, engine::NoteEvent::TUNING_EXPRESSION, key & 0x7F,
                        tuningOf((mTransposition - shift) + event.value), event.rampFrames);
}

// ---- pitch-class mapping -----------------------------------------------------------------------------------

PitchClassMappingAtomProcessor::PitchClassMappingAtomProcessor(const engine::ProcessorPortLayout& layout)
    : NoteFilterProcessor(layout)
{
}

engine::ProcessableAndProcessFunc PitchClassMappingAtomProcessor::chooseProcessFunc(engine::ProcessableOptions* options)
{
    return processOf(this, !NoteFilterProcessor::chooseProcessFunc(options).isNull());
}

void PitchClassMappingAtomProcessor::process(const engine::Context*)
{
    readInt(getInport(ROOT_INPORT), mRoot);
    readInt(getInport(MODE_INPORT), mMode);
    for (std::uint32_t index = 0; index < mTargets.size(); ++index) {
        // Each target is a pitch class counted from the root, not from C, as map compares it with
        // a distance from the root.
        readInt(getInport(FIRST_TARGET_INPORT + index), mTargets[index]);
    }
    beginOutput();
    dispatchInput();
}

// Moves a key to the target of its pitch class, in the direction that mode asks for. Key 60 with
// root 0 and target 11 starts with a distance of 11: mode 1 keeps it and gives 71, while mode 2
// and the nearest choice turn it into -1 and give 59.
std::int32_t PitchClassMappingAtomProcessor::map(std::int32_t key, std::int32_t root, std::int32_t mode,
                                                 const std::array<std::int32_t, 12>& targets) noexcept
{
    const std::int32_t source = positiveModulo12(static_cast<std::int64_t>(key) - root);
    const std::int64_t target = targets[static_cast<std::size_t>(source)];
    if (target == source) {
        return key;
    }
    std::int64_t w = target - source;
    // Mode 2 always moves down and mode 1 always up. Otherwise the shorter way is taken: for
    // targets 0 to 11 the distance ends between -5 and 6, so half an octave goes up.
    if (mode == 2) {
        w = w > 0 ? w - 12 : w;
    } else if (mode == 1) {
        w = w < 0 ? w + 12 : w;
    } else if (w >= 7) {
        w -= 12;
    } else if (w <= -6) {
        w += 12;
    }
    std::int64_t out = key + w;
    if (out < 0) {
        out += 12;
    } else if (out > 127) {
        out -= 12;
    }
    // The mask keeps the result within 0 to 127 even for targets outside 0 to 11, where one octave
    // of correction may not be enough.
    return static_cast<std::int32_t>(out & 127);
}

engine::NoteEvent PitchClassMappingAtomProcessor::transformNoteOn(const engine::NoteEvent& event)
{
    // map gives a key for each note and never asks for a drop, so replacing the event is enough
    // and processNoteOn is not overridden.
    return createdEvent(event, engine::NoteEvent::NOTE_ON, map(event.key, mRoot, mMode, mTargets), event.value);
}

} // namespace kst::common_atoms
