/*
 * Pairs each edit of the model's timelines with an edit of the node's child list, through the
 * shared child list helpers.
 */
#include "engine/model/core/SharedOnsetTimelines.h"

#include "engine/model/core/NodeChildList.h"

namespace kst::core {

void SharedOnsetTimelines::insertIntoTimelines(orrery::core::ModelObject* item, std::size_t index)
{
    SharedOnsetTimelinesBase::insertIntoTimelines(item, index);
    nodeChildList::queueAdd(*this, item, index);
}

void SharedOnsetTimelines::removeFromTimelines(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    // The base's removal goes in as a callback, so the helper decides when it runs relative to the
    // node edit.
    nodeChildList::removeThenQueue(*this, item, index,
                                   [&] { SharedOnsetTimelinesBase::removeFromTimelines(item, index, deleted); });
}

void SharedOnsetTimelines::removeAllTimelines()
{
    nodeChildList::queueClear(*this);
    SharedOnsetTimelinesBase::removeAllTimelines();
}

} // namespace kst::core
