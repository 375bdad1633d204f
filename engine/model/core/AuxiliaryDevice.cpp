#include "engine/model/core/AuxiliaryDevice.h"

namespace kst::core {

bool AuxiliaryDevice::prepareForDeletion()
{
    EngineObjectNode* node = getNode();
    if (node != nullptr && NodeManager::isDeletingReleasedNodes() && node->getOwnerNode() == nullptr &&
        !node->isDeletionQueued()) {
        delete node;
    }
    return AuxiliaryDeviceBase::prepareForDeletion();
}

} // namespace kst::core
