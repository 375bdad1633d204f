// orrery/compact_binary/CompactBinaryObjectOutput.h — writes object graphs in the compact binary format, the encoding on
// every connection to the front end: no names, ids or lengths, only the values in the order of each class's
// properties, big-endian, with a 32-bit tag where a value may be an object, a reference or nothing (0 null,
// 1 back reference, 2 external reference, 3 end of an object list, 4 class given by name, else the class id).
// It keeps no state between calls: every operation writes its bytes at once, so nothing checks the grammar.
#pragma once

#include "orrery/core/ObjectOutput.h"

#include "base/core/OutputStream.h"

namespace orrery::core {

class CompactBinaryObjectOutput final : public io::ObjectOutput {
public:
    explicit CompactBinaryObjectOutput(base::core::SmartPtr<base::core::OutputStream> stream);

    void close() override;
    void flush() override;
    bool isBinary() const override { return true; }

    void writeByte(std::int8_t value) override;
    void writeInt16(std::int16_t value) override;
    void writeInt32(std::int32_t value) override;
    void writeInt64(std::int64_t value) override;
    void writeBool(bool value) override;
    void writeFloat(float value) override;
    void writeDouble(double value) override;
    void writeString(const base::core::String& value) override;
    void writeObjectReference(std::int32_t writeIndex) override;
    void writeExternalObjectReference(const base::core::String& reference) override;
    void writeUUID(const base::core::UUID& value) override;

    /// The class id as the tag; a class without id (0) travels by its qualified name after the tag 4.
    void writeObjectBegin(std::int32_t classId, const base::core::String& qualifiedClassName) override;
    void writeObjectEnd() override {}
    void writeNull() override;
    void writePropertyBegin(const base::core::String&, std::int32_t) override {}
    void writePropertyEnd() override {}

    void writeByteArray(const std::vector<std::uint8_t>& values) override;
    void writeInt16Array(const std::vector<std::int16_t>& values) override;
    void writeInt32Array(const std::vector<std::int32_t>& values) override;
    void writeInt64Array(const std::vector<std::int64_t>& values) override;
    void writeFloatArray(const std::vector<float>& values) override;
    void writeDoubleArray(const std::vector<double>& values) override;
    void writeStringArray(const std::vector<base::core::String>& values) override;
    /// Packed eight to a byte, the first element in the most significant bit.
    void writeBoolArray(const std::vector<bool>& values) override;

    void writeObjectListBegin() override {}
    void writeObjectListEnd() override;
    void writeMapBegin() override {}
    /// Each entry starts with the byte 1; writeMapEnd writes the 0 that ends the map.
    void writeMapKey(const base::core::String& key) override;
    void writeMapEnd() override;

private:
    template <typename T, typename WriteElement>
    void writeArray(const std::vector<T>& values, WriteElement writeElement);
    /// The count, then the numbers big-endian in bulk.
    template <typename T>
    void writeNumberArray(const std::vector<T>& values,
                          void (base::core::OutputStream::*writeValues)(const T*, std::size_t, base::core::EndianMode));

    const base::core::SmartPtr<base::core::OutputStream> mStream;
};

} // namespace orrery::core
