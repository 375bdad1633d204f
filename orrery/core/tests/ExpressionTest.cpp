/*
 * Tests expressions from their text form to their evaluation. Literals and built-in member
 * accesses are built by hand, then printed, checked in a semantic context or evaluated in an
 * evaluation context. Evaluation goes through the evaluator installed in the context; a scripted
 * one stands in here, so the tests see which operation an expression reaches and how its failures
 * come back. Each death test switches to the threadsafe style first, and the last test changes
 * global assertion settings that it must put back.
 */
#include "orrery/core/Expression.h"

#include "orrery/core/BuiltinTypeMembers.h"
#include "orrery/core/BuiltinTypes.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/EvaluationContext.h"
#include "orrery/core/ExpressionException.h"
#include "orrery/core/LocalVariable.h"
#include "orrery/core/LocalVariableDeclaration.h"
#include "orrery/core/MemberAccess.h"
#include "orrery/core/Model.h"
#include "orrery/core/ObjectClassDefinition.h"
#include "orrery/core/SemanticContext.h"
#include "orrery/core/ValueType.h"
#include "orrery/core/tests/ScriptedEvaluator.h"
#include "orrery/core/tests/TestModel.h"

#include "base/core/Assert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orrery::core {
namespace {

using base::core::SmartPtr;
using base::core::String;

/// Makes accesses through the built-in members of the types, which it keeps: an access does not keep its member.
class Accesses {
public:
    // Looks the member up by name, keeps it, then lets it build the access to target. The cast is
    // unchecked, so the name must be one of the type's built-in members. This object must outlive
    // the expressions it made.
    SmartPtr<Expression> make(const Type& type, const char* member, Expression& target)
    {
        mMembers.push_back(type.findMember(String(member)));
        return static_cast<BuiltinTypeMemberDefinition&>(*mMembers.back()).createExpression(target);
    }

private:
    std::vector<SmartPtr<TypeMemberDefinition>> mMembers;
};

// Taking a SmartPtr lets a caller pass a bare new: the temporary pointer holds the expression
// until its text is made, then releases it.
std::string expressionText(const SmartPtr<Expression>& expression)
{
    return expression->toString().toUtf8();
}

// A number literal is put in parentheses before a member, which keeps its decimal point apart from
// the member's dot: 2.5 gives (2.5).round_int32. Further members are appended without new
// parentheses.
TEST(ExpressionTest, TextForms)
{
    Accesses access;
    const SmartPtr<Expression> quoted(new StringLiteral(String("say \"hi\"")));
    const SmartPtr<Expression> real(new DoubleLiteral(2.5));
    const SmartPtr<Expression> single(new FloatLiteral(1.5f));
    const SmartPtr<Expression> rounded = access.make(*DoubleType::INSTANCE, "round_int32", *real);
    const SmartPtr<ValueType> holder(new ValueType(StringType::INSTANCE));

    // Quotes inside the literal are not escaped, so the text cannot be read back as the same
    // literal.
    EXPECT_EQ(expressionText(quoted), "\"say \"hi\"\"");
    EXPECT_EQ(expressionText(new StringLiteral(String())), "\"\"");
    EXPECT_EQ(expressionText(real), "2.5");
    EXPECT_EQ(expressionText(new Int64Literal(-7)), "-7");
    EXPECT_EQ(expressionText(rounded), "(2.5).round_int32");
    EXPECT_EQ(expressionText(access.make(*FloatType::INSTANCE, "double", *single)), "(1.5).double");
    // A target that is no number literal stands without parentheses.
    EXPECT_EQ(expressionText(access.make(*Int32Type::INSTANCE, "string", *rounded)), "(2.5).round_int32.string");
    // Getting and setting a value print alike; the text does not tell the two apart.
    EXPECT_EQ(expressionText(holder->getValueAttribute()->createExpression(*quoted)), "\"say \"hi\"\".value");
    EXPECT_EQ(expressionText(holder->getSetValueOperation()->createExpression(*quoted)), "\"say \"hi\"\".value");
}

TEST(ExpressionTest, MemberAccessesNameTheirMember)
{
    Accesses access;
    const SmartPtr<Expression> real(new DoubleLiteral(0.25));
    const SmartPtr<Expression> rounded = access.make(*DoubleType::INSTANCE, "round_int32", *real);
    // A cast to a reference throws if the access is no MemberAccess, which fails the test before
    // anything is read through it.
    const auto& memberAccess = dynamic_cast<const MemberAccess&>(*rounded);
    EXPECT_EQ(memberAccess.getOperator().toUtf8(), ".");
    EXPECT_EQ(memberAccess.getMemberName().toUtf8(), "round_int32");
    EXPECT_EQ(memberAccess.getPrecedence(), 14);
    EXPECT_EQ(StringLiteral(String("x")).getPrecedence(), 14);
}

// Gives each test its own model and keeps the semantic contexts made for it.
class ContextTest : public ::testing::Test {
protected:
    // Returns a reference that stays valid when the vector grows, since growth moves the pointers
    // and not the contexts.
    SemanticContext& newSemanticContext(SemanticContext* outer = nullptr)
    {
        mSemanticContexts.emplace_back(new SemanticContext(mModel->getCoreModule()->getObjectClass(), outer));
        return *mSemanticContexts.back();
    }

    // Declared before the contexts and so destroyed after them: the contexts are built on a class
    // of this model.
    const SmartPtr<Model> mModel = test_model::newTestModel();
    std::vector<SmartPtr<SemanticContext>> mSemanticContexts;
};

TEST_F(ContextTest, LiteralsCheckToThemselvesAndBuiltinAccessesMustNotBeChecked)
{
    SemanticContext& context = newSemanticContext();
    Accesses access;
    const SmartPtr<Term> literal(new Int32Literal(3));
    // Compares addresses: checking a literal gives back the same object, not an equal copy.
    EXPECT_EQ(literal->check(context).get(), literal.get());

    const SmartPtr<Expression> real(new DoubleLiteral(0.5));
    const SmartPtr<Expression> rounded = access.make(*DoubleType::INSTANCE, "round_int32", *real);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(static_cast<Term&>(*rounded).check(context),
                 "Illegal state: This path has already been checked or does not need to be checked");
}

TEST_F(ContextTest, SemanticContextsKeepTheLatestDeclarationOfEachName)
{
    SemanticContext& outer = newSemanticContext();
    SemanticContext& inner = newSemanticContext(&outer);
    outer.declare(String("gain"), DoubleType::INSTANCE);
    inner.declare(String("level"), Int32Type::INSTANCE);
    const SmartPtr<LocalVariableDeclaration> level(new LocalVariableDeclaration(String("level"), FloatType::INSTANCE));
    // Second declaration of "level" in this context, now as a float; it takes the place of the
    // int32 one.
    inner.declare(*level);

    EXPECT_EQ(inner.lookup(String("level")), level.get());
    // A lookup stays in its own context: "gain" is declared in the outer one, and the inner one
    // answers null instead of searching outwards.
    EXPECT_EQ(inner.lookup(String("gain")), nullptr);
    EXPECT_NE(outer.lookup(String("gain")), nullptr);
    EXPECT_EQ(inner.getOuterContext(), &outer);
    EXPECT_EQ(inner.getModel(), mModel.get());
}

TEST_F(ContextTest, EvaluationContextsHoldTheirObjectAndVariables)
{
    const SmartPtr<test_model::TestObject> song = test_model::create(*mModel, "test_model.song");
    const SmartPtr<test_model::TestObject> track = test_model::create(*mModel, "test_model.track");
    EvaluationContext outer(*song);
    EvaluationContext inner(*track, &outer);
    outer.declareVariable(String("tempo"), DoubleType::INSTANCE, new base::core::Double(120));
    inner.declareVariable(String("index"), Int32Type::INSTANCE, new base::core::Int32(1));
    // Declares "index" again with another type and value; the lookups below must find int64 and 2,
    // not int32 and 1.
    inner.declareVariable(String("index"), Int64Type::INSTANCE, new base::core::Int64(2));

    EXPECT_EQ(&inner.getModelObject(), track.get());
    EXPECT_EQ(inner.getOuterContext(), &outer);
    EXPECT_EQ(inner.getSemanticContext().getClassDefinition(), track->getClassDefinition());
    // The semantic contexts are chained in the same way as the evaluation contexts that own them.
    EXPECT_EQ(inner.getSemanticContext().getOuterContext(), &outer.getSemanticContext());

    LocalVariable* index = inner.getVariable(String("index"));
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->getType().get(), Int64Type::INSTANCE.get());
    EXPECT_EQ(index->getValue()->toString().toUtf8(), "2");
    // Declaring a variable also declares its name and type in the semantic context, so both views
    // agree on int64.
    EXPECT_EQ(inner.getSemanticContext().lookup(String("index"))->getType().get(), Int64Type::INSTANCE.get());
    EXPECT_EQ(inner.getVariable(String("tempo")), nullptr);
    EXPECT_NE(outer.getVariable(String("tempo")), nullptr);

    // Starts without a value; adding it replaces the variable of the same name, and the context
    // then hands out this very object.
    const SmartPtr<LocalVariable> replacement(new LocalVariable(String("index"), Int32Type::INSTANCE, nullptr));
    inner.addVariable(*replacement);
    EXPECT_EQ(inner.getVariable(String("index")), replacement.get());
    // The variable is declared int32 yet takes a model object: setValue does not hold the value
    // against the type.
    replacement->setValue(track.get());
    EXPECT_EQ(replacement->getValue(), track.get());
}

TEST_F(ContextTest, EachExpressionReachesTheEvaluatorOperationOfItsClass)
{
    const SmartPtr<Expression> target(new StringLiteral(String("x")));
    // The string literal serves as target even for number conversions, because the scripted
    // evaluator never looks at it. The four number literal classes share one operation, while each
    // conversion has its own.
    const struct {
        SmartPtr<Expression> expression;
        const char* operation;
    } cases[] = {
        {target, "string literal"},
        {new SetValueExpression(*target, nullptr), "set value"},
        {new GetValueExpression(*target, nullptr), "get value"},
        {new Int32ToStringExpression(*target, nullptr), "int32 to string"},
        {new BoolToStringExpression(*target, nullptr), "bool to string"},
        {new DoubleToStringExpression(*target, nullptr), "double to string"},
        {new RoundDoubleToInt32Expression(*target, nullptr), "round double to int32"},
        {new FloatToDoubleExpression(*target, nullptr), "float to double"},
        {new Int64ToStringExpression(*target, nullptr), "int64 to string"},
        {new FloatToStringExpression(*target, nullptr), "float to string"},
        {new Int32ToDoubleExpression(*target, nullptr), "int32 to double"},
        {new Int32ToFloatExpression(*target, nullptr), "int32 to float"},
        {new Int32ToInt64Expression(*target, nullptr), "int32 to int64"},
        {new Int32Literal(1), "number literal"},
        {new Int64Literal(2), "number literal"},
        {new FloatLiteral(3.0f), "number literal"},
        {new DoubleLiteral(4.0), "number literal"},
    };
    const SmartPtr<test_model::TestObject> song = test_model::create(*mModel, "test_model.song");
    EvaluationContext context(*song);
    std::string reached;
    EvaluationContext* seen = nullptr;
    // Answers the expression itself, so that the test sees which expression the operation was given.
    tests::ScriptedEvaluator evaluator(
        [&](const Expression& expression, const std::string& operation, EvaluationContext& evaluatedIn) {
            reached = operation;
            seen = &evaluatedIn;
            // The const_cast is needed because the result points to a non-const object; nothing is
            // changed through it.
            return SmartPtr<base::core::Object>(const_cast<Expression*>(&expression));
        });
    context.setEvaluator(&evaluator);

    for (const auto& c : cases) {
        // Without this, a case that reached no operation could pass on the name left by the case
        // before, as neighbouring number literals expect the same one.
        reached.clear();
        EXPECT_EQ(context.evaluate(*c.expression).get(), c.expression.get()) << c.operation;
        EXPECT_EQ(reached, c.operation);
        EXPECT_EQ(seen, &context);
    }
}

// Covers three outcomes: no evaluator gives an evaluation exception, one thrown by the evaluator
// passes through unchanged, and an exception of another type ends the process.
TEST_F(ContextTest, OnlyEvaluationFailuresReachTheCaller)
{
    const SmartPtr<test_model::TestObject> song = test_model::create(*mModel, "test_model.song");
    const SmartPtr<Expression> literal(new StringLiteral(String("x")));
    EvaluationContext context(*song);
    try {
        context.evaluate(*literal);
        ADD_FAILURE() << "a context without an evaluator evaluated an expression";
    } catch (const ExpressionEvaluationException& failure) {
        EXPECT_EQ(failure.getMessage().toUtf8(), "No expression evaluator is installed");
    }

    // Captured by reference, so changing it later switches what the installed evaluator throws.
    bool cannotCompute = true;
    tests::ScriptedEvaluator evaluator(
        [&](const Expression&, const std::string&, EvaluationContext&) -> SmartPtr<base::core::Object> {
            if (cannotCompute) {
                throw ExpressionEvaluationException(String("Division by zero"));
            }
            throw base::core::IOException(String("Disk gone"));
        });
    context.setEvaluator(&evaluator);
    try {
        context.evaluate(*literal);
        ADD_FAILURE() << "the evaluation failure was swallowed";
    } catch (const ExpressionEvaluationException& failure) {
        EXPECT_EQ(failure.getMessage().toUtf8(), "Division by zero");
    }

    // Any other exception is a fault of the evaluator.
    cannotCompute = false;
    // In this style the child process runs the test again from its start, so the steps above are
    // repeated there before the fatal call.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(context.evaluate(*literal), "Illegal state: Disk gone");
}

TEST_F(ContextTest, ExpressionTextIsNotEvaluated)
{
    const SmartPtr<test_model::TestObject> song = test_model::create(*mModel, "test_model.song");
    EvaluationContext context(*song);
    // Acts as a tripwire: reaching any operation fails the test.
    tests::ScriptedEvaluator evaluator([](const Expression&, const std::string& operation, EvaluationContext&) {
        ADD_FAILURE() << "text reached the evaluator as " << operation;
        return SmartPtr<base::core::Object>();
    });
    context.setEvaluator(&evaluator);

    // Makes the failed assertion arrive as an exception whose report can be read. The modes are
    // global, so the matching pop below has to run before other tests do.
    base::core::assertionModes.push_back(base::core::ASSERTION_MODE_THROW);
    try {
        context.evaluate(String("true"));
        ADD_FAILURE() << "evaluating text did not report that it is not implemented";
    } catch (const base::core::AssertionFailedException& failure) {
        EXPECT_NE(failure.getReport().toUtf8().find("Not implemented"), std::string::npos);
    }
    base::core::assertionModes.pop_back();

    // With assertions off, the same call goes on and returns null, still without reaching the
    // evaluator. The switch is global too; EXPECT_EQ does not leave the test on a mismatch, so the
    // line that turns it on again is still reached.
    base::core::assertionsEnabled = false;
    EXPECT_EQ(context.evaluate(String("true")).get(), nullptr);
    base::core::assertionsEnabled = true;
}

} // namespace
} // namespace orrery::core
