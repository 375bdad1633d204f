// orrery/client/ProtocolValue.h — the root of the self-describing values that carry operation arguments, synchronous
// results and list items between the engine and the front end. Each record turns itself into the engine's value object
// on the receiving end; create goes the other way for sending.
#pragma once

#include "orrery/client/ProtocolValueBase.h"

#include "base/core/Object.h"

namespace orrery::protocol {

class ClientOrServer;

class ProtocolValue : public ProtocolValueBase {
public:
    using ProtocolValueBase::ProtocolValueBase;

    /// A new value object for this record (null for the null and void values); object references and
    /// enumeration names are resolved through clientOrServer. Values from the peer that this end cannot resolve
    /// throw InvalidProtocolValueException.
    virtual base::core::SmartPtr<base::core::Object> getValueAsObject(ClientOrServer* clientOrServer) const = 0;

    /// A new record that carries value (null allowed); a model object travels as a reference by its id.
    /// clientOrServer is handed on to the items of a list. A value of a class without a protocol value ends the
    /// process: only the engine's own code hands values in.
    static base::core::SmartPtr<ProtocolValue> create(base::core::Object* value, ClientOrServer* clientOrServer);
};

} // namespace orrery::protocol
