#include "orrery/client/CompositeRequest.h"

#include "orrery/client/Client.h"
#include "orrery/client/NewProtocolRecord.h"

#include <vector>

namespace orrery::protocol {

base::core::SmartPtr<CompositeRequest> CompositeRequest::create() { return newProtocolRecord<CompositeRequest>(); }

void CompositeRequest::applyToClient(orrery::client::Client* client)
{
    // The items stay alive and in place whatever processing them does to this composite. A null item, which the
    // list admits, is nothing to process.
    const std::vector<base::core::SmartPtr<orrery::core::ModelObject>> items = mRequests;
    for (const base::core::SmartPtr<orrery::core::ModelObject>& item : items) {
        if (item != nullptr) {
            client->processResponse(*item);
        }
    }
}

} // namespace orrery::protocol
