// engine/process/tests/SourceListEdits.h — what the concurrency tests of destinations' source lists share: one
// random edit of a destination's "sources" as the front end makes them, and the check that the destination's
// node lists the nodes of its model's sources. Document thread.
#pragma once

#include "engine/model/core/DestinationIoBus.h"
#include "engine/model/core/EngineObject.h"
#include "engine/routing/BusNodes.h"

#include "base/core/Object.h"
#include "orrery/core/ModelObject.h"

#include <cstddef>
#include <random>
#include <vector>

namespace kst::process_test {

/// Whether the destination's node lists the nodes of its model's sources, in order.
inline bool nodeFollowsModel(const core::DestinationIoBus& destination)
{
    const auto* node = dynamic_cast<const core::DestinationIoBusNode*>(destination.getNode());
    if (node == nullptr || node->getSourceCount() != destination.getSourcesCount()) {
        return false;
    }
    for (std::size_t i = 0; i < node->getSourceCount(); ++i) {
        const auto* source = dynamic_cast<const core::EngineObject*>(destination.getSourcesItem(i));
        if (source == nullptr || node->getSource(i) != source->getNode()) {
            return false;
        }
    }
    return true;
}

/// One edit of the destination's list, drawn from random: out of 1,000, below clearBelow empties the list, below
/// removeBelow takes a random entry out (when there is one), else a source of sources not listed yet goes in at a
/// random place (when the list does not hold them all). Inside an action.
inline void editSourcesAtRandom(core::DestinationIoBus& destination,
                                const std::vector<base::core::SmartPtr<orrery::core::ModelObject>>& sources,
                                std::mt19937& random, int clearBelow, int removeBelow)
{
    const auto pick = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    const std::size_t count = destination.getSourcesCount();
    const int kind = std::uniform_int_distribution<int>(0, 999)(random);
    if (kind < clearBelow) {
        destination.removeAllSources();
    } else if (kind < removeBelow && count > 0) {
        const std::size_t index = pick(count);
        destination.removeFromSources(destination.getSourcesItem(index), index, false);
    } else if (count < sources.size()) {
        // A source not in the list yet: a list names each source once.
        orrery::core::ModelObject* source = sources[pick(sources.size())].get();
        while (destination.indexOfSources(source) < count) {
            source = sources[pick(sources.size())].get();
        }
        destination.insertIntoSources(source, pick(count + 1));
    }
}

} // namespace kst::process_test
