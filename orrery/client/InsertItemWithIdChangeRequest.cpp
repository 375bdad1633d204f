/*
 * Resolves the object id carried by an insert request against the client's replica, so that the
 * base class's insertion gets a live object.
 */
#include "orrery/client/InsertItemWithIdChangeRequest.h"

#include "orrery/client/Client.h"
#include "orrery/client/RequestRejectedException.h"

#include "orrery/core/ModelObject.h"

namespace orrery::protocol {

base::core::SmartPtr<orrery::core::ModelObject>
InsertItemWithIdChangeRequest::getItemToInsert(orrery::client::Client& client)
{
    orrery::core::ModelObject* item = client.getObjectById(mObjectIdToInsert);
    if (item == nullptr) {
        throw RequestRejectedException(base::core::String("No object with id ") +
                                       base::core::String::valueOf(mObjectIdToInsert) +
                                       base::core::String(" found to insert into 1-many relationship"));
    }
    // The raw pointer becomes a SmartPtr here, and the null case has already left by exception.
    return item;
}

} // namespace orrery::protocol
