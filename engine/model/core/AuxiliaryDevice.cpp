#include "engine/model/core/AuxiliaryDevice.h"

namespace kst::core {

void AuxiliaryDevice::setOwnerReference(orrery::core::Relationship* ownerReference)
{
    AuxiliaryDeviceBase::setOwnerReference(ownerReference);
    ownerChanged(getOwner());
}

bool AuxiliaryDevice::prepareForDeletion()
{
    deleteNodeNoneHolds(getNode());
    return AuxiliaryDeviceBase::prepareForDeletion();
}

} // namespace kst::core
