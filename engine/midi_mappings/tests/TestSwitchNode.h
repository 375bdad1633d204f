// engine/midi_mappings/tests/TestSwitchNode.h — a switch's value node on which button actions act: it keeps each
// action it is given, in order, instead of switching.
#pragma once

#include "engine/node/HardwareActionMappingTarget.h"

#include "engine/node/tests/TestValueNode.h"

#include <cstdint>
#include <vector>

namespace kst::mappings_test {

class TestSwitchNode final : public node_test::TestValueNode, public core::HardwareActionMappingTarget {
public:
    struct Action {
        std::int32_t actionId;
        std::int32_t time;
        const core::EngineObjectNode* source;

        bool operator==(const Action&) const = default;
    };

    using TestValueNode::TestValueNode;

    void handleHardwareAction(std::int32_t actionId, std::int32_t time, core::EngineObjectNode* source) override
    {
        actions.push_back({actionId, time, source});
    }

    std::vector<Action> actions;
};

} // namespace kst::mappings_test
