// orrery/client/InvokeOperationRequest.h — asks the receiver to run an operation of one object with a list of
// argument values. The engine builds one to run an operation on the front end; one from the front end runs the
// operation on the replica and is not answered.
#pragma once

#include "orrery/client/InvokeOperationRequestBase.h"

#include "base/core/Object.h"

#include <cstdint>

namespace orrery::core {
class OperationDefinition;
}

namespace orrery::protocol {

class ClientOrServer;

class InvokeOperationRequest : public InvokeOperationRequestBase {
public:
    using Class = InvokeOperationRequestClass;
    using InvokeOperationRequestBase::InvokeOperationRequestBase;

    /// A new request that runs operation on object with the count values (null allowed), each converted with
    /// ProtocolValue::create through clientOrServer.
    static base::core::SmartPtr<InvokeOperationRequest>
    create(orrery::core::ModelObject& object, orrery::core::OperationDefinition& operation,
           const base::core::SmartPtr<const base::core::Object>* values, int count, ClientOrServer* clientOrServer);
    /// Sets the object id and the operation's id in request and appends the count converted values to its
    /// arguments; arguments it holds already stay.
    static void fill(InvokeOperationRequest& request, std::int32_t objectId,
                     orrery::core::OperationDefinition& operation,
                     const base::core::SmartPtr<const base::core::Object>* values, int count,
                     ClientOrServer* clientOrServer);

    /// The member id of the operation ("operation_id").
    std::int32_t getOperationId() const noexcept { return mOperationId; }
    /// Empties "arguments".
    void clearArguments() { removeAllArguments(); }

protected:
    /// The operation must be one of object's class, and the arguments must fit its parameters.
    void applyToClientObject(orrery::client::Client& client, orrery::core::ModelObject& object) override;
};

} // namespace orrery::protocol
