// orrery/client/ErrorValue.h — the front end's answer to a synchronous invocation that failed; it carries no
// reason.
#pragma once

#include "orrery/client/ErrorValueBase.h"

namespace orrery::protocol {

class ErrorValue final : public ErrorValueBase {
public:
    using Class = ErrorValueClass;
    using ErrorValueBase::ErrorValueBase;

    /// Ends the client's synchronous invocation without a value.
    void applyToClient(orrery::client::Client* client) override;
};

} // namespace orrery::protocol
