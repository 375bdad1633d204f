// orrery/client/CompositeRequest.h — several messages sent as one: the engine bundles the changes of one action,
// and the receiver processes the items in order, each as if it had come alone.
#pragma once

#include "orrery/client/CompositeRequestBase.h"

#include "base/core/Object.h"

namespace orrery::protocol {

class CompositeRequest final : public CompositeRequestBase {
public:
    using Class = CompositeRequestClass;
    using CompositeRequestBase::CompositeRequestBase;

    /// A new empty composite.
    static base::core::SmartPtr<CompositeRequest> create();

    /// Appends request.
    void addRequest(Request* request) { insertIntoRequests(request, getRequestCount()); }

    /// Hands every item, in order, to client's processResponse; an item that throws ends the composite, and the
    /// exception goes on to the caller.
    void applyToClient(orrery::client::Client* client) override;
};

} // namespace orrery::protocol
