// engine/model/engine_configuration/HardwareController.h — a hardware controller that the front end knows, with
// the controls it was created with and those mapped by hand later. Its controls carry its object id so that an
// event from one of them names the controller without a search.
#pragma once

#include "engine/model/engine_configuration/HardwareControllerBase.h"

namespace kst::engine_configuration {

/// Document thread only.
class HardwareController : public HardwareControllerBase {
public:
    using HardwareControllerBase::HardwareControllerBase;

    /// Stamps the control with this controller's object id before it joins the list, so that no event can be
    /// queued for it without the id.
    void insertIntoManuallyMappedHardwareControls(orrery::core::ModelObject* item, std::size_t index) override;

    void onRead() override;

private:
    void stamp(orrery::core::ModelObject* item) const;
};

} // namespace kst::engine_configuration
