// engine/midi_mappings/HardwareActionMappings.h — the actions a button runs on one occasion (its press or its
// release), in order; their nodes are its node's list 0.
#pragma once

#include "engine/model/core/HardwareActionMappingsBase.h"

#include <cstddef>

namespace kst::core {

/// Document thread only.
class HardwareActionMappings final : public HardwareActionMappingsBase {
public:
    using HardwareActionMappingsBase::HardwareActionMappingsBase;

    /// The model's insert, then the mapping's node joins list 0.
    void insertIntoActionMappings(orrery::core::ModelObject* item, std::size_t index) override;
    /// The model's remove, then the mapping's node leaves list 0.
    void removeFromActionMappings(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    /// List 0 is cleared with the model's list.
    void removeAllActionMappings() override;
};

} // namespace kst::core
