/*
 * Keeps the controller's object id on the controls it holds, both when one is mapped by hand and
 * when the whole controller is read.
 */
#include "engine/model/engine_configuration/HardwareController.h"

#include "engine/model/engine_configuration/HardwareControl.h"

namespace kst::engine_configuration {

void HardwareController::insertIntoManuallyMappedHardwareControls(orrery::core::ModelObject* item,
                                                                   std::size_t index)
{
    stamp(item);
    HardwareControllerBase::insertIntoManuallyMappedHardwareControls(item, index);
}

void HardwareController::onRead()
{
    HardwareControllerBase::onRead();
    // The list of controls created with the controller has no stamping insert in this class, so
    // they get their id here.
    for (std::size_t index = 0; index < getHardwareControlsCount(); ++index) {
        stamp(getHardwareControlsAt(index));
    }
    for (std::size_t index = 0; index < getManuallyMappedHardwareControlsCount(); ++index) {
        stamp(getManuallyMappedHardwareControlsAt(index));
    }
}

void HardwareController::stamp(orrery::core::ModelObject* item) const
{
    // The cast gives null for a null item or one of another type, which is then left alone.
    if (auto* control = dynamic_cast<HardwareControl*>(item)) {
        control->setControllerObjectId(getObjectId());
    }
}

} // namespace kst::engine_configuration
