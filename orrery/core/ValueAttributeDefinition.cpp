/*
 * Supplies, per value kind, what differs between the typed attribute families, and defines the
 * shared template's bodies over it. KindTraits names the classes, identifier and reader and writer
 * of a kind; the methods look these up at compile time and reach the stored value through getValue
 * and setValueSilently, which a concrete definition supplies. Arrays take their own branch in
 * assign and read, because their getValue answers the stored vector itself. The explicit
 * instantiations at the end turn the bodies into code that other sources link against.
 */
#include "orrery/core/ValueAttributeDefinition.h"

#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/Attribute.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/BuiltinTypes.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/ObjectOutput.h"
#include "orrery/core/StringAttributeDefinition.h"
#include "orrery/core/TypeIdentifier.h"
#include "orrery/core/UUIDAttributeDefinition.h"
#include "orrery/core/ValueType.h"

#include "base/core/Assert.h"
#include "base/core/Unbox.h"

#include <type_traits>

namespace orrery::core {

namespace {

// Per kind: the family and instance classes, where the "cannot be changed" reports of setValue and
// setValueFromClient say they come from, the identifier and the built-in type, and how the value is read
// through an identifier and written to an output.
template <typename Kind>
struct KindTraits;

// Carries the part of the traits that template parameters can express; the macro below adds what
// needs a token pasted as a name or turned into text. KindTraits itself has no general definition,
// so a kind without its own entry fails to compile as soon as a body that uses its traits is
// instantiated.
template <typename Family_, typename Instance_, typename Type_, int setValueLine, int setValueFromClientLine>
struct TraitsBase {
    using Family = Family_;
    using Instance = Instance_;
    static constexpr int SET_VALUE_LINE = setValueLine;
    static constexpr int SET_VALUE_FROM_CLIENT_LINE = setValueFromClientLine;
    // A function rather than a constant, so INSTANCE is read when a type is asked for and not
    // while this source's own statics are set up.
    static base::core::SmartPtr<Type> builtinType() { return Type_::INSTANCE; }
};

// Int32Kind, for example, gets CLASS_NAME "Int32AttributeDefinition", READ
// &io::TypeIdentifier::readAsInt32 and WRITE &io::ObjectOutput::writeInt32. READ and WRITE are
// auto because the member pointer types differ from kind to kind. The preprocessor splits
// arguments at commas inside angle brackets, so a kind with two template arguments must be passed
// by an alias, as Int32Kind is for NumberKind<std::int32_t, base::core::Int32>.
#define ORRERY_KIND_TRAITS(Kind, Name, Instance, BuiltinType, Identifier, read, write, setValueLine, clientLine)   \
    template <>                                                                                                    \
    struct KindTraits<Kind> : TraitsBase<Name, Instance, BuiltinType, setValueLine, clientLine> {                 \
        static constexpr const char* CLASS_NAME = #Name;                                                           \
        static constexpr auto READ = &io::TypeIdentifier::read;                                                    \
        static constexpr auto WRITE = &io::ObjectOutput::write;                                                    \
        static const io::TypeIdentifier& identifier() { return io::Identifier::INSTANCE; }                        \
    }

ORRERY_KIND_TRAITS(BoolKind, BoolAttributeDefinition, BoolAttribute, BoolType, BoolTypeIdentifier, readAsBool,
                   writeBool, 85, 93);
ORRERY_KIND_TRAITS(Int32Kind, Int32AttributeDefinition, Int32Attribute, Int32Type, Int32TypeIdentifier, readAsInt32,
                   writeInt32, 65, 71);
ORRERY_KIND_TRAITS(Int64Kind, Int64AttributeDefinition, Int64Attribute, Int64Type, Int64TypeIdentifier, readAsInt64,
                   writeInt64, 66, 72);
ORRERY_KIND_TRAITS(FloatKind, FloatAttributeDefinition, FloatAttribute, FloatType, FloatTypeIdentifier, readAsFloat,
                   writeFloat, 62, 68);
ORRERY_KIND_TRAITS(DoubleKind, DoubleAttributeDefinition, DoubleAttribute, DoubleType, DoubleTypeIdentifier,
                   readAsDouble, writeDouble, 62, 68);
ORRERY_KIND_TRAITS(StringKind, StringAttributeDefinition, StringAttribute, StringType, StringTypeIdentifier,
                   readAsString, writeString, 94, 102);
ORRERY_KIND_TRAITS(UUIDKind, UUIDAttributeDefinition, UUIDAttribute, UUIDType, UUIDTypeIdentifier, readAsUUID,
                   writeUUID, 76, 86);
// From here on the readers take the stored vector as a second argument and append to it, where
// those of the kinds above return the value; read below depends on this split.
ORRERY_KIND_TRAITS(ArrayKind<bool>, BoolArrayAttributeDefinition, BoolArrayAttribute, BoolArrayType,
                   BoolArrayTypeIdentifier, readAsBoolArray, writeBoolArray, 91, 99);
ORRERY_KIND_TRAITS(ArrayKind<std::uint8_t>, ByteArrayAttributeDefinition, ByteArrayAttribute, ByteArrayType,
                   ByteArrayTypeIdentifier, readAsByteArray, writeByteArray, 91, 99);
ORRERY_KIND_TRAITS(ArrayKind<std::int16_t>, Int16ArrayAttributeDefinition, Int16ArrayAttribute, Int16ArrayType,
                   Int16ArrayTypeIdentifier, readAsInt16Array, writeInt16Array, 91, 99);
ORRERY_KIND_TRAITS(ArrayKind<std::int32_t>, Int32ArrayAttributeDefinition, Int32ArrayAttribute, Int32ArrayType,
                   Int32ArrayTypeIdentifier, readAsInt32Array, writeInt32Array, 91, 99);
ORRERY_KIND_TRAITS(ArrayKind<std::int64_t>, Int64ArrayAttributeDefinition, Int64ArrayAttribute, Int64ArrayType,
                   Int64ArrayTypeIdentifier, readAsInt64Array, writeInt64Array, 91, 99);
ORRERY_KIND_TRAITS(ArrayKind<float>, FloatArrayAttributeDefinition, FloatArrayAttribute, FloatArrayType,
                   FloatArrayTypeIdentifier, readAsFloatArray, writeFloatArray, 91, 99);
ORRERY_KIND_TRAITS(ArrayKind<double>, DoubleArrayAttributeDefinition, DoubleArrayAttribute, DoubleArrayType,
                   DoubleArrayTypeIdentifier, readAsDoubleArray, writeDoubleArray, 91, 99);
ORRERY_KIND_TRAITS(ArrayKind<base::core::String>, StringArrayAttributeDefinition, StringArrayAttribute,
                   StringArrayType, StringArrayTypeIdentifier, readAsStringArray, writeStringArray, 91, 99);

#undef ORRERY_KIND_TRAITS

// Only ArrayKind declares Get as a reference, so this holds for exactly the array kinds. A new
// kind whose getValue answered a reference would be treated as an array too, and would need clear
// and an appending reader.
template <typename Kind>
constexpr bool IS_ARRAY = std::is_reference_v<typename Kind::Get>;

} // namespace

// Both setters ignore their arguments and only report; a definition whose value may change has to
// override them. The silent paths, assign and read, do not come through here, so they also work
// for definitions that keep these defaults.
template <typename Kind, typename Base>
void ValueAttributeDefinition<Kind, Base>::setValue(ModelObject&, Param)
{
    this->reportCannotBeChanged(KindTraits<Kind>::CLASS_NAME, KindTraits<Kind>::SET_VALUE_LINE);
}

template <typename Kind, typename Base>
void ValueAttributeDefinition<Kind, Base>::setValueFromClient(ModelObject&, Param)
{
    this->reportCannotBeChanged(KindTraits<Kind>::CLASS_NAME, KindTraits<Kind>::SET_VALUE_FROM_CLIENT_LINE);
}

template <typename Kind, typename Base>
base::core::SmartPtr<Type> ValueAttributeDefinition<Kind, Base>::getType() const
{
    // One object for each instantiation, built on the first call and shared by every definition of
    // the kind; the language makes that first construction happen once even when threads race for
    // it.
    static const base::core::SmartPtr<Type> TYPE(new ValueType(KindTraits<Kind>::builtinType()));
    return TYPE;
}

template <typename Kind, typename Base>
const io::TypeIdentifier& ValueAttributeDefinition<Kind, Base>::getTypeIdentifier() const
{
    return KindTraits<Kind>::identifier();
}

template <typename Kind, typename Base>
base::core::SmartPtr<const base::core::Object> ValueAttributeDefinition<Kind, Base>::getValueAsObject(
    ModelObject& object)
{
    if constexpr (std::is_same_v<Kind, BoolKind>) {
        return base::core::BoolObject::valueOf(getValue(object));
    } else {
        return new typename Kind::Box(getValue(object));
    }
}

template <typename Kind, typename Base>
void ValueAttributeDefinition<Kind, Base>::assign(ModelObject& copy, ModelObject& source, CloneInformation&)
{
    // The vector is overwritten in place through the reference, so neither setValueSilently nor a
    // setter is called: a copy holding {1, 2} and a source holding {7} leave {7} in both.
    if constexpr (IS_ARRAY<Kind>) {
        auto& to = getValue(copy);
        const auto& from = getValue(source);
        // When both calls answer the same vector there is nothing to copy.
        if (&to != &from) {
            to = from;
        }
    } else {
        // Stored silently, because setValue would treat the copying as a change, or report that
        // the value cannot be changed.
        setValueSilently(copy, getValue(source));
    }
}

template <typename Kind, typename Base>
void ValueAttributeDefinition<Kind, Base>::read(io::ObjectInput& input, ReadOptions&, ReadInfo&,
                                                const io::TypeIdentifier& streamType, ModelObject& object)
{
    if constexpr (IS_ARRAY<Kind>) {
        // The input's readers append; what the vector held before, a default say, is no part of the value read.
        typename Kind::Value& stored = getValue(object);
        // With a default of {1, 2} and an input of 5 and 6 the result is {5, 6}; without the clear
        // it would be {1, 2, 5, 6}. The old contents are gone before the reader runs, so a reader
        // that throws does not bring them back.
        stored.clear();
        (streamType.*KindTraits<Kind>::READ)(input, stored);
    } else {
        // The reader is called on the identifier found in the stream, not on the kind's own from
        // getTypeIdentifier, while the choice of reader, and so the resulting C++ type, comes from
        // the kind.
        const typename Kind::Value value = (streamType.*KindTraits<Kind>::READ)(input);
        // Checked before it is stored: when this throws, the object keeps the value it had.
        checkReadValue(value);
        setValueSilently(object, value);
    }
}

// The writer is fixed by the kind alone; unlike read, no type identifier takes part.
template <typename Kind, typename Base>
void ValueAttributeDefinition<Kind, Base>::writeValue(ModelObject& object, WriteOptions&, io::ObjectOutput& output,
                                                      WriteInfo&)
{
    (output.*KindTraits<Kind>::WRITE)(getValue(object));
}

template <typename Kind, typename Base>
void ValueAttributeDefinition<Kind, Base>::setValueFromObject(ModelObject& object, const base::core::Object* value)
{
    // A null value and a box of another kind both come out as null here. Boxes are not converted:
    // an Int64 given to an Int32Kind attribute is a mismatch, even if its number would fit.
    const auto* boxed = dynamic_cast<const typename Kind::Box*>(value);
    BASE_ASSERT(boxed, "The value object does not box the attribute's kind");
    // Should execution continue past a failed assertion, the attribute is left as it was.
    if (boxed) {
        // Goes through setValue, so it counts as the engine's change, and a definition that does
        // not override setValue reports instead of storing.
        setValue(object, unbox(*boxed));
    }
}

template <typename Kind, typename Base>
base::core::SmartPtr<Member> ValueAttributeDefinition<Kind, Base>::getMember(ModelObject& object)
{
    using Traits = KindTraits<Kind>;
    // The downcast is unchecked. It holds only while every concrete definition derives from the
    // kind's Family; a class derived straight from this template would make it undefined
    // behaviour.
    return new typename Traits::Instance(object, static_cast<typename Traits::Family&>(*this));
}

// Accepts everything. A family with limits overrides it and throws; read calls it for single
// values only, so an override for an array kind would not be run by read.
template <typename Kind, typename Base>
void ValueAttributeDefinition<Kind, Base>::checkReadValue(Param)
{
}

// These must follow the bodies and the traits, since an explicit instantiation covers only members
// already defined. A new kind needs an entry above and a line here, with the same base its family
// derives from: the 32 and 64 bit integers use IntegerAttributeDefinition, float and double
// RealAttributeDefinition, the others AttributeDefinition. Another pairing would leave the family
// with unresolved symbols at link time.
template class ValueAttributeDefinition<BoolKind, AttributeDefinition>;
template class ValueAttributeDefinition<Int32Kind, IntegerAttributeDefinition>;
template class ValueAttributeDefinition<Int64Kind, IntegerAttributeDefinition>;
template class ValueAttributeDefinition<FloatKind, RealAttributeDefinition>;
template class ValueAttributeDefinition<DoubleKind, RealAttributeDefinition>;
template class ValueAttributeDefinition<StringKind, AttributeDefinition>;
template class ValueAttributeDefinition<UUIDKind, AttributeDefinition>;
template class ValueAttributeDefinition<ArrayKind<bool>, AttributeDefinition>;
template class ValueAttributeDefinition<ArrayKind<std::uint8_t>, AttributeDefinition>;
template class ValueAttributeDefinition<ArrayKind<std::int16_t>, AttributeDefinition>;
template class ValueAttributeDefinition<ArrayKind<std::int32_t>, AttributeDefinition>;
template class ValueAttributeDefinition<ArrayKind<std::int64_t>, AttributeDefinition>;
template class ValueAttributeDefinition<ArrayKind<float>, AttributeDefinition>;
template class ValueAttributeDefinition<ArrayKind<double>, AttributeDefinition>;
template class ValueAttributeDefinition<ArrayKind<base::core::String>, AttributeDefinition>;

} // namespace orrery::core
