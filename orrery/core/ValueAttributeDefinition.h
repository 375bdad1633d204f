// orrery/core/ValueAttributeDefinition.h — the body that the typed attribute families share: one template over
// the value kind (bool, the numbers, string, UUID, the arrays) that reads, writes, copies, boxes and unboxes the
// value through the two storage operations every concrete definition supplies, getValue and setValueSilently.
// The families (BoolAttributeDefinition.h, NumericAttributeDefinition.h, …) add their defaults and limits; the
// bodies are compiled once, in ValueAttributeDefinition.cpp, for exactly the kinds declared here.
#pragma once

#include "orrery/core/AttributeDefinition.h"

#include "base/core/PrimitiveValue.h"
#include "base/core/String.h"
#include "base/core/UUID.h"
#include "base/core/Value.h"

#include <cstdint>
#include <vector>

namespace orrery::core {

// The value kinds: what getValue answers (Get), what the setters take (Param), and the boxed form (Box) that
// getValueAsObject answers and setValueFromObject takes.
struct BoolKind {
    using Value = bool;
    using Param = bool;
    using Get = bool;
    using Box = base::core::BoolObject;
};

template <typename T, typename B>
struct NumberKind {
    using Value = T;
    using Param = T;
    using Get = T;
    using Box = B;
};
using Int32Kind = NumberKind<std::int32_t, base::core::Int32>;
using Int64Kind = NumberKind<std::int64_t, base::core::Int64>;
using FloatKind = NumberKind<float, base::core::Float>;
using DoubleKind = NumberKind<double, base::core::Double>;

struct StringKind {
    using Value = base::core::String;
    using Param = const base::core::String&;
    using Get = base::core::String;
    using Box = base::core::Value<base::core::String>;
};

struct UUIDKind {
    using Value = base::core::UUID;
    using Param = const base::core::UUID&;
    using Get = base::core::UUID;
    using Box = base::core::Value<base::core::UUID>;
};

/// getValue answers the vector stored in the object, which reading empties and fills in place.
template <typename Element>
struct ArrayKind {
    using Value = std::vector<Element>;
    using Param = const std::vector<Element>&;
    using Get = std::vector<Element>&;
    using Box = base::core::Vector<Element>;
};

template <typename Kind, typename Base>
class ValueAttributeDefinition : public Base {
public:
    using Value = typename Kind::Value;
    using Param = typename Kind::Param;
    using Get = typename Kind::Get;
    using Box = typename Kind::Box;

    /// The stored value.
    virtual Get getValue(ModelObject& object) = 0;
    /// Stores value and does nothing else.
    virtual void setValueSilently(ModelObject& object, Param value) = 0;
    /// The engine's change, recorded for the front end before it is stored. Here: cannot be changed.
    virtual void setValue(ModelObject& object, Param value);
    /// A value from the front end, stored and passed on to the engine. Here: cannot be changed.
    virtual void setValueFromClient(ModelObject& object, Param value);

    /// The process-wide value type over the kind's built-in type.
    base::core::SmartPtr<Type> getType() const override;
    const io::TypeIdentifier& getTypeIdentifier() const override;
    /// A new box of the value; bool answers one of the two shared objects, an array a copy of the vector.
    base::core::SmartPtr<const base::core::Object> getValueAsObject(ModelObject& object) override;
    void assign(ModelObject& copy, ModelObject& source, CloneInformation& info) override;
    /// Reads the value as this kind through streamType, checks it (checkReadValue) and stores it silently; an
    /// array replaces what the stored vector held, unchecked.
    void read(io::ObjectInput& input, ReadOptions& options, ReadInfo& info, const io::TypeIdentifier& streamType,
              ModelObject& object) override;
    void writeValue(ModelObject& object, WriteOptions& options, io::ObjectOutput& output, WriteInfo& info) override;
    /// value must be the kind's Box; it is set with setValue.
    void setValueFromObject(ModelObject& object, const base::core::Object* value) override;
    /// A new instance of the kind's attribute class (Attribute.h).
    base::core::SmartPtr<Member> getMember(ModelObject& object) override;

protected:
    using Base::Base;

    /// Throws the family's exception when a value read from an input breaks a declared limit; here none does.
    virtual void checkReadValue(Param value);
};

} // namespace orrery::core
