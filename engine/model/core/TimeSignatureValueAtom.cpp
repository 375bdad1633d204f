/*
 * Keeps a time signature's value and start position in step with its node, in both directions.
 * Each of the four setters stores its own field and then sends the whole signature, so the node
 * gets all the fields together. In return, the node reports values played from automation, which
 * are checked for shape before they are applied.
 */
#include "engine/model/core/TimeSignatureValueAtom.h"

#include "engine/model/core/NodeMessage.h"

#include "engine/node/DocumentSettings.h"
#include "engine/node/ValueAtomNode.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/BeatTime.h"

#include <atomic>

namespace kst::core {

namespace {

// Whether arguments starts with the five types that a played value needs, in the order in which
// handleNodeMessage reads them. Null or a shorter record fails; arguments after the fifth are
// ignored.
bool hasPlayedValue(const engine::Arguments* arguments) noexcept
{
    using Tag = engine::Arguments::Tag;
    constexpr Tag TAGS[TimeSignatureValueAtom::PLAYED_VALUE_ARGUMENTS] = {
        engine::Arguments::INT32, engine::Arguments::BEAT_TIME, engine::Arguments::INT32, engine::Arguments::INT32,
        engine::Arguments::BOOL};
    if (arguments == nullptr || arguments->getCount() < static_cast<std::int32_t>(TimeSignatureValueAtom::PLAYED_VALUE_ARGUMENTS)) {
        return false;
    }
    for (std::int32_t index = 0; index < static_cast<std::int32_t>(TimeSignatureValueAtom::PLAYED_VALUE_ARGUMENTS);
         ++index) {
        if (arguments->getTag(index) != TAGS[index]) {
            return false;
        }
    }
    return true;
}

} // namespace

void TimeSignatureValueAtom::setValue(std::int32_t value)
{
    TimeSignatureValueAtomBase::setValue(value);
    sendTimeSignatureToNode();
}

void TimeSignatureValueAtom::setStartTime(double value)
{
    TimeSignatureValueAtomBase::setStartTime(value);
    sendTimeSignatureToNode();
}

void TimeSignatureValueAtom::setStartMeasure(std::int32_t value)
{
    TimeSignatureValueAtomBase::setStartMeasure(value);
    sendTimeSignatureToNode();
}

void TimeSignatureValueAtom::setStartTicks(std::int32_t value)
{
    TimeSignatureValueAtomBase::setStartTicks(value);
    sendTimeSignatureToNode();
}

std::int64_t TimeSignatureValueAtom::getStartBeatTime() const noexcept
{
    // A start time that the checked conversion refuses falls back to a default BeatTime.
    return engine::BeatTime::fromBeatsChecked(getStartTime()).value_or(engine::BeatTime()).getRaw();
}

void TimeSignatureValueAtom::sendTimeSignatureToNode()
{
    sendToNodeIfAny(*this, VALUE_MESSAGE, [&](engine::Arguments& arguments) {
        arguments.addInt32(getValue());
        arguments.addBeatTime(engine::BeatTime::fromRaw(getStartBeatTime()));
        arguments.addInt32(getStartMeasure());
        arguments.addInt32(getStartTicks());
        arguments.addBool(gIsAssigningPreset.load(std::memory_order_relaxed));   // written by publishSetting
    });
}

void TimeSignatureValueAtom::handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == ValueAtomNode::AUTOMATION_PLAYBACK_VALUE_MESSAGE) {
        if (hasPlayedValue(arguments)) {
            // Playback does not go through the setters above, each of which would send the
            // signature back to the node. The raw time is cast before the division, so that
            // fractions survive: a raw time of 1.5 * ONE_BEAT gives 1.5 beats.
            setValueFromAutomationPlayback(arguments->getInt32(0),
                                           static_cast<double>(arguments->getBeatTime(1).getRaw()) /
                                               engine::BeatTime::ONE_BEAT,
                                           arguments->getInt32(2), arguments->getInt32(3), arguments->getBool(4));
        }
        // A record of the wrong shape is dropped here and does not reach the base either.
        return;
    }
    TimeSignatureValueAtomBase::handleNodeMessage(messageId, arguments);
}

} // namespace kst::core
