// orrery/client/Request.h — the root of every request between the engine and the front end. A request that the
// front end sends is applied to the client's replica on the document thread; a Sync request is one whose sender
// waits for the answer, and is applied exactly like the kind it repeats.
#pragma once

#include "orrery/client/RequestBase.h"

#include "base/core/String.h"

namespace orrery::client {
class Client;
}

namespace orrery::protocol {

class Request : public RequestBase {
public:
    using Class = RequestClass;
    using RequestBase::RequestBase;

    /// Whether the record is of one of the Sync classes.
    bool isSync() const noexcept;

    /// Applies the request to client's replica, on its document thread. A request that the replica cannot take
    /// throws RequestRejectedException before anything is changed.
    virtual void applyToClient(orrery::client::Client* client) = 0;

protected:
    /// Throws RequestRejectedException with reason, followed by ". Change request: " and this request's text.
    [[noreturn]] void reject(const base::core::String& reason) const;
};

} // namespace orrery::protocol
