// orrery/client/PointerProtocolValue.h — the protocol value that refers to a model object by its object id; on the
// receiving end it becomes that end's object with the id.
#pragma once

#include "orrery/client/PointerProtocolValueBase.h"

#include <cstdint>

namespace orrery::protocol {

class PointerProtocolValue final : public PointerProtocolValueBase {
public:
    using Class = PointerProtocolValueClass;

    using PointerProtocolValueBase::PointerProtocolValueBase;
    /// A complete record: its properties initialised, then the values stored.
    PointerProtocolValue(orrery::core::ClassDefinition& classDefinition, std::int32_t pointerId);

    /// An id that names no object of clientOrServer throws InvalidProtocolValueException.
    base::core::SmartPtr<base::core::Object> getValueAsObject(ClientOrServer* clientOrServer) const override;
};

} // namespace orrery::protocol
