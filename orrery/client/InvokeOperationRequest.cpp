/*
 * Carries an operation call to the other end and runs one that arrives. Going out, create makes a
 * blank record and fill writes the ids and the converted values into it. Coming in,
 * applyToClientObject finds the operation by id in the object's class, turns the arguments back
 * into values and invokes it. An unknown operation, a count that does not fit and an argument that
 * cannot be converted each go to reject before the operation runs.
 */
#include "orrery/client/InvokeOperationRequest.h"

#include "orrery/client/Client.h"
#include "orrery/client/NewProtocolRecord.h"
#include "orrery/client/ProtocolValue.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/OperationArgumentException.h"
#include "orrery/core/OperationDefinition.h"
#include "orrery/core/SerializationException.h"

#include <cstddef>

namespace orrery::protocol {

base::core::SmartPtr<InvokeOperationRequest>
InvokeOperationRequest::create(orrery::core::ModelObject& object, orrery::core::OperationDefinition& operation,
                               const base::core::SmartPtr<const base::core::Object>* values, int count,
                               ClientOrServer* clientOrServer)
{
    base::core::SmartPtr<InvokeOperationRequest> request = newProtocolRecord<InvokeOperationRequest>();
    fill(*request, object.getObjectId(), operation, values, count, clientOrServer);
    return request;
}

void InvokeOperationRequest::fill(InvokeOperationRequest& request, std::int32_t objectId,
                                  orrery::core::OperationDefinition& operation,
                                  const base::core::SmartPtr<const base::core::Object>* values, int count,
                                  ClientOrServer* clientOrServer)
{
    request.mObjectId = objectId;
    request.mOperationId = operation.getId();
    // Room is added to what the list already holds, because values are appended: with 2 arguments
    // present and a count of 3, it reserves 5.
    request.mArguments.reserve(request.mArguments.size() + static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        // Converting only reads the value.
        auto* value = const_cast<base::core::Object*>(values[index].get());
        // The current argument count is the insert position, so each value lands at the end and
        // the order of values is kept.
        request.insertIntoArguments(ProtocolValue::create(value, clientOrServer).get(), request.getArgumentCount());
    }
}

void InvokeOperationRequest::applyToClientObject(orrery::client::Client& client, orrery::core::ModelObject& object)
{
    // The cast yields null both for an id the class lacks and for a member that is not an
    // operation, so one check covers both.
    auto* operation =
        dynamic_cast<orrery::core::OperationDefinition*>(object.getClassDefinition()->getMember(mOperationId));
    if (operation == nullptr) {
        reject(base::core::String("No operation with id ") + base::core::String::valueOf(mOperationId) +
               base::core::String(" exists on the client for an object of type ") +
               object.getClassDefinition()->getName());
    }
    // Converting an argument may decode object data or resolve ids: a list that cannot fit is refused first.
    try {
        operation->checkArgumentCount(mArguments.size());
    } catch (const orrery::core::OperationArgumentException& exception) {
        reject(exception.getMessage());
    }
    orrery::core::OperationDefinition::Arguments arguments(mArguments.size());
    for (std::size_t index = 0; index < mArguments.size(); ++index) {
        auto* value = dynamic_cast<ProtocolValue*>(mArguments[index].get());
        if (value == nullptr) {
            reject(base::core::String("Argument ") + base::core::String::valueOf(static_cast<int>(index)) +
                   base::core::String(" is not a protocol value"));
        }
        // A value that cannot be rebuilt, for instance one that throws
        // InvalidProtocolValueException, becomes a rejection of this request.
        try {
            arguments[index] = value->getValueAsObject(&client);
        } catch (const orrery::io::SerializationException& exception) {
            reject(exception.getMessage());
        }
    }
    // Only argument errors turn into a rejection here; another exception thrown by the operation
    // passes through to the caller.
    try {
        operation->invoke(object, arguments);
    } catch (const orrery::core::OperationArgumentException& exception) {
        reject(exception.getMessage());
    }
}

} // namespace orrery::protocol
