#include "engine/model/core/MultiNestedDeviceChainContainer.h"

#include "engine/model/core/ListItemRefusal.h"

namespace kst::core {

void MultiNestedDeviceChainContainer::insertIntoNestedDeviceChains(orrery::core::ModelObject* item,
                                                                   std::size_t index)
{
    if (item != nullptr && getNestedDeviceChainsCount() >= MAX_NESTED_DEVICE_CHAINS) {
        refuseListItem(
            MultiNestedDeviceChainContainerClass::NestedDeviceChainsRelationshipDefinition::in(*getClassDefinition()),
            *item, "does not fit: the container holds the most chains it can.");
    }
    MultiNestedDeviceChainContainerBase::insertIntoNestedDeviceChains(item, index);
    addChildNode(CHAINS_LIST, item, index, ChildNodeSetUp::INITIALIZE_NEW);
}

void MultiNestedDeviceChainContainer::removeFromNestedDeviceChains(orrery::core::ModelObject* item,
                                                                   std::size_t index, bool deleted)
{
    removeChildNode(CHAINS_LIST, item, index);
    MultiNestedDeviceChainContainerBase::removeFromNestedDeviceChains(item, index, deleted);
}

void MultiNestedDeviceChainContainer::removeAllNestedDeviceChains()
{
    clearChildNodes(CHAINS_LIST);
    if (getNestedDeviceChainsCount() != 0) {
        MultiNestedDeviceChainContainerBase::removeAllNestedDeviceChains();
    }
}

} // namespace kst::core
