/*
 * Puts each value on the stream as soon as its write call arrives, with tags and counts as 32-bit
 * integers through writeInt32. Arrays start with their element count, whereas object lists and
 * maps carry no count and end with a marker. Since the calls that mark an object's end or a
 * property produce no bytes, the caller alone keeps the order: the class, then its property values
 * in the class's order.
 */
#include "orrery/compact_binary/CompactBinaryObjectOutput.h"

#include "orrery/compact_binary/CompactBinaryTags.h"

#include "base/core/Assert.h"

#include <cstddef>
#include <utility>

namespace orrery::core {

using namespace compact_binary;

CompactBinaryObjectOutput::CompactBinaryObjectOutput(base::core::SmartPtr<base::core::OutputStream> stream)
    : mStream(std::move(stream))
{
    // Checked once here because the pointer is const and the other methods dereference it without
    // a test.
    BASE_ASSERT(mStream, "A compact binary output needs a stream");
}

void CompactBinaryObjectOutput::close()
{
    mStream->close();
}

void CompactBinaryObjectOutput::flush()
{
    mStream->flush();
}

void CompactBinaryObjectOutput::writeByte(std::int8_t value)
{
    // The cast keeps the bit pattern: -1 goes out as 0xFF.
    mStream->write(static_cast<std::uint8_t>(value));
}

// The format is big-endian whatever order the stream prefers; only strings follow the stream's own order.
void CompactBinaryObjectOutput::writeInt16(std::int16_t value)
{
    mStream->writeInt16BE(value);
}

void CompactBinaryObjectOutput::writeInt32(std::int32_t value)
{
    mStream->writeInt32BE(value);
}

void CompactBinaryObjectOutput::writeInt64(std::int64_t value)
{
    mStream->writeInt64BE(value);
}

void CompactBinaryObjectOutput::writeBool(bool value)
{
    mStream->writeBool(value);
}

void CompactBinaryObjectOutput::writeFloat(float value)
{
    mStream->writeFloatBE(value);
}

void CompactBinaryObjectOutput::writeDouble(double value)
{
    mStream->writeDoubleBE(value);
}

void CompactBinaryObjectOutput::writeString(const base::core::String& value)
{
    mStream->writeString(value);
}

void CompactBinaryObjectOutput::writeObjectReference(std::int32_t writeIndex)
{
    // A reference to write index 7 takes eight bytes: 00 00 00 01, then 00 00 00 07.
    writeInt32(TAG_OBJECT_REFERENCE);
    writeInt32(writeIndex);
}

void CompactBinaryObjectOutput::writeExternalObjectReference(const base::core::String& reference)
{
    writeInt32(TAG_EXTERNAL_REFERENCE);
    writeString(reference);
}

void CompactBinaryObjectOutput::writeUUID(const base::core::UUID& value)
{
    // No count precedes the bytes, so the reader has to know their number.
    mStream->write(value.getBytes().data(), value.getBytes().size());
}

void CompactBinaryObjectOutput::writeObjectBegin(std::int32_t classId, const base::core::String& qualifiedClassName)
{
    // An id of 0 would read as TAG_NULL, hence the name instead. Ids 1 to 4 must not come in
    // either, since they would read as the other tags.
    if (classId != 0) {
        writeInt32(classId);
        return;
    }
    writeInt32(TAG_CLASS_NAME);
    writeString(qualifiedClassName);
}

void CompactBinaryObjectOutput::writeNull()
{
    writeInt32(TAG_NULL);
}

// Calls a member function for each element, which suits strings: their encoded size varies, so
// they cannot go out as one block.
template <typename T, typename WriteElement>
void CompactBinaryObjectOutput::writeArray(const std::vector<T>& values, WriteElement writeElement)
{
    writeInt32(static_cast<std::int32_t>(values.size()));
    for (const T& value : values) {
        (this->*writeElement)(value);
    }
}

// The member pointer picks the stream's bulk method for T. The byte order is passed explicitly so
// that elements match the single-value methods. An empty vector still writes its count, 0.
template <typename T>
void CompactBinaryObjectOutput::writeNumberArray(
    const std::vector<T>& values,
    void (base::core::OutputStream::*writeValues)(const T*, std::size_t, base::core::EndianMode))
{
    writeInt32(static_cast<std::int32_t>(values.size()));
    ((*mStream).*writeValues)(values.data(), values.size(), base::core::EndianMode::BIG);
}

void CompactBinaryObjectOutput::writeByteArray(const std::vector<std::uint8_t>& values)
{
    writeInt32(static_cast<std::int32_t>(values.size()));
    mStream->write(values.data(), values.size());
}

void CompactBinaryObjectOutput::writeInt16Array(const std::vector<std::int16_t>& values)
{
    writeNumberArray(values, &base::core::OutputStream::writeInt16Array);
}

void CompactBinaryObjectOutput::writeInt32Array(const std::vector<std::int32_t>& values)
{
    writeNumberArray(values, &base::core::OutputStream::writeInt32Array);
}

void CompactBinaryObjectOutput::writeInt64Array(const std::vector<std::int64_t>& values)
{
    writeNumberArray(values, &base::core::OutputStream::writeInt64Array);
}

void CompactBinaryObjectOutput::writeFloatArray(const std::vector<float>& values)
{
    writeNumberArray(values, &base::core::OutputStream::writeFloatArray);
}

void CompactBinaryObjectOutput::writeDoubleArray(const std::vector<double>& values)
{
    writeNumberArray(values, &base::core::OutputStream::writeDoubleArray);
}

void CompactBinaryObjectOutput::writeStringArray(const std::vector<base::core::String>& values)
{
    writeArray(values, &CompactBinaryObjectOutput::writeString);
}

void CompactBinaryObjectOutput::writeBoolArray(const std::vector<bool>& values)
{
    writeInt32(static_cast<std::int32_t>(values.size()));
    std::uint8_t packed = 0;
    // Ten elements make the count 10 and two bytes; element 9 lands in the second byte as 0x80 >>
    // 1, which is 0x40.
    for (std::size_t index = 0; index < values.size(); ++index) {
        if (values[index]) {
            packed |= static_cast<std::uint8_t>(0x80u >> (index % 8));
        }
        // Writes a byte when it is full or the elements run out, so eight elements give one byte
        // and none give only the count. Unused low bits of the last byte stay 0, and only the
        // count tells them from false elements.
        if (index % 8 == 7 || index + 1 == values.size()) {
            mStream->write(packed);
            packed = 0;
        }
    }
}

void CompactBinaryObjectOutput::writeObjectListEnd()
{
    // Stands where the next item's tag would, which is how the reader notices the end without a
    // count.
    writeInt32(TAG_LIST_END);
}

void CompactBinaryObjectOutput::writeMapKey(const base::core::String& key)
{
    // One byte, not a 32-bit tag. The caller writes the entry's value after the key.
    mStream->write(MAP_ENTRY);
    writeString(key);
}

void CompactBinaryObjectOutput::writeMapEnd()
{
    mStream->write(MAP_END);
}

} // namespace orrery::core
