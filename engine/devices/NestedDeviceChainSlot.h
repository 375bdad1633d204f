// engine/devices/NestedDeviceChainSlot.h — a container that holds at most one nested device chain. Every store of
// "nested_device_chain", the same chain again included, sends the chain's node, made and initialised here on the
// document thread when missing, to the slot's node as message 0, or no node for an emptied slot. The node the slot
// lets go of stays its chain's: the chain's own release deletes it after the audio thread let go.
//
// Document thread only.
#pragma once

#include "engine/model/core/NestedDeviceChainSlotBase.h"

namespace kst::core {

class NestedDeviceChainSlot : public NestedDeviceChainSlotBase {
public:
    using NestedDeviceChainSlotBase::NestedDeviceChainSlotBase;

    /// The generated store, then message 0.
    void setNestedDeviceChain(orrery::core::ModelObject* value) override;
    /// A NestedDeviceChainSlotNode holding the node of the current chain, made and initialised when missing; none
    /// held when the slot is empty, the chain makes no node, or another node holds the chain's already.
    EngineObjectNode* instantiateNode() override;
};

} // namespace kst::core
