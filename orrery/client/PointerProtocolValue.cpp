#include "orrery/client/PointerProtocolValue.h"

#include "orrery/client/ClientOrServer.h"
#include "orrery/client/InvalidProtocolValueException.h"

#include "orrery/core/ModelObject.h"

#include "base/core/String.h"

namespace orrery::protocol {

PointerProtocolValue::PointerProtocolValue(orrery::core::ClassDefinition& classDefinition, std::int32_t pointerId)
    : PointerProtocolValueBase(classDefinition)
{
    initializeProperties();
    mPointerId = pointerId;
}

base::core::SmartPtr<base::core::Object> PointerProtocolValue::getValueAsObject(ClientOrServer* clientOrServer) const
{
    orrery::core::ModelObject* object = clientOrServer->getObjectById(mPointerId);
    if (object == nullptr) {
        // The id comes from the peer: an object it names but this end lacks is bad input, not a broken invariant.
        throw InvalidProtocolValueException(base::core::String("No object found with id ") +
                                            base::core::String::valueOf(mPointerId));
    }
    return object;
}

} // namespace orrery::protocol
