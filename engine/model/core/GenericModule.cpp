/*
 * Keeps three ordered child lists of a module's node in step with the model's lists. Each
 * insertion changes the model first and then queues the node's add; each removal or clearing is
 * queued first and the model changes afterwards. Both paths turn the model index into a node
 * index, because children without a node take no place on the node's side.
 */
#include "engine/model/core/GenericModule.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

namespace kst::core {

// An unknown list number gives null, which nodeIndexOf counts as an item without a node.
orrery::core::ModelObject* GenericModule::getNodeListItem(std::uint32_t childList, std::size_t index) const
{
    switch (childList) {
    case CHILD_COMPONENTS_LIST: return getChildComponentsItem(index);
    case PROXY_IN_PORTS_LIST: return getProxyInPortsItem(index);
    case PROXY_OUT_PORTS_LIST: return getProxyOutPortsItem(index);
    default: return nullptr;
    }
}

// Counts the items before index that have a node. With A (node), B (no node) and C at index 2, C's
// place is 1. The item at index is not looked at, so the result is the same before and after that
// item's own insertion or removal.
std::size_t GenericModule::nodeIndexOf(std::uint32_t childList, std::size_t index) const
{
    std::size_t place = 0;
    for (std::size_t before = 0; before < index; ++before) {
        const auto* item = dynamic_cast<const EngineObject*>(getNodeListItem(childList, before));
        if (item != nullptr && item->getNode() != nullptr) {
            ++place;
        }
    }
    return place;
}

void GenericModule::addChildToNode(std::uint32_t childList, orrery::core::ModelObject* item, std::size_t index) const
{
    // Without this return the check below would report a child as making no node when addChildNode
    // had merely done nothing.
    if (getNode() == nullptr || NodeManager::current() == nullptr) {
        return;
    }
    addChildNode(childList, item, nodeIndexOf(childList, index), ChildNodeSetUp::INITIALIZE_NEW);
    const auto* child = dynamic_cast<const EngineObject*>(item);
    if (child != nullptr && child->getNode() == nullptr) {
        base::core::System::getErrorStream()->println(base::core::String("A module's child makes no node: ") +
                                                      item->toString());
    }
}

void GenericModule::removeChildFromNode(std::uint32_t childList, orrery::core::ModelObject* item,
                                        std::size_t index) const
{
    // Needs the model's list still unchanged, since index is the item's place before removal.
    removeChildNode(childList, item, nodeIndexOf(childList, index));
}

void GenericModule::insertIntoChildComponents(orrery::core::ModelObject* item, std::size_t index)
{
    GenericModuleBase::insertIntoChildComponents(item, index);
    addChildToNode(CHILD_COMPONENTS_LIST, item, index);
}

void GenericModule::removeFromChildComponents(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    removeChildFromNode(CHILD_COMPONENTS_LIST, item, index);
    GenericModuleBase::removeFromChildComponents(item, index, deleted);
}

void GenericModule::removeAllChildComponents()
{
    clearChildNodes(CHILD_COMPONENTS_LIST);
    // The clearing above is queued even for an empty list; only the model's own removal is skipped
    // then.
    if (getChildComponentsCount() != 0) {
        GenericModuleBase::removeAllChildComponents();
    }
}

void GenericModule::insertIntoProxyInPorts(orrery::core::ModelObject* item, std::size_t index)
{
    GenericModuleBase::insertIntoProxyInPorts(item, index);
    addChildToNode(PROXY_IN_PORTS_LIST, item, index);
}

void GenericModule::removeFromProxyInPorts(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    // Before the model's removal: a proxy whose last reference goes with it queues its node's deletion there.
    removeChildFromNode(PROXY_IN_PORTS_LIST, item, index);
    GenericModuleBase::removeFromProxyInPorts(item, index, deleted);
}

void GenericModule::removeAllProxyInPorts()
{
    clearChildNodes(PROXY_IN_PORTS_LIST);
    if (getProxyInPortsCount() != 0) {
        GenericModuleBase::removeAllProxyInPorts();
    }
}

void GenericModule::insertIntoProxyOutPorts(orrery::core::ModelObject* item, std::size_t index)
{
    GenericModuleBase::insertIntoProxyOutPorts(item, index);
    addChildToNode(PROXY_OUT_PORTS_LIST, item, index);
}

void GenericModule::removeFromProxyOutPorts(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    removeChildFromNode(PROXY_OUT_PORTS_LIST, item, index);
    GenericModuleBase::removeFromProxyOutPorts(item, index, deleted);
}

void GenericModule::removeAllProxyOutPorts()
{
    clearChildNodes(PROXY_OUT_PORTS_LIST);
    if (getProxyOutPortsCount() != 0) {
        GenericModuleBase::removeAllProxyOutPorts();
    }
}

void GenericModule::doWakeUp()
{
    // Owners that are not generic modules are stepped over. The call is virtual, so the request
    // climbs module by module until an override handles it or no module is left.
    for (orrery::core::ModelObject* owner = getOwner(); owner != nullptr; owner = owner->getOwner()) {
        if (auto* module = dynamic_cast<GenericModule*>(owner)) {
            module->doWakeUp();
            return;
        }
    }
}

} // namespace kst::core
