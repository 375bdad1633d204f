// orrery/client/ObjectProtocolValue.h — the protocol value that carries a whole model object as compact binary object
// data; on the receiving end it becomes a new object of the document model that belongs to the caller.
#pragma once

#include "orrery/client/ObjectProtocolValueBase.h"

#include <cstdint>
#include <vector>

namespace orrery::protocol {

class ObjectProtocolValue final : public ObjectProtocolValueBase {
public:
    using Class = ObjectProtocolValueClass;

    using ObjectProtocolValueBase::ObjectProtocolValueBase;
    /// A complete record: its properties initialised, then the values stored.
    ObjectProtocolValue(orrery::core::ClassDefinition& classDefinition, std::vector<std::uint8_t> objectData);

    /// Data that the reader rejects throws InvalidProtocolValueException with the reader's message; references
    /// in it resolve through the read options of clientOrServer.
    base::core::SmartPtr<base::core::Object> getValueAsObject(ClientOrServer* clientOrServer) const override;
};

} // namespace orrery::protocol
