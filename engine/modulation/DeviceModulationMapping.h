// engine/modulation/DeviceModulationMapping.h — one route from a modulation source to a modulated value: the
// value follows the source's signal, scaled by the amount, shaped by the transfer function and delayed by the
// relative delay. Every setting from the front end reaches the mapping's node, the same value again included,
// as exactly one message. Its source is fixed once the mapping is read.
//
// The node belongs to the mapping alone: the nodes of the objects that list the mapping only list it, so it is
// deleted once, after every holder's node let go of it, whichever holder goes first. The value atoms that list the
// mapping hold it weakly: going, the mapping leaves their lists (ModelObject::leaveWeakHolders).
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/DeviceModulationMappingBase.h"

#include <cstdint>

namespace kst::core {

class DeviceModulationMapping : public DeviceModulationMappingBase {
public:
    using DeviceModulationMappingBase::DeviceModulationMappingBase;

    // Each stores a value that differs (a NaN amount always does), then sends it to a node the mapping has.
    void setAmount(double value) override;
    /// Sends the value's number, as the mapping's processing knows the shape.
    void setTransferFunction(const orrery::core::EnumValue* value) override;
    void setModulationEnabled(bool value) override;
    /// Sends a negative delay as 0; the definition refuses one above the longest delay line.
    void setRelativeDelay(std::int32_t value) override;
    void setIsPolyphonic(bool value) override;

    /// A DeviceModulationMappingNode with the current settings, the amount in single precision.
    EngineObjectNode* instantiateNode() override;

protected:
    /// The mapping leaves the lists of the value atoms that list it. A node is never left to a holder's list: it
    /// goes through its own delete record, also when the mapping's last holder was deleted with a released node,
    /// and at once where no engine runs.
    bool prepareForDeletion() override;
};

} // namespace kst::core
