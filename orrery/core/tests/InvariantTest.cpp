/*
 * Pins down how a model object turns an evaluator's answers into the result of an invariant check.
 * Scene builds a song, gives its class scripted invariants and installs an evaluator that finds
 * the verdict by the address of the expression it is asked about. outcomeOf then runs a check and
 * folds its normal return or either invariant exception into one line of text, so a test compares
 * whole outcomes as strings. The assertion mode and switch used by the last test are global, so
 * that test puts them back itself.
 */
#include "orrery/core/InvariantFailedException.h"

#include "orrery/core/BuiltinTypeMembers.h"
#include "orrery/core/BuiltinTypes.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ExpressionException.h"
#include "orrery/core/Model.h"
#include "orrery/core/ValueType.h"
#include "orrery/core/tests/ScriptedEvaluator.h"
#include "orrery/core/tests/TestModel.h"

#include "base/core/Assert.h"
#include "base/core/PrimitiveValue.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orrery::core {
namespace {

using base::core::Object;
using base::core::SmartPtr;
using base::core::String;

using Verdict = std::function<SmartPtr<Object>()>;

SmartPtr<Object> yes()
{
    return base::core::BoolObject::TRUE_OBJECT;
}

SmartPtr<Object> no()
{
    return base::core::BoolObject::FALSE_OBJECT;
}

/// A song in a model of its own, whose class gets invariants named by their text; the model's evaluator answers
/// each invariant with the verdict scripted for it and records the order in which they were asked.
class Scene {
public:
    // The constructor body runs after all members are built, so mEvaluator, though declared last,
    // already exists when its address is handed to the model.
    Scene() { mModel->setExpressionEvaluator(&mEvaluator); }

    /// Adds the boolean invariant "<name>".value to the song's class.
    void addInvariant(const char* name, Verdict verdict)
    {
        // The literal carries the name into the text of the expression: the name rule reads back
        // as "rule".value, with the quotes.
        mInvariants.push_back(mFlag->getValueAttribute()->createExpression(*new StringLiteral(String(name))));
        // Keyed by address, so two invariants with the same text would keep separate verdicts.
        // mInvariants holds the expression, which keeps that address from being reused while the
        // scene lives.
        mVerdicts[mInvariants.back().get()] = std::move(verdict);
        mSong->getClassDefinition()->addInvariantExpression(*mInvariants.back());
    }

    /// "kept", "failed <invariant>" or "not evaluated <invariant>" with ": <cause>" when there is one.
    std::string outcomeOf(const std::function<void()>& check) const
    {
        // Only the two invariant exceptions become text. An exception of another type leaves this
        // method and fails the test.
        try {
            check();
            return "kept";
        } catch (const InvariantCouldNotBeEvaluatedException& failure) {
            EXPECT_EQ(failure.getModelObject(), mSong.get());
            return "not evaluated " + failure.getInvariant()->toString().toUtf8() +
                   (failure.getCause() ? ": " + failure.getCause()->getMessage().toUtf8() : "");
        } catch (const InvariantFailedException& failure) {
            EXPECT_EQ(failure.getModelObject(), mSong.get());
            EXPECT_EQ(failure.getMessage().toUtf8(), "Invariant failed");
            return "failed " + failure.getInvariant()->toString().toUtf8();
        }
    }

    const SmartPtr<Model> mModel = test_model::newTestModel();
    const SmartPtr<test_model::TestObject> mSong = test_model::create(*mModel, "test_model.song");
    std::vector<std::string> mAsked;

private:
    // Its boolean value attribute is what makes the expressions acceptable as invariants; a bare
    // string literal is refused, as the last test shows.
    const SmartPtr<ValueType> mFlag{new ValueType(BoolType::INSTANCE)};
    std::vector<SmartPtr<Expression>> mInvariants;
    std::map<const Expression*, Verdict> mVerdicts;
    tests::ScriptedEvaluator mEvaluator{[this](const Expression& expression, const std::string& operation,
                                                EvaluationContext& context) {
        EXPECT_EQ(operation, "get value");
        EXPECT_EQ(&context.getModelObject(), mSong.get()) << "an invariant is evaluated for the checked object";
        // Recorded before the verdict runs, so an invariant whose verdict throws still counts as
        // asked.
        mAsked.push_back(expression.toString().toUtf8());
        // at() throws std::out_of_range for an expression that was not added through addInvariant.
        // The trailing parentheses run the verdict, which may throw as well.
        return mVerdicts.at(&expression)();
    }};
};

TEST(InvariantTest, EachVerdictOnAnInvariantBecomesTheOutcomeOfEveryCheck)
{
    const struct {
        Verdict verdict;
        std::string outcome;
    } cases[] = {
        {yes, "kept"},
        {no, "failed \"rule\".value"},
        {[]() -> SmartPtr<Object> { throw ExpressionEvaluationException(String("Division by zero")); },
         "not evaluated \"rule\".value: Division by zero"},
        // An answer that is no boolean does not tell whether the object keeps the rule.
        {[] { return SmartPtr<Object>(new base::core::Int32(1)); }, "not evaluated \"rule\".value"},
        {[] { return SmartPtr<Object>(); }, "not evaluated \"rule\".value"},
    };
    // A new scene per case keeps the invariant of one case out of the next. Within a case the same
    // verdict is asked for by three checks, so it has to be repeatable.
    for (const auto& c : cases) {
        Scene scene;
        scene.addInvariant("rule", c.verdict);
        EXPECT_EQ(scene.outcomeOf([&] { scene.mSong->checkInvariants(); }), c.outcome);
        EXPECT_EQ(scene.outcomeOf([&] { scene.mSong->checkClassInvariants(); }), c.outcome);
        // This check reports by its return value: a failed invariant and one that could not be
        // evaluated both give false, and no exception reaches the caller.
        EXPECT_EQ(scene.mSong->areInvariantsSatisfied(), c.outcome == "kept") << c.outcome;
    }
}

// The third invariant would fail too, so asking in reverse order would name "third", and asking on
// after a failure would leave three entries in mAsked.
TEST(InvariantTest, InvariantsAreAskedInTheOrderAddedUntilOneFails)
{
    Scene scene;
    scene.addInvariant("first", yes);
    scene.addInvariant("second", no);
    scene.addInvariant("third", no);
    EXPECT_EQ(scene.outcomeOf([&] { scene.mSong->checkInvariants(); }), "failed \"second\".value");
    EXPECT_EQ(scene.mAsked, (std::vector<std::string>{"\"first\".value", "\"second\".value"}));
}

TEST(InvariantTest, WithoutAnEvaluatorNoInvariantCanBeKept)
{
    Scene scene;
    scene.addInvariant("rule", yes);
    // Taken away after the invariant was added. The yes verdict is then out of reach, which the
    // empty mAsked confirms, and a missing answer does not count as kept.
    scene.mModel->setExpressionEvaluator(nullptr);
    EXPECT_EQ(scene.outcomeOf([&] { scene.mSong->checkInvariants(); }),
              "not evaluated \"rule\".value: No expression evaluator is installed");
    EXPECT_FALSE(scene.mSong->areInvariantsSatisfied());
    EXPECT_TRUE(scene.mAsked.empty());
}

TEST(InvariantTest, AFailureKeepsItsKindWhenCopied)
{
    Scene scene;
    scene.addInvariant("rule", no);
    const SmartPtr<Expression> invariant = scene.mSong->getClassDefinition()->getInvariants().at(0);
    const base::core::IOException cause{String("Disk gone")};
    // The exception being cloned is a temporary that dies with this statement, so the checks below
    // read only what the clone itself holds.
    const SmartPtr<base::core::Exception> copy(
        InvariantCouldNotBeEvaluatedException(*scene.mSong, *invariant, &cause).clone());

    const auto* kept = dynamic_cast<const InvariantCouldNotBeEvaluatedException*>(copy.get());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->getModelObject(), scene.mSong.get());
    EXPECT_EQ(kept->getInvariant(), invariant.get());
    ASSERT_NE(kept->getCause(), nullptr);
    EXPECT_EQ(kept->getCause()->getMessage().toUtf8(), "Disk gone");
}

TEST(InvariantTest, OnlyBooleanExpressionsBecomeInvariantsAndTextIsNotParsed)
{
    Scene scene;
    ClassDefinition& song = *scene.mSong->getClassDefinition();
    const SmartPtr<Expression> text(new StringLiteral(String("x")));
    // The mode is pushed for two calls and popped after them. EXPECT_THROW, unlike ASSERT_THROW,
    // carries on after a failure, so the pop is reached either way.
    base::core::assertionModes.push_back(base::core::ASSERTION_MODE_THROW);
    EXPECT_THROW(song.addInvariantExpression(*text), base::core::AssertionFailedException);
    EXPECT_THROW(song.addInvariant(String("title != \"\"")), base::core::AssertionFailedException);
    base::core::assertionModes.pop_back();

    // With assertions off the call returns normally but adds nothing: the class still has no
    // invariants, so the check below reports "kept".
    base::core::assertionsEnabled = false;
    song.addInvariant(String("title != \"\""));
    base::core::assertionsEnabled = true;
    EXPECT_TRUE(song.getInvariants().empty());
    EXPECT_EQ(scene.outcomeOf([&] { scene.mSong->checkInvariants(); }), "kept");
}

} // namespace
} // namespace orrery::core
