// orrery/client/ListProtocolValue.h — the protocol value that carries an ordered list of protocol values; on the
// receiving end it becomes a vector of their value objects, nested lists as nested vectors.
#pragma once

#include "orrery/client/ListProtocolValueBase.h"

namespace orrery::protocol {

class ListProtocolValue final : public ListProtocolValueBase {
public:
    using ListProtocolValueBase::ListProtocolValueBase;

    /// A new base::core::Vector<base::core::SmartPtr<base::core::Object>> with the value object of each item in
    /// list order, null values as null entries. An item that is not a protocol value throws
    /// InvalidProtocolValueException.
    base::core::SmartPtr<base::core::Object> getValueAsObject(ClientOrServer* clientOrServer) const override;
};

} // namespace orrery::protocol
