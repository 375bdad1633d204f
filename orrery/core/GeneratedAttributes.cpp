#include "orrery/core/GeneratedAttributes.h"

#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ChangeRecorder.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValue.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/PropertyException.h"
#include "orrery/core/RevisionCache.h"
#include "orrery/core/StringAttributeDefinition.h"
#include "orrery/core/UUIDAttributeDefinition.h"

#include "base/core/Assert.h"

#include <cstdint>
#include <utility>

namespace orrery::core {

namespace {

template <typename Descriptor>
const Descriptor& descriptorOf(const MemberDescriptor& row)
{
    return *static_cast<const Descriptor*>(row.details);
}

bool isTransientRow(const MemberDescriptor& row)
{
    return (row.flags & MEMBER_TRANSIENT) != 0;
}

// The change records of the families that have one; the others cannot be changed by the engine.
void record(ChangeRecorder& r, ModelObject& o, BoolAttributeDefinition& a, bool v) { r.addBoolValueChange(o, a, v); }
void record(ChangeRecorder& r, ModelObject& o, Int32AttributeDefinition& a, std::int32_t v)
{
    r.addInt32ValueChange(o, a, v);
}
void record(ChangeRecorder& r, ModelObject& o, Int64AttributeDefinition& a, std::int64_t v)
{
    r.addInt64ValueChange(o, a, v);
}
void record(ChangeRecorder& r, ModelObject& o, FloatAttributeDefinition& a, float v)
{
    r.addFloatValueChange(o, a, v);
}
void record(ChangeRecorder& r, ModelObject& o, DoubleAttributeDefinition& a, double v)
{
    r.addDoubleValueChange(o, a, v);
}
void record(ChangeRecorder& r, ModelObject& o, StringAttributeDefinition& a, const base::core::String& v)
{
    r.addStringValueChange(o, a, v);
}
void record(ChangeRecorder& r, ModelObject& o, UUIDAttributeDefinition& a, const base::core::UUID& v)
{
    r.addUUIDValueChange(o, a, v);
}
void record(ChangeRecorder& r, ModelObject& o, ByteArrayAttributeDefinition& a, const std::vector<std::uint8_t>& v)
{
    r.addByteArrayValueChange(o, a, v);
}
void record(ChangeRecorder& r, ModelObject& o, Int32ArrayAttributeDefinition& a, const std::vector<std::int32_t>& v)
{
    r.addInt32ArrayValueChange(o, a, v);
}
void record(ChangeRecorder& r, ModelObject& o, FloatArrayAttributeDefinition& a, const std::vector<float>& v)
{
    r.addFloatArrayValueChange(o, a, v);
}
void record(ChangeRecorder& r, ModelObject& o, DoubleArrayAttributeDefinition& a, const std::vector<double>& v)
{
    r.addDoubleArrayValueChange(o, a, v);
}
void record(ChangeRecorder& r, ModelObject& o, StringArrayAttributeDefinition& a,
            const std::vector<base::core::String>& v)
{
    r.addStringArrayValueChange(o, a, v);
}

template <typename Family>
concept Recordable = requires(ChangeRecorder& recorder, ModelObject& object, Family& attribute,
                              typename Family::Param value) { record(recorder, object, attribute, value); };

/// The row's answers that every generated attribute shares: who may change it, which values from the front end go
/// on to the engine, and what copying and reading make of it.
class RowFlags {
public:
    explicit RowFlags(const MemberDescriptor& row) : mFlags(row.flags), mMessageId(row.messageId) {}

    bool engineSets() const noexcept { return has(MEMBER_ENGINE_SETS); }
    bool clientSets() const noexcept { return has(MEMBER_CLIENT_SETS); }
    bool isReducible() const noexcept { return !has(MEMBER_NOT_REDUCIBLE); }
    bool isCloned() const noexcept { return !has(MEMBER_NOT_CLONED); }
    bool hasMessage() const noexcept
    {
        return has(MEMBER_MESSAGE_ON_CHANGE | MEMBER_MESSAGE_ALWAYS | MEMBER_MESSAGE_UNSTORED);
    }
    /// An input may lack the member without an error.
    bool mayBeAbsent() const noexcept { return has(MEMBER_OPTIONAL | MEMBER_NOT_CLONED); }
    /// Passes a value from the front end on to the object's node when the row asks for it.
    void valueSetByClient(ModelObject& object, AttributeDefinition& attribute, bool changed) const
    {
        if (has(MEMBER_MESSAGE_ALWAYS | MEMBER_MESSAGE_UNSTORED) || (changed && has(MEMBER_MESSAGE_ON_CHANGE))) {
            object.valueSetByClient(attribute, mMessageId);
        }
    }

    /// Stores value in field, passes it on as the row says, and with an unstored message puts the stored value
    /// back: the object's node takes the message's value from the object.
    template <typename Stored>
    void storeFromClient(ModelObject& object, AttributeDefinition& attribute, Stored ModelObject::*field,
                         Stored value) const
    {
        const bool changed = !(object.*field == value);
        if (!has(MEMBER_MESSAGE_UNSTORED)) {
            if (changed) {
                object.*field = std::move(value);
            }
            valueSetByClient(object, attribute, changed);
            return;
        }
        std::swap(object.*field, value);
        valueSetByClient(object, attribute, changed);
        std::swap(object.*field, value);
    }

private:
    bool has(std::uint32_t flags) const noexcept { return (mFlags & flags) != 0; }

    const std::uint32_t mFlags;
    const std::uint32_t mMessageId;
};

/// What every generated attribute definition answers from its row; Family is the attribute's definition family.
template <typename Family>
class RowAttributeDefinition : public Family {
public:
    bool isReducible() const override { return mRow.isReducible(); }
    bool isRequired() const override { return Family::isRequired() && !mRow.mayBeAbsent(); }

    /// A member that is not cloned takes its default in the copy.
    void assign(ModelObject& copy, ModelObject& source, CloneInformation& info) override
    {
        if (mRow.isCloned()) {
            Family::assign(copy, source, info);
        } else {
            this->setToDefaultValue(copy);
        }
    }

protected:
    /// familyArguments: the family's own constructor arguments after name, id and transient flag.
    template <typename... FamilyArguments>
    explicit RowAttributeDefinition(const MemberDescriptor& row, FamilyArguments&&... familyArguments)
        : Family(base::core::String(row.name), row.id, isTransientRow(row),
                 std::forward<FamilyArguments>(familyArguments)...),
          mRow(row)
    {
    }

    const RowFlags mRow;
};

/// The definition of a bool, number, string, UUID or array attribute stored in a field of the model class; Stored
/// is the field's type, narrower than the family's value for a narrow int32.
template <typename Family, typename Descriptor, typename Stored = typename Family::Value>
class FieldAttributeDefinition final : public RowAttributeDefinition<Family> {
public:
    using typename Family::Get;
    using typename Family::Param;

    /// familyArguments: the family's own constructor arguments after name, id and transient flag.
    template <typename... FamilyArguments>
    explicit FieldAttributeDefinition(const MemberDescriptor& row, FamilyArguments&&... familyArguments)
        : RowAttributeDefinition<Family>(row, std::forward<FamilyArguments>(familyArguments)...),
          mField(descriptorOf<Descriptor>(row).field),
          mClientHandler(descriptorOf<Descriptor>(row).clientHandler)
    {
    }

    Get getValue(ModelObject& object) override { return object.*mField; }
    void setValueSilently(ModelObject& object, Param value) override { object.*mField = stored(value); }

    /// Recorded before it is stored; an array is only recorded.
    void setValue(ModelObject& object, Param value) override
    {
        if constexpr (Recordable<Family>) {
            if (this->mRow.engineSets()) {
                if (ChangeRecorder* recorder = findChangeRecorder(object)) {
                    record(*recorder, object, static_cast<Family&>(*this), value);
                }
                if constexpr (!std::is_reference_v<Get>) {
                    object.*mField = stored(value);
                }
                return;
            }
        }
        Family::setValue(object, value);
    }

    /// Checked as the reader checks it (a value outside the range or length limits throws, nothing changes);
    /// then handed to the record's handler when it has one, otherwise stored when it differs from the stored
    /// value; passed on to the engine as the row says in both cases.
    void setValueFromClient(ModelObject& object, Param value) override
    {
        if (!this->mRow.clientSets()) {
            Family::setValueFromClient(object, value);
            return;
        }
        this->checkReadValue(value);
        if (mClientHandler && this->mRow.hasMessage()) {
            // The record's handler decides what is stored; a value it refuses (it throws) goes nowhere.
            const Stored before = object.*mField;
            mClientHandler(object, value);
            this->mRow.valueSetByClient(object, *this, !(object.*mField == before));
        } else if (mClientHandler) {
            mClientHandler(object, value);
        } else {
            this->mRow.storeFromClient(object, *this, mField, Stored(stored(value)));
        }
    }

    bool isSettable() const override { return Recordable<Family> && this->mRow.engineSets(); }

private:
    /// The value as the field keeps it: a narrow field keeps the low bits.
    static decltype(auto) stored(Param value)
    {
        if constexpr (std::is_same_v<Stored, typename Family::Value>) {
            return value;
        } else {
            return static_cast<Stored>(value);
        }
    }

    Stored ModelObject::*const mField;
    void (*const mClientHandler)(ModelObject& object, Param value);
};

/// The definition of an enum attribute stored in a field of the model class.
class FieldEnumAttributeDefinition final : public RowAttributeDefinition<EnumAttributeDefinition> {
public:
    explicit FieldEnumAttributeDefinition(const MemberDescriptor& row)
        : RowAttributeDefinition(row), mDescriptor(descriptorOf<EnumAttributeDescriptor>(row))
    {
    }

    /// Found in the holding class's model by the enumeration's id, or by its name when it has none.
    EnumDefinition* getEnumDefinition() const override
    {
        const Model& model = *getModel();
        EnumDefinition* enumeration =
            mEnumeration.get(model.getRevision(), [&] { return findEnum(model, *mDescriptor.enumeration); });
        BASE_ASSERT(enumeration, "The enumeration of a generated enum attribute is not registered");
        return enumeration;
    }

    EnumValueDefinition* getDefaultValue() const override
    {
        return mDescriptor.defaultValue ? getEnumDefinition()->findValueById(*mDescriptor.defaultValue) : nullptr;
    }

    /// The declared default, else the enumeration's first constant, kept like the enumeration: every new object
    /// and every read asks for it.
    void setToDefaultValue(ModelObject& object) override
    {
        object.*mDescriptor.field = mDefault.get(getModel()->getRevision(), [this] {
            const EnumValueDefinition* constant = getDefaultValue();
            return (constant ? constant : getEnumDefinition()->getValue(0))->getEnumValue();
        });
    }

    const EnumValue* getValue(ModelObject& object) override { return object.*mDescriptor.field; }
    void setValueSilently(ModelObject& object, const EnumValue* value) override { object.*mDescriptor.field = value; }

    void setValue(ModelObject& object, const EnumValue* value) override
    {
        if (ChangeRecorder* recorder = findChangeRecorder(object)) {
            recorder->addEnumValueChange(object, *this, value->getValue());
        }
        object.*mDescriptor.field = value;
    }

    /// Checked as the reader checks it (a value that is not a constant of the enumeration throws, nothing
    /// changes); then as the other attributes' values.
    void setValueFromClient(ModelObject& object, const EnumValue* value) override
    {
        if (!mRow.clientSets()) {
            EnumAttributeDefinition::setValueFromClient(object, value);
            return;
        }
        const EnumValueDefinition* constant =
            value != nullptr ? getEnumDefinition()->findValueById(value->getValue()) : nullptr;
        if (constant == nullptr || constant->getEnumValue() != value) {
            throw UnknownEnumValueException(*this, value != nullptr ? value->getValue() : -1);
        }
        if (mDescriptor.clientHandler && mRow.hasMessage()) {
            // As for the other attributes: the record's handler decides what is stored, then the message goes.
            const EnumValue* before = object.*mDescriptor.field;
            mDescriptor.clientHandler(object, value);
            mRow.valueSetByClient(object, *this, object.*mDescriptor.field != before);
        } else if (mDescriptor.clientHandler) {
            mDescriptor.clientHandler(object, value);
        } else {
            mRow.storeFromClient(object, *this, mDescriptor.field, value);
        }
    }

    bool isSettable() const override { return mRow.engineSets(); }

private:
    const EnumAttributeDescriptor& mDescriptor;
    // The enumeration and the default constant's value: every read and every new object asks for them, and a
    // lookup in the model's map costs more than the value itself.
    RevisionCache<EnumDefinition> mEnumeration;
    RevisionCache<const EnumValue> mDefault;
};

template <typename T>
struct NumericFamily;
template <>
struct NumericFamily<std::int32_t> {
    using Type = Int32AttributeDefinition;
};
template <>
struct NumericFamily<std::int64_t> {
    using Type = Int64AttributeDefinition;
};
template <>
struct NumericFamily<float> {
    using Type = FloatAttributeDefinition;
};
template <>
struct NumericFamily<double> {
    using Type = DoubleAttributeDefinition;
};

template <typename Element>
struct ArrayFamily;
template <>
struct ArrayFamily<bool> {
    using Type = BoolArrayAttributeDefinition;
};
template <>
struct ArrayFamily<std::uint8_t> {
    using Type = ByteArrayAttributeDefinition;
};
template <>
struct ArrayFamily<std::int16_t> {
    using Type = Int16ArrayAttributeDefinition;
};
template <>
struct ArrayFamily<std::int32_t> {
    using Type = Int32ArrayAttributeDefinition;
};
template <>
struct ArrayFamily<std::int64_t> {
    using Type = Int64ArrayAttributeDefinition;
};
template <>
struct ArrayFamily<float> {
    using Type = FloatArrayAttributeDefinition;
};
template <>
struct ArrayFamily<double> {
    using Type = DoubleArrayAttributeDefinition;
};
template <>
struct ArrayFamily<base::core::String> {
    using Type = StringArrayAttributeDefinition;
};

} // namespace

MemberDefinition* BoolAttributeDescriptor::create(const MemberDescriptor& row)
{
    const std::optional<bool>& defaultValue = descriptorOf<BoolAttributeDescriptor>(row).defaultValue;
    return new FieldAttributeDefinition<BoolAttributeDefinition, BoolAttributeDescriptor>(
        row, defaultValue ? base::core::BoolObject::valueOf(*defaultValue) : nullptr);
}

template <typename T>
MemberDefinition* NumericAttributeDescriptor<T>::create(const MemberDescriptor& row)
{
    using Family = typename NumericFamily<T>::Type;
    using Box = typename Family::Box;
    const auto box = [](const std::optional<T>& value) -> Box* { return value ? new Box(*value) : nullptr; };
    const NumericAttributeDescriptor& descriptor = descriptorOf<NumericAttributeDescriptor>(row);
    return new FieldAttributeDefinition<Family, NumericAttributeDescriptor>(
        row, box(descriptor.defaultValue), box(descriptor.minimum), box(descriptor.maximum));
}

MemberDefinition* StringAttributeDescriptor::create(const MemberDescriptor& row)
{
    const StringAttributeDescriptor& descriptor = descriptorOf<StringAttributeDescriptor>(row);
    const char* defaultValue = descriptor.defaultValue;
    return new FieldAttributeDefinition<StringAttributeDefinition, StringAttributeDescriptor>(
        row, defaultValue != nullptr, defaultValue ? base::core::String(defaultValue) : base::core::String(),
        descriptor.minimumLength, descriptor.maximumLength);
}

MemberDefinition* UUIDAttributeDescriptor::create(const MemberDescriptor& row)
{
    return new FieldAttributeDefinition<UUIDAttributeDefinition, UUIDAttributeDescriptor>(row);
}

MemberDefinition* EnumAttributeDescriptor::create(const MemberDescriptor& row)
{
    return new FieldEnumAttributeDefinition(row);
}

template <typename Narrow>
MemberDefinition* NarrowInt32AttributeDescriptor<Narrow>::create(const MemberDescriptor& row)
{
    const auto box = [](const std::optional<std::int32_t>& value) -> base::core::Int32* {
        return value ? new base::core::Int32(*value) : nullptr;
    };
    const NarrowInt32AttributeDescriptor& descriptor = descriptorOf<NarrowInt32AttributeDescriptor>(row);
    return new FieldAttributeDefinition<Int32AttributeDefinition, NarrowInt32AttributeDescriptor, Narrow>(
        row, box(descriptor.defaultValue), box(descriptor.minimum), box(descriptor.maximum));
}

template <typename Element>
MemberDefinition* ArrayAttributeDescriptor<Element>::create(const MemberDescriptor& row)
{
    return new FieldAttributeDefinition<typename ArrayFamily<Element>::Type, ArrayAttributeDescriptor>(row);
}

namespace {

template <typename Family>
void recordAndStoreValue(Family& attribute, ModelObject& object, typename Family::Param value)
{
    if (ChangeRecorder* recorder = findChangeRecorder(object)) {
        record(*recorder, object, attribute, value);
    }
    attribute.setValueSilently(object, value);
}

} // namespace

void recordAndStore(BoolAttributeDefinition& attribute, ModelObject& object, bool value)
{
    recordAndStoreValue(attribute, object, value);
}

void recordAndStore(Int32AttributeDefinition& attribute, ModelObject& object, std::int32_t value)
{
    recordAndStoreValue(attribute, object, value);
}

void recordAndStore(Int64AttributeDefinition& attribute, ModelObject& object, std::int64_t value)
{
    recordAndStoreValue(attribute, object, value);
}

void recordAndStore(FloatAttributeDefinition& attribute, ModelObject& object, float value)
{
    recordAndStoreValue(attribute, object, value);
}

void recordAndStore(DoubleAttributeDefinition& attribute, ModelObject& object, double value)
{
    recordAndStoreValue(attribute, object, value);
}

void recordAndStore(StringAttributeDefinition& attribute, ModelObject& object, const base::core::String& value)
{
    recordAndStoreValue(attribute, object, value);
}

template struct NumericAttributeDescriptor<std::int32_t>;
template struct NumericAttributeDescriptor<std::int64_t>;
template struct NumericAttributeDescriptor<float>;
template struct NumericAttributeDescriptor<double>;
template struct NarrowInt32AttributeDescriptor<std::int8_t>;
template struct NarrowInt32AttributeDescriptor<std::int16_t>;
template struct ArrayAttributeDescriptor<bool>;
template struct ArrayAttributeDescriptor<std::uint8_t>;
template struct ArrayAttributeDescriptor<std::int16_t>;
template struct ArrayAttributeDescriptor<std::int32_t>;
template struct ArrayAttributeDescriptor<std::int64_t>;
template struct ArrayAttributeDescriptor<float>;
template struct ArrayAttributeDescriptor<double>;
template struct ArrayAttributeDescriptor<base::core::String>;

} // namespace orrery::core
