/*
 * Stores the source through the base, then reads it back, so that the message names the node of
 * what the member holds.
 */
#include "engine/model/core/MidiClockSlaveComponent.h"
#include "engine/model/core/NodeMessage.h"

namespace kst::core {

void MidiClockSlaveComponent::setSelectedEngineSource(orrery::core::ModelObject* value)
{
    MidiClockSlaveComponentBase::setSelectedEngineSource(value);
    sendToNodeIfAny(*this, SOURCE_MESSAGE,
                    [&](engine::Arguments& arguments) { arguments.addPointer(nodeOf(getSelectedEngineSource())); });
}

} // namespace kst::core
