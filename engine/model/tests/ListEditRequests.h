// engine/model/tests/ListEditRequests.h — the front end's requests that take an item out of a list or empty it, as
// the scripted front end sends them.
#pragma once

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ModelObject.h"

#include "base/core/Object.h"

#include <cstddef>
#include <cstdint>

namespace kst::model_test {

/// Removes the item at index from the list listId of the object ownerId.
inline base::core::SmartPtr<orrery::core::ModelObject> removal(std::int32_t ownerId, std::int32_t listId,
                                                               std::size_t index)
{
    return frontend::RecordBuilder("remove_item_change_request")
        .set("object_id", ownerId)
        .set("relationship_id", listId)
        .set("index_to_remove", static_cast<std::int32_t>(index))
        .build();
}

/// Empties the list listId of the object ownerId.
inline base::core::SmartPtr<orrery::core::ModelObject> emptying(std::int32_t ownerId, std::int32_t listId)
{
    return frontend::RecordBuilder("remove_all_items_change_request")
        .set("object_id", ownerId)
        .set("relationship_id", listId)
        .build();
}

} // namespace kst::model_test
