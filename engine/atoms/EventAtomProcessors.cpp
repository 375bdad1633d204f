/*
 * Turns event and audio inputs into event outputs, block by block, for a family of small
 * processors. Each constructor creates its ports from the layout; chooseProcessFunc() then offers
 * process() only when the output buffers hold records of the expected size, and process() relies
 * on this when it dereferences them unchecked. Inputs are looked up again in each block through
 * recordsIn() and audioIn(), which yield null for a port that does not fit. The repeater, the gate
 * detector and the counter keep state from one block to the next.
 */
#include "engine/atoms/EventAtomProcessors.h"

#include "engine/atoms/EventPorts.h"
#include "engine/atoms/LfoPorts.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kst::common_atoms {

namespace {

/// The records an inport reads when they are size bytes long; null otherwise.
const engine::EventBufferBase* recordsIn(engine::Inport* inport, std::size_t size) noexcept
{
    // The cast gives null for a null inport as well as for one of another kind, so a single null
    // result covers a missing port, a missing buffer and a different record size.
    auto* events = dynamic_cast<engine::EventInport*>(inport);
    const engine::EventBufferBase* buffer = events != nullptr ? events->getBuffer() : nullptr;
    return buffer != nullptr && buffer->getElementSize() == size ? buffer : nullptr;
}

// Nothing is checked here: the buffer must have come from recordsIn() with sizeof(Record), and
// index must be below its getCount(). Two record types of equal size are not told apart by that
// check.
template <typename Record>
const Record& recordAt(const engine::EventBufferBase& buffer, std::uint32_t index) noexcept
{
    return *static_cast<const Record*>(buffer.getRecord(index));
}

// Null as well when the samples are not the size of a float, since they would otherwise be read at
// the wrong width.
const engine::AudioBuffer* audioIn(engine::Inport* inport) noexcept
{
    auto* audio = dynamic_cast<engine::AudioInport*>(inport);
    const engine::AudioBuffer* buffer = audio != nullptr ? audio->getBuffer() : nullptr;
    return buffer != nullptr && buffer->getSampleSize() == sizeof(float) ? buffer : nullptr;
}

/// Room for a record a frame, made before the first block.
void reserveFrames(engine::EventBufferBase* buffer, const engine::ProcessorPortLayout& layout, std::uint32_t extra)
{
    // The sum is capped before it is narrowed to the 16 bits that reserve() is given. With extra =
    // 1, a block of 512 frames asks for 513 records.
    const std::uint32_t room = std::min<std::uint32_t>(engine::Processor::getBlockFrames(layout.oversamplingShift) + extra,
                                                       engine::EventBufferBase::MAX_CAPACITY);
    // A null buffer is passed over because the constructors call this before anything has checked
    // the outport; chooseProcessFunc() refuses such a processor later.
    if (buffer != nullptr && buffer->getCapacity() < room) {
        buffer->reserve(static_cast<std::uint16_t>(room));
    }
}

} // namespace

// ---- decimal event filter ----------------------------------------------------------------------------------

DecimalEventFilterAtomProcessor::DecimalEventFilterAtomProcessor(const engine::ProcessorPortLayout& layout)
    : mNoteTriggers(!layout.inportCodes.empty() && layout.inportCodes[0] == NOTE_TRIGGER_CODE)
{
    createPorts(layout);
}

// The ordinal is stored unchecked; compare() handles one that it does not know.
void DecimalEventFilterAtomProcessor::setComparison(std::int32_t ordinal, double value) noexcept
{
    mComparison = ordinal;
    mValue = value;
}

// Ordinals 6 to 9 differ from 4, 3, 2 and 1 only when an operand is NaN: with x NaN and v = 0.5, x
// <= v is false but !(x > v) is true. Rewriting them as the plain orders would change that.
// Ordinal 5 passes a NaN too.
bool DecimalEventFilterAtomProcessor::compare(double x) const noexcept
{
    const double v = mValue;
    switch (mComparison) {
    case 0: return x == v;
    case 1: return x > v;
    case 2: return x < v;
    case 3: return x >= v;
    case 4: return x <= v;
    case 5: return x != v;
    case 6: return !(x > v);
    case 7: return !(x < v);
    case 8: return !(x >= v);
    case 9: return !(x <= v);
    default: return false;
    }
}

// This check is what allows process() to dereference its output without testing it.
engine::ProcessableAndProcessFunc DecimalEventFilterAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return processOf(this, outputOf<engine::FloatEvent>(getOutport(0)) != nullptr);
}

void DecimalEventFilterAtomProcessor::process(const engine::Context*)
{
    engine::EventBuffer<engine::FloatEvent>& output = *outputOf<engine::FloatEvent>(getOutport(0));
    // Cleared before the input is looked at, so a missing input gives an empty block and not the
    // previous block's records.
    output.clear();
    // The expected size follows the flag set in the constructor, and the loop picks its record
    // type by the same flag; the two must stay in step.
    const engine::EventBufferBase* input =
        recordsIn(getInport(0), mNoteTriggers ? sizeof(engine::NoteTriggerEvent) : sizeof(engine::FloatEvent));
    if (input == nullptr) {
        return;
    }
    for (std::uint32_t index = 0; index < input->getCount(); ++index) {
        if (mNoteTriggers) {
            const auto& trigger = recordAt<engine::NoteTriggerEvent>(*input, index);
            // With the default comparison, greater than 0.5, gate-on triggers pass as 1.0 and
            // gate-offs are dropped.
            const float x = trigger.gate != 0 ? 1.0f : 0.0f;
            if (compare(x)) {
                output.add({trigger.time, x});
            }
        } else {
            const auto& event = recordAt<engine::FloatEvent>(*input, index);
            if (compare(event.value)) {
                output.add(event);
            }
        }
    }
}

// ---- event repeater ----------------------------------------------------------------------------------------

EventRepeaterAtomProcessor::EventRepeaterAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
    // One record a frame at most: an event or a repeat.
    reserveFrames(outputOf<engine::IntEvent>(getOutport(0)), layout, 0);
}

// With mRepeatsLeft at 0, process() emits nothing until a new event loads all three fields again.
void EventRepeaterAtomProcessor::stop()
{
    core::DynamicPortsAtomProcessor::stop();
    mRepeatsLeft = 0;
    mFramesToNext = 0;
    mValue = 0;
}

engine::ProcessableAndProcessFunc EventRepeaterAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return processOf(this, outputOf<engine::IntEvent>(getOutport(0)) != nullptr);
}

// At a rate of 48000, an interval of 0.25 s and a duration of 1 s give a period of 12000 frames
// and trunc(48000 / 12000) − 1 = 3 repeats. The event itself is the first of the four.
void EventRepeaterAtomProcessor::schedule(double rate, float interval, float duration, std::int32_t& period,
                                          std::int32_t& count) noexcept
{
    // Rounding to float comes before truncation and matters: 48000 × 0.01f is about 479.99999 in
    // double, which would truncate to 479, but it rounds to 480 as a float.
    const auto frames = static_cast<double>(static_cast<float>(rate * static_cast<double>(interval)));
    // Written as a negation so that a NaN lands here too.
    if (!(frames > 0.0) || !std::isfinite(frames)) {
        period = 1;
        count = 0;
        return;
    }
    // A period of 0 would let the countdown in process() step past 0 to −1 and miss its test for
    // 0.
    period = std::max(1, truncatedInt32(frames));
    const auto span = static_cast<double>(static_cast<float>(rate * static_cast<double>(duration)));
    // Divides by the untruncated frames, not by period. A duration shorter than the interval gives
    // −1, which process() treats like 0.
    const double repeats = std::trunc(span / frames) - 1.0;
    count = truncatedInt32(std::isfinite(repeats) ? repeats : 0.0);
}

void EventRepeaterAtomProcessor::process(const engine::Context* context)
{
    engine::EventBuffer<engine::IntEvent>& output = *outputOf<engine::IntEvent>(getOutport(0));
    output.clear();
    std::int32_t period = 1;
    std::int32_t count = 0;
    // The count is taken when an event arrives, but the period is reloaded at each repeat. A
    // changed interval therefore applies to repeats already under way, after the next one falls
    // due, while their number stays as it was.
    schedule(context->sampleRate, sampleAt(audioIn(getInport(INTERVAL_INPORT)), 0),
             sampleAt(audioIn(getInport(DURATION_INPORT)), 0), period, count);
    const engine::EventBufferBase* input = recordsIn(getInport(0), sizeof(engine::IntEvent));
    const std::uint32_t events = input != nullptr ? input->getCount() : 0;
    std::uint32_t next = 0;
    // The cap keeps frame * 256 within int32: the last frame, 2^23 − 1, gives 2^31 − 256.
    const auto frames = static_cast<std::int32_t>(std::min<std::uint32_t>(context->blockFrames, 1u << 23));
    for (std::int32_t frame = 0; frame < frames; ++frame) {
        const std::int32_t time = frame * 256;
        // An event is taken at the first frame that starts at or after its time: time 300 waits
        // for frame 2, which starts at 512, but is written with its own 300. Being tested first,
        // it also replaces a repeat due in that frame.
        if (next < events && recordAt<engine::IntEvent>(*input, next).time <= time) {
            const engine::IntEvent& event = recordAt<engine::IntEvent>(*input, next++);
            mValue = event.value;
            output.add(event);
            mRepeatsLeft = count;
            mFramesToNext = period;
        } else if (mRepeatsLeft < 1) {
            // Nothing is due until the next event sets the countdown again.
            continue;
        } else if (mFramesToNext == 0) {
            output.add({time, mValue});
            --mRepeatsLeft;
            mFramesToNext = period;
        }
        // Also runs in the frame that loaded the countdown, so a repeat comes exactly period
        // frames later: with period 3 and an event in frame 0, the count is 2, 1, 0 after frames
        // 0, 1, 2 and the repeat falls in frame 3.
        --mFramesToNext;
    }
}

// ---- gate detector -----------------------------------------------------------------------------------------

GateDetectorAtomProcessor::GateDetectorAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
    engine::EventBuffer<engine::BoolEvent>* output = outputOf<engine::BoolEvent>(getOutport(0));
    // The carried value and one change a frame at most.
    reserveFrames(output, layout, 1);
    // process() writes changes only, so this record gives readers a value before the first one,
    // matching mOpen = false.
    if (output != nullptr) {
        output->add({0, 0});
    }
}

engine::ProcessableAndProcessFunc GateDetectorAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return processOf(this, outputOf<engine::BoolEvent>(getOutport(0)) != nullptr);
}

std::int32_t GateDetectorAtomProcessor::holdFrames(double rate, float seconds) noexcept
{
    const double frames = static_cast<double>(seconds) * rate;
    return std::isfinite(frames) ? truncatedInt32(frames) : 0;
}

void GateDetectorAtomProcessor::process(const engine::Context* context)
{
    engine::Outport* outport = getOutport(0);
    engine::EventBuffer<engine::BoolEvent>& output = *outputOf<engine::BoolEvent>(outport);
    // The parameter outport starts the block itself; clearing its buffer here would drop the value
    // it carries over.
    if (auto* values = dynamic_cast<engine::DiscreteParameterOutport*>(outport)) {
        values->beginBlock();
    } else {
        output.clear();
    }
    const float open = sampleAt(audioIn(getInport(OPEN_INPORT)), 0);
    const float close = sampleAt(audioIn(getInport(CLOSE_INPORT)), 0);
    const std::int32_t hold = holdFrames(context->sampleRate, sampleAt(audioIn(getInport(HOLD_INPORT)), 0));
    const engine::AudioBuffer* signal = audioIn(getInport(0));
    std::uint32_t frames = context->blockFrames;
    if (signal != nullptr && !signal->isConstant()) {
        // A varying signal is read no further than its buffer reaches. A negative capacity is
        // raised to 0 first, as it would turn into a huge unsigned number.
        frames = std::min(frames, static_cast<std::uint32_t>(std::max(signal->getCapacity(), 0)));
    }
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const float level = std::fabs(sampleAt(signal, frame));
        const auto time = static_cast<std::int32_t>(frame * 256);
        // With open 0.5, close 0.2 and hold 3, a level of 0.6 opens the gate and sets mHold to 3.
        // Frames at 0.1 then find 3, 2 and 1, and the third closes it. Levels in between leave
        // mHold alone, so quiet frames add up without being adjacent. A NaN level fails both
        // comparisons and changes nothing.
        if (!mOpen) {
            if (level > open) {
                mHold = hold;
                mOpen = true;
                output.add({time, 1});
            }
        } else if (level > open) {
            mHold = hold;
        } else if (level < close) {
            // Closes on the frame that finds the countdown at 1 or less, which then stays where it is.
            if (mHold <= 1) {
                mOpen = false;
                output.add({time, 0});
            } else {
                --mHold;
            }
        }
    }
}

// ---- int counter -------------------------------------------------------------------------------------------

IntCounterProcessor::IntCounterProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
}

engine::ProcessableAndProcessFunc IntCounterProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return processOf(this, outputOf<engine::IntEvent>(getOutport(0)) != nullptr);
}

// Merges two inputs, each taken in its buffer's order, into one stream with a record for each
// input record. mValue carries the total into the next block.
void IntCounterProcessor::process(const engine::Context*)
{
    engine::EventBuffer<engine::IntEvent>& output = *outputOf<engine::IntEvent>(getOutport(0));
    output.clear();
    const engine::EventBufferBase* sets = recordsIn(getInport(SET_INPORT), sizeof(engine::IntEvent));
    const engine::EventBufferBase* adds = recordsIn(getInport(ADD_INPORT), sizeof(engine::IntEvent));
    const std::uint32_t setCount = sets != nullptr ? sets->getCount() : 0;
    const std::uint32_t addCount = adds != nullptr ? adds->getCount() : 0;
    std::uint32_t set = 0;
    std::uint32_t add = 0;
    // An exhausted or missing input has its index equal to its count, and the choice below tests
    // that before it reads a record from that side.
    while (set < setCount || add < addCount) {
        // At equal times the add goes first.
        const bool takeAdd = add < addCount && (set == setCount || recordAt<engine::IntEvent>(*adds, add).time <=
                                                                       recordAt<engine::IntEvent>(*sets, set).time);
        const engine::IntEvent& event = takeAdd ? recordAt<engine::IntEvent>(*adds, add++)
                                                : recordAt<engine::IntEvent>(*sets, set++);
        // Two's complement sums: a signed overflow would be undefined.
        std::uint32_t value = takeAdd ? static_cast<std::uint32_t>(mValue) + static_cast<std::uint32_t>(event.value)
                                      : static_cast<std::uint32_t>(event.value);
        // Adding 1 to 15 gives 16, and adding 0 − 15 − 1 = −16 brings it to 0. Set values take the
        // same path, so a set to 18 stores 2.
        if (static_cast<std::int32_t>(value) > MAXIMUM) {
            value += static_cast<std::uint32_t>(MINIMUM - MAXIMUM - 1);
        }
        mValue = static_cast<std::int32_t>(value);
        output.add({event.time, mValue});
    }
}

// ---- int event ---------------------------------------------------------------------------------------------

IntEventProcessor::IntEventProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
}

// A message with another id, no arguments or a first argument that is not an int32 leaves the
// value as it was.
void IntEventProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == EVENT_VALUE_MESSAGE && arguments != nullptr && arguments->getCount() > 0 &&
        arguments->getTag(0) == engine::Arguments::INT32) {
        mEventValue = arguments->getInt32(0);
    }
}

engine::ProcessableAndProcessFunc IntEventProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return processOf(this, outputOf<engine::IntEvent>(getOutport(0)) != nullptr);
}

void IntEventProcessor::process(const engine::Context*)
{
    engine::EventBuffer<engine::IntEvent>& output = *outputOf<engine::IntEvent>(getOutport(0));
    output.clear();
    // Only the time of each record is read, so the kind of payload does not matter as long as the
    // size matches.
    const engine::EventBufferBase* input = recordsIn(getInport(0), sizeof(engine::Event));
    const std::uint32_t count = input != nullptr ? input->getCount() : 0;
    for (std::uint32_t index = 0; index < count; ++index) {
        output.add({input->getTime(index), mEventValue});
    }
}

// ---- note to decimal ---------------------------------------------------------------------------------------

NoteEventToDecimalEventAtomProcessor::NoteEventToDecimalEventAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
}

engine::ProcessableAndProcessFunc NoteEventToDecimalEventAtomProcessor::chooseProcessFunc(
    engine::ProcessableOptions*)
{
    // Both outports are needed, since process() dereferences both.
    return processOf(this, outputOf<engine::FloatEvent>(getOutport(0)) != nullptr &&
                               outputOf<engine::FloatEvent>(getOutport(1)) != nullptr);
}

// Velocity 127 gives about 0 dB, a gain of about 1, and velocity 0 gives the full range down. For
// velocity 64 and a range of 40 dB, the position is about −0.496, the exponent −0.992 and the gain
// 0.102.
float NoteEventToDecimalEventAtomProcessor::gainOf(std::uint8_t velocity, float range) noexcept
{
    const float position = static_cast<float>(velocity) * (1.0f / 127.0f) - 1.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(position) * static_cast<double>(range) * 0.05));
}

void NoteEventToDecimalEventAtomProcessor::process(const engine::Context* context)
{
    engine::EventBuffer<engine::FloatEvent>& gains = *outputOf<engine::FloatEvent>(getOutport(0));
    engine::EventBuffer<engine::FloatEvent>& ones = *outputOf<engine::FloatEvent>(getOutport(1));
    gains.clear();
    ones.clear();
    const engine::EventBufferBase* input = recordsIn(getInport(0), sizeof(engine::NoteTriggerEvent));
    if (input == nullptr) {
        return;
    }
    const engine::AudioBuffer* range = audioIn(getInport(RANGE_INPORT));
    // A trigger's frame reads the range within the block's frames (a carried trigger at the first).
    std::int32_t lastFrame = static_cast<std::int32_t>(context->blockFrames) - 1;
    if (range != nullptr && !range->isConstant()) {
        lastFrame = std::min(lastFrame, range->getCapacity() - 1);
    }
    for (std::uint32_t index = 0; index < input->getCount(); ++index) {
        const auto& trigger = recordAt<engine::NoteTriggerEvent>(*input, index);
        // Gate-offs are skipped before either output is written, so gains and ones stay paired,
        // record for record.
        if (trigger.gate == 0) {
            continue;
        }
        // Shifting by 8 turns 1/256 frames into a frame index: time 700 reads frame 2. The upper
        // bound is held at 0 or more because lastFrame is −1 for an empty block, and std::clamp
        // needs its bounds in order.
        const std::int32_t frame = std::clamp(trigger.time >> 8, 0, std::max(lastFrame, 0));
        gains.add({trigger.time, gainOf(trigger.velocity, sampleAt(range, static_cast<std::uint32_t>(frame)))});
        ones.add({trigger.time, 1.0f});
    }
}

} // namespace kst::common_atoms
