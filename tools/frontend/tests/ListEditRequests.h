// tools/frontend/tests/ListEditRequests.h — the front end's requests that put an item the document holds into a
// list, take one out of a list (keeping or deleting it) or empty it, as the scripted front end sends them.
#pragma once

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ModelObject.h"

#include "base/core/Object.h"

#include <cstddef>
#include <cstdint>

namespace kst::model_test {

/// Inserts the object itemId, which the document holds already, into the list listId of ownerId at index.
inline base::core::SmartPtr<orrery::core::ModelObject> insertionOfId(std::int32_t ownerId, std::int32_t listId,
                                                                     std::int32_t itemId, int index)
{
    return frontend::RecordBuilder("insert_item_with_id_change_request")
        .set("object_id", ownerId)
        .set("relationship_id", listId)
        .set("insert_index", index)
        .set("object_id_to_insert", itemId)
        .build();
}

/// Inserts object, which the document does not hold (a new one, or one it deleted), into the list listId of ownerId
/// at index, as its compact binary data.
inline base::core::SmartPtr<orrery::core::ModelObject> insertionOfCompactData(std::int32_t ownerId,
                                                                              std::int32_t listId,
                                                                              orrery::core::ModelObject& object,
                                                                              int index)
{
    return frontend::RecordBuilder("insert_item_from_data_change_request")
        .set("object_id", ownerId)
        .set("relationship_id", listId)
        .set("insert_index", index)
        .set("object_data", frontend::toCompactBinary(object))
        .build();
}

/// A request of className about the item at index of the list listId of the object ownerId.
inline base::core::SmartPtr<orrery::core::ModelObject> itemRequest(const char* className, std::int32_t ownerId,
                                                                   std::int32_t listId, std::size_t index)
{
    return frontend::RecordBuilder(className)
        .set("object_id", ownerId)
        .set("relationship_id", listId)
        .set("index_to_remove", static_cast<std::int32_t>(index))
        .build();
}

/// Removes the item at index from the list listId of the object ownerId.
inline base::core::SmartPtr<orrery::core::ModelObject> removal(std::int32_t ownerId, std::int32_t listId,
                                                               std::size_t index)
{
    return itemRequest("remove_item_change_request", ownerId, listId, index);
}

/// Removes the item at index from the list listId of the object ownerId and deletes it, with what it owns.
inline base::core::SmartPtr<orrery::core::ModelObject> deletion(std::int32_t ownerId, std::int32_t listId,
                                                                std::size_t index)
{
    return itemRequest("delete_item_change_request", ownerId, listId, index);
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
