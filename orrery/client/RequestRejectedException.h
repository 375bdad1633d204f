// orrery/client/RequestRejectedException.h — a message of the front end that the client will not apply: it names
// an object, member, item or operation that the replica does not have, changes a member in a way its schema does
// not allow, or carries data that cannot be read. The replica is left as it was; whoever processes the message
// reports it and goes on with the next one.
#pragma once

#include "base/core/Exception.h"

namespace orrery::protocol {

class RequestRejectedException final : public base::core::Exception {
public:
    using Exception::Exception;
    RequestRejectedException* clone() const override { return new RequestRejectedException(*this, CloneTag{}); }

private:
    RequestRejectedException(const RequestRejectedException& other, CloneTag tag) : Exception(other, tag) {}
};

} // namespace orrery::protocol
