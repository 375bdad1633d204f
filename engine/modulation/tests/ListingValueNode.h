// engine/modulation/tests/ListingValueNode.h — a value node that lists modulation mapping nodes in its child list 0
// without owning them, as the value nodes will, becomes their owner, and counts the calls of its modulation-state
// hook.
#pragma once

#include "engine/node/NodeChildContainer.h"
#include "engine/node/ValueAtomNode.h"

#include <cstddef>
#include <cstdint>

namespace kst::modulation_test {

// A test double that fails quietly: an edit it cannot carry out adds to faults, and a test reads
// the counters afterwards. The child's owner is set and reset together with its place in the list.
class ListingValueNode final : public core::ValueAtomNode {
public:
    static constexpr std::size_t ROOM = 64;

    explicit ListingValueNode(core::EngineObjectInterface* object = nullptr) : ValueAtomNode(object)
    {
        mMappings.reserve(ROOM);
    }

    void addChildNode(std::uint32_t childList, core::EngineObjectNode* child, std::size_t index) override
    {
        // The size is tested before the insert, so the list does not grow past the room the
        // constructor reserved. A 65th child is counted as a fault and gets no owner.
        if (childList == 0 && mMappings.size() < ROOM && mMappings.insert(child, index)) {
            child->setOwner(this);
        } else {
            ++faults;
        }
    }
    void removeChildNode(std::uint32_t childList, core::EngineObjectNode* child, std::size_t index) override
    {
        if (childList == 0 && mMappings.remove(child, index)) {
            child->setOwner(nullptr);
        } else {
            ++faults;
        }
    }
    void clearChildNodes(std::uint32_t childList) override
    {
        for (std::size_t index = 0; childList == 0 && index < mMappings.size(); ++index) {
            // The owner is reset while the list still names the child.
            mMappings.at(index)->setOwner(nullptr);
        }
        mMappings.clear();
    }
    void updateModulationState() override { ++modulationStateUpdates; }

    // The value side does nothing: it reads as 0 and drops edits, so what a test observes comes
    // from the list and the counters.
    double getNormalizedValue() const override { return 0.0; }
    bool isStepped() const override { return false; }
    void setValueFromUserInput(core::EngineObjectNode*, std::int32_t, double) override {}
    void adjustByStepsFromUserInput(std::int32_t, core::EngineObjectNode*, std::int32_t) override {}
    void setDocumentValue() override {}

    const core::SharedNodeChildContainer<core::EngineObjectNode>& getMappings() const noexcept { return mMappings; }

    int modulationStateUpdates = 0;
    int faults = 0;

private:
    core::SharedNodeChildContainer<core::EngineObjectNode> mMappings;
};

} // namespace kst::modulation_test
