/*
 * Routes each child-list operation by list number to one entry of a fixed array; a number past the
 * array gives null or does nothing. Index checks are left to the container, whose result is
 * dropped here, so the caller does not learn of a refused insert or removal.
 */
#include "engine/node/GenericModuleNodeBase.h"

namespace kst::core {

GenericModuleNodeBase::GenericModuleNodeBase(EngineObjectInterface* object) : ComponentNodeWithChildren(object)
{
    for (NodeChildContainer<EngineObjectNode>& list : mLists) {
        // Reserved before any edit is planned, so a list needs no new storage until it holds 64
        // children.
        list.reserve(RESERVED_CHILDREN);
    }
}

const NodeChildContainerBase* GenericModuleNodeBase::getChildContainer(std::uint32_t childList) const
{
    return childList < MODULE_LISTS ? &mLists[childList] : nullptr;
}

NodeChildContainerBase* GenericModuleNodeBase::getEditedChildList(std::uint32_t childList) noexcept
{
    return childList < MODULE_LISTS ? &mLists[childList] : nullptr;
}

void GenericModuleNodeBase::initialize()
{
    ComponentNodeWithChildren::initialize();
    for (const NodeChildContainer<EngineObjectNode>& list : mLists) {
        for (EngineObjectNode* child : list) {
            child->initialize();
        }
    }
}

void GenericModuleNodeBase::doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    if (childList < MODULE_LISTS) {
        mLists[childList].insert(child, index);
    }
}

void GenericModuleNodeBase::doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    if (childList < MODULE_LISTS) {
        mLists[childList].remove(child, index);
    }
}

void GenericModuleNodeBase::doClearChildNodes(std::uint32_t childList)
{
    if (childList < MODULE_LISTS) {
        // Drops the pointers only; the nodes themselves live on.
        mLists[childList].clear();
    }
}

} // namespace kst::core
