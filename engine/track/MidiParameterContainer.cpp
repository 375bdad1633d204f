/*
 * Keeps child list 0 of the node in step with the atom list by pairing each edit with a child
 * record at the same index.
 */
#include "engine/track/MidiParameterContainer.h"

namespace kst::core {

void MidiParameterContainer::insertIntoParameters(orrery::core::ModelObject* item, std::size_t index)
{
    MidiParameterContainerBase::insertIntoParameters(item, index);
    addChildNode(PARAMETERS_CHILD_LIST, item, index, ChildNodeSetUp::INITIALIZE_NEW);
}

// The child record is queued while the atom is still in the list; insertion runs in the opposite
// order.
void MidiParameterContainer::removeFromParameters(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    removeChildNode(PARAMETERS_CHILD_LIST, item, index);
    MidiParameterContainerBase::removeFromParameters(item, index, deleted);
}

void MidiParameterContainer::removeAllParameters()
{
    clearChildNodes(PARAMETERS_CHILD_LIST);
    MidiParameterContainerBase::removeAllParameters();
}

} // namespace kst::core
