#include "engine/model/core/MidiTimecodeComponent.h"
#include "engine/model/core/NodeMessage.h"

namespace kst::core {

void MidiTimecodeComponent::setMidiTimecodeRate(const orrery::core::EnumValue* value)
{
    MidiTimecodeComponentBase::setMidiTimecodeRate(value);
    const std::int32_t rate = integerOf(value);
    double framesPerSecond = 24.0;
    std::int32_t wholeFrames = 24;
    switch (rate) {
    case 1: framesPerSecond = 25.0, wholeFrames = 25; break;
    case 2: framesPerSecond = 29.97, wholeFrames = 30; break;
    case 3: framesPerSecond = 30.0, wholeFrames = 30; break;
    default: break;
    }
    sendToNodeIfAny(*this, RATE_MESSAGE, [&](engine::Arguments& arguments) {
        arguments.addDouble(framesPerSecond);
        arguments.addInt32(wholeFrames);
        arguments.addInt32(rate);
    });
}

} // namespace kst::core
