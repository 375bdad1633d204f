/*
 * Exercises operations from their definitions to their invocation: parameters and types, boxing
 * and unpacking of arguments, rejection of unfit arguments, and recording of forwarded calls. The
 * fixture registers a test module in a new model and creates a mixer, whose mCalls lists the
 * methods that really ran. An InvocationRecorder installs itself as the change recorder directory
 * for its lifetime and collects what is forwarded for its root. Comparing the two lists tells
 * whether a call ran locally, was forwarded, or did neither. The last tests cover a descriptor
 * that does not match its method and the built-in operations, which need no model.
 */
#include "orrery/core/Operation.h"

#include "orrery/core/BuiltinTypeMembers.h"
#include "orrery/core/BuiltinTypes.h"
#include "orrery/core/ChangeRecorder.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Expression.h"
#include "orrery/core/FunctionType.h"
#include "orrery/core/GeneratedOperations.h"
#include "orrery/core/Model.h"
#include "orrery/core/OperationArgument.h"
#include "orrery/core/OperationArgumentException.h"
#include "orrery/core/ParameterDefinition.h"
#include "orrery/core/ValueType.h"
#include "orrery/core/tests/OperationTestSchema.h"
#include "orrery/core/tests/ValueText.h"
#include "orrery/core/tests/InstalledChangeRecorderDirectory.h"

#include "base/core/PrimitiveValue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orrery::core {
namespace {

using base::core::SmartPtr;
using base::core::String;
using operation_schema::Mixer;
using Arguments = OperationDefinition::Arguments;

/// Serves the one root it is given and keeps every invocation with its arguments; any other change is a fault.
class InvocationRecorder final : public ChangeRecorder, public ChangeRecorderDirectory {
public:
    // Object and operation are plain pointers, valid while the mixer and its model live. The
    // arguments are a copy of the list, so they can be examined after the call has returned.
    struct Invocation {
        ModelObject* object;
        OperationDefinition* operation;
        Arguments arguments;
    };

    explicit InvocationRecorder(ModelObject& root) : mRoot(&root) {}
    // Copying is ruled out because mInstalled is bound to this very object, and a copy would not
    // be the directory that was installed.
    InvocationRecorder(const InvocationRecorder&) = delete;
    InvocationRecorder& operator=(const InvocationRecorder&) = delete;

    // Roots are matched by identity. Null for another root means that nobody records its changes,
    // which ForwardingWithoutARecorderReachesNoOne relies on.
    ChangeRecorder* findChangeRecorder(ModelObject& root) override { return &root == mRoot ? this : nullptr; }

    void addInvokeOperation(ModelObject& object, OperationDefinition& operation, const Arguments& arguments) override
    {
        mInvocations.push_back({&object, &operation, arguments});
    }

    // This and the following overrides exist because forwarding an operation must produce an
    // invocation and nothing else. Each one fails the running test.
    void addBoolValueChange(ModelObject&, BoolAttributeDefinition&, bool) override { unexpected(); }
    void addInt32ValueChange(ModelObject&, Int32AttributeDefinition&, std::int32_t) override { unexpected(); }
    void addInt64ValueChange(ModelObject&, Int64AttributeDefinition&, std::int64_t) override { unexpected(); }
    void addFloatValueChange(ModelObject&, FloatAttributeDefinition&, float) override { unexpected(); }
    void addDoubleValueChange(ModelObject&, DoubleAttributeDefinition&, double) override { unexpected(); }
    void addStringValueChange(ModelObject&, StringAttributeDefinition&, const String&) override { unexpected(); }
    void addEnumValueChange(ModelObject&, EnumAttributeDefinition&, std::int32_t) override { unexpected(); }
    void addUUIDValueChange(ModelObject&, UUIDAttributeDefinition&, const base::core::UUID&) override
    {
        unexpected();
    }
    void addByteArrayValueChange(ModelObject&, ByteArrayAttributeDefinition&, const std::vector<std::uint8_t>&) override
    {
        unexpected();
    }
    void addInt32ArrayValueChange(ModelObject&, Int32ArrayAttributeDefinition&,
                                  const std::vector<std::int32_t>&) override
    {
        unexpected();
    }
    void addFloatArrayValueChange(ModelObject&, FloatArrayAttributeDefinition&, const std::vector<float>&) override
    {
        unexpected();
    }
    void addDoubleArrayValueChange(ModelObject&, DoubleArrayAttributeDefinition&, const std::vector<double>&) override
    {
        unexpected();
    }
    void addStringArrayValueChange(ModelObject&, StringArrayAttributeDefinition&, const std::vector<String>&) override
    {
        unexpected();
    }
    void addSetPointerValueChange(OneToOneRelationship&, ModelObject*) override { unexpected(); }

    std::vector<Invocation> mInvocations;

private:
    // ADD_FAILURE marks the test as failed without stopping it, so the later checks still run.
    static void unexpected() { ADD_FAILURE() << "an operation recorded a change other than an invocation"; }

    ModelObject* const mRoot;
    // Declared last, so mRoot and mInvocations are ready before the directory is installed.
    // Members are destroyed in reverse order, so this one also goes first, while the others still
    // exist.
    tests::InstalledChangeRecorderDirectory mInstalled{*this};
};

/// "name(argument texts)" of each invocation, in order.
std::vector<std::string> invocationTexts(const InvocationRecorder& recorder)
{
    std::vector<std::string> texts;
    for (const auto& invocation : recorder.mInvocations) {
        // A call with true and "done" gives compiling_finished(true,done), and one without
        // arguments gives reset(). Texts are neither quoted nor escaped, so an argument containing
        // a comma would look like two.
        std::string text = invocation.operation->getName().toUtf8() + "(";
        for (std::size_t index = 0; index < invocation.arguments.size(); ++index) {
            text += (index ? "," : "") + tests::textOf(invocation.arguments[index].get());
        }
        texts.push_back(text + ")");
    }
    return texts;
}

// The members depend on their order: the model must exist before the module is registered in it,
// and the module before newMixer can look up the mixer class.
class OperationTest : public ::testing::Test {
protected:
    ClassDefinition& mixerClass() const { return *mModel->getClass(String("test_operations.mixer")); }
    // The name must belong to a member of the mixer class. If that member is not an operation, the
    // reference cast throws std::bad_cast instead of returning something unusable.
    OperationDefinition& operation(const char* name) const
    {
        return dynamic_cast<OperationDefinition&>(*mixerClass().getMember(String(name)));
    }
    SmartPtr<Mixer> newMixer() const { return static_cast<Mixer*>(mixerClass().newInstance()); }

    const SmartPtr<Model> mModel{new Model()};
    ModuleDefinition& mModule = registerModule(*mModel, operation_schema::TEST_OPERATIONS);
    const SmartPtr<Mixer> mMixer = newMixer();
};

// Writes "null" for a missing type, so that the enumeration parameter of route can stand in the
// expected list with the others.
std::string typeText(const SmartPtr<Type>& type)
{
    return type ? type->toString().toUtf8() : "null";
}

TEST_F(OperationTest, DefinitionsHoldTheirParametersInOrder)
{
    std::vector<std::string> names;
    // Checks the names together with their ids, so both the declaration order and the numbering
    // from 951 to 954 are fixed.
    for (const OperationDefinition* definition : mixerClass().getOperations()) {
        names.push_back(definition->getName().toUtf8() + " " + std::to_string(definition->getId()));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"set 951", "route 952", "compiling_finished 953", "reset 954"}));

    OperationDefinition& route = operation("route");
    std::vector<std::string> parameters;
    for (std::size_t index = 0; index < route.getParameterCount(); ++index) {
        const ParameterDefinition& parameter = *route.getParameter(index);
        parameters.push_back(typeText(parameter.getType()) + " " + parameter.getName().toUtf8());
        // A parameter of a registered operation can reach its operation, module and model.
        // Built-in parameters return null for the same three questions, as the last test shows.
        EXPECT_EQ(parameter.getOperation(), &route);
        EXPECT_EQ(parameter.getModule(), &mModule);
        EXPECT_EQ(parameter.getModel(), mModel.get());
    }
    // Enumerations carry no type of their own.
    EXPECT_EQ(parameters, (std::vector<std::string>{"int32 channel", "int64 position", "float level", "null color",
                                                    "test_operations.mixer target"}));
    EXPECT_EQ(route.getParameters().size(), 5u);
    // Compared by address: an operation without a result uses the shared VoidType instance.
    EXPECT_EQ(route.getReturnType().get(), VoidType::INSTANCE.get());
}

TEST_F(OperationTest, TypesAreMadeFromTheParametersOnEachCall)
{
    const SmartPtr<Type> setType = operation("set").getType();
    EXPECT_EQ(setType->toString().toUtf8(), "(double) => void");
    // setType still holds the first object, so the second cannot reuse its address, and different
    // pointers prove that a new type was made.
    EXPECT_NE(operation("set").getType(), setType);

    // Since getType makes a new object on each call, this pointer has to keep it alive while
    // resetType points into it.
    const SmartPtr<Type> reset = operation("reset").getType();
    const auto* resetType = dynamic_cast<const FunctionType*>(reset.get());
    ASSERT_NE(resetType, nullptr);
    EXPECT_EQ(resetType->getParameterCount(), 0u);
    EXPECT_EQ(resetType->getReturnType().get(), VoidType::INSTANCE.get());
    EXPECT_EQ(operation("reset").getParameterCount(), 0u);
}

TEST_F(OperationTest, RowsWithoutTheNotReducibleFlagAreReducible)
{
    EXPECT_FALSE(operation("set").isReducible());
    EXPECT_TRUE(operation("route").isReducible());
    EXPECT_TRUE(operation("compiling_finished").isReducible());
    EXPECT_FALSE(operation("reset").isReducible());
}

// Covers one operation with a single argument and one with five different kinds. The target text
// tells the mixer itself, another mixer and null apart, so the right pointer must arrive.
TEST_F(OperationTest, InvokeCallsTheMethodWithTheArgumentsUnpacked)
{
    const SmartPtr<Mixer> other = newMixer();
    operation("set").invoke(*mMixer, {new base::core::Double(0.5)});
    // 9007199254740993 is 2^53 + 1, which a double cannot hold. A detour through double would turn
    // it into 9007199254740992 and change the recorded text.
    operation("route").invoke(*mMixer, {new base::core::Int32(-3), new base::core::Int64(9007199254740993),
                                        new base::core::Float(1.5f), &operation_schema::COLOR_BLUE, mMixer.get()});
    operation("route").invoke(*mMixer, {new base::core::Int32(2), new base::core::Int64(0), new base::core::Float(0),
                                        &operation_schema::COLOR_RED, other.get()});
    // Null is a valid value for an object parameter, in contrast to the double, string and
    // enumeration parameters, where the next test expects it to be refused.
    operation("route").invoke(*mMixer, {new base::core::Int32(2), new base::core::Int64(0), new base::core::Float(0),
                                        &operation_schema::COLOR_RED, nullptr});
    EXPECT_EQ(mMixer->mCalls, (std::vector<std::string>{"set 0.5", "route -3 9007199254740993 1.5 blue self",
                                                        "route 2 0 0.0 red other", "route 2 0 0.0 red null"}));
    // Being passed as a target must not cause a call on that object.
    EXPECT_TRUE(other->mCalls.empty());
}

// The number of arguments is reported first, then the first argument that does not fit, counted
// from 1. Nothing is converted: a float is refused for a double, and so is the string 0.5. In the
// last row arguments 1 and 2 are swapped, yet the message names just argument 1. The color message
// has no type part because enumeration parameters have no type.
TEST_F(OperationTest, ArgumentsThatDoNotFitAreRejectedBeforeTheMethodRuns)
{
    // Held in a variable because two rows share this box, once in place of a double and once in
    // place of a mixer.
    const SmartPtr<base::core::Object> text(new base::core::Value<String>(String("0.5")));
    const struct {
        const char* operation;
        Arguments arguments;
        const char* message;
    } cases[] = {
        {"set", {}, "Operation test_operations.mixer.set takes 1 arguments, not 0"},
        {"set",
         {new base::core::Double(1), new base::core::Double(2)},
         "Operation test_operations.mixer.set takes 1 arguments, not 2"},
        {"set", {new base::core::Float(0.5f)},
         "Argument 1 of operation test_operations.mixer.set does not fit parameter value of type double"},
        {"set", {text},
         "Argument 1 of operation test_operations.mixer.set does not fit parameter value of type double"},
        {"set", {nullptr},
         "Argument 1 of operation test_operations.mixer.set does not fit parameter value of type double"},
        {"compiling_finished", {base::core::BoolObject::TRUE_OBJECT, nullptr},
         "Argument 2 of operation test_operations.mixer.compiling_finished does not fit parameter reason of type "
         "string"},
        {"route",
         {new base::core::Int32(1), new base::core::Int64(0), new base::core::Float(0), nullptr, mMixer.get()},
         "Argument 4 of operation test_operations.mixer.route does not fit parameter color"},
        {"route",
         {new base::core::Int32(1), new base::core::Int64(0), new base::core::Float(0), &operation_schema::COLOR_RED,
          text},
         "Argument 5 of operation test_operations.mixer.route does not fit parameter target of type "
         "test_operations.mixer"},
        {"route",
         {new base::core::Int64(1), new base::core::Int32(0), new base::core::Float(0), &operation_schema::COLOR_RED,
          mMixer.get()},
         "Argument 1 of operation test_operations.mixer.route does not fit parameter channel of type int32"},
    };
    // Installed although every call should fail, to prove that a refused compiling_finished is not
    // forwarded either.
    InvocationRecorder recorder(*mMixer);
    for (const auto& [name, arguments, message] : cases) {
        SCOPED_TRACE(message);
        try {
            operation(name).invoke(*mMixer, arguments);
            // Reached when invoke returns normally, which would mean that the unfit arguments were
            // accepted.
            ADD_FAILURE() << "no exception";
        } catch (const OperationArgumentException& exception) {
            EXPECT_EQ(exception.getMessage().toUtf8(), message);
        }
    }
    EXPECT_TRUE(mMixer->mCalls.empty());
    EXPECT_TRUE(recorder.mInvocations.empty());
}

// Calls two methods directly and invokes one through its definition. Both ways have to end in the
// recorder with the same operation name and arguments, in call order.
TEST_F(OperationTest, ForwardedOperationsAreRecordedWithTheirArguments)
{
    InvocationRecorder recorder(*mMixer);
    mMixer->compilingFinished(true, String("done"));
    mMixer->reset();
    operation("compiling_finished").invoke(*mMixer, {base::core::BoolObject::FALSE_OBJECT,
                                                     new base::core::Value<String>(String("failed \"x\""))});
    EXPECT_EQ(invocationTexts(recorder),
              (std::vector<std::string>{"compiling_finished(true,done)", "reset()",
                                        "compiling_finished(false,failed \"x\")"}));
    // Must be fatal, because the next line takes a reference to the first element.
    ASSERT_EQ(recorder.mInvocations.size(), 3u);
    const InvocationRecorder::Invocation& first = recorder.mInvocations[0];
    EXPECT_EQ(first.object, mMixer.get());
    EXPECT_EQ(first.operation, &operation("compiling_finished"));
    // The shared instance, as the protocol expects of a bool.
    EXPECT_EQ(first.arguments[0].get(), base::core::BoolObject::TRUE_OBJECT.get());
    // A forwarded operation is handed to the recorder and leaves no entry among the calls that ran
    // on the mixer.
    EXPECT_TRUE(mMixer->mCalls.empty());
}

/// Whether value's argument boxes into what a parameter of T unpacks, with the same value: the box of exactly T.
template <typename T>
bool boxesAsUnpacked(const T& value)
{
    // The box is kept in a variable because unpackArgument receives a bare pointer to it.
    const SmartPtr<const base::core::Object> box = OperationArgument(value).box();
    T unpacked{};
    // The return value is tested before the comparison. Without it, values such as false or a null
    // pointer would match the initial state of unpacked even if nothing had been unpacked.
    return unpackArgument(box.get(), unpacked) && unpacked == value;
}

TEST_F(OperationTest, EachKindOfArgumentIsBoxedAsItsParameterUnpacksIt)
{
    const SmartPtr<Mixer> other = newMixer();
    EXPECT_TRUE(boxesAsUnpacked(true));
    EXPECT_TRUE(boxesAsUnpacked(false));
    EXPECT_TRUE(boxesAsUnpacked(std::int32_t{-7}));
    // Larger than the int32 maximum of 2147483647, so a box that narrowed the value would be
    // noticed.
    EXPECT_TRUE(boxesAsUnpacked(std::int64_t{5'000'000'000}));
    EXPECT_TRUE(boxesAsUnpacked(0.1f));
    EXPECT_TRUE(boxesAsUnpacked(-2.5));
    EXPECT_TRUE(boxesAsUnpacked(String("text")));
    EXPECT_TRUE(boxesAsUnpacked(String()));
    EXPECT_TRUE(boxesAsUnpacked(std::vector<std::int32_t>{1, -2}));
    EXPECT_TRUE(boxesAsUnpacked(std::vector<std::uint8_t>{0, 255}));
    EXPECT_TRUE(boxesAsUnpacked(std::vector<double>{0.5}));
    EXPECT_TRUE(boxesAsUnpacked(other.get()));
    // The cast gives the null pointer the type Mixer*, from which T is deduced. Unpacking has to
    // succeed here, with null as the value.
    EXPECT_TRUE(boxesAsUnpacked(static_cast<Mixer*>(nullptr)));
    EXPECT_TRUE(boxesAsUnpacked(&operation_schema::COLOR_BLUE));

    std::int64_t wide = 0;
    double real = 0;
    // Unpacking demands the exact type even where widening would lose nothing: an int32 of 1 does
    // not become an int64, nor a float of 1.0 a double.
    EXPECT_FALSE(unpackArgument(OperationArgument(std::int32_t{1}).box().get(), wide)) << "an int32 is no int64";
    EXPECT_FALSE(unpackArgument(OperationArgument(1.0f).box().get(), real)) << "a float is no double";
    EXPECT_EQ(OperationArgument(false).box().get(), base::core::BoolObject::FALSE_OBJECT.get());
    EXPECT_EQ(OperationArgument(other.get()).box().get(), other.get()) << "a model object goes as itself";
}

TEST_F(OperationTest, ForwardingWithoutARecorderReachesNoOne)
{
    const SmartPtr<Mixer> other = newMixer();
    // The recorder serves another mixer as its root, so the lookup for mMixer yields null. The
    // forwarded call then has to pass quietly and must not land in the wrong recorder.
    InvocationRecorder recorder(*other);
    mMixer->compilingFinished(false, String("unheard"));
    EXPECT_TRUE(recorder.mInvocations.empty());
}

// Looks up the same operation by name and by its id 951. Each lookup returns its own member
// object, but both share one definition.
TEST_F(OperationTest, MemberInstancesInvokeTheirDefinitionOnTheirObject)
{
    const SmartPtr<Member> first = mMixer->getMember(String("set"));
    const SmartPtr<Member> second = mMixer->getMember(951);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->getOwner(), mMixer.get());
    EXPECT_EQ(first->getDefinition(), second->getDefinition());

    auto& set = dynamic_cast<Operation&>(*first);
    EXPECT_EQ(&set.getOperationDefinition(), &operation("set"));
    EXPECT_EQ(set.getType()->toString().toUtf8(), "(double) => void");
    // No target is passed: the member already knows its owner, so the call shows up in the list of
    // mMixer.
    set.invoke({new base::core::Double(-2)});
    EXPECT_EQ(mMixer->mCalls, std::vector<std::string>{"set -2.0"});
}

// The descriptor lists two doubles, while Mixer::set takes one. The constants still compile, and
// the mismatch ends the process when create is called.
TEST(OperationDescriptorDeathTest, ParametersThatDoNotMatchTheMethodEndTheProcess)
{
    static constexpr ParameterDescriptor TWO[] = {parameter<DoubleType>("a"), parameter<DoubleType>("b")};
    static constexpr OperationDescriptor BROKEN{TWO, handler<&Mixer::set>()};
    static constexpr MemberDescriptor ROW = operation("broken", 1, 0, BROKEN);
    // In this style the child process runs the test binary anew up to the death statement instead
    // of continuing from a fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text is matched as a regular expression against what the dying process writes to stderr.
    EXPECT_DEATH(OperationDescriptor::create(ROW), "Illegal state: The parameters of operation broken do not match "
                                                   "its method");
}

/// A built-in operation as the types declare one.
class BuiltinOperation final : public BuiltinTypeOperationDefinition {
public:
    BuiltinOperation(const char* name, const SmartPtr<Type>& returnType)
        : BuiltinTypeOperationDefinition(String(name), returnType)
    {
    }
    // The tests look just at the signature, so no expression is ever needed from it.
    SmartPtr<Expression> createExpression(Expression&) override { return nullptr; }
};

// The text follows the current parameters: the same object reads void set() at first and void
// set(double value) after one addParameter. A parameter without a type is shown as null, and a
// wrapped type as value<string[]>.
TEST(BuiltinOperationTest, SignatureTexts)
{
    const SmartPtr<BuiltinOperation> set(new BuiltinOperation("set", VoidType::INSTANCE));
    EXPECT_EQ(set->toString().toUtf8(), "void set()");
    set->addParameter(String("value"), DoubleType::INSTANCE);
    EXPECT_EQ(set->toString().toUtf8(), "void set(double value)");
    set->addParameter(String("label"), nullptr);
    set->addParameter(String("list"), new ValueType(StringArrayType::INSTANCE));
    EXPECT_EQ(set->toString().toUtf8(), "void set(double value, null label, value<string[]> list)");

    const SmartPtr<ValueType> holder(new ValueType(Int32Type::INSTANCE));
    // The operation that sets a ValueType is itself named value, and its parameter has the wrapped
    // type, here int32.
    EXPECT_EQ(holder->getSetValueOperation()->toString().toUtf8(), "void value(int32 value)");
}

// A parameter made on its own has a type but no place in a model, so callers must expect null from
// the three getters.
TEST(BuiltinOperationTest, ParametersBelongToNoOperationAndNoModule)
{
    const SmartPtr<BuiltinParameterDefinition> parameter(
        new BuiltinParameterDefinition(String("value"), DoubleType::INSTANCE));
    EXPECT_EQ(parameter->getOperation(), nullptr);
    EXPECT_EQ(parameter->getModule(), nullptr);
    EXPECT_EQ(parameter->getModel(), nullptr);
    EXPECT_EQ(parameter->getType().get(), DoubleType::INSTANCE.get());
}

} // namespace
} // namespace orrery::core
