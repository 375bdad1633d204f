// engine/midi/mappings/HardwareActionMappingTarget.h — the face of a node on which a button's action mapping acts
// (a switch's node, for example). An action mapping's node keeps its target's node only when that node shows
// this face; otherwise the mapping acts on nothing. The action operation itself comes with the controller events.
#pragma once

namespace kst::core {

class HardwareActionMappingTarget {
public:
    virtual ~HardwareActionMappingTarget() = default;
};

} // namespace kst::core
