/*
 * Carries edits of the sends and of the alignment delay to both the model and the strip's node,
 * with the base class doing the model's part.
 */
#include "engine/model/core/MixerModule.h"

#include "engine/model/core/DelayMessageMaker.h"

namespace kst::core {

void MixerModule::insertIntoSends(orrery::core::ModelObject* item, std::size_t index)
{
    MixerModuleBase::insertIntoSends(item, index);
    addChildNode(SENDS_CHILD_LIST, item, index, ChildNodeSetUp::INITIALIZE_NEW);
}

void MixerModule::removeFromSends(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    // The send is looked up while the list still holds it; an index at or past the count gives
    // null instead of a read outside the list.
    removeChildNode(SENDS_CHILD_LIST, index < getSendsCount() ? getSendsItem(index) : nullptr, index);
    MixerModuleBase::removeFromSends(item, index, deleted);
}

void MixerModule::removeAllSends()
{
    clearChildNodes(SENDS_CHILD_LIST);
    MixerModuleBase::removeAllSends();
}

void MixerModule::setOutputAlignmentCompensationDelay(std::int32_t value)
{
    MixerModuleBase::setOutputAlignmentCompensationDelay(value);
    sendDelayMessage(getNode(), DELAY_MESSAGE, value);
}

} // namespace kst::core
