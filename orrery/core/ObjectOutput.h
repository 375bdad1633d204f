// orrery/core/ObjectOutput.h — the tokens of a serialized object graph as every object format writes them. The
// writers call them in this grammar, which each format must reproduce on reading (ObjectInput.h): an object is
// writeObjectBegin, then per property writePropertyBegin, exactly one value, writePropertyEnd; then
// writeObjectEnd. A value is a scalar, a string, a UUID, an array, writeNull, writeObjectReference,
// writeExternalObjectReference, a nested object, an object list (writeObjectListBegin, items, writeObjectListEnd)
// or a map (writeMapBegin, per entry writeMapKey and one object, writeMapEnd). One thread at a time.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/core/UUID.h"

#include <cstdint>
#include <vector>

namespace orrery::io {

class ObjectOutput : public base::core::Object {
public:
    virtual void close() = 0;
    virtual void flush() = 0;
    /// True for the compact binary format, false for JSON.
    virtual bool isBinary() const = 0;

    virtual void writeByte(std::int8_t value) = 0;
    virtual void writeInt16(std::int16_t value) = 0;
    virtual void writeInt32(std::int32_t value) = 0;
    virtual void writeInt64(std::int64_t value) = 0;
    virtual void writeBool(bool value) = 0;
    virtual void writeFloat(float value) = 0;
    virtual void writeDouble(double value) = 0;
    virtual void writeString(const base::core::String& value) = 0;
    /// writeIndex: the write index of an object written earlier in the same graph (1 for the root).
    virtual void writeObjectReference(std::int32_t writeIndex) = 0;
    virtual void writeExternalObjectReference(const base::core::String& reference) = 0;
    virtual void writeUUID(const base::core::UUID& value) = 0;

    /// classId 0: the class is known by its qualified name only.
    virtual void writeObjectBegin(std::int32_t classId, const base::core::String& qualifiedClassName) = 0;
    virtual void writeObjectEnd() = 0;
    virtual void writeNull() = 0;
    /// memberId 0: the property is known by its name only.
    virtual void writePropertyBegin(const base::core::String& name, std::int32_t memberId) = 0;
    virtual void writePropertyEnd() = 0;

    virtual void writeByteArray(const std::vector<std::uint8_t>& values) = 0;
    virtual void writeInt16Array(const std::vector<std::int16_t>& values) = 0;
    virtual void writeInt32Array(const std::vector<std::int32_t>& values) = 0;
    virtual void writeInt64Array(const std::vector<std::int64_t>& values) = 0;
    virtual void writeFloatArray(const std::vector<float>& values) = 0;
    virtual void writeDoubleArray(const std::vector<double>& values) = 0;
    virtual void writeStringArray(const std::vector<base::core::String>& values) = 0;
    virtual void writeBoolArray(const std::vector<bool>& values) = 0;

    virtual void writeObjectListBegin() = 0;
    virtual void writeObjectListEnd() = 0;
    virtual void writeMapBegin() = 0;
    virtual void writeMapKey(const base::core::String& key) = 0;
    virtual void writeMapEnd() = 0;
};

} // namespace orrery::io
