#include "orrery/core/TypeIdentifier.h"

#include "orrery/core/CannotConvertTypeException.h"
#include "orrery/core/ObjectInput.h"

#include "base/core/Exception.h"
#include "base/core/PrimitiveValue.h"

#include <limits>

namespace orrery::io {

constinit const ByteTypeIdentifier ByteTypeIdentifier::INSTANCE;
constinit const Int16TypeIdentifier Int16TypeIdentifier::INSTANCE;
constinit const Int32TypeIdentifier Int32TypeIdentifier::INSTANCE;
constinit const Int64TypeIdentifier Int64TypeIdentifier::INSTANCE;
constinit const BoolTypeIdentifier BoolTypeIdentifier::INSTANCE;
constinit const FloatTypeIdentifier FloatTypeIdentifier::INSTANCE;
constinit const DoubleTypeIdentifier DoubleTypeIdentifier::INSTANCE;
constinit const StringTypeIdentifier StringTypeIdentifier::INSTANCE;
constinit const UUIDTypeIdentifier UUIDTypeIdentifier::INSTANCE;
constinit const ObjectTypeIdentifier ObjectTypeIdentifier::INSTANCE;
constinit const ObjectReferenceTypeIdentifier ObjectReferenceTypeIdentifier::INSTANCE;
constinit const ExternalObjectReferenceTypeIdentifier ExternalObjectReferenceTypeIdentifier::INSTANCE;
constinit const NullObjectTypeIdentifier NullObjectTypeIdentifier::INSTANCE;
constinit const ObjectListTypeIdentifier ObjectListTypeIdentifier::INSTANCE;
constinit const StringToObjectMapTypeIdentifier StringToObjectMapTypeIdentifier::INSTANCE;
constinit const ByteArrayTypeIdentifier ByteArrayTypeIdentifier::INSTANCE;
constinit const Int16ArrayTypeIdentifier Int16ArrayTypeIdentifier::INSTANCE;
constinit const Int32ArrayTypeIdentifier Int32ArrayTypeIdentifier::INSTANCE;
constinit const Int64ArrayTypeIdentifier Int64ArrayTypeIdentifier::INSTANCE;
constinit const FloatArrayTypeIdentifier FloatArrayTypeIdentifier::INSTANCE;
constinit const DoubleArrayTypeIdentifier DoubleArrayTypeIdentifier::INSTANCE;
constinit const StringArrayTypeIdentifier StringArrayTypeIdentifier::INSTANCE;
constinit const BoolArrayTypeIdentifier BoolArrayTypeIdentifier::INSTANCE;

namespace {

// The composite values are skipped by one recursion that counts the levels, so that an input cannot nest
// deeper than the stack allows.
void skipObject(ObjectInput& input, std::int32_t depth);
void skipObjectList(ObjectInput& input, std::int32_t depth);
void skipMap(ObjectInput& input, std::int32_t depth);

void checkDepth(std::int32_t depth)
{
    if (depth >= MAXIMUM_NESTING_DEPTH) {
        throw NestingTooDeepException();
    }
}

/// Skips a value of any kind that sits depth levels deep.
void skipNested(ObjectInput& input, const TypeIdentifier& type, std::int32_t depth)
{
    if (&type == &ObjectTypeIdentifier::INSTANCE) {
        skipObject(input, depth);
    } else if (&type == &ObjectListTypeIdentifier::INSTANCE) {
        skipObjectList(input, depth);
    } else if (&type == &StringToObjectMapTypeIdentifier::INSTANCE) {
        skipMap(input, depth);
    } else {
        type.skipValue(input);
    }
}

void skipObject(ObjectInput& input, std::int32_t depth)
{
    checkDepth(depth);
    input.readObjectBegin();
    while (!input.isAtObjectEnd()) {
        input.readPropertyBegin();
        skipNested(input, input.readTypeIdentifier(), depth + 1);
        input.readPropertyEnd();
    }
    input.readObjectEnd();
}

void skipObjectList(ObjectInput& input, std::int32_t depth)
{
    checkDepth(depth);
    input.readObjectListBegin();
    while (!input.isAtObjectListEnd()) {
        skipNested(input, input.readObjectListItemType(), depth + 1);
    }
    input.readObjectListEnd();
}

void skipMap(ObjectInput& input, std::int32_t depth)
{
    checkDepth(depth);
    input.readMapBegin();
    while (!input.isAtMapEnd()) {
        input.readMapKey();
        skipObject(input, depth + 1);
    }
    input.readMapEnd();
}

template <typename T>
void skipArray(ObjectInput& input, void (ObjectInput::*read)(std::vector<T>&))
{
    std::vector<T> values;
    (input.*read)(values);
}

base::core::String realText(double value)
{
    return base::core::Double(value).toString();
}

} // namespace

void TypeIdentifier::throwCannotConvertTo(const TypeIdentifier& target) const
{
    throw CannotConvertTypeException(*this, target);
}

std::int32_t TypeIdentifier::readAsInt32(ObjectInput&) const
{
    throwCannotConvertTo(Int32TypeIdentifier::INSTANCE);
}

std::int64_t TypeIdentifier::readAsInt64(ObjectInput&) const
{
    throwCannotConvertTo(Int64TypeIdentifier::INSTANCE);
}

float TypeIdentifier::readAsFloat(ObjectInput&) const
{
    throwCannotConvertTo(FloatTypeIdentifier::INSTANCE);
}

double TypeIdentifier::readAsDouble(ObjectInput&) const
{
    throwCannotConvertTo(DoubleTypeIdentifier::INSTANCE);
}

base::core::String TypeIdentifier::readAsString(ObjectInput&) const
{
    throwCannotConvertTo(StringTypeIdentifier::INSTANCE);
}

std::int32_t TypeIdentifier::readAsObjectReference(ObjectInput&) const
{
    throwCannotConvertTo(ObjectReferenceTypeIdentifier::INSTANCE);
}

base::core::String TypeIdentifier::readAsExternalObjectReference(ObjectInput&) const
{
    throwCannotConvertTo(ExternalObjectReferenceTypeIdentifier::INSTANCE);
}

bool TypeIdentifier::readAsBool(ObjectInput&) const
{
    throwCannotConvertTo(BoolTypeIdentifier::INSTANCE);
}

base::core::UUID TypeIdentifier::readAsUUID(ObjectInput&) const
{
    throwCannotConvertTo(UUIDTypeIdentifier::INSTANCE);
}

void TypeIdentifier::readAsBoolArray(ObjectInput&, std::vector<bool>&) const
{
    throwCannotConvertTo(BoolArrayTypeIdentifier::INSTANCE);
}

void TypeIdentifier::readAsByteArray(ObjectInput&, std::vector<std::uint8_t>&) const
{
    throwCannotConvertTo(ByteArrayTypeIdentifier::INSTANCE);
}

void TypeIdentifier::readAsInt16Array(ObjectInput&, std::vector<std::int16_t>&) const
{
    throwCannotConvertTo(Int16ArrayTypeIdentifier::INSTANCE);
}

void TypeIdentifier::readAsInt32Array(ObjectInput&, std::vector<std::int32_t>&) const
{
    throwCannotConvertTo(Int32ArrayTypeIdentifier::INSTANCE);
}

void TypeIdentifier::readAsInt64Array(ObjectInput&, std::vector<std::int64_t>&) const
{
    throwCannotConvertTo(Int64ArrayTypeIdentifier::INSTANCE);
}

void TypeIdentifier::readAsFloatArray(ObjectInput&, std::vector<float>&) const
{
    throwCannotConvertTo(FloatArrayTypeIdentifier::INSTANCE);
}

void TypeIdentifier::readAsDoubleArray(ObjectInput&, std::vector<double>&) const
{
    throwCannotConvertTo(DoubleArrayTypeIdentifier::INSTANCE);
}

void TypeIdentifier::readAsStringArray(ObjectInput&, std::vector<base::core::String>&) const
{
    throwCannotConvertTo(StringArrayTypeIdentifier::INSTANCE);
}

void ByteTypeIdentifier::skipValue(ObjectInput& input) const { input.readByte(); }
std::int32_t ByteTypeIdentifier::readAsInt32(ObjectInput& input) const { return input.readByte(); }
std::int64_t ByteTypeIdentifier::readAsInt64(ObjectInput& input) const { return input.readByte(); }
float ByteTypeIdentifier::readAsFloat(ObjectInput& input) const { return input.readByte(); }
double ByteTypeIdentifier::readAsDouble(ObjectInput& input) const { return input.readByte(); }

void Int16TypeIdentifier::skipValue(ObjectInput& input) const { input.readInt16(); }
std::int32_t Int16TypeIdentifier::readAsInt32(ObjectInput& input) const { return input.readInt16(); }
std::int64_t Int16TypeIdentifier::readAsInt64(ObjectInput& input) const { return input.readInt16(); }
float Int16TypeIdentifier::readAsFloat(ObjectInput& input) const { return input.readInt16(); }
double Int16TypeIdentifier::readAsDouble(ObjectInput& input) const { return input.readInt16(); }

void Int32TypeIdentifier::skipValue(ObjectInput& input) const { input.readInt32(); }
std::int32_t Int32TypeIdentifier::readAsInt32(ObjectInput& input) const { return input.readInt32(); }
std::int64_t Int32TypeIdentifier::readAsInt64(ObjectInput& input) const { return input.readInt32(); }
float Int32TypeIdentifier::readAsFloat(ObjectInput& input) const { return static_cast<float>(input.readInt32()); }
double Int32TypeIdentifier::readAsDouble(ObjectInput& input) const { return input.readInt32(); }

void Int64TypeIdentifier::skipValue(ObjectInput& input) const { input.readInt64(); }

std::int32_t Int64TypeIdentifier::readAsInt32(ObjectInput& input) const
{
    const std::int64_t value = input.readInt64();
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        throwCannotConvertTo(Int32TypeIdentifier::INSTANCE);
    }
    return static_cast<std::int32_t>(value);
}

std::int64_t Int64TypeIdentifier::readAsInt64(ObjectInput& input) const { return input.readInt64(); }
float Int64TypeIdentifier::readAsFloat(ObjectInput& input) const { return static_cast<float>(input.readInt64()); }
double Int64TypeIdentifier::readAsDouble(ObjectInput& input) const { return static_cast<double>(input.readInt64()); }

void BoolTypeIdentifier::skipValue(ObjectInput& input) const { input.readBool(); }
std::int32_t BoolTypeIdentifier::readAsInt32(ObjectInput& input) const { return input.readBool() ? 1 : 0; }
std::int64_t BoolTypeIdentifier::readAsInt64(ObjectInput& input) const { return input.readBool() ? 1 : 0; }
float BoolTypeIdentifier::readAsFloat(ObjectInput& input) const { return input.readBool() ? 1.0f : 0.0f; }
double BoolTypeIdentifier::readAsDouble(ObjectInput& input) const { return input.readBool() ? 1.0 : 0.0; }
bool BoolTypeIdentifier::readAsBool(ObjectInput& input) const { return input.readBool(); }

base::core::String BoolTypeIdentifier::readAsString(ObjectInput& input) const
{
    return base::core::BoolObject::valueOf(input.readBool())->toString();
}

void FloatTypeIdentifier::skipValue(ObjectInput& input) const { input.readFloat(); }
float FloatTypeIdentifier::readAsFloat(ObjectInput& input) const { return input.readFloat(); }
double FloatTypeIdentifier::readAsDouble(ObjectInput& input) const { return input.readFloat(); }
base::core::String FloatTypeIdentifier::readAsString(ObjectInput& input) const { return realText(input.readFloat()); }

void DoubleTypeIdentifier::skipValue(ObjectInput& input) const { input.readDouble(); }
float DoubleTypeIdentifier::readAsFloat(ObjectInput& input) const { return static_cast<float>(input.readDouble()); }
double DoubleTypeIdentifier::readAsDouble(ObjectInput& input) const { return input.readDouble(); }
base::core::String DoubleTypeIdentifier::readAsString(ObjectInput& input) const { return realText(input.readDouble()); }

void StringTypeIdentifier::skipValue(ObjectInput& input) const { input.readString(); }
base::core::String StringTypeIdentifier::readAsString(ObjectInput& input) const { return input.readString(); }

base::core::UUID StringTypeIdentifier::readAsUUID(ObjectInput& input) const
{
    const base::core::String text = input.readString();
    try {
        return base::core::UUID(text);
    } catch (const base::core::InvalidUUIDException&) {
        throw InvalidUUIDException(text);
    }
}

void UUIDTypeIdentifier::skipValue(ObjectInput& input) const { input.readUUID(); }
base::core::UUID UUIDTypeIdentifier::readAsUUID(ObjectInput& input) const { return input.readUUID(); }

void ObjectTypeIdentifier::skipValue(ObjectInput& input) const { skipObject(input, 0); }
void ObjectListTypeIdentifier::skipValue(ObjectInput& input) const { skipObjectList(input, 0); }
void StringToObjectMapTypeIdentifier::skipValue(ObjectInput& input) const { skipMap(input, 0); }
void NullObjectTypeIdentifier::skipValue(ObjectInput&) const {}

void ObjectReferenceTypeIdentifier::skipValue(ObjectInput& input) const { input.readObjectReference(); }

std::int32_t ObjectReferenceTypeIdentifier::readAsObjectReference(ObjectInput& input) const
{
    return input.readObjectReference();
}

void ExternalObjectReferenceTypeIdentifier::skipValue(ObjectInput& input) const
{
    input.readExternalObjectReference();
}

base::core::String ExternalObjectReferenceTypeIdentifier::readAsExternalObjectReference(ObjectInput& input) const
{
    return input.readExternalObjectReference();
}

void ByteArrayTypeIdentifier::skipValue(ObjectInput& input) const { skipArray(input, &ObjectInput::readByteArray); }
void Int16ArrayTypeIdentifier::skipValue(ObjectInput& input) const { skipArray(input, &ObjectInput::readInt16Array); }
void Int32ArrayTypeIdentifier::skipValue(ObjectInput& input) const { skipArray(input, &ObjectInput::readInt32Array); }
void Int64ArrayTypeIdentifier::skipValue(ObjectInput& input) const { skipArray(input, &ObjectInput::readInt64Array); }
void FloatArrayTypeIdentifier::skipValue(ObjectInput& input) const { skipArray(input, &ObjectInput::readFloatArray); }
void DoubleArrayTypeIdentifier::skipValue(ObjectInput& input) const
{
    skipArray(input, &ObjectInput::readDoubleArray);
}
void StringArrayTypeIdentifier::skipValue(ObjectInput& input) const
{
    skipArray(input, &ObjectInput::readStringArray);
}
void BoolArrayTypeIdentifier::skipValue(ObjectInput& input) const { skipArray(input, &ObjectInput::readBoolArray); }

void ByteArrayTypeIdentifier::readAsByteArray(ObjectInput& input, std::vector<std::uint8_t>& values) const
{
    input.readByteArray(values);
}

void Int16ArrayTypeIdentifier::readAsInt16Array(ObjectInput& input, std::vector<std::int16_t>& values) const
{
    input.readInt16Array(values);
}

void Int32ArrayTypeIdentifier::readAsInt32Array(ObjectInput& input, std::vector<std::int32_t>& values) const
{
    input.readInt32Array(values);
}

void Int64ArrayTypeIdentifier::readAsInt64Array(ObjectInput& input, std::vector<std::int64_t>& values) const
{
    input.readInt64Array(values);
}

void FloatArrayTypeIdentifier::readAsFloatArray(ObjectInput& input, std::vector<float>& values) const
{
    input.readFloatArray(values);
}

void DoubleArrayTypeIdentifier::readAsDoubleArray(ObjectInput& input, std::vector<double>& values) const
{
    input.readDoubleArray(values);
}

void StringArrayTypeIdentifier::readAsStringArray(ObjectInput& input,
                                                  std::vector<base::core::String>& values) const
{
    input.readStringArray(values);
}

void BoolArrayTypeIdentifier::readAsBoolArray(ObjectInput& input, std::vector<bool>& values) const
{
    input.readBoolArray(values);
}

} // namespace orrery::io
