/*
 * Supplies the base class's insertion with an item decoded from the request's object data; by then
 * the index has passed its check, while the list's rules are still to be applied.
 */
#include "orrery/client/InsertItemFromDataChangeRequest.h"

#include "orrery/client/Client.h"
#include "orrery/client/ObjectDataReader.h"

#include "orrery/core/ModelObject.h"

namespace orrery::protocol {

base::core::SmartPtr<orrery::core::ModelObject>
InsertItemFromDataChangeRequest::getItemToInsert(orrery::client::Client& client)
{
    return readObjectFromData(client, mObjectData);
}

} // namespace orrery::protocol
