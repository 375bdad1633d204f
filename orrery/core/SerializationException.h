// orrery/core/SerializationException.h — the base of every failure to read or write objects: bad data from a
// peer or a file is reported with one of its subclasses, never with a crash.
#pragma once

#include "base/core/Exception.h"

namespace orrery::io {

class SerializationException : public base::core::Exception {
public:
    using Exception::Exception;

protected:
    SerializationException(const SerializationException& other, CloneTag tag) : Exception(other, tag) {}
};

} // namespace orrery::io
