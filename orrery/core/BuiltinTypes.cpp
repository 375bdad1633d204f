/*
 * Creates the single object of each built-in type with the name it prints, and builds the
 * expressions that convert between types. Constants of one source file are constructed from top to
 * bottom, so a type's constructor may rely only on what stands above its INSTANCE. isAssignableTo
 * says where a value may go; createTypeConversion then picks the conversion by the target's
 * identity and has to serve each such target except the type itself.
 */
#include "orrery/core/BuiltinTypes.h"

#include "orrery/core/MemberAccess.h"
#include "orrery/core/internal/BuiltinAccessAttribute.h"

#include "base/core/Assert.h"

namespace orrery::core {

using base::core::SmartPtr;
using base::core::String;

// Built before main, in this order, each with its shared name; the names are handed out by toString.
const String BOOL_ARRAY_NAME("bool[]");
// The constructors are private, but a static member's initializer has class access. A second
// object of a type would break comparison by identity. Initializers in other source files may run
// before these, so they must not use INSTANCE or toString.
const SmartPtr<BoolArrayType> BoolArrayType::INSTANCE(new BoolArrayType());
const String BOOL_NAME("bool");
const SmartPtr<BoolType> BoolType::INSTANCE(new BoolType());
const String BYTE_ARRAY_NAME("byte[]");
const SmartPtr<ByteArrayType> ByteArrayType::INSTANCE(new ByteArrayType());
const String DOUBLE_ARRAY_NAME("double[]");
const SmartPtr<DoubleArrayType> DoubleArrayType::INSTANCE(new DoubleArrayType());
const String DOUBLE_NAME("double");
const SmartPtr<DoubleType> DoubleType::INSTANCE(new DoubleType());
const String FLOAT_ARRAY_NAME("float[]");
const SmartPtr<FloatArrayType> FloatArrayType::INSTANCE(new FloatArrayType());
const String FLOAT_NAME("float");
const SmartPtr<FloatType> FloatType::INSTANCE(new FloatType());
const String INT16_ARRAY_NAME("int16[]");
const SmartPtr<Int16ArrayType> Int16ArrayType::INSTANCE(new Int16ArrayType());
const String INT32_ARRAY_NAME("int32[]");
const SmartPtr<Int32ArrayType> Int32ArrayType::INSTANCE(new Int32ArrayType());
const String INT32_NAME("int32");
// This constructor names DoubleType, FloatType and Int64Type. The instances of the first two exist
// by now, but Int64Type::INSTANCE and INT64_NAME do not, so nothing that runs during this
// construction may read them.
const SmartPtr<Int32Type> Int32Type::INSTANCE(new Int32Type());
const String INT64_ARRAY_NAME("int64[]");
const SmartPtr<Int64ArrayType> Int64ArrayType::INSTANCE(new Int64ArrayType());
const String INT64_NAME("int64");
const SmartPtr<Int64Type> Int64Type::INSTANCE(new Int64Type());
const String MODEL_PATH_NAME("model_path");
const SmartPtr<ModelPathType> ModelPathType::INSTANCE(new ModelPathType());
const String STRING_ARRAY_NAME("string[]");
const SmartPtr<StringArrayType> StringArrayType::INSTANCE(new StringArrayType());
const String STRING_NAME("string");
const SmartPtr<StringType> StringType::INSTANCE(new StringType());
const String UUID_NAME("UUID");
const SmartPtr<UUIDType> UUIDType::INSTANCE(new UUIDType());
const String VOID_NAME("void");
const SmartPtr<VoidType> VoidType::INSTANCE(new VoidType());

// A type's name is constructed just before its instance, so toString already works inside that
// type's own constructor.
String BoolArrayType::toString() const { return BOOL_ARRAY_NAME; }
String BoolType::toString() const { return BOOL_NAME; }
String ByteArrayType::toString() const { return BYTE_ARRAY_NAME; }
String DoubleArrayType::toString() const { return DOUBLE_ARRAY_NAME; }
String DoubleType::toString() const { return DOUBLE_NAME; }
String FloatArrayType::toString() const { return FLOAT_ARRAY_NAME; }
String FloatType::toString() const { return FLOAT_NAME; }
String Int16ArrayType::toString() const { return INT16_ARRAY_NAME; }
String Int32ArrayType::toString() const { return INT32_ARRAY_NAME; }
String Int32Type::toString() const { return INT32_NAME; }
String Int64ArrayType::toString() const { return INT64_ARRAY_NAME; }
String Int64Type::toString() const { return INT64_NAME; }
String ModelPathType::toString() const { return MODEL_PATH_NAME; }
String StringArrayType::toString() const { return STRING_ARRAY_NAME; }
String StringType::toString() const { return STRING_NAME; }
String UUIDType::toString() const { return UUID_NAME; }
String VoidType::toString() const { return VOID_NAME; }

/// "round_int32": a double rounded to int32.
class DoubleType::RoundInt32Attribute final
    : public internal::BuiltinAccessAttribute<RoundDoubleToInt32Expression, Int32Type> {
public:
    RoundInt32Attribute() : BuiltinAccessAttribute("round_int32") {}
};

/// "double": a float widened to double.
class FloatType::DoubleAttributeDefinition final
    : public internal::BuiltinAccessAttribute<FloatToDoubleExpression, DoubleType> {
public:
    DoubleAttributeDefinition() : BuiltinAccessAttribute("double") {}
};

namespace {

/// A literal of the type becomes a string literal of its text; any other operand is converted when evaluated.
template <typename TypedLiteral, typename Access>
SmartPtr<Expression> convertToString(Expression& operand, TypeMemberDefinition* member)
{
    // The folded result needs neither operand nor member, as its text is fixed. Only the operand
    // object itself is tested: an Int32Literal wrapped in an Int32ToInt64Expression is no
    // Int64Literal, so its text is made at evaluation.
    if (const auto* literal = dynamic_cast<const TypedLiteral*>(&operand)) {
        return new StringLiteral(literal->toString());
    }
    return new Access(operand, member);
}

} // namespace

SmartPtr<Expression> BoolType::createConvertToStringExpression(Expression& operand,
                                                               TypeMemberDefinition* member) const
{
    return new BoolToStringExpression(operand, member);
}

// Literal names: the int64 name is built after the int32 type.
Int32Type::Int32Type()
    : mToDouble(new internal::BuiltinAccessAttribute<Int32ToDoubleExpression, DoubleType>("double")),
      mToFloat(new internal::BuiltinAccessAttribute<Int32ToFloatExpression, FloatType>("float")),
      mToInt64(new internal::BuiltinAccessAttribute<Int32ToInt64Expression, Int64Type>("int64"))
{
}

// Defined here, where BuiltinTypeAttributeDefinition is complete; the header only forward-declares
// the class that the three pointers release.
Int32Type::~Int32Type() = default;

// Assignable does not mean exact: a float has 24 significant bits, so int32 16777217 becomes
// 16777216 there, while int64 and double hold every int32.
bool Int32Type::isAssignableTo(const Type& target) const
{
    return &target == this || &target == Int64Type::INSTANCE.get() || &target == FloatType::INSTANCE.get() ||
           &target == DoubleType::INSTANCE.get();
}

SmartPtr<Expression> Int32Type::createConvertToStringExpression(Expression& operand,
                                                                TypeMemberDefinition* member) const
{
    return convertToString<Int32Literal, Int32ToStringExpression>(operand, member);
}

// There is no branch for int32 itself, although isAssignableTo accepts it: callers must skip the
// conversion when the types are already the same. A target added to isAssignableTo needs a branch
// and a held member here, since an expression must not outlive the member that made it.
SmartPtr<Expression> Int32Type::createTypeConversion(Expression& operand, const Type& target) const
{
    if (&target == DoubleType::INSTANCE.get()) {
        return mToDouble->createExpression(operand);
    }
    if (&target == FloatType::INSTANCE.get()) {
        return mToFloat->createExpression(operand);
    }
    if (&target == Int64Type::INSTANCE.get()) {
        return mToInt64->createExpression(operand);
    }
    base::core::reportAbort(String("Illegal state: Cannot convert from int32 to ") + target.toString(),
                            "orrery/lib/cpp/core/src/main/cpp/Int32Type", 88);
}

SmartPtr<Expression> Int64Type::createConvertToStringExpression(Expression& operand,
                                                                TypeMemberDefinition* member) const
{
    return convertToString<Int64Literal, Int64ToStringExpression>(operand, member);
}

FloatType::FloatType() : mToDouble(new DoubleAttributeDefinition()) {}

FloatType::~FloatType() = default;

bool FloatType::isAssignableTo(const Type& target) const
{
    return &target == this || &target == DoubleType::INSTANCE.get();
}

// The listed member is a separate object from mToDouble. Expressions made from it depend on
// whoever holds the collected list, not on this type.
void FloatType::collectMembers(Members& members) const
{
    Type::collectMembers(members);
    members.emplace_back(new DoubleAttributeDefinition());
}

SmartPtr<Expression> FloatType::createConvertToStringExpression(Expression& operand,
                                                                TypeMemberDefinition* member) const
{
    return convertToString<FloatLiteral, FloatToStringExpression>(operand, member);
}

// Only the widening is handled here; the base class deals with any other target, float itself
// included.
SmartPtr<Expression> FloatType::createTypeConversion(Expression& operand, const Type& target) const
{
    if (&target == DoubleType::INSTANCE.get()) {
        return mToDouble->createExpression(operand);
    }
    return Type::createTypeConversion(operand, target);
}

// Narrowing to int32 is offered as a member to be named explicitly, so rounding is visible in the
// expression.
void DoubleType::collectMembers(Members& members) const
{
    Type::collectMembers(members);
    members.emplace_back(new RoundInt32Attribute());
}

SmartPtr<Expression> DoubleType::createConvertToStringExpression(Expression& operand,
                                                                 TypeMemberDefinition* member) const
{
    return convertToString<DoubleLiteral, DoubleToStringExpression>(operand, member);
}

} // namespace orrery::core
