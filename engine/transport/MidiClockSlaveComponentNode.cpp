#include "engine/transport/MidiClockSlaveComponentNode.h"

namespace kst::core {

MidiClockSlaveComponentNode::MidiClockSlaveComponentNode(EngineObjectInterface* object) noexcept
    : ComponentNode(object)
{
    mTempoPerSample.fill(0.0);
}

void MidiClockSlaveComponentNode::processf(const engine::Context*) noexcept
{
    // The clock's input is read by its detection, which reports through the setters; without a source there is
    // nothing to read.
}

} // namespace kst::core
