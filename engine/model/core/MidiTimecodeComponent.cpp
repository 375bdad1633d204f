/*
 * Turns the rate's integer into two frame counts and sends both, with the integer itself, after
 * the base's store.
 */
#include "engine/model/core/MidiTimecodeComponent.h"
#include "engine/model/core/NodeMessage.h"

namespace kst::core {

MidiTimecodeComponent::Rate MidiTimecodeComponent::rateOf(std::int32_t rate) noexcept
{
    switch (rate) {
    case 1: return {25.0, 25};
    case 2: return {29.97, 30};
    case 3: return {30.0, 30};
    default: return {24.0, 24};
    }
}

void MidiTimecodeComponent::setMidiTimecodeRate(const orrery::core::EnumValue* value)
{
    MidiTimecodeComponentBase::setMidiTimecodeRate(value);
    const std::int32_t rate = integerOf(value);
    const Rate frames = rateOf(rate);
    // The order is RATE_MESSAGE's: rate 2 goes out as 29.97, 30, 2, and an unlisted rate 7 as
    // 24.0, 24, 7.
    sendToNodeIfAny(*this, RATE_MESSAGE, [&](engine::Arguments& arguments) {
        arguments.addDouble(frames.framesPerSecond);
        arguments.addInt32(frames.wholeFrames);
        arguments.addInt32(rate);
    });
}

} // namespace kst::core
