// engine/model/core/MidiClockSlaveComponent.h — the transport's follower of MIDI clock from one engine-side MIDI
// source, which its node learns of as message 0; the offset and smoothness messages come from the schema.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/MidiClockSlaveComponentBase.h"

#include <cstdint>

namespace kst::core {

class MidiClockSlaveComponent : public MidiClockSlaveComponentBase {
public:
    /// Message to the node: the source's node, or null (pointer).
    static constexpr std::uint32_t SOURCE_MESSAGE = 0;

    using MidiClockSlaveComponentBase::MidiClockSlaveComponentBase;

    /// Stores a source that differs (not owned, not counted), then sends the node the source's node (made on
    /// first use) or null, whether it differed or not.
    void setSelectedEngineSource(orrery::core::ModelObject* value) override;
};

} // namespace kst::core
