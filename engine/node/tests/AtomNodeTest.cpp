/*
 * Tests how atom nodes take over, run, retire and delete the processors of their voices.
 * VoiceProbe processors write their runs, the contexts they saw and their deletions into gLog, and
 * the tests compare those lists with the expected voices. A typical test calls install to hand
 * over the processors by message, connectNothing to have the inports checked and the process
 * function chosen, and run to call that function. Probes are numbered in the order they are made,
 * so the expected lists depend on the counter being set back first.
 */
#include "engine/node/AtomNode.h"
#include "engine/node/RootGenericModuleNode.h"
#include "engine/node/UnwiredInportReport.h"
#include "engine/node/ValueAtomNode.h"
#include "engine/node/tests/TestValueNode.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Inport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using kst::core::AtomNode;
using kst::core::ProcessorDescription;
using kst::core::ProcessorList;
using kst::core::RetiredProcessors;

// What the probes report. It is global because a creator singleton makes the probes, which leaves
// a test no way to hand them a log of its own.
struct Log {
    std::vector<int> ran;
    std::vector<const engine::Context*> contexts;
    std::vector<int> deleted;
};
Log gLog;

// A processor with one event inport that records its runs and its deletion by voice.
class VoiceProbe final : public engine::FixedPortsProcessor<VoiceProbe> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 1;
    static constexpr std::uint32_t OUTPORT_COUNT = 0;
    // Shared by every probe and read when the inports are checked, so a test sets it before
    // connectNothing.
    static inline bool sOptional = false;
    // Counts probes made, not voices of a node: a second install of two processors yields numbers
    // 2 and 3 unless the counter is set back.
    static inline int sNextVoice = 0;

    explicit VoiceProbe(const engine::ProcessorPortLayout&) : mVoice(sNextVoice++) {}
    ~VoiceProbe() override { gLog.deleted.push_back(mVoice); }

    engine::Inport* getInport(std::uint32_t index) override { return index == 0 ? &mEvents : nullptr; }
    bool isInportOptional(std::uint32_t) const override { return sOptional; }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &VoiceProbe::process);
    }

private:
    void process(const engine::Context* context)
    {
        gLog.ran.push_back(mVoice);
        gLog.contexts.push_back(context);
    }

    engine::EventInport mEvents;
    int mVoice;
};

// A module node with voices set per test; its child lists are not used here.
class Module final : public kst::core::RootGenericModuleNode {
public:
    void discardVoiceConnections(const kst::core::ComponentNode*) override { ++discarded; }

    // How often a component asked the module to drop its voice connections.
    int discarded = 0;

private:
    void doAddChildNode(std::uint32_t, kst::core::EngineObjectNode*, std::size_t) override {}
    void doRemoveChildNode(std::uint32_t, kst::core::EngineObjectNode*, std::size_t) override {}
    void doClearChildNodes(std::uint32_t) override {}
};

// A value node whose typed part is not under test.
using ValueNode = kst::node_test::TestValueNode;

class AtomNodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gLog = {};
        VoiceProbe::sNextVoice = 0;
        VoiceProbe::sOptional = false;
    }
    // Retired processors wait in a singleton that outlives the test. Deleting them here makes
    // their destructors write to gLog before the next SetUp clears it, not in the middle of
    // another test.
    void TearDown() override { RetiredProcessors::instance().deleteRetired(); }

    /// A description and count processors, handed over as the atom's message does.
    static void install(kst::core::AbstractAtomNode& node, std::uint32_t voices, std::int32_t oversampling = 0)
    {
        auto* description = new ProcessorDescription();
        description->oversampling = oversampling;
        description->creator = &engine::ProcessorCreatorSingleton<VoiceProbe>::instance();
        auto* processors = new ProcessorList();
        // Made in ascending order, so with the counter at 0 the processor at index i reports
        // itself as voice i.
        for (std::uint32_t voice = 0; voice < voices; ++voice) {
            processors->push_back(description->creator->create(description->portLayout()));
        }
        // The arguments own the description and the list until the node takes them, so nothing is
        // deleted here by hand.
        kst::core::ProcessorsArguments arguments(description, processors);
        node.setVoiceCount(voices);
        node.handleMessage(AtomNode::PROCESSORS_MESSAGE, &arguments);
    }
    /// Checks the inports as a connection does; the node's function is the caller's to update.
    static void connectNothing(kst::core::AbstractAtomNode& node)
    {
        // A null connection leaves the inport unwired but still has it checked. Whether the node
        // then gets a function depends on sOptional.
        node.connectInport(0, nullptr);
        node.updateProcessFunc(nullptr);
    }
    static void run(kst::core::AbstractAtomNode& node, const engine::Context& context)
    {
        // A fatal assertion leaves this helper alone; the calling test goes on and finds its
        // expected voices missing from gLog.
        ASSERT_FALSE(node.getProcessFunc().isNull());
        node.getProcessFunc()(&context);
    }
};

TEST(AtomNodeMessagesTest, TheUnwiredInportReportSharesNoNumberWithTheComponentAndAtomMessages)
{
    // Components and atoms number their own messages from the first of the shared range on.
    constexpr std::uint32_t SHARED_RANGE_END = 0x20000000;
    for (const std::uint32_t shared : {kst::core::ComponentNode::VOICE_COUNT_MESSAGE,
                                       kst::core::ComponentNode::SETTINGS_NODE_MESSAGE,
                                       kst::core::AbstractAtomNode::PROCESSORS_MESSAGE}) {
        EXPECT_NE(kst::core::UnwiredInportReport::MESSAGE, shared);
    }
    // Keeps the report's number out of the whole half-open range, not just away from the three
    // messages above, so that a component message added later cannot collide with it either.
    EXPECT_FALSE(kst::core::UnwiredInportReport::MESSAGE >= kst::core::ComponentNode::VOICE_COUNT_MESSAGE &&
                 kst::core::UnwiredInportReport::MESSAGE < SHARED_RANGE_END);
}

// With one voice and no gating the node needs no loop: it exposes the processor's own function,
// which the comparison checks. The inport is made optional because an unwired required one would
// leave the node without a function.
TEST_F(AtomNodeTest, aSingleVoiceRunsItsProcessorsFunctionAsTheNodes)
{
    VoiceProbe::sOptional = true;
    AtomNode node;
    install(node, 1);
    connectNothing(node);
    EXPECT_EQ(node.getProcessFunc(), node.getProcessors()[0]->getProcessFunc());
    engine::Context context;
    run(node, context);
    EXPECT_EQ(gLog.ran, std::vector<int>{0});
}

// Lowering the voice count has to work without heap calls, so the surplus processors are only
// handed to RetiredProcessors. They are deleted when deleteRetired runs, in the order 3, 2, 1,
// while voice 0 stays and still runs.
TEST_F(AtomNodeTest, voicesFourToOneKeepTheFirstAndRetireTheRestLastFirstWithoutFreeing)
{
    VoiceProbe::sOptional = true;
    AtomNode node;
    install(node, 4);
    connectNothing(node);
    {
        // The inner scope limits the count to setVoiceCount, leaving out the allocations made by
        // install.
        engine::tests::AllocationCounter counter;
        node.setVoiceCount(1);
        EXPECT_EQ(counter.getCount(), 0u);
    }
    EXPECT_TRUE(gLog.deleted.empty());
    RetiredProcessors::instance().deleteRetired();
    EXPECT_EQ(gLog.deleted, (std::vector<int>{3, 2, 1}));
    ASSERT_EQ(node.getProcessors().size(), 1u);
    engine::Context context;
    run(node, context);
    EXPECT_EQ(gLog.ran, std::vector<int>{0});
}

// The first install makes probes 0 and 1, the second 2 and 3. The replaced pair is retired and
// goes only with deleteRetired, last first.
TEST_F(AtomNodeTest, replacedProcessorsAndADroppedMessagesPayloadAreDeleted)
{
    AtomNode node;
    install(node, 2);
    install(node, 2);
    EXPECT_TRUE(gLog.deleted.empty());
    RetiredProcessors::instance().deleteRetired();
    EXPECT_EQ(gLog.deleted, (std::vector<int>{1, 0}));
    {
        // This probe is number 4. No node handles these arguments, so their destructor deletes the
        // list at the end of the scope, without the detour through the retired processors.
        auto* processors = new ProcessorList{engine::ProcessorCreatorSingleton<VoiceProbe>::instance().create({})};
        kst::core::ProcessorsArguments dropped(new ProcessorDescription(), processors);
    }
    EXPECT_EQ(gLog.deleted, (std::vector<int>{1, 0, 4}));
}

// Covers the list's own destructor, with no node involved. Of probes 0 to 3, releaseBack hands out
// 3, so the list deletes 2, 1 and 0, and 3 goes when its new owner resets it.
TEST_F(AtomNodeTest, aListThatGoesDeletesTheProcessorsItStillHoldsLastFirst)
{
    const auto probe = [] { return engine::ProcessorCreatorSingleton<VoiceProbe>::instance().create({}); };
    std::unique_ptr<engine::Processor> released;
    {
        // As an atom builds it, and as an early return or an exception leaves it behind.
        ProcessorList list{probe(), probe()};
        list.push_back(probe());
        list.push_back(probe());
        released.reset(list.releaseBack());
        EXPECT_EQ(list.size(), 3u);
    }
    EXPECT_EQ(gLog.deleted, (std::vector<int>{2, 1, 0})) << "the one taken out is the taker's";
    released.reset();
    EXPECT_EQ(gLog.deleted, (std::vector<int>{2, 1, 0, 3}));
}

// Before the connection check neither kind of inport counts as ready. Afterwards the optional one
// lets the node have a function, while the required one leaves it null.
TEST_F(AtomNodeTest, anUnconnectedRequiredEventInportStopsTheNodeAndAnOptionalOneDoesNot)
{
    for (const bool optional : {false, true}) {
        VoiceProbe::sOptional = optional;
        AtomNode node;
        install(node, 1);
        EXPECT_FALSE(node.areInportsReady());
        connectNothing(node);
        EXPECT_EQ(node.areInportsReady(), optional);
        EXPECT_EQ(node.getProcessFunc().isNull(), !optional);
    }
}

// Voice 0 is released and voice 2 held, and both still play; voices 1 and 3 are free. A gated node
// therefore runs 0 and 2, an ungated one all four, with or without oversampling.
TEST_F(AtomNodeTest, aGatedNodeSkipsExactlyTheModulesInactiveVoicesAndOversampledLoopsTakeTheirContext)
{
    struct Case {
        bool gated;
        std::int32_t oversampling;
        std::vector<int> ran;
    };
    const Case cases[] = {
        {false, 0, {0, 1, 2, 3}},
        {true, 0, {0, 2}},
        {false, 2, {0, 1, 2, 3}},
        {true, 1, {0, 2}},
    };
    for (const Case& tested : cases) {
        // SetUp runs once for the whole test, so each case clears the log and restarts the
        // numbering itself.
        gLog = {};
        VoiceProbe::sNextVoice = 0;
        VoiceProbe::sOptional = true;
        // Declared before the node, which is thus destroyed first, while the module and the table
        // it points to still exist.
        Module module;
        module.setVoiceCount(4);
        module.setVoiceState(0, 1);
        module.setVoiceState(2, 3);
        AtomNode node;
        // Without a table and an owner the node knows nothing of the module's voice states, and
        // the module is not asked to discard connections.
        if (tested.gated) {
            node.setVoiceTable(&module.getVoiceTable());
            node.setOwner(&module);
        }
        install(node, 4, tested.oversampling);
        EXPECT_EQ(module.discarded, tested.gated ? 1 : 0) << "the module drops the connections it kept";
        connectNothing(node);
        EXPECT_EQ(node.runsAllVoices(), !tested.gated);
        engine::Context context;
        engine::Context twice;
        engine::Context fourTimes;
        context.oversampled[0] = &twice;
        context.oversampled[1] = &fourTimes;
        run(node, context);
        EXPECT_EQ(gLog.ran, tested.ran);
        // The probes must have been given the context that belongs to the case's oversampling, not
        // the one passed to run.
        const engine::Context* expected = context.atShift(static_cast<std::uint32_t>(tested.oversampling));
        for (const engine::Context* seen : gLog.contexts) {
            EXPECT_EQ(seen, expected);
        }
        RetiredProcessors::instance().deleteRetired();
    }
}

// The node has four processors but the table has two voices, so voices 2 and 3 read as free and
// are skipped.
TEST_F(AtomNodeTest, voicesBeyondTheModulesTableAndThoseOfAFreshTableAreInactive)
{
    VoiceProbe::sOptional = true;
    Module module;
    module.setVoiceCount(2);
    module.setVoiceState(0, 1);
    module.setVoiceState(1, 1);
    // Lies beyond the table of two, so this state must not make voice 2 run.
    module.setVoiceState(2, 1);
    AtomNode node;
    node.setVoiceTable(&module.getVoiceTable());
    node.setOwner(&module);
    install(node, 4);
    connectNothing(node);
    engine::Context context;
    run(node, context);
    EXPECT_EQ(gLog.ran, (std::vector<int>{0, 1})) << "the table holds two voices";

    // Sizing the table anew frees voices 0 and 1 as well. The node keeps its pointer, since the
    // table lives inside the module, and its function still runs but finds no voice to play.
    module.setVoiceCount(4);
    gLog.ran.clear();
    run(node, context);
    EXPECT_TRUE(gLog.ran.empty()) << "a fresh table has every voice free";
}

// No voice state is set, so the module's table has every voice free, and a gated node would run
// nothing. The value node runs them all. The case with one voice also shows that it keeps its own
// loop where a plain AtomNode would expose the processor's function.
TEST_F(AtomNodeTest, aValueNodeRunsItsOwnVoiceLoopOverEveryVoiceWhateverItsModuleSays)
{
    struct Case {
        std::uint32_t voices;
        std::vector<int> ran;
    };
    for (const Case& tested : {Case{1, {0}}, Case{4, {0, 1, 2, 3}}}) {
        gLog = {};
        VoiceProbe::sNextVoice = 0;
        VoiceProbe::sOptional = true;
        Module module;
        module.setVoiceCount(tested.voices);
        ValueNode node;
        node.setVoiceTable(&module.getVoiceTable());
        node.setOwner(&module);
        install(node, tested.voices);
        connectNothing(node);
        EXPECT_NE(node.getProcessFunc(), node.getProcessors()[0]->getProcessFunc()) << "its own loop";
        EXPECT_TRUE(node.runsAllVoices());
        engine::Context context;
        run(node, context);
        EXPECT_EQ(gLog.ran, tested.ran);
        RetiredProcessors::instance().deleteRetired();
    }
}

} // namespace
