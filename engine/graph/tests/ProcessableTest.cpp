/*
 * Checks how a node caches the target and function it chooses to run, and how a changed choice
 * travels to its owners. The test nodes return a preset choice, forward their child's, or wrap the
 * child in a function of their own, and they count the hooks called on them. Refreshing a node
 * settles its own choice only, while updating it also notifies the owner if the choice changed.
 * The fixture links four nodes so that a change at the leaf passes the forwarding node and ends at
 * the wrapping one.
 */
#include "engine/graph/Processable.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>

namespace engine::tests {
namespace {

/// Chooses what the test tells it to and counts the hooks the framework calls.
class ChoosingNode : public Processable {
public:
    void first(const Context*) { ++mRuns; }
    void second(const Context*) { ++mRuns; }
    virtual void overridable(const Context*) {}

    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions*) override { return mChoice; }
    void onProcessFuncChanged(const ProcessableAndProcessFunc&) override { ++mChanges; }
    // Counts the call, then lets the base class choose again and notify the owner. Tests pass null
    // to start an update at the node itself.
    void updateProcessFunc(Processable* child) override
    {
        ++mUpdates;
        Processable::updateProcessFunc(child);
    }

    ProcessableAndProcessFunc mChoice;
    int mRuns = 0;
    int mChanges = 0;
    int mUpdates = 0;
};

/// Embeds its child's choice as its own, as a converter with a single stage does.
class ForwardingNode : public ChoosingNode {
public:
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions*) override
    {
        // The result keeps the child's target, so calling it runs the child directly and this node
        // drops out of the call. A null choice is forwarded too.
        return mChild->getProcessFunc();
    }
    // Not owned. It must be set before this node first chooses, since the choice dereferences it.
    Processable* mChild = nullptr;
};

/// Runs its child from its own function, skipping a null choice.
class WrappingNode : public ChoosingNode {
public:
    void runChild(const Context* context)
    {
        // Read on each run instead of being stored, so a new choice of the child takes effect
        // although this node's own choice stays the same.
        const ProcessableAndProcessFunc& child = mChild->getProcessFunc();
        if (!child.isNull()) {
            child(context);
        }
    }
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions*) override
    {
        // The same pair every time, so after the first choice an update finds no change and goes
        // no further up.
        return ProcessableAndProcessFunc::of(this, &WrappingNode::runChild);
    }
    Processable* mChild = nullptr;
};

// Builds a member function pointer from its two raw words, which allows a null function with a
// non-zero adjustment. This relies on the Itanium C++ ABI layout and on both types having the same
// size. The results are compared, never called.
ProcessFunc fromWords(std::uintptr_t function, std::intptr_t adjustment)
{
    return std::bit_cast<ProcessFunc>(MemberFunctionWords{function, adjustment});
}

TEST(ProcessableTest, EqualityComparesAdjustmentsOnlyOfNonNullFunctions)
{
    ChoosingNode a;
    ChoosingNode b;
    const std::uintptr_t function = ProcessableAndProcessFunc::of(&a, &ChoosingNode::first).words().function;
    struct Case {
        const char* name;
        Processable* targetA;
        ProcessFunc functionA;
        Processable* targetB;
        ProcessFunc functionB;
        bool equal;
    };
    // A null function makes the adjustment meaningless, so 0 and 24 compare equal, but the targets
    // must still match. For a real function, adjustments 0 and 8 make a difference.
    const Case cases[] = {
        {"null functions, different adjustments", &a, fromWords(0, 0), &a, fromWords(0, 24), true},
        {"null functions, different targets", &a, fromWords(0, 0), &b, fromWords(0, 0), false},
        {"same function and adjustment", &a, fromWords(function, 8), &a, fromWords(function, 8), true},
        {"same function, different adjustments", &a, fromWords(function, 0), &a, fromWords(function, 8), false},
        {"different functions", &a, static_cast<ProcessFunc>(&ChoosingNode::first), &a,
         static_cast<ProcessFunc>(&ChoosingNode::second), false},
        {"function against null", &a, fromWords(function, 0), &a, fromWords(0, 0), false},
        {"virtual function slots", &a, static_cast<ProcessFunc>(&ChoosingNode::overridable), &a,
         static_cast<ProcessFunc>(&ChoosingNode::overridable), true},
    };
    for (const Case& c : cases) {
        const ProcessableAndProcessFunc first(c.targetA, c.functionA);
        const ProcessableAndProcessFunc second(c.targetB, c.functionB);
        EXPECT_EQ(first == second, c.equal) << c.name;
        EXPECT_EQ(second == first, c.equal) << c.name;
    }
    EXPECT_TRUE(ProcessableAndProcessFunc(&a, fromWords(0, 24)).isNull());
}

TEST(ProcessableTest, CachesAChoiceAndReportsOnlyChanges)
{
    ChoosingNode node;
    node.mChoice = ProcessableAndProcessFunc::of(&node, &ChoosingNode::first);
    node.refreshProcessFunc();
    EXPECT_EQ(node.getProcessFunc(), node.mChoice);
    EXPECT_EQ(node.mChanges, 1);

    node.refreshProcessFunc();
    EXPECT_EQ(node.mChanges, 1);

    // A null context will do because the test functions never read it.
    node.getProcessFunc()(nullptr);
    EXPECT_EQ(node.mRuns, 1);
}

/// leaf → middle (forwards the leaf's choice) → root (runs the middle from its own function) → top.
class PropagationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mLeaf.mChoice = ProcessableAndProcessFunc::of(&mLeaf, &ChoosingNode::first);
        mMiddle.mChild = &mLeaf;
        mRoot.mChild = &mMiddle;
        mTop.mChoice = ProcessableAndProcessFunc::of(&mTop, &ChoosingNode::first);
        mTop.setOwner(nullptr);
        mRoot.setOwner(&mTop);
        // The leaf gets its owner before the middle does. Setting an owner makes a node choose,
        // and the middle copies the leaf's cached choice, so the other order would give it a
        // choice the leaf had not made yet.
        mLeaf.setOwner(&mMiddle);
        mMiddle.setOwner(&mRoot);
    }

    // Leaves out the leaf, whose update the tests call themselves. It is 0 after SetUp.
    int updatesAbove() const { return mMiddle.mUpdates + mRoot.mUpdates + mTop.mUpdates; }

    ChoosingNode mLeaf;
    ForwardingNode mMiddle;
    WrappingNode mRoot;
    ChoosingNode mTop;
};

TEST_F(PropagationTest, StopsAtTheFirstOwnerWhoseChoiceDoesNotChange)
{
    mLeaf.mChoice = ProcessableAndProcessFunc::of(&mLeaf, &ChoosingNode::second);
    mLeaf.updateProcessFunc(nullptr);

    EXPECT_EQ(mMiddle.getProcessFunc(), mLeaf.mChoice);
    EXPECT_EQ(mMiddle.mUpdates, 1);
    EXPECT_EQ(mRoot.mUpdates, 1);
    // This one change dates from SetUp. The root was asked again but chose the same function, so
    // the top hears nothing.
    EXPECT_EQ(mRoot.mChanges, 1);
    EXPECT_EQ(mTop.mUpdates, 0);
}

TEST_F(PropagationTest, AnUnchangedChoiceNotifiesNobody)
{
    mLeaf.updateProcessFunc(nullptr);
    EXPECT_EQ(mLeaf.mChanges, 1);
    EXPECT_EQ(updatesAbove(), 0);
}

TEST_F(PropagationTest, DisablingYieldsTheNullChoiceThatOwnersSkip)
{
    mLeaf.setDisabled(true);
    mLeaf.updateProcessFunc(nullptr);
    EXPECT_TRUE(mLeaf.getProcessFunc().isNull());
    EXPECT_TRUE(mMiddle.getProcessFunc().isNull());
    // The root's own function still runs, finds the middle's null choice and skips it.
    mRoot.getProcessFunc()(nullptr);
    EXPECT_EQ(mLeaf.mRuns, 0);

    mLeaf.setDisabled(false);
    mLeaf.updateProcessFunc(nullptr);
    EXPECT_EQ(mMiddle.getProcessFunc(), mLeaf.mChoice);
    // One update for disabling and one for enabling.
    EXPECT_EQ(mRoot.mUpdates, 2);
    EXPECT_EQ(mTop.mUpdates, 0);
    mRoot.getProcessFunc()(nullptr);
    EXPECT_EQ(mLeaf.mRuns, 1);
}

TEST_F(PropagationTest, RefreshingKeepsTheChangeToItself)
{
    mLeaf.mChoice = ProcessableAndProcessFunc::of(&mLeaf, &ChoosingNode::second);
    mLeaf.refreshProcessFunc();
    EXPECT_EQ(mLeaf.getProcessFunc(), mLeaf.mChoice);
    // The middle was not told, so it keeps the leaf's earlier choice until an update.
    EXPECT_EQ(updatesAbove(), 0);
}

// Volatile, so that the compiler cannot drop the new and delete pair that proves the counter
// works.
int* volatile allocatedBlock = nullptr;

TEST_F(PropagationTest, RunningCachedChoicesDoesNotAllocate)
{
    const AllocationCounter counter;
    for (int block = 0; block < 100; ++block) {
        mRoot.getProcessFunc()(nullptr);
    }
    EXPECT_EQ(counter.getCount(), 0u);
    EXPECT_EQ(mLeaf.mRuns, 100);

    allocatedBlock = new int[4];
    delete[] allocatedBlock;
    EXPECT_EQ(counter.getCount(), 1u) << "the counter sees allocations";
}

TEST(ProcessableTest, HeapObjectsAre64ByteAligned)
{
    // Ordinary heap memory is often aligned to 16 bytes only, so the type itself has to ask for
    // 64.
    for (int i = 0; i < 8; ++i) {
        const auto node = std::make_unique<ChoosingNode>();
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(node.get()) % 64, 0u);
    }
}

} // namespace
} // namespace engine::tests
