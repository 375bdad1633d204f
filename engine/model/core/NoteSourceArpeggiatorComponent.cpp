/*
 * Stores the arpeggiator's mode, then sends its integer to the node if there is one, with 0 for a
 * null mode.
 */
#include "engine/model/core/NoteSourceArpeggiatorComponent.h"
#include "engine/model/core/NodeMessage.h"

namespace kst::core {

void NoteSourceArpeggiatorComponent::setMode(const orrery::core::EnumValue* value)
{
    NoteSourceArpeggiatorComponentBase::setMode(value);
    sendToNodeIfAny(*this, MODE_MESSAGE, [&](engine::Arguments& arguments) { arguments.addInt32(integerOf(value)); });
}

} // namespace kst::core
