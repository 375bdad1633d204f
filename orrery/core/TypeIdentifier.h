// orrery/core/TypeIdentifier.h — the kinds of value in an object input ("int32", "object", "string[]", …): one
// process-wide identifier per kind, constant-initialised, compared by address. An identifier reads one value of
// its kind and hands it over as the kind the reader wants where the two are compatible, so that a value written
// as int16 reaches an int32 attribute; a conversion that the kind does not offer throws
// CannotConvertTypeException before anything is read. Identifiers hold no state and may be used by any thread.
#pragma once

#include "base/core/String.h"
#include "base/core/UUID.h"

#include <cstdint>
#include <vector>

namespace orrery::io {

class ObjectInput;

class TypeIdentifier {
public:
    TypeIdentifier(const TypeIdentifier&) = delete;
    TypeIdentifier& operator=(const TypeIdentifier&) = delete;

    /// The kind's name as the JSON format writes it ("int32", "map<string,object>").
    const char* getName() const noexcept { return mName; }

    /// Reads one value of this kind and drops it; composite values with everything nested in them.
    virtual void skipValue(ObjectInput& input) const = 0;

    // Each reads one value of this identifier's own kind and answers it as the named kind. Here they throw
    // CannotConvertTypeException (this kind, the named kind) without reading.
    virtual std::int32_t readAsInt32(ObjectInput& input) const;
    virtual std::int64_t readAsInt64(ObjectInput& input) const;
    virtual float readAsFloat(ObjectInput& input) const;
    virtual double readAsDouble(ObjectInput& input) const;
    virtual base::core::String readAsString(ObjectInput& input) const;
    virtual std::int32_t readAsObjectReference(ObjectInput& input) const;
    virtual base::core::String readAsExternalObjectReference(ObjectInput& input) const;
    virtual bool readAsBool(ObjectInput& input) const;
    virtual base::core::UUID readAsUUID(ObjectInput& input) const;
    // The array forms append the elements to values, as the input's array reads do.
    virtual void readAsBoolArray(ObjectInput& input, std::vector<bool>& values) const;
    virtual void readAsByteArray(ObjectInput& input, std::vector<std::uint8_t>& values) const;
    virtual void readAsInt16Array(ObjectInput& input, std::vector<std::int16_t>& values) const;
    virtual void readAsInt32Array(ObjectInput& input, std::vector<std::int32_t>& values) const;
    virtual void readAsInt64Array(ObjectInput& input, std::vector<std::int64_t>& values) const;
    virtual void readAsFloatArray(ObjectInput& input, std::vector<float>& values) const;
    virtual void readAsDoubleArray(ObjectInput& input, std::vector<double>& values) const;
    virtual void readAsStringArray(ObjectInput& input, std::vector<base::core::String>& values) const;

protected:
    explicit constexpr TypeIdentifier(const char* name) noexcept : mName(name) {}
    ~TypeIdentifier() = default;

    [[noreturn]] void throwCannotConvertTo(const TypeIdentifier& target) const;

private:
    const char* const mName;
};

// The numbers widen to every wider kind; int64 reaches int32 only when the value fits.
class ByteTypeIdentifier final : public TypeIdentifier {
public:
    static const ByteTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;
    std::int32_t readAsInt32(ObjectInput& input) const override;
    std::int64_t readAsInt64(ObjectInput& input) const override;
    float readAsFloat(ObjectInput& input) const override;
    double readAsDouble(ObjectInput& input) const override;

private:
    constexpr ByteTypeIdentifier() noexcept : TypeIdentifier("byte") {}
};

class Int16TypeIdentifier final : public TypeIdentifier {
public:
    static const Int16TypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;
    std::int32_t readAsInt32(ObjectInput& input) const override;
    std::int64_t readAsInt64(ObjectInput& input) const override;
    float readAsFloat(ObjectInput& input) const override;
    double readAsDouble(ObjectInput& input) const override;

private:
    constexpr Int16TypeIdentifier() noexcept : TypeIdentifier("int16") {}
};

class Int32TypeIdentifier final : public TypeIdentifier {
public:
    static const Int32TypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;
    std::int32_t readAsInt32(ObjectInput& input) const override;
    std::int64_t readAsInt64(ObjectInput& input) const override;
    float readAsFloat(ObjectInput& input) const override;
    double readAsDouble(ObjectInput& input) const override;

private:
    constexpr Int32TypeIdentifier() noexcept : TypeIdentifier("int32") {}
};

class Int64TypeIdentifier final : public TypeIdentifier {
public:
    static const Int64TypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;
    /// Reads the value, then throws CannotConvertTypeException when it does not fit in 32 bits.
    std::int32_t readAsInt32(ObjectInput& input) const override;
    std::int64_t readAsInt64(ObjectInput& input) const override;
    float readAsFloat(ObjectInput& input) const override;
    double readAsDouble(ObjectInput& input) const override;

private:
    constexpr Int64TypeIdentifier() noexcept : TypeIdentifier("int64") {}
};

/// Also reads as 0 or 1, as 0.0 or 1.0, and as the text "true" or "false".
class BoolTypeIdentifier final : public TypeIdentifier {
public:
    static const BoolTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;
    std::int32_t readAsInt32(ObjectInput& input) const override;
    std::int64_t readAsInt64(ObjectInput& input) const override;
    float readAsFloat(ObjectInput& input) const override;
    double readAsDouble(ObjectInput& input) const override;
    base::core::String readAsString(ObjectInput& input) const override;
    bool readAsBool(ObjectInput& input) const override;

private:
    constexpr BoolTypeIdentifier() noexcept : TypeIdentifier("bool") {}
};

/// The text form is "%g", with ".0" appended when that shows neither '.' nor an exponent.
class FloatTypeIdentifier final : public TypeIdentifier {
public:
    static const FloatTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;
    float readAsFloat(ObjectInput& input) const override;
    double readAsDouble(ObjectInput& input) const override;
    base::core::String readAsString(ObjectInput& input) const override;

private:
    constexpr FloatTypeIdentifier() noexcept : TypeIdentifier("float") {}
};

/// Narrows to float; the text form is that of FloatTypeIdentifier.
class DoubleTypeIdentifier final : public TypeIdentifier {
public:
    static const DoubleTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;
    float readAsFloat(ObjectInput& input) const override;
    double readAsDouble(ObjectInput& input) const override;
    base::core::String readAsString(ObjectInput& input) const override;

private:
    constexpr DoubleTypeIdentifier() noexcept : TypeIdentifier("double") {}
};

/// Also reads as a UUID: a text that is none throws InvalidUUIDException.
class StringTypeIdentifier final : public TypeIdentifier {
public:
    static const StringTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;
    base::core::String readAsString(ObjectInput& input) const override;
    base::core::UUID readAsUUID(ObjectInput& input) const override;

private:
    constexpr StringTypeIdentifier() noexcept : TypeIdentifier("string") {}
};

class UUIDTypeIdentifier final : public TypeIdentifier {
public:
    static const UUIDTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;
    base::core::UUID readAsUUID(ObjectInput& input) const override;

private:
    constexpr UUIDTypeIdentifier() noexcept : TypeIdentifier("UUID") {}
};

/// A whole object; it converts to nothing.
class ObjectTypeIdentifier final : public TypeIdentifier {
public:
    static const ObjectTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;

private:
    constexpr ObjectTypeIdentifier() noexcept : TypeIdentifier("object") {}
};

/// The 1-based position of an object read earlier in the same read.
class ObjectReferenceTypeIdentifier final : public TypeIdentifier {
public:
    static const ObjectReferenceTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;
    std::int32_t readAsObjectReference(ObjectInput& input) const override;

private:
    constexpr ObjectReferenceTypeIdentifier() noexcept : TypeIdentifier("object_ref") {}
};

/// A text naming an object outside the graph being read; the read options resolve it.
class ExternalObjectReferenceTypeIdentifier final : public TypeIdentifier {
public:
    static const ExternalObjectReferenceTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;
    base::core::String readAsExternalObjectReference(ObjectInput& input) const override;

private:
    constexpr ExternalObjectReferenceTypeIdentifier() noexcept : TypeIdentifier("ext_object_ref") {}
};

/// No object; there is nothing to read.
class NullObjectTypeIdentifier final : public TypeIdentifier {
public:
    static const NullObjectTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;

private:
    constexpr NullObjectTypeIdentifier() noexcept : TypeIdentifier("null") {}
};

/// A list of objects, references and nulls.
class ObjectListTypeIdentifier final : public TypeIdentifier {
public:
    static const ObjectListTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;

private:
    constexpr ObjectListTypeIdentifier() noexcept : TypeIdentifier("object_list") {}
};

/// Texts mapped to objects.
class StringToObjectMapTypeIdentifier final : public TypeIdentifier {
public:
    static const StringToObjectMapTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;

private:
    constexpr StringToObjectMapTypeIdentifier() noexcept : TypeIdentifier("map<string,object>") {}
};

// The arrays read only as themselves.
class ByteArrayTypeIdentifier final : public TypeIdentifier {
public:
    static const ByteArrayTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;
    void readAsByteArray(ObjectInput& input, std::vector<std::uint8_t>& values) const override;

private:
    constexpr ByteArrayTypeIdentifier() noexcept : TypeIdentifier("byte[]") {}
};

class Int16ArrayTypeIdentifier final : public TypeIdentifier {
public:
    static const Int16ArrayTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;
    void readAsInt16Array(ObjectInput& input, std::vector<std::int16_t>& values) const override;

private:
    constexpr Int16ArrayTypeIdentifier() noexcept : TypeIdentifier("int16[]") {}
};

class Int32ArrayTypeIdentifier final : public TypeIdentifier {
public:
    static const Int32ArrayTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;
    void readAsInt32Array(ObjectInput& input, std::vector<std::int32_t>& values) const override;

private:
    constexpr Int32ArrayTypeIdentifier() noexcept : TypeIdentifier("int32[]") {}
};

class Int64ArrayTypeIdentifier final : public TypeIdentifier {
public:
    static const Int64ArrayTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;
    void readAsInt64Array(ObjectInput& input, std::vector<std::int64_t>& values) const override;

private:
    constexpr Int64ArrayTypeIdentifier() noexcept : TypeIdentifier("int64[]") {}
};

class FloatArrayTypeIdentifier final : public TypeIdentifier {
public:
    static const FloatArrayTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;
    void readAsFloatArray(ObjectInput& input, std::vector<float>& values) const override;

private:
    constexpr FloatArrayTypeIdentifier() noexcept : TypeIdentifier("float[]") {}
};

class DoubleArrayTypeIdentifier final : public TypeIdentifier {
public:
    static const DoubleArrayTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;
    void readAsDoubleArray(ObjectInput& input, std::vector<double>& values) const override;

private:
    constexpr DoubleArrayTypeIdentifier() noexcept : TypeIdentifier("double[]") {}
};

class StringArrayTypeIdentifier final : public TypeIdentifier {
public:
    static const StringArrayTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;
    void readAsStringArray(ObjectInput& input, std::vector<base::core::String>& values) const override;

private:
    constexpr StringArrayTypeIdentifier() noexcept : TypeIdentifier("string[]") {}
};

class BoolArrayTypeIdentifier final : public TypeIdentifier {
public:
    static const BoolArrayTypeIdentifier INSTANCE;
    void skipValue(ObjectInput& input) const override;
    void readAsBoolArray(ObjectInput& input, std::vector<bool>& values) const override;

private:
    constexpr BoolArrayTypeIdentifier() noexcept : TypeIdentifier("bool[]") {}
};

} // namespace orrery::io
