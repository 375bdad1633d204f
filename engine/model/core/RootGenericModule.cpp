/*
 * Keeps a child list of the module's node in step with the model's list of components to execute.
 * An insertion changes the model first and queues the node edit after it, while a removal or a
 * clearing edits the node first, with the items still in the model's list.
 */
#include "engine/model/core/RootGenericModule.h"

namespace kst::core {

void RootGenericModule::insertIntoComponentsToExecute(orrery::core::ModelObject* item, std::size_t index)
{
    RootGenericModuleBase::insertIntoComponentsToExecute(item, index);
    // An item that is no Component, null included, still goes through the base's insertion but
    // gets no node edit.
    auto* component = dynamic_cast<Component*>(item);
    if (component == nullptr) {
        return;
    }
    component->sendVoiceCountToNode();
    NodeManager* manager = NodeManager::current();
    // Unless both nodes and a current manager exist, no edit is queued and the model's insertion
    // stands alone.
    if (getNode() != nullptr && component->getNode() != nullptr && manager != nullptr) {
        manager->queueAddChildNode(getNode(), COMPONENTS_TO_EXECUTE_LIST, component->getNode(),
                                   nodeIndexOf(COMPONENTS_TO_EXECUTE_LIST, index));
    }
}

void RootGenericModule::removeFromComponentsToExecute(orrery::core::ModelObject* item, std::size_t index,
                                                      bool deleted)
{
    removeChildFromNode(COMPONENTS_TO_EXECUTE_LIST, item, index);
    RootGenericModuleBase::removeFromComponentsToExecute(item, index, deleted);
}

void RootGenericModule::removeAllComponentsToExecute()
{
    clearChildNodes(COMPONENTS_TO_EXECUTE_LIST);
    if (getComponentsToExecuteCount() != 0) {
        RootGenericModuleBase::removeAllComponentsToExecute();
    }
}

orrery::core::ModelObject* RootGenericModule::getNodeListItem(std::uint32_t childList, std::size_t index) const
{
    return childList == COMPONENTS_TO_EXECUTE_LIST ? getComponentsToExecuteItem(index)
                                                   : RootGenericModuleBase::getNodeListItem(childList, index);
}

void RootGenericModule::doWakeUp()
{
    if (getNode() != nullptr) {
        sendMessageToNode(getNode(), WAKE_UP_MESSAGE, nullptr);
    }
}

} // namespace kst::core
