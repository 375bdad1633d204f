// engine/midi_mappings/HardwareControllerMappings.h — what the controls of one hardware controller do in a project:
// the controls by index, fixed once read, and those mapped by hand, whose nodes are its node's list 0.
#pragma once

#include "engine/model/core/HardwareControllerMappingsBase.h"

#include <cstddef>

namespace kst::core {

/// Document thread only.
class HardwareControllerMappings final : public HardwareControllerMappingsBase {
public:
    using HardwareControllerMappingsBase::HardwareControllerMappingsBase;

    /// The model's insert, then the control's node joins list 0.
    void insertIntoManuallyMappedHardwareControls(orrery::core::ModelObject* item, std::size_t index) override;
    /// The control's node leaves list 0, then the model's remove.
    void removeFromManuallyMappedHardwareControls(orrery::core::ModelObject* item, std::size_t index,
                                                  bool deleted) override;
    /// List 0 is cleared with the model's list.
    void removeAllManuallyMappedHardwareControls() override;
};

} // namespace kst::core
