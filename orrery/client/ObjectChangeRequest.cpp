#include "orrery/client/ObjectChangeRequest.h"

#include "orrery/client/Client.h"
#include "orrery/client/RequestRejectedException.h"

#include "orrery/core/ModelObject.h"

#include "base/core/String.h"

namespace orrery::protocol {

void ObjectChangeRequest::applyToClient(orrery::client::Client* client)
{
    orrery::core::ModelObject* object = client->getObjectById(mObjectId);
    if (object == nullptr) {
        throw RequestRejectedException(base::core::String("No object with id ") +
                                       base::core::String::valueOf(mObjectId) +
                                       base::core::String(" exists on the client. Change request: ") + toString());
    }
    // The object stays alive while the request changes it, even if the change detaches it.
    const base::core::SmartPtr<orrery::core::ModelObject> held(object);
    applyToClientObject(*client, *object);
}

} // namespace orrery::protocol
