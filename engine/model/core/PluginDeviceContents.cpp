/*
 * Keeps the parameter atoms' child nodes in step with the stored list. An insert stores the atom
 * first and then adds its node; a removal goes the other way, so the index still fits the list
 * when the node's removal is queued.
 */
#include "engine/model/core/PluginDeviceContents.h"

namespace kst::core {

void PluginDeviceContents::insertIntoParameters(orrery::core::ModelObject* item, std::size_t index)
{
    PluginDeviceContentsBase::insertIntoParameters(item, index);
    addChildNode(PARAMETERS_LIST, item, index, ChildNodeSetUp::INITIALIZE_NEW);
}

void PluginDeviceContents::removeFromParameters(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    removeChildNode(PARAMETERS_LIST, item, index);
    PluginDeviceContentsBase::removeFromParameters(item, index, deleted);
}

void PluginDeviceContents::removeAllParameters()
{
    clearChildNodes(PARAMETERS_LIST);
    if (getParametersCount() != 0) {
        PluginDeviceContentsBase::removeAllParameters();
    }
}

} // namespace kst::core
