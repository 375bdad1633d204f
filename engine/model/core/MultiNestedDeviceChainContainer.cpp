/*
 * Keeps the node's child list in step with the model's list of chains and reports a message coming
 * back from the node. An insertion changes the model first and then queues the node, while
 * removals and emptying go the other way round.
 */
#include "engine/model/core/MultiNestedDeviceChainContainer.h"

#include "engine/model/core/ListItemRefusal.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ClassDefinition.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

namespace kst::core {

void MultiNestedDeviceChainContainer::insertIntoNestedDeviceChains(orrery::core::ModelObject* item,
                                                                   std::size_t index)
{
    // Checked before the model or the node list is touched. With 255 chains held the insertion
    // goes on and makes 256; with 256 held it is refused. A null item skips the check and goes to
    // the base class.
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
    // The clear record above is queued whatever the count; only the model's own emptying is
    // skipped when there is nothing to remove.
    if (getNestedDeviceChainsCount() != 0) {
        MultiNestedDeviceChainContainerBase::removeAllNestedDeviceChains();
    }
}

void MultiNestedDeviceChainContainer::handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != CHAINS_PAST_LIMIT_MESSAGE) {
        MultiNestedDeviceChainContainerBase::handleNodeMessage(messageId, arguments);
        return;
    }
    // Both values must be present as int32 before one is read; a record of another shape is
    // dropped without an error line.
    if (arguments == nullptr || arguments->getCount() != 2 || arguments->getTag(0) != engine::Arguments::INT32 ||
        arguments->getTag(1) != engine::Arguments::INT32) {
        return;
    }
    const orrery::core::ClassDefinition* definition = getClassDefinition();
    // Only value 1, the limit, is printed: for object 7 and a limit of 32 the line reads "#7 holds
    // more chains than the 32 it runs" after the class name, or after "container" without a
    // definition.
    base::core::System::getErrorStream()->println(
        (definition != nullptr ? definition->getName() : base::core::String("container")) + " #" +
        base::core::String::valueOf(static_cast<int>(getObjectId())) + " holds more chains than the " +
        base::core::String::valueOf(static_cast<int>(arguments->getInt32(1))) + " it runs: those past them stay idle");
}

} // namespace kst::core
