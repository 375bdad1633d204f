// engine/node/HardwareActionMappingTarget.h — the face of a node on which a button's action mapping acts
// (a switch's node, for example). An action mapping's node keeps its target's node only when that node shows
// this face; otherwise the mapping acts on nothing.
#pragma once

#include <cstdint>

namespace kst::core {

class EngineObjectNode;

class HardwareActionMappingTarget {
public:
    virtual ~HardwareActionMappingTarget() = default;

    /// Runs the action with that engine action id (a switch's: 0 toggles, 1 switches on, 2 switches off) at time
    /// (frames × 256 within the block), as user input. source: the button's node. Audio thread.
    virtual void handleHardwareAction(std::int32_t actionId, std::int32_t time, EngineObjectNode* source) = 0;
};

} // namespace kst::core
