/*
 * Carries out a list insertion in the replica. The index is checked first, then the subclass
 * supplies the item, then the rules for what the list may hold are applied; the insertion itself
 * comes last, after these checks.
 */
#include "orrery/client/InsertItemChangeRequest.h"

#include "orrery/client/Client.h"
#include "orrery/client/ReplicaEditRules.h"

#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"

#include <cstddef>

namespace orrery::protocol {

void InsertItemChangeRequest::applyToRelationship(orrery::client::Client& client, orrery::core::ModelObject& object,
                                                  orrery::core::OneToManyRelationshipDefinition& list)
{
    const std::size_t count = list.getItemCount(object);
    // The sign is tested before the cast, which would turn -1 into a huge number. With three
    // items, 0 to 3 pass, 3 appending, and 4 is rejected.
    if (mInsertIndex < 0 || static_cast<std::size_t>(mInsertIndex) > count) {
        reject(base::core::String("The insert index ") + base::core::String::valueOf(mInsertIndex) +
               base::core::String(" lies outside 0 to ") + base::core::String::valueOf(static_cast<int>(count)));
    }
    const base::core::SmartPtr<orrery::core::ModelObject> item = getItemToInsert(client);
    const base::core::String problem = whyCannotHold(client, list, object, *item);
    if (problem.length() != 0) {
        reject(problem);
    }
    list.insertItem(object, item.get(), static_cast<std::size_t>(mInsertIndex));
}

} // namespace orrery::protocol
