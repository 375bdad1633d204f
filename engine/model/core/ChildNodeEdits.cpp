/*
 * Turns list edits into child-list records on the current node manager. An addition may make the
 * item's node, while a removal only looks for an existing one. Each function returns without a
 * record when the parent or the manager is null.
 */
#include "engine/model/core/ChildNodeEdits.h"

#include "engine/model/core/EngineObject.h"

#include "engine/node/NodeManager.h"

namespace kst::core {

void queueChildNodeAddition(EngineObjectNode* parent, std::uint32_t childList, orrery::core::ModelObject* item,
                            std::size_t index, bool initializeNew)
{
    auto* engineObject = dynamic_cast<EngineObject*>(item);
    NodeManager* manager = NodeManager::current();
    if (parent == nullptr || engineObject == nullptr || manager == nullptr) {
        return;
    }
    // Read before makeNodeIfMissing, after which a node made here can't be told from an older one.
    const bool hadNode = engineObject->getNode() != nullptr;
    EngineObjectNode* child = engineObject->makeNodeIfMissing();
    if (child == nullptr) {
        return;
    }
    // Comes before the record is queued, so that a new child is already set up when it is added.
    if (initializeNew && !hadNode) {
        child->initialize();
    }
    manager->queueAddChildNode(parent, childList, child, index);
}

void queueChildNodeRemoval(EngineObjectNode* parent, std::uint32_t childList, orrery::core::ModelObject* element,
                           std::size_t index)
{
    auto* engineObject = dynamic_cast<EngineObject*>(element);
    NodeManager* manager = NodeManager::current();
    if (parent == nullptr || engineObject == nullptr || engineObject->getNode() == nullptr || manager == nullptr) {
        return;
    }
    manager->queueRemoveChildNode(parent, childList, engineObject->getNode(), index);
}

void queueChildNodeClearing(EngineObjectNode* parent, std::uint32_t childList)
{
    NodeManager* manager = NodeManager::current();
    if (parent != nullptr && manager != nullptr) {
        manager->queueClearChildNodes(parent, childList);
    }
}

} // namespace kst::core
