/*
 * Checks that a message is a tree before it is applied, by a depth-first walk that keeps its own
 * stack. Records that hold others are remembered in one set for the whole walk and in a second set
 * for the current path. Meeting one again means a loop if it is on the path, otherwise sharing;
 * either way the lists are emptied and the message is rejected.
 */
#include "orrery/client/MessageShape.h"

#include "orrery/client/CompositeRequest.h"
#include "orrery/client/ListProtocolValue.h"
#include "orrery/client/RequestRejectedException.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/RelationshipDefinition.h"

#include <cstddef>
#include <unordered_set>
#include <vector>

namespace orrery::protocol {
namespace {

using orrery::core::ModelObject;

// Gathers the items of all relationships of the record's class, so the walk needs no knowledge of
// particular record types.
std::vector<ModelObject*> itemsOf(ModelObject& record)
{
    std::vector<ModelObject*> items;
    for (orrery::core::RelationshipDefinition* relationship : record.getClassDefinition()->getRelationships()) {
        relationship->collectItems(record, items);
    }
    return items;
}

/// Only composites and lists can hold records of their own kind, so every loop runs through them.
void emptyLists(const std::unordered_set<ModelObject*>& holders)
{
    // Emptying one list may free the records that only it held.
    const std::vector<base::core::SmartPtr<ModelObject>> kept(holders.begin(), holders.end());
    for (const base::core::SmartPtr<ModelObject>& holder : kept) {
        if (auto* composite = dynamic_cast<CompositeRequest*>(holder.get())) {
            composite->removeAllRequests();
        } else if (auto* list = dynamic_cast<ListProtocolValue*>(holder.get())) {
            list->removeAllValues();
        }
    }
}

// One record on the current path, with its items and the index of the next one to visit.
struct Level {
    ModelObject* record;
    std::vector<ModelObject*> items;
    std::size_t next = 0;
};

} // namespace

void checkMessageShape(ModelObject& message)
{
    // Iterative, so that the check itself never recurses as deep as the message asks.
    std::unordered_set<ModelObject*> holders{&message};
    std::unordered_set<ModelObject*> path{&message};
    std::vector<Level> levels;
    levels.push_back({&message, itemsOf(message)});
    while (!levels.empty()) {
        // This reference is good only until the push_back below, which may move the levels; each
        // round fetches it anew.
        Level& level = levels.back();
        if (level.next == level.items.size()) {
            path.erase(level.record);
            levels.pop_back();
            continue;
        }
        ModelObject* item = level.items[level.next++];
        if (item == nullptr) {
            continue;
        }
        std::vector<ModelObject*> items = itemsOf(*item);
        // A record without items cannot be part of a loop, so it is not tracked and may be shared
        // freely.
        if (items.empty()) {
            continue;
        }
        if (!holders.insert(item).second) {
            const bool loop = path.count(item) != 0;
            // The name is taken before the lists are emptied, since that may free item.
            const base::core::String className = item->getClassDefinition()->getName();
            emptyLists(holders);
            throw RequestRejectedException(loop ? base::core::String("A ") + className + " holds itself"
                                                : base::core::String("A ") + className +
                                                      " is held in more than one place of the message");
        }
        path.insert(item);
        levels.push_back({item, std::move(items)});
    }
}

} // namespace orrery::protocol
