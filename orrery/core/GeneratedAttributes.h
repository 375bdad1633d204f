// orrery/core/GeneratedAttributes.h — the attribute rows of the generated schema. For each attribute the
// generator emits one constant descriptor of its family (the field of the model class that stores the value,
// the default and the limits) and a row made with attribute(); the row's flags say who may change the value,
// which changes go on to the engine, whether a copy takes the value and whether an input may lack it. One shared
// definition class per family, compiled once in GeneratedAttributes.cpp, reads and writes the field through the
// descriptor, so no code is emitted per attribute:
//
//   constexpr NumericAttributeDescriptor<std::int32_t> BUFFER_SIZE{fieldOf(&Buffer::mSize), 256, 1, 65536};
//   constexpr MemberDescriptor BUFFER_MEMBERS[] = {
//       attribute("size", 20, MEMBER_ENGINE_SETS | MEMBER_CLIENT_SETS | MEMBER_MESSAGE_ON_CHANGE, BUFFER_SIZE, 3)};
//
// A value from the front end that a hand-written method of the record handles instead names that method in the
// descriptor's clientHandler (recordSetter<&Buffer::setSize>()); the definition then only calls it.
#pragma once

#include "orrery/core/GeneratedSchema.h"
#include "orrery/core/ModelObject.h"

#include "base/core/String.h"
#include "base/core/UUID.h"

#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

namespace orrery::core {

class BoolAttributeDefinition;
class DoubleAttributeDefinition;
class EnumValue;
class FloatAttributeDefinition;
class Int32AttributeDefinition;
class Int64AttributeDefinition;
class StringAttributeDefinition;

/// The field of a model class as a member of ModelObject, which the shared definitions can reach; Class must
/// derive from ModelObject without a virtual base (so the conversion is a constant expression).
template <typename T, typename Class>
constexpr T ModelObject::*fieldOf(T Class::*field)
{
    static_assert(std::is_base_of_v<ModelObject, Class>, "the field must belong to a model class");
    return static_cast<T ModelObject::*>(field);
}

template <auto Method, typename = decltype(Method)>
struct RecordSetter;

template <auto Method, typename Class, typename Value>
struct RecordSetter<Method, void (Class::*)(Value)> {
    static_assert(std::is_base_of_v<ModelObject, Class>, "a setter belongs to a model class");

    /// object must be of Class.
    static void call(ModelObject& object, Value value) { (static_cast<Class&>(object).*Method)(value); }
};

/// The function that calls Method, a setter of a model class taking the value as the member's family passes it.
template <auto Method>
constexpr auto recordSetter()
{
    return &RecordSetter<Method>::call;
}

struct BoolAttributeDescriptor {
    bool ModelObject::*field;
    std::optional<bool> defaultValue = {};
    void (*clientHandler)(ModelObject& object, bool value) = nullptr;

    static MemberDefinition* create(const MemberDescriptor& row);
};

/// T: std::int32_t, std::int64_t, float or double. Both limits are inclusive.
template <typename T>
struct NumericAttributeDescriptor {
    T ModelObject::*field;
    std::optional<T> defaultValue = {};
    std::optional<T> minimum = {};
    std::optional<T> maximum = {};
    void (*clientHandler)(ModelObject& object, T value) = nullptr;

    static MemberDefinition* create(const MemberDescriptor& row);
};

extern template struct NumericAttributeDescriptor<std::int32_t>;
extern template struct NumericAttributeDescriptor<std::int64_t>;
extern template struct NumericAttributeDescriptor<float>;
extern template struct NumericAttributeDescriptor<double>;

/// An int32 attribute whose model class stores it in fewer bits; Narrow: std::int8_t or std::int16_t. The value
/// travels and is checked as int32, the store keeps its low bits (two's complement) and a read sign-extends them,
/// so storing 200 in 8 bits reads back -56. Both limits are inclusive.
template <typename Narrow>
struct NarrowInt32AttributeDescriptor {
    Narrow ModelObject::*field;
    std::optional<std::int32_t> defaultValue = {};
    std::optional<std::int32_t> minimum = {};
    std::optional<std::int32_t> maximum = {};
    void (*clientHandler)(ModelObject& object, std::int32_t value) = nullptr;

    static MemberDefinition* create(const MemberDescriptor& row);
};

extern template struct NarrowInt32AttributeDescriptor<std::int8_t>;
extern template struct NarrowInt32AttributeDescriptor<std::int16_t>;

struct StringAttributeDescriptor {
    base::core::String ModelObject::*field;
    /// UTF-8; null: no default.
    const char* defaultValue = nullptr;
    std::uint64_t minimumLength = 0;
    std::uint64_t maximumLength = 0x7FFFFFFF;
    void (*clientHandler)(ModelObject& object, const base::core::String& value) = nullptr;

    static MemberDefinition* create(const MemberDescriptor& row);
};

struct UUIDAttributeDescriptor {
    base::core::UUID ModelObject::*field;
    void (*clientHandler)(ModelObject& object, const base::core::UUID& value) = nullptr;

    static MemberDefinition* create(const MemberDescriptor& row);
};

/// The model class stores the constant as const EnumValue*. Changes the engine makes are always allowed.
struct EnumAttributeDescriptor {
    const EnumValue* ModelObject::*field;
    /// The enumeration of the constants (static).
    const EnumIdentity* enumeration;
    /// The number of the default constant (its first constant of that number); none: the enumeration's first.
    std::optional<std::int32_t> defaultValue = {};
    void (*clientHandler)(ModelObject& object, const EnumValue* value) = nullptr;

    static MemberDefinition* create(const MemberDescriptor& row);
};

/// Element: bool, std::uint8_t, std::int16_t, std::int32_t, std::int64_t, float, double or base::core::String.
/// The engine's change of an array is recorded for the front end and not stored: the engine edits the stored
/// vector itself. Bool, int16 and int64 arrays have no such record and cannot be changed by the engine.
template <typename Element>
struct ArrayAttributeDescriptor {
    std::vector<Element> ModelObject::*field;
    void (*clientHandler)(ModelObject& object, const std::vector<Element>& value) = nullptr;

    static MemberDefinition* create(const MemberDescriptor& row);
};

extern template struct ArrayAttributeDescriptor<bool>;
extern template struct ArrayAttributeDescriptor<std::uint8_t>;
extern template struct ArrayAttributeDescriptor<std::int16_t>;
extern template struct ArrayAttributeDescriptor<std::int32_t>;
extern template struct ArrayAttributeDescriptor<std::int64_t>;
extern template struct ArrayAttributeDescriptor<float>;
extern template struct ArrayAttributeDescriptor<double>;
extern template struct ArrayAttributeDescriptor<base::core::String>;

/// The engine's change through the typed change<Member> that a record keeps for an attribute the engine may not
/// change through its definition (whose setValue refuses): recorded for the front end, then stored, as any change
/// the engine makes.
void recordAndStore(BoolAttributeDefinition& attribute, ModelObject& object, bool value);
void recordAndStore(Int32AttributeDefinition& attribute, ModelObject& object, std::int32_t value);
void recordAndStore(Int64AttributeDefinition& attribute, ModelObject& object, std::int64_t value);
void recordAndStore(FloatAttributeDefinition& attribute, ModelObject& object, float value);
void recordAndStore(DoubleAttributeDefinition& attribute, ModelObject& object, double value);
void recordAndStore(StringAttributeDefinition& attribute, ModelObject& object, const base::core::String& value);

/// The row of an attribute; descriptor must be static, since the row keeps its address.
template <typename Descriptor>
constexpr MemberDescriptor attribute(const char* name, std::int32_t id, std::uint32_t flags,
                                     const Descriptor& descriptor, std::uint32_t messageId = 0)
{
    return MemberDescriptor{name, id, flags, ClassDefinition::MemberKind::ATTRIBUTE, &Descriptor::create, &descriptor,
                            messageId};
}

} // namespace orrery::core
