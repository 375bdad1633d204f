/*
 * Turns automation point events into playback nodes and applies later edits to those nodes. A
 * table pairs five event class names with factory functions, and each function copies the event's
 * time and value into a new node. From then on the node's message handler overwrites the copies
 * and, when a value was taken, tells the sequencers. Messages a handler does not know go on to the
 * base event node, so each handler deals only with its own numbers.
 */
#include "engine/sequencer/ValueEventNodes.h"

#include "engine/sequencer/EventNodeMessages.h"
#include "engine/sequencer/IndexedValueEvent.h"
#include "engine/sequencer/TimeSignatureEvent.h"

#include "engine/model/core/BoolValueEvent.h"
#include "engine/model/core/DecimalValueEvent.h"
#include "engine/model/core/IntegerValueEvent.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/TemporalEvent.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"

#include <cmath>
#include <cstdint>

namespace kst::core {

namespace {

engine::BeatTime timeOf(const TemporalEvent& event)
{
    return eventBeatTimeOrZero(event.getTime(), "time");
}

// The cast is unchecked here and in the other factories: it holds only because the table at the
// end pairs each function with the class name of the event it casts to.
EngineObjectNode* boolValueEventNode(EngineObject& object)
{
    auto& event = static_cast<BoolValueEvent&>(object);
    return new BoolValueEventNode(&event, timeOf(event), event.getValue());
}

EngineObjectNode* integerValueEventNode(EngineObject& object)
{
    auto& event = static_cast<IntegerValueEvent&>(object);
    return new IntegerValueEventNode(&event, timeOf(event), event.getValue());
}

EngineObjectNode* indexedValueEventNode(EngineObject& object)
{
    auto& event = static_cast<IndexedValueEvent&>(object);
    // Passes the item's position instead of the event's stored value, because the node's value
    // messages carry positions too and overwrite the same field.
    return new IndexedValueEventNode(&event, timeOf(event), event.getItemIndex());
}

EngineObjectNode* decimalValueEventNode(EngineObject& object)
{
    auto& event = static_cast<DecimalValueEvent&>(object);
    return new DecimalValueEventNode(&event, timeOf(event), event.getValue(), event.getCurvature());
}

EngineObjectNode* timeSignatureEventNode(EngineObject& object)
{
    auto& event = static_cast<TimeSignatureEvent&>(object);
    // The word is the front end's packed bits, kept as they are.
    return new TimeSignatureEventNode(&event, timeOf(event), static_cast<std::uint32_t>(event.getValue()),
                                      event.getMeasure(), event.getTicks());
}

} // namespace

void BoolValueEventNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != VALUE_MESSAGE) {
        EventNode::handleMessage(messageId, arguments);
        return;
    }
    valueTaken(takeFirstValue(arguments, engine::Arguments::BOOL, mValue,
                              [](const engine::Arguments& values) { return values.getBool(0); }));
}

// Also serves indexed points, whose node does not override it.
void IntegerValueEventNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != VALUE_MESSAGE) {
        EventNode::handleMessage(messageId, arguments);
        return;
    }
    valueTaken(takeFirstValue(arguments, engine::Arguments::INT32, mValue,
                              [](const engine::Arguments& values) { return values.getInt32(0); }));
}

// Each message replaces one field and notifies by itself, so an edit of all four fields tells the
// sequencers four times, and between messages the record combines new fields with old ones.
void TimeSignatureEventNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    const auto int32 = [](const engine::Arguments& values) { return values.getInt32(0); };
    switch (messageId) {
    case VALUE_MESSAGE:
        // The word is the front end's packed bits, kept as they are.
        valueTaken(takeFirstValue(arguments, engine::Arguments::INT32, mWord, [](const engine::Arguments& values) {
            // The conversion wraps modulo 2^32, so no bit is lost: -1 arrives as 4294967295.
            return static_cast<std::uint32_t>(values.getInt32(0));
        }));
        return;
    // Moves only the place that bars and ticks count from; the event's own time is left alone.
    case START_TIME_MESSAGE:
        valueTaken(takeFirstValue(arguments, engine::Arguments::BEAT_TIME, mStartTime,
                                  [](const engine::Arguments& values) { return values.getBeatTime(0); }));
        return;
    // Number 6 is the curve on a decimal point, so a message's meaning depends on the node that
    // receives it.
    case MEASURE_MESSAGE:
        valueTaken(takeFirstValue(arguments, engine::Arguments::INT32, mMeasure, int32));
        return;
    case TICKS_MESSAGE:
        valueTaken(takeFirstValue(arguments, engine::Arguments::INT32, mTicks, int32));
        return;
    default:
        EventNode::handleMessage(messageId, arguments);
    }
}

void DecimalValueEventNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != VALUE_MESSAGE && messageId != CURVE_MESSAGE) {
        EventNode::handleMessage(messageId, arguments);
        return;
    }
    // A value that is no number would ramp the parameter into NaN (a curve that is none is a straight line).
    if (!hasFirstArgument(arguments, engine::Arguments::DOUBLE)
        || (messageId == VALUE_MESSAGE && !std::isfinite(arguments->getDouble(0)))) {
        // The argument check comes first because the finiteness test reads that argument. A
        // rejected message keeps the old value, notifies nobody and is not passed to the base: an
        // infinite value is dropped, while a non-finite curve is stored.
        return;
    }
    (messageId == VALUE_MESSAGE ? mValue : mCurve) = arguments->getDouble(0);
    tellSequencersChanged(true);
}

void installValueEventNodeFactories()
{
    // A new kind of point needs a row here whose function casts to exactly the class named.
    installNodeFactories({
        {"kestrel_core.bool_value_event", boolValueEventNode},
        {"kestrel_core.integer_value_event", integerValueEventNode},
        {"kestrel_core.indexed_value_event", indexedValueEventNode},
        {"kestrel_core.decimal_value_event", decimalValueEventNode},
        {"kestrel_core.time_signature_event", timeSignatureEventNode},
    });
}

} // namespace kst::core
