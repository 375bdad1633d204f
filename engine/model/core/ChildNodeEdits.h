// engine/model/core/ChildNodeEdits.h — the child-list records that an engine object's list edits queue for its
// node, so that the node's child list holds the nodes of the list's items, element for element. Each queues on
// the node manager of the running action, and nothing without a parent node (the node manager takes no record
// for a null parent) or outside an action.
//
// Document thread only.
#pragma once

#include "engine/node/EngineObjectNode.h"

#include <cstddef>
#include <cstdint>

namespace orrery::core {
class ModelObject;
}

namespace kst::core {

/// Queues the node of item, made on first use, into childList of parent at index; nothing when item is no engine
/// object or makes no node. With initializeNew, a node made here is initialised first.
void queueChildNodeAddition(EngineObjectNode* parent, std::uint32_t childList, orrery::core::ModelObject* item,
                            std::size_t index, bool initializeNew = false);

/// Queues the removal of element's node from childList of parent at index; nothing when element has no node,
/// since an element that came while the parent had no node stands in no child list.
void queueChildNodeRemoval(EngineObjectNode* parent, std::uint32_t childList, orrery::core::ModelObject* element,
                           std::size_t index);

/// Queues the clearing of childList of parent.
void queueChildNodeClearing(EngineObjectNode* parent, std::uint32_t childList);

} // namespace kst::core
