/*
 * Empties a list by handing the whole job to its relationship definition; this step rejects
 * nothing and does not use the client.
 */
#include "orrery/client/RemoveAllItemsChangeRequest.h"

#include "orrery/core/OneToManyRelationshipDefinition.h"

namespace orrery::protocol {

void RemoveAllItemsChangeRequest::applyToRelationship(orrery::client::Client&, orrery::core::ModelObject& object,
                                                      orrery::core::OneToManyRelationshipDefinition& list)
{
    list.removeAllItems(object);
}

} // namespace orrery::protocol
