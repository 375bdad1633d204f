// engine/model/core/ContinuousHardwareControlMappings.h — what a fader, knob or encoder of a controller moves in a
// project: its parameter mappings, whose nodes are its node's list 0 in the same order.
#pragma once

#include "engine/model/core/ContinuousHardwareControlMappingsBase.h"

#include <cstddef>

namespace kst::core {

/// Document thread only.
class ContinuousHardwareControlMappings : public ContinuousHardwareControlMappingsBase {
public:
    using ContinuousHardwareControlMappingsBase::ContinuousHardwareControlMappingsBase;

    /// The model's insert, then the mapping's node joins list 0.
    void insertIntoParameterMappings(orrery::core::ModelObject* item, std::size_t index) override;
    /// The model's remove, then the mapping's node leaves list 0.
    void removeFromParameterMappings(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    /// List 0 is cleared with the model's list.
    void removeAllParameterMappings() override;
};

} // namespace kst::core
