// engine/model/core/NodeChildList.h — the node edits that follow an engine object's list of engine objects whose
// nodes are the children of its node's list 0. Each edit is queued in the running action's batch only when the
// holder has a node and an action runs; otherwise the holder's node, made later, builds its list from the model.
// Document thread only.
#pragma once

#include "engine/model/core/EngineObject.h"

#include "base/core/Object.h"

#include <cstddef>
#include <cstdint>

namespace kst::core::nodeChildList {

/// The one child list of these nodes.
inline constexpr std::uint32_t LIST = 0;

/// After the item joined the model's list at index: its node, made on first use, joins list 0 there.
inline void queueAdd(EngineObject& holder, orrery::core::ModelObject* item, std::size_t index)
{
    NodeManager* manager = NodeManager::current();
    auto* child = dynamic_cast<EngineObject*>(item);
    if (holder.getNode() != nullptr && manager != nullptr && child != nullptr) {
        if (EngineObjectNode* node = child->makeNodeIfMissing()) {
            manager->queueAddChildNode(holder.getNode(), LIST, node, index);
        }
    }
}

/// The item's node, when it has one, leaves list 0 at index.
inline void queueRemove(EngineObject& holder, orrery::core::ModelObject* item, std::size_t index)
{
    NodeManager* manager = NodeManager::current();
    auto* child = dynamic_cast<EngineObject*>(item);
    if (holder.getNode() != nullptr && manager != nullptr && child != nullptr && child->getNode() != nullptr) {
        manager->queueRemoveChildNode(holder.getNode(), LIST, child->getNode(), index);
    }
}

/// Runs the model's remove, then the item's node, when it has one, leaves list 0 at index. The item is held across
/// the remove, so that its node leaves the list before its deletion can be queued.
template <typename Remove>
void removeThenQueue(EngineObject& holder, orrery::core::ModelObject* item, std::size_t index, Remove remove)
{
    const base::core::SmartPtr<orrery::core::ModelObject> keep(item);
    remove();
    queueRemove(holder, item, index);
}

/// List 0 is emptied with the model's list, so that no released node stays listed on the audio thread.
inline void queueClear(EngineObject& holder)
{
    NodeManager* manager = NodeManager::current();
    if (holder.getNode() != nullptr && manager != nullptr) {
        manager->queueClearChildNodes(holder.getNode(), LIST);
    }
}

} // namespace kst::core::nodeChildList
