// orrery/client/InvalidProtocolValueException.h — a protocol value from the peer that cannot become a value on
// this end: it names an object, enumeration or enumeration value that this end does not have, holds object data
// that cannot be read, or holds something that is not a protocol value.
#pragma once

#include "orrery/core/SerializationException.h"

namespace orrery::protocol {

class InvalidProtocolValueException final : public orrery::io::SerializationException {
public:
    using SerializationException::SerializationException;
    InvalidProtocolValueException* clone() const override
    {
        return new InvalidProtocolValueException(*this, CloneTag{});
    }

private:
    InvalidProtocolValueException(const InvalidProtocolValueException& other, CloneTag tag)
        : SerializationException(other, tag)
    {
    }
};

} // namespace orrery::protocol
