#include "engine/model/core/AuxiliaryDevice.h"

namespace kst::core {

bool AuxiliaryDevice::prepareForDeletion()
{
    deleteNodeNoneHolds(getNode());
    return AuxiliaryDeviceBase::prepareForDeletion();
}

} // namespace kst::core
