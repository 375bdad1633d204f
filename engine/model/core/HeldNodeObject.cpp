#include "engine/model/core/HeldNodeObject.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

namespace kst::core {

EngineObjectNode* HeldNodeObject::take(orrery::core::ModelObject* object)
{
    EngineObjectNode* node = EngineObject::nodeOf(object);
    if (node == nullptr) {
        return nullptr;
    }
    if (node->getOwnerNode() != nullptr) {
        base::core::System::getErrorStream()->println(
            base::core::String("A node that another node holds cannot be held again: ") + object->toString());
        return nullptr;
    }
    mObject = object;
    return node;
}

EngineObjectNode* HeldNodeObject::takeInitialized(orrery::core::ModelObject* object)
{
    EngineObject::initializedNodeOf(object);
    return take(object);
}

void deleteNodeNoneHolds(EngineObjectNode* node)
{
    if (node != nullptr && NodeManager::isDeletingReleasedNodes() && node->getOwnerNode() == nullptr &&
        !node->isDeletionQueued()) {
        delete node;
    }
}

} // namespace kst::core
