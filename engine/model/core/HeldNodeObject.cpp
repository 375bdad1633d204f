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

bool deleteNodeNoneHolds(EngineObject& object)
{
    EngineObjectNode* node = object.getNode();
    const bool releasing = NodeManager::isDeletingReleasedNodes();
    NodeManager* running = NodeManager::areNodeEditsEnabled() ? NodeManager::running() : nullptr;
    // In an action, or outside one while an engine runs, the object's base gives the node its delete record.
    if (node == nullptr || node->getOwnerNode() != nullptr || node->isDeletionQueued() ||
        (!releasing && (NodeManager::current() != nullptr || running != nullptr))) {
        return true;
    }
    if (running != nullptr) {
        // The audio thread may still run nodes that link to nodes below this one: only it unlinks them safely.
        object.postNodeDeletion(*running);
        return false;
    }
    // No engine runs it, and no list will delete it.
    node->prepareForDeleteWithHeldNodes();
    delete node;
    return true;
}

} // namespace kst::core
