/*
 * Hooks a device's owner changes and deletion into its playback bookkeeping.
 */
#include "engine/model/core/AuxiliaryDevice.h"

namespace kst::core {

void AuxiliaryDevice::setOwnerReference(orrery::core::Relationship* ownerReference)
{
    AuxiliaryDeviceBase::setOwnerReference(ownerReference);
    ownerChanged(getOwner());
}

bool AuxiliaryDevice::prepareForDeletion()
{
    // A false result here skips the base's step altogether.
    return deleteNodeNoneHolds(*this) && AuxiliaryDeviceBase::prepareForDeletion();
}

} // namespace kst::core
