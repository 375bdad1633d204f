// engine/sequencer/PermanentAutomationLane.h — the replica of one of a track's permanent automation lanes: it
// names the value atom the lane automates and the arrangement automation timeline it plays. Each of the front
// end's settings of either reaches the lane's node as a message, also an unchanged one: the value atom's node with
// a chain that node made for the lane (the atom's node is never made here), or the timeline's node, made on first
// use. "is_enabled" is stored only.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/PermanentAutomationLaneBase.h"

namespace kst::core {

class PermanentAutomationLane : public PermanentAutomationLaneBase {
public:
    using PermanentAutomationLaneBase::PermanentAutomationLaneBase;

    /// Stores a different atom, then sends the lane's node the atom's node (null when it has none or no atom is
    /// set) with a new chain from that node.
    void setValueAtom(orrery::core::ModelObject* value) override;
    /// Stores a different timeline, then sends the lane's node the timeline's node, or null.
    void setArrangementTrackAutomationTimeline(orrery::core::ModelObject* value) override;
};

} // namespace kst::core
