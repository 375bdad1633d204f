/*
 * Checks the type system of the expression language: which types are assignable or equal to which,
 * what members they offer, and which expression nodes they create for conversions. Small factories
 * build list, function and value types around the shared builtin singletons, and class types come
 * from the core module of a new model. The conversion tests hand an operand to a type or to one of
 * its members and inspect the node that comes back, without evaluating it. Literal operands may be
 * folded at once, so tests of conversion nodes mostly use operands that are no literals. The death
 * tests at the end cover conversions that a type does not provide.
 */
#include "orrery/core/Type.h"

#include "orrery/core/BuiltinTypeMembers.h"
#include "orrery/core/BuiltinTypes.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ClassType.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/ExpressionException.h"
#include "orrery/core/FunctionType.h"
#include "orrery/core/ListType.h"
#include "orrery/core/MemberAccess.h"
#include "orrery/core/Model.h"
#include "orrery/core/UniqueObjectClassDefinition.h"
#include "orrery/core/ValueType.h"

#include "base/core/tests/ReportPattern.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace orrery::core {
namespace {

using base::core::SmartPtr;
using base::core::String;

// One builtin type with its expected name and the names of the builtin types it may be assigned
// to, its own included. Pairs left out of the set are expected to be refused.
struct BuiltinCase {
    SmartPtr<Type> type;
    const char* name;
    std::set<std::string> assignableTo;
};

// The expected matrix, one row for each source type. Int32 widens to int64, float and double, and
// float to double, but int64 goes to no other type. Array types do not follow their elements:
// "int32[]" is not assignable to "int64[]". A new row is compared with all the others, so their
// sets may need its name as well.
std::vector<BuiltinCase> builtinCases()
{
    return {
        {BoolType::INSTANCE, "bool", {"bool"}},
        {Int32Type::INSTANCE, "int32", {"int32", "int64", "float", "double"}},
        {Int64Type::INSTANCE, "int64", {"int64"}},
        {FloatType::INSTANCE, "float", {"float", "double"}},
        {DoubleType::INSTANCE, "double", {"double"}},
        {StringType::INSTANCE, "string", {"string"}},
        {BoolArrayType::INSTANCE, "bool[]", {"bool[]"}},
        {ByteArrayType::INSTANCE, "byte[]", {"byte[]"}},
        {Int16ArrayType::INSTANCE, "int16[]", {"int16[]"}},
        {Int32ArrayType::INSTANCE, "int32[]", {"int32[]"}},
        {Int64ArrayType::INSTANCE, "int64[]", {"int64[]"}},
        {FloatArrayType::INSTANCE, "float[]", {"float[]"}},
        {DoubleArrayType::INSTANCE, "double[]", {"double[]"}},
        {StringArrayType::INSTANCE, "string[]", {"string[]"}},
        {UUIDType::INSTANCE, "UUID", {"UUID"}},
        {ModelPathType::INSTANCE, "model_path", {"model_path"}},
        {VoidType::INSTANCE, "void", {"void"}},
    };
}

// Makes a new list type on each call. Two lists of the same element are therefore distinct
// objects, and tests can tell structural equality from identity.
SmartPtr<Type> listOf(const SmartPtr<Type>& element)
{
    return new ListType(element);
}

// Makes a new function type on each call, but around the very parameter and result objects it is
// given.
SmartPtr<Type> function(std::vector<SmartPtr<Type>> parameters, const SmartPtr<Type>& result)
{
    return new FunctionType(std::move(parameters), result);
}

// Makes a new value type on each call, like listOf.
SmartPtr<Type> valueOf(const SmartPtr<Type>& value)
{
    return new ValueType(value);
}

/// Any operand of a given type that is not a literal.
class Opaque final : public Expression {
public:
    explicit Opaque(const SmartPtr<Type>& type) : mType(type) {}
    SmartPtr<Type> getType() const override { return mType; }
    SmartPtr<base::core::Object> accept(ExpressionEvaluator&, EvaluationContext&) const override
    {
        // The tests only look at how expressions are built. If one of them evaluated its operand,
        // this exception would make that visible.
        throw ExpressionEvaluationException(String("An opaque operand has no value"));
    }

private:
    SmartPtr<Type> mType;
};

// Lists member names in the order in which the type reports them and keeps duplicates, which the
// test of value types depends on.
std::vector<std::string> memberNames(const Type& type)
{
    Type::Members members;
    type.collectMembers(members);
    std::vector<std::string> names;
    for (const auto& member : members) {
        names.push_back(member->getName().toUtf8());
    }
    return names;
}

// Compares every ordered pair of the 17 builtin types, 289 in all, with the table.
TEST(TypeTest, BuiltinAssignabilityMatrix)
{
    const auto cases = builtinCases();
    for (const auto& source : cases) {
        EXPECT_EQ(source.type->toString().toUtf8(), source.name);
        for (const auto& target : cases) {
            // The set holds a name once or not at all, so count() == 1 is simply the expected
            // answer.
            EXPECT_EQ(source.type->isAssignableTo(*target.type), source.assignableTo.count(target.name) == 1)
                << source.name << " -> " << target.name;
            // Builtin types are singletons, so two of them are equal exactly when they are the
            // same object.
            EXPECT_EQ(source.type->equals(*target.type), source.type == target.type);
        }
    }
}

// Covers class, list, value and function types, whose answers depend on the types they are made
// of.
TEST(TypeTest, ComposedTypesFollowTheirParts)
{
    const SmartPtr<Model> model(new Model());
    const SmartPtr<Type> object = model->getCoreModule()->getObjectClass()->getType();
    const SmartPtr<Type> uniqueObject = model->getCoreModule()->getUniqueObjectClass()->getType();
    EXPECT_EQ(uniqueObject->toString().toUtf8(), "core.unique_object");
    // Assignment goes from the subclass to its base class and not back.
    EXPECT_TRUE(uniqueObject->isAssignableTo(*object));
    EXPECT_FALSE(object->isAssignableTo(*uniqueObject));
    EXPECT_FALSE(object->isAssignableTo(*valueOf(object)));

    const SmartPtr<Type> int32List = listOf(Int32Type::INSTANCE);
    EXPECT_EQ(int32List->toString().toUtf8(), "list<int32>");
    // Lists follow their elements: list<int32> goes to list<double> because int32 goes to double,
    // and the reverse fails for the same reason.
    EXPECT_TRUE(int32List->isAssignableTo(*listOf(DoubleType::INSTANCE)));
    EXPECT_FALSE(listOf(DoubleType::INSTANCE)->isAssignableTo(*int32List));
    EXPECT_TRUE(int32List->equals(*listOf(Int32Type::INSTANCE)));
    EXPECT_FALSE(int32List->equals(*listOf(DoubleType::INSTANCE)));

    const SmartPtr<Type> int32Value = valueOf(Int32Type::INSTANCE);
    EXPECT_EQ(int32Value->toString().toUtf8(), "value<int32>");
    // Value types do not follow their content as lists do. Although int32 is assignable to double,
    // value<int32> is not assignable to value<double>, only to another value<int32>.
    EXPECT_FALSE(int32Value->isAssignableTo(*valueOf(DoubleType::INSTANCE)));
    EXPECT_TRUE(int32Value->isAssignableTo(*valueOf(Int32Type::INSTANCE)));
    // The two sides share only the int32 singleton, so equality has to look through both the value
    // and the list.
    EXPECT_TRUE(valueOf(int32List)->equals(*valueOf(listOf(Int32Type::INSTANCE))));

    EXPECT_EQ(function({}, VoidType::INSTANCE)->toString().toUtf8(), "() => void");
    // Parameters are checked against the direction of the assignment and results along it. A
    // caller of the second type passes an int32, which the first accepts as a double, and the
    // int32 it returns serves as the expected double. The other way round would need a double to
    // become an int32.
    const SmartPtr<Type> narrowing = function({DoubleType::INSTANCE, StringType::INSTANCE}, Int32Type::INSTANCE);
    const SmartPtr<Type> widening = function({Int32Type::INSTANCE, StringType::INSTANCE}, DoubleType::INSTANCE);
    EXPECT_EQ(narrowing->toString().toUtf8(), "(double, string) => int32");
    EXPECT_TRUE(narrowing->isAssignableTo(*widening));
    EXPECT_FALSE(widening->isAssignableTo(*narrowing));
    // The shared parameter and the result match here, so only the number of parameters can cause
    // the refusal.
    EXPECT_FALSE(narrowing->isAssignableTo(*function({DoubleType::INSTANCE}, Int32Type::INSTANCE)));
    // Equal functions share their very parameter type objects; equal but distinct parameters are not enough.
    EXPECT_TRUE(narrowing->equals(*function({DoubleType::INSTANCE, StringType::INSTANCE}, Int32Type::INSTANCE)));
    EXPECT_FALSE(function({int32List}, VoidType::INSTANCE)
                     ->equals(*function({listOf(Int32Type::INSTANCE)}, VoidType::INSTANCE)));
}

// The two directions are separate methods, and this test keeps them in agreement. A rule added to
// one of them alone shows up here as a mismatch.
TEST(TypeTest, AssignableFromMirrorsAssignableToForEveryPair)
{
    const SmartPtr<Model> model(new Model());
    std::vector<SmartPtr<Type>> types;
    for (const auto& builtin : builtinCases()) {
        types.push_back(builtin.type);
    }
    // The elements are converted to SmartPtr<Type> by hand because a braced list in a range-based
    // for needs one common element type.
    for (const SmartPtr<Type>& element : {SmartPtr<Type>(Int32Type::INSTANCE), SmartPtr<Type>(DoubleType::INSTANCE)}) {
        types.push_back(listOf(element));
        types.push_back(valueOf(element));
        types.push_back(function({element}, element));
    }
    // Second copies of list<int32> and value<int32>: equal to the ones above but distinct objects,
    // so both directions must also agree where identity does not help.
    types.push_back(listOf(Int32Type::INSTANCE));
    types.push_back(valueOf(Int32Type::INSTANCE));
    types.push_back(model->getCoreModule()->getObjectClass()->getType());
    types.push_back(model->getCoreModule()->getUniqueObjectClass()->getType());
    // Runs over all ordered pairs of the 27 types, each type paired with itself included.
    for (const auto& a : types) {
        for (const auto& b : types) {
            EXPECT_EQ(a->isAssignableFrom(*b), b->isAssignableTo(*a)) << a->toString().toUtf8() << " <- "
                                                                     << b->toString().toUtf8();
        }
    }
}

// Void and the core object class cannot be instantiated, while int32 and a newly defined class
// can.
TEST(TypeTest, InstantiabilityAndValueSemantics)
{
    const SmartPtr<Model> model(new Model());
    const SmartPtr<ClassDefinition> concrete(new ClassDefinition("concrete", 0));
    const SmartPtr<Type> object = model->getCoreModule()->getObjectClass()->getType();
    EXPECT_FALSE(VoidType::INSTANCE->isInstantiable());
    EXPECT_TRUE(Int32Type::INSTANCE->isInstantiable());
    EXPECT_FALSE(object->isInstantiable());
    EXPECT_TRUE(concrete->getType()->isInstantiable());
    EXPECT_FALSE(object->hasValueSemantics());
    // The list has value semantics even though its element type has not, so the answer belongs to
    // the list itself.
    EXPECT_TRUE(listOf(object)->hasValueSemantics());
    // The class type leads back to the very definition it was obtained from.
    EXPECT_EQ(static_cast<ClassType&>(*object).getClassDefinition(), model->getCoreModule()->getObjectClass());
}

// Checks which members the builtin types offer and that a member creates the right expression for
// an operand.
TEST(TypeTest, BuiltinMembers)
{
    for (const auto& builtin : builtinCases()) {
        const std::vector<std::string> names = memberNames(*builtin.type);
        ASSERT_FALSE(names.empty()) << builtin.name;
        // Each builtin type, void included, reports "string" before its other members.
        EXPECT_EQ(names.front(), "string") << builtin.name;
    }
    EXPECT_EQ(memberNames(*Int32Type::INSTANCE), (std::vector<std::string>{"string"}));
    EXPECT_EQ(memberNames(*DoubleType::INSTANCE), (std::vector<std::string>{"string", "round_int32"}));
    EXPECT_EQ(memberNames(*FloatType::INSTANCE), (std::vector<std::string>{"string", "double"}));
    // Being assignable to double does not give float the members of double, and double has no
    // "double" member of its own.
    EXPECT_EQ(FloatType::INSTANCE->findMember("round_int32"), nullptr);
    EXPECT_EQ(DoubleType::INSTANCE->findMember("double"), nullptr);
    // Differs from the real name only in its first letter, so member lookup has to respect case.
    EXPECT_EQ(DoubleType::INSTANCE->findMember("Round_int32"), nullptr);

    const SmartPtr<TypeMemberDefinition> round = DoubleType::INSTANCE->findMember("round_int32");
    ASSERT_NE(round, nullptr);
    EXPECT_EQ(round->getType(), SmartPtr<Type>(Int32Type::INSTANCE));
    // Builtin members belong to no module, so code that handles members in general must expect
    // null here.
    EXPECT_EQ(round->getModule(), nullptr);
    // An operand that is no literal leaves nothing to fold, so the conversion node itself can be
    // examined.
    const SmartPtr<Expression> real(new Opaque(DoubleType::INSTANCE));
    const SmartPtr<Expression> rounded = static_cast<BuiltinTypeMemberDefinition&>(*round).createExpression(*real);
    EXPECT_NE(dynamic_cast<RoundDoubleToInt32Expression*>(rounded.get()), nullptr);
    EXPECT_EQ(rounded->getType(), SmartPtr<Type>(Int32Type::INSTANCE));

    const SmartPtr<TypeMemberDefinition> widen = FloatType::INSTANCE->findMember("double");
    ASSERT_NE(widen, nullptr);
    const SmartPtr<Expression> single(new Opaque(FloatType::INSTANCE));
    const SmartPtr<Expression> widened = static_cast<BuiltinTypeMemberDefinition&>(*widen).createExpression(*single);
    EXPECT_NE(dynamic_cast<FloatToDoubleExpression*>(widened.get()), nullptr);
    EXPECT_EQ(widened->getType(), SmartPtr<Type>(DoubleType::INSTANCE));
}

// A value type has a readable attribute and a setter operation, and both carry the name "value".
TEST(TypeTest, ValueTypesOfferTheirValue)
{
    const SmartPtr<Type> type = valueOf(Int32Type::INSTANCE);
    const auto& valueType = static_cast<const ValueType&>(*type);
    // The name "value" is listed twice, for the attribute and for the operation, after the
    // "string" of the builtin types.
    EXPECT_EQ(memberNames(valueType), (std::vector<std::string>{"string", "value", "value"}));
    // Looking up the shared name must give the attribute. The operation is obtained from
    // getSetValueOperation instead.
    EXPECT_EQ(valueType.findMember("value").get(), valueType.getValueAttribute());

    BuiltinTypeMemberDefinition* attribute = valueType.getValueAttribute();
    EXPECT_EQ(attribute->getType(), SmartPtr<Type>(Int32Type::INSTANCE));
    const SmartPtr<Expression> target(new Opaque(type));
    const SmartPtr<Expression> get = attribute->createExpression(*target);
    EXPECT_NE(dynamic_cast<GetValueExpression*>(get.get()), nullptr);
    // The access keeps the operand it was given, not a copy, and also the member that created it.
    EXPECT_EQ(static_cast<MemberAccess&>(*get).getTarget(), target.get());
    EXPECT_EQ(static_cast<MemberAccess&>(*get).getMemberDefinition(), attribute);

    BuiltinTypeOperationDefinition* setValue = valueType.getSetValueOperation();
    EXPECT_EQ(setValue->getName().toUtf8(), "value");
    EXPECT_EQ(setValue->getParameterCount(), 1u);
    // The setter takes the content type and returns nothing, hence (int32) => void for
    // value<int32>.
    EXPECT_EQ(setValue->getType()->toString().toUtf8(), "(int32) => void");
    EXPECT_NE(dynamic_cast<SetValueExpression*>(setValue->createExpression(*target).get()), nullptr);
}

// The expected list is complete and ordered, so a member added to the core class has to be added
// here too. Unlike builtin types, class types have no "string".
TEST(TypeTest, ClassTypesOfferTheClassMembersOnly)
{
    const SmartPtr<Model> model(new Model());
    const UniqueObjectClassDefinition& uniqueObject = *model->getCoreModule()->getUniqueObjectClass();
    const SmartPtr<Type> type = uniqueObject.getType();
    EXPECT_EQ(memberNames(*type), (std::vector<std::string>{"managed_object_ID", "UUID"}));
    EXPECT_EQ(type->findMember("string"), nullptr);
    EXPECT_EQ(type->findMember("UUID").get(), uniqueObject.getUuidAttribute());
    const SmartPtr<Expression> operand(new Opaque(type));
    // Converting to the type the operand already has returns the operand itself, without a node
    // around it.
    EXPECT_EQ(type->createTypeConversion(*operand, *type), operand);
}

// Asking a literal for its "string" member yields a finished string literal instead of a
// conversion to be evaluated later.
TEST(TypeTest, LiteralsFoldIntoStringLiterals)
{
    // The int64 is 2^53 + 1, which a double cannot hold; a conversion through double would print a
    // text ending in 992. The float 3.0 must keep its fraction.
    const struct {
        SmartPtr<Type> type;
        SmartPtr<Expression> literal;
        const char* text;
    } cases[] = {
        {Int32Type::INSTANCE, new Int32Literal(-5), "-5"},
        {Int64Type::INSTANCE, new Int64Literal(9007199254740993), "9007199254740993"},
        {FloatType::INSTANCE, new FloatLiteral(3.0f), "3.0"},
        {FloatType::INSTANCE, new FloatLiteral(1.5f), "1.5"},
        {DoubleType::INSTANCE, new DoubleLiteral(0.25), "0.25"},
    };
    for (const auto& [type, literal, text] : cases) {
        // Names the case in failure messages, as the assertions below do not mention it.
        SCOPED_TRACE(text);
        const SmartPtr<TypeMemberDefinition> member = type->findMember("string");
        const SmartPtr<Expression> folded = static_cast<BuiltinTypeMemberDefinition&>(*member).createExpression(*literal);
        const auto* string = dynamic_cast<StringLiteral*>(folded.get());
        // Ends the whole test on a wrong node, because the next line would otherwise use a null
        // pointer.
        ASSERT_NE(string, nullptr);
        EXPECT_EQ(string->getValue()->get().toUtf8(), text);
        EXPECT_EQ(folded->getType(), SmartPtr<Type>(StringType::INSTANCE));
    }
}

// Checks the class of the node, its operand and its result type, the last two by identity. The
// first check is an ASSERT, which leaves only this function: the cast below it is not reached for
// a wrong node, and the calling test continues.
template <typename Access>
void expectAccess(const SmartPtr<Expression>& expression, const Expression& operand, const Type& type)
{
    ASSERT_NE(dynamic_cast<Access*>(expression.get()), nullptr);
    EXPECT_EQ(static_cast<MemberAccess&>(*expression).getTarget(), &operand);
    EXPECT_EQ(expression->getType().get(), &type);
}

// Operands that cannot be folded get a conversion node, one class for each pair of source and
// target type.
TEST(TypeTest, OtherOperandsConvertWhenEvaluated)
{
    // The member of int32 is passed for float and bool as well. The checks look only at the class,
    // operand and type of the node, so its origin does not affect them.
    const SmartPtr<TypeMemberDefinition> member = Int32Type::INSTANCE->findMember("string");
    const auto convert = [&member](const Type& type, Expression& operand) {
        return type.createConvertToStringExpression(operand, member.get());
    };
    const SmartPtr<Expression> int32(new Opaque(Int32Type::INSTANCE));
    const SmartPtr<Expression> float32(new Opaque(FloatType::INSTANCE));
    // An int64 literal handed to the int32 type is not folded there. It is treated like any other
    // operand and gets an Int32ToStringExpression.
    const SmartPtr<Expression> otherLiteral(new Int64Literal(7));
    const SmartPtr<Expression> boolean(new Opaque(BoolType::INSTANCE));
    expectAccess<Int32ToStringExpression>(convert(*Int32Type::INSTANCE, *int32), *int32, *StringType::INSTANCE);
    expectAccess<Int32ToStringExpression>(convert(*Int32Type::INSTANCE, *otherLiteral), *otherLiteral,
                                          *StringType::INSTANCE);
    expectAccess<FloatToStringExpression>(convert(*FloatType::INSTANCE, *float32), *float32, *StringType::INSTANCE);
    expectAccess<BoolToStringExpression>(convert(*BoolType::INSTANCE, *boolean), *boolean, *StringType::INSTANCE);

    expectAccess<Int32ToDoubleExpression>(Int32Type::INSTANCE->createTypeConversion(*int32, *DoubleType::INSTANCE),
                                          *int32, *DoubleType::INSTANCE);
    expectAccess<Int32ToFloatExpression>(Int32Type::INSTANCE->createTypeConversion(*int32, *FloatType::INSTANCE),
                                         *int32, *FloatType::INSTANCE);
    expectAccess<Int32ToInt64Expression>(Int32Type::INSTANCE->createTypeConversion(*int32, *Int64Type::INSTANCE),
                                         *int32, *Int64Type::INSTANCE);
    expectAccess<FloatToDoubleExpression>(FloatType::INSTANCE->createTypeConversion(*float32, *DoubleType::INSTANCE),
                                          *float32, *DoubleType::INSTANCE);
}

// Builds the expected abort report from message, source file and line. Because the line number is
// part of it, moving the aborting statement in its source file means changing the number in the
// test below.
std::string abortPattern(const std::string& message, const char* file, int line)
{
    return base::core::tests::reportPattern("Abort in process ", "\nIllegal state: " + message + "\n\nFile: " +
                                                                     file + "\nLine: " + std::to_string(line) +
                                                                     "\n\n(stack trace not available on this platform)");
}

// Covers conversions that no type provides, which end the process instead of throwing. GoogleTest
// runs suites whose names end in DeathTest before the others.
TEST(TypeDeathTest, MissingConversionsEndTheProcess)
{
    // In this style each death test starts the test program anew, which is more robust than a
    // plain fork when threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SmartPtr<Expression> operand(new Opaque(Int32Type::INSTANCE));
    // Int32 handles its own conversions, so it reports both type names itself.
    EXPECT_DEATH(Int32Type::INSTANCE->createTypeConversion(*operand, *BoolType::INSTANCE),
                 abortPattern("Cannot convert from int32 to bool", "orrery/lib/cpp/core/src/main/cpp/Int32Type", 88));
    // Here the report comes from the base class Type, which names the concrete class by its
    // mangled name: in N6orrery4core9FloatTypeE each number is the length of the name after it.
    // The expected text thus depends on the compiler's naming scheme.
    EXPECT_DEATH(FloatType::INSTANCE->createTypeConversion(*operand, *Int32Type::INSTANCE),
                 abortPattern("N6orrery4core9FloatTypeE needs to override createTypeConversion to convert to int32",
                              "orrery/lib/cpp/core/src/main/cpp/Type", 71));
    // The member may be null in this call because the base class aborts instead of building an
    // expression.
    EXPECT_DEATH(StringType::INSTANCE->createConvertToStringExpression(*operand, nullptr),
                 abortPattern("N6orrery4core10StringTypeE should override createConvertToStringExpression",
                              "orrery/lib/cpp/core/src/main/cpp/Type", 41));
}

} // namespace
} // namespace orrery::core
