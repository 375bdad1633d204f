// orrery/core/SerializationFormat.h — one concrete object format (compact binary, JSON): it makes the object
// input that reads the format from a byte stream and the object output that writes it to one, so that a
// connection or a file picks its format in one place. Each input or output keeps a reference to its stream and
// belongs to one thread at a time; a format itself holds no per-stream state.
#pragma once

#include "orrery/core/ObjectInput.h"
#include "orrery/core/ObjectOutput.h"

#include "base/core/InputStream.h"
#include "base/core/Object.h"
#include "base/core/OutputStream.h"
#include "base/core/TextEncoding.h"

namespace orrery::io {

class SerializationFormat : public base::core::Object {
public:
    /// The input keeps a reference to stream.
    virtual base::core::SmartPtr<ObjectInput> createObjectInput(base::core::SmartPtr<base::core::InputStream> stream) = 0;
    /// The output keeps a reference to stream.
    virtual base::core::SmartPtr<ObjectOutput> createObjectOutput(
        base::core::SmartPtr<base::core::OutputStream> stream) = 0;
    /// The text encoding of a text format; null for a binary one.
    virtual const base::core::TextEncoding* getTextEncoding() const = 0;
};

} // namespace orrery::io
