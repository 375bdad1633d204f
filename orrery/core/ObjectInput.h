// orrery/core/ObjectInput.h — the tokens of a serialized object graph as every object format reads them, so that
// the class and property definitions read objects without knowing the encoding. The grammar: an object is
// readObjectBegin, then while not isAtObjectEnd: readPropertyBegin, readTypeIdentifier, the value (read by the
// identifier or through the matching read below), readPropertyEnd; then readObjectEnd. An object list is
// readObjectListBegin, then while not isAtObjectListEnd: readObjectListItemType and the item; then
// readObjectListEnd. A map is readMapBegin, then while not isAtMapEnd: readMapKey and one object; then
// readMapEnd.
//
// The data comes from a peer or a file: an implementation checks every count and length it reads before it
// allocates, and reports bad data with a SerializationException; stream errors pass through. One thread at a
// time.
#pragma once

#include "orrery/core/ClassIdentifier.h"

#include "base/core/Object.h"
#include "base/core/String.h"
#include "base/core/UUID.h"

#include <cstdint>
#include <vector>

namespace orrery::core {
class ClassDefinition;
class MemberDefinition;
class Model;
class PropertyDefinition;
class ReadOptions;
} // namespace orrery::core

namespace orrery::io {

class TypeIdentifier;

/// How an input names a property: by member id, or, when the id is 0, by name.
struct PropertyIdentifier {
    base::core::String name;
    /// Not 0: names the member; the name is then not consulted.
    std::int32_t id = 0;
};

class ObjectInput : public base::core::Object {
public:
    virtual void close() = 0;
    /// True for the compact binary format, false for JSON.
    virtual bool isBinary() const = 0;

    /// The kind of the next value; called before every property value. The identifiers are process-wide.
    virtual const TypeIdentifier& readTypeIdentifier() = 0;
    virtual std::int8_t readByte() = 0;
    virtual std::int16_t readInt16() = 0;
    virtual std::int32_t readInt32() = 0;
    virtual std::int64_t readInt64() = 0;
    virtual bool readBool() = 0;
    virtual float readFloat() = 0;
    virtual double readDouble() = 0;
    virtual base::core::String readString() = 0;
    /// The 1-based position of an object read earlier in the same read; not checked here.
    virtual std::int32_t readObjectReference() = 0;
    /// A reference that the read options resolve.
    virtual base::core::String readExternalObjectReference() = 0;
    virtual base::core::UUID readUUID() = 0;

    virtual ClassIdentifier readObjectBegin() = 0;
    /// readObjectBegin, then the class of model that it names (UnknownClassException when model has none). An
    /// input that looks the class up as it reads it hands it over without a second lookup.
    virtual core::ClassDefinition& readObjectClass(const core::Model& model);
    virtual void readObjectEnd() = 0;
    /// No further property in the current object.
    virtual bool isAtObjectEnd() = 0;
    virtual PropertyIdentifier readPropertyBegin() = 0;
    /// readPropertyBegin, then the member of objectClass that the property names, or null when the class has
    /// none. An input that knows the member as it reads it hands it over without a lookup by id or name; where a
    /// class lists two members under one id, that input gives each its own value, where a lookup by id would give
    /// both to the last one listed.
    virtual core::MemberDefinition* readPropertyMember(const core::ClassDefinition& objectClass);
    /// The start of a property as readNextProperty gives it, in two registers.
    struct NextProperty {
        /// As readPropertyMember gives it: null when that is no property.
        core::PropertyDefinition* property;
        /// As readTypeIdentifier then gives it; null at the object's end, where property is null too.
        const TypeIdentifier* type;
    };
    /// The start of the next property of the current object in one call. An input that knows the property and
    /// its kind as it reads them saves the calls between them on every property.
    virtual NextProperty readNextProperty(const core::ClassDefinition& objectClass);
    /// For the object just begun, of class objectClass, read with options: null, or the properties of the class
    /// that readNextProperty leaves out, when it hands out every other one exactly once, and those are the ones
    /// that options accepts. Then the reader need neither ask options about each property nor note which it met.
    virtual const std::vector<core::PropertyDefinition*>* leftOutPropertiesFor(const core::ClassDefinition&,
                                                                           const core::ReadOptions&) const
    {
        return nullptr;
    }
    virtual void readPropertyEnd() = 0;

    virtual void readObjectListBegin() = 0;
    virtual bool isAtObjectListEnd() = 0;
    /// The kind of the next item: the object, object reference, external reference or null identifier.
    virtual const TypeIdentifier& readObjectListItemType() = 0;
    virtual void readObjectListEnd() = 0;

    virtual void readMapBegin() = 0;
    virtual bool isAtMapEnd() = 0;
    virtual base::core::String readMapKey() = 0;
    virtual void readMapEnd() = 0;

    // Each appends the array's elements to values; values is not cleared first.
    virtual void readByteArray(std::vector<std::uint8_t>& values) = 0;
    virtual void readInt16Array(std::vector<std::int16_t>& values) = 0;
    virtual void readInt32Array(std::vector<std::int32_t>& values) = 0;
    virtual void readInt64Array(std::vector<std::int64_t>& values) = 0;
    virtual void readFloatArray(std::vector<float>& values) = 0;
    virtual void readDoubleArray(std::vector<double>& values) = 0;
    virtual void readStringArray(std::vector<base::core::String>& values) = 0;
    virtual void readBoolArray(std::vector<bool>& values) = 0;
};

} // namespace orrery::io
