/*
 * Checks the requested index against the current item count, then removes that item, with isDelete
 * deciding whether it is deleted too.
 */
#include "orrery/client/RemoveItemChangeRequest.h"

#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"

#include <cstddef>

namespace orrery::protocol {

void RemoveItemChangeRequest::applyToRelationship(orrery::client::Client&, orrery::core::ModelObject& object,
                                                  orrery::core::OneToManyRelationshipDefinition& list)
{
    const std::size_t count = list.getItemCount(object);
    // With three items, 0 to 2 pass while -1 and 3 are rejected; an empty list rejects any index.
    if (mIndexToRemove < 0 || static_cast<std::size_t>(mIndexToRemove) >= count) {
        reject(base::core::String("The index ") + base::core::String::valueOf(mIndexToRemove) +
               base::core::String(" to remove lies outside a list of ") +
               base::core::String::valueOf(static_cast<int>(count)) + base::core::String(" items"));
    }
    const auto index = static_cast<std::size_t>(mIndexToRemove);
    // Holds a reference so that the item outlives its removal from the list.
    const base::core::SmartPtr<orrery::core::ModelObject> item(list.getItem(object, index));
    list.removeItem(object, item.get(), index, isDelete());
}

} // namespace orrery::protocol
