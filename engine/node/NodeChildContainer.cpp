#include "engine/node/NodeChildContainer.h"

#include "engine/node/EngineObjectNode.h"

#include "base/core/Assert.h"

namespace kst::core {

bool NodeChildContainerBase::insert(EngineObjectNode* node, std::size_t index)
{
    BASE_ASSERT(node != nullptr, "A child list holds no null node");
    BASE_ASSERT(index <= mNodes.size(), "Child index out of range");
    if (node == nullptr || index > mNodes.size()) {
        return false;
    }
    mNodes.insert(mNodes.begin() + static_cast<std::ptrdiff_t>(index), node);
    return true;
}

bool NodeChildContainerBase::remove(EngineObjectNode* node, std::size_t index)
{
    const bool found = index < mNodes.size() && mNodes[index] == node;
    BASE_ASSERT(found, "The child to remove is not at its index");
    if (!found) {
        return false;
    }
    mNodes.erase(mNodes.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

EngineObjectNode* NodeChildContainerBase::removeAt(std::size_t index)
{
    BASE_ASSERT(index < mNodes.size(), "Child index out of range");
    if (index >= mNodes.size()) {
        return nullptr;
    }
    EngineObjectNode* node = mNodes[index];
    mNodes.erase(mNodes.begin() + static_cast<std::ptrdiff_t>(index));
    return node;
}

void NodeChildContainerBase::printTree(int level) const
{
    for (const EngineObjectNode* node : mNodes) {
        node->printTree(level);
    }
}

OwnedNodeChildContainerBase::~OwnedNodeChildContainerBase()
{
    for (EngineObjectNode* node : mNodes) {
        delete node;
    }
}

} // namespace kst::core
