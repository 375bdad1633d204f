// orrery/client/BoxedProtocolValue.h — the common shape of the protocol values that hold one plain value or one array:
// the record is filled by its constructor and gives its value back as a new box of the base library.
#pragma once

#include "orrery/core/ClassDefinition.h"

#include "base/core/Object.h"

#include <utility>

namespace orrery::protocol {

class ClientOrServer;

/// Base is the generated base of the record, RecordClass its class facade and BoxType the value object that
/// getValueAsObject makes, constructed from the stored field.
template <typename Base, typename RecordClass, typename BoxType>
class BoxedProtocolValue : public Base {
public:
    using Class = RecordClass;
    using Box = BoxType;

    using Base::Base;
    /// A complete record: its properties initialised, then value stored as its field.
    template <typename Value>
    BoxedProtocolValue(orrery::core::ClassDefinition& classDefinition, Value&& value) : Base(classDefinition)
    {
        this->initializeProperties();
        this->mValue = std::forward<Value>(value);
    }

    base::core::SmartPtr<base::core::Object> getValueAsObject(ClientOrServer*) const override
    {
        return base::core::makeSmart<Box>(this->mValue);
    }
};

} // namespace orrery::protocol
