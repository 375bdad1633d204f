// An effect selector played block by block: its document served by the scripted front end over real TCP, its
// settings, requests and chain edits sent by the front end and carried to its node by the real node manager, and
// a test audio thread that applies the batches and runs the node's blocks with the input playing, the notes of the
// block's script and the index atom automated by a lane. What the node reports goes back through the selector to
// the front end; the rows read it, in order, as the selector hands it on.
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/ChainSelectorRig.h"
#include "engine/model/tests/FamilySession.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "engine/model/tests/ModuleNodeLists.h"
#include "engine/model/tests/ObjectChangeLines.h"
#include "engine/model/tests/RecordedNodesTest.h"

#include "orrery/client/tests/RecordLines.h"

#include "engine/sequencer/AutomationLaneRendering.h"
#include "engine/sequencer/AutomationLaneSequencerChains.h"

#include "engine/model/core/NestedDeviceChain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using ::testing::ElementsAreArray;
using Selector = core::ChainSelectorClass;

constexpr std::int32_t PLAYED_HOLDER = 1;
constexpr std::int32_t PLAYED_SELECTOR = 30;   // its chains 31 on
constexpr std::int32_t PLAYED_INDEX_TYPE = 5000;
constexpr std::int32_t PLAYED_CHAINS =
    core::MultiNestedDeviceChainContainerClass::NestedDeviceChainsRelationshipDefinition::ID;
constexpr float PLAYED_INPUT = 0.5f;

/// A point of the index atom's lane: the chain index from frame on.
struct IndexPoint {
    std::int32_t frame;
    std::int32_t index;
};

/// What one block gets: its notes, the lane's points and the level of every input sample.
struct BlockScript {
    std::vector<NoteEvent> notes;
    std::vector<IndexPoint> index;
    float input = PLAYED_INPUT;
};

/// An effect selector with chains chains served to a client, its node made, started and run by a test audio
/// thread that applies the manager's batches between the blocks it is asked for.
class PlayedSelector {
public:
    explicit PlayedSelector(std::int32_t chains)
    {
        core::installAutomationLaneChainFactories();
        mFamily.emplace(mModel, newDocument(chains), PLAYED_HOLDER);
        mFamily->session.start();
        mChanges.emplace(PLAYED_SELECTOR);
        onDocumentThread([&] {
            auto& selector = mFamily->object<core::ChainSelector>(PLAYED_SELECTOR);
            mNode = dynamic_cast<core::EffectSelectorNode*>(core::EngineObject::initializedNodeOf(&selector));
            mNode->connectInport(0, &mAudio);
            mNode->connectInport(1, &mNotes);
            mNode->refreshProcessFunc();
            mAtom = dynamic_cast<core::IndexedValueAtomNode*>(mNode->getIndexedValueAtomNode());
            mAtom->attachAutomationOutput(mAtom->createAutomationLaneSequencerChain());
            mLane = dynamic_cast<core::EnumAutomationLaneSequencerChain*>(mAtom->getAutomationChain());
            mNode->start();
            mRunning.manager.publish();
        });
        mContext.blockFrames = SELECTOR_BLOCK;
        mContext.sampleRate = 44100.0;
        mContext.playing = true;
        mAudioThread.emplace(mRunning.manager, [this] { serveBlock(); });
        mAudioThread->waitForApplied();
    }
    ~PlayedSelector()
    {
        mAudioThread.reset();
        mNode->stop();
        mChanges.reset();
        mFamily.reset();
        EXPECT_EQ(mRunning.manager.settle(), 0u);
    }
    PlayedSelector(const PlayedSelector&) = delete;
    PlayedSelector& operator=(const PlayedSelector&) = delete;

    /// The front end's record, served; the records it queued applied by the audio thread, what the node
    /// answered delivered to the selector.
    void edit(ModelObject& record)
    {
        mFamily->sendAndServe(record);
        onDocumentThread([&] { mRunning.manager.publish(); });
        mAudioThread->waitForApplied();
        onDocumentThread([&] { mRunning.manager.deliverComponentMessages(); });
    }
    /// One block on the audio thread, what it reported delivered to the selector.
    void block(const BlockScript& script)
    {
        mScript = script;
        const std::uint64_t asked = mAsked.fetch_add(1, std::memory_order_release) + 1;   // pairs with serveBlock
        while (mServed.load(std::memory_order_acquire) < asked) {   // pairs with the release in serveBlock
            std::this_thread::yield();
        }
        onDocumentThread([&] { mRunning.manager.deliverComponentMessages(); });
    }
    /// What the selector reported since the last call, in order.
    std::vector<std::string> reports()
    {
        std::vector<std::string> lines;
        onDocumentThread([&] { lines = mChanges->take(); });
        return lines;
    }
    /// The id of the model's chain at the node's effective index; 0 for none.
    std::int32_t selectedChainId()
    {
        const std::int32_t index = mNode->getEffectiveIndex();
        std::int32_t id = 0;
        onDocumentThread([&] {
            auto& selector = mFamily->object<core::ChainSelector>(PLAYED_SELECTOR);
            if (index >= 0 && static_cast<std::size_t>(index) < selector.getNestedDeviceChainsCount()) {
                id = selector.getNestedDeviceChainsItem(static_cast<std::size_t>(index))->getObjectId();
            }
        });
        return id;
    }
    void onDocumentThread(std::function<void()> body) const { mFamily->session.onDocumentThread(std::move(body)); }

    /// Read between blocks only.
    core::EffectSelectorNode& node() const { return *mNode; }
    /// The left channel of the last block's output.
    const std::vector<float>& output() const { return mOutput; }
    FamilySession& family() { return *mFamily; }

private:
    SmartPtr<ModelObject> newDocument(std::int32_t chains) const
    {
        orrery::core::Model& model = *mModel;
        return newHolderOf(model, PLAYED_HOLDER, {{"effect_selector", PLAYED_SELECTOR}}, [&](ModelObject& object) {
            auto& selector = dynamic_cast<core::ChainSelector&>(object);
            for (std::int32_t chain = 0; chain < chains; ++chain) {
                selector.insertIntoNestedDeviceChains(
                    newCoreObject(model, "nested_device_chain", PLAYED_SELECTOR + 1 + chain).get(),
                    static_cast<std::size_t>(chain));
            }
            auto& atom = dynamic_cast<core::IndexedValueAtom&>(*selector.getIndexedValueAtom());
            orrery::core::replaceValue<core::ValueAtomClass::ValueTypeRelationshipDefinition>(
                atom, newSelectorIndexType(model, PLAYED_INDEX_TYPE).get());
        });
    }

    /// Audio thread, after each pass that applied the batches: the block asked for, if any.
    void serveBlock()
    {
        const std::uint64_t served = mServed.load(std::memory_order_relaxed);
        if (mAsked.load(std::memory_order_acquire) == served) {   // pairs with the release in block
            return;
        }
        engine::AudioBuffer& audio = *mAudio.getBuffer();
        std::fill(audio.getSamples(), audio.getSamples() + 2 * SELECTOR_BLOCK, mScript.input);
        audio.setStride(2);
        auto& notes = *mNotes.getEvents<NoteEvent>();
        notes.clear();
        for (const NoteEvent& note : mScript.notes) {
            notes.add(note);
        }
        mPoints.clear();
        for (const IndexPoint& point : mScript.index) {
            mPoints.add({point.frame * 256, point.index, true});
        }
        core::renderDiscreteLaneEvents(*mLane, mContext, *mAtom->getIntLaneTarget(), mPoints, true);
        mNode->getProcessFunc()(&mContext);
        mOutput = leftChannelOf(*static_cast<const engine::AudioBuffer*>(mNode->getOutport(0)->findBuffer()));
        ++mContext.blockCounter;
        mServed.store(served + 1, std::memory_order_release);   // pairs with the acquire in block
    }

    const SelectorNodeFactories mFactories;
    const engine::tests::TestEngine mEngine{static_cast<std::int32_t>(SELECTOR_BLOCK), 44100.0};
    RunningDeviceNodes<FrontEndBatches> mRunning;
    const SmartPtr<orrery::core::Model> mModel{sharedSchemaModel()};
    std::optional<FamilySession> mFamily;
    std::optional<ObjectChangeLines> mChanges;
    engine::AudioOutport mAudio{SELECTOR_BLOCK, 2};
    engine::EventOutport mNotes{engine::createEventBuffer(engine::NOTE_PORT_CODE, 16)};
    engine::EventBuffer<engine::AutomationEvent<int>> mPoints{16};
    engine::Context mContext;
    core::EffectSelectorNode* mNode = nullptr;
    core::IndexedValueAtomNode* mAtom = nullptr;
    core::EnumAutomationLaneSequencerChain* mLane = nullptr;
    // Written by the test before it asks for a block, read by the audio thread after; the output the other way.
    BlockScript mScript;
    std::vector<float> mOutput;
    std::atomic<std::uint64_t> mAsked{0};
    std::atomic<std::uint64_t> mServed{0};
    std::optional<BatchApplyingThread> mAudioThread;
};

SmartPtr<ModelObject> modeOf(std::int32_t ordinal)
{
    return enumStoreRequest(PLAYED_SELECTOR, Selector::ModeAttributeDefinition::ID, ordinal);
}
SmartPtr<ModelObject> selectorInt(std::int32_t member, std::int32_t value)
{
    return int32StoreRequest(PLAYED_SELECTOR, member, value);
}
SmartPtr<ModelObject> selectorFlag(std::int32_t member, bool value)
{
    return boolStoreRequest(PLAYED_SELECTOR, member, value);
}
SmartPtr<ModelObject> requestOf(std::int32_t index)
{
    return requestOfIndex(PLAYED_SELECTOR, index);
}
BlockScript notesBlock(std::vector<NoteEvent> notes)
{
    return BlockScript{std::move(notes), {}, PLAYED_INPUT};
}
NoteEvent controller(std::int32_t number, std::int32_t value)
{
    return wrapped(0xB0, number, value);
}

/// Settings sent, then one block that reports what building the node left to report; the script starts after.
void preparePlayed(PlayedSelector& played, const std::vector<SmartPtr<ModelObject>>& settings)
{
    for (const SmartPtr<ModelObject>& setting : settings) {
        played.edit(*setting);
    }
    played.block({});
    played.reports();
}

TEST(ChainSelectorBlocksEndToEndTest, EachModeSelectsReportsAndRemembersAsItsRuleSays)
{
    using Mode = core::ChainSelectorNode::Mode;
    struct Step {
        BlockScript block;
        std::int32_t index;   // after the block
        SmartPtr<ModelObject> before = nullptr;   // the front end's edit before the block
        bool restart = false;                      // the node started again before the block
    };
    const struct {
        const char* name;
        std::int32_t chains;
        std::vector<SmartPtr<ModelObject>> settings;
        std::vector<Step> steps;
        std::vector<std::string> reports;
        std::vector<std::uint16_t> history;
    } rows[] = {
        {"round robin from 2 of 3; a note-off changes nothing", 3, {modeOf(Mode::ROUND_ROBIN), requestOf(2)},
         {{notesBlock({noteOn(60)}), 0}, {notesBlock({noteOff(60)}), 0}}, {"effective_index 0"}, {0}},
        {"random_other alternates over 2 chains", 2, {modeOf(Mode::RANDOM_OTHER)},
         {{notesBlock({noteOn(60)}), 1}, {notesBlock({noteOn(61)}), 0}, {notesBlock({noteOn(62)}), 1}},
         {"effective_index 1", "effective_index 0", "effective_index 1"}, {1, 0}},
        {"random_other stays on the one chain", 1, {modeOf(Mode::RANDOM_OTHER)},
         {{notesBlock({noteOn(60)}), 0}, {notesBlock({noteOn(61)}), 0}}, {}, {}},
        {"keys from base 60 over 4 chains", 4,
         {modeOf(Mode::KEYS), selectorInt(Selector::BaseKeyAttributeDefinition::ID, 60)},
         {{notesBlock({noteOn(62)}), 2},
          {notesBlock({noteOn(64)}), 2},
          {notesBlock({noteOn(59)}), 2},
          {notesBlock({noteOn(60)}), 0}},
         {"effective_index 2", "effective_index 0"}, {0, 2}},
        {"keys learn the channel and key of the next note-on, then filter by them", 4,
         {modeOf(Mode::KEYS), selectorFlag(Selector::AllChannelsAttributeDefinition::ID, false), requestOf(3),
          selectorFlag(Selector::MidiLearnAttributeDefinition::ID, true)},
         {{notesBlock({noteOn(40, 5)}), 0}, {notesBlock({noteOn(41, 7)}), 0}, {notesBlock({noteOn(41, 5)}), 1}},
         {"channel 6", "base_key 40", "midi_learn false", "effective_index 0", "effective_index 1"}, {1, 0}},
        {"cc with 4 chains steps by 32", 4, {modeOf(Mode::CC), selectorInt(Selector::CcAttributeDefinition::ID, 7)},
         {{notesBlock({controller(7, 31)}), 0},
          {notesBlock({controller(7, 32)}), 1},
          {notesBlock({controller(7, 127)}), 3},
          {notesBlock({controller(8, 0)}), 3}},
         {"effective_index 1", "effective_index 3"}, {3, 1}},
        {"cc with 2 chains splits at 64", 2, {modeOf(Mode::CC), selectorInt(Selector::CcAttributeDefinition::ID, 7)},
         {{notesBlock({controller(7, 63)}), 0}, {notesBlock({controller(7, 64)}), 1}}, {"effective_index 1"}, {1}},
        {"program 5 over 3 chains takes the last", 3, {modeOf(Mode::PROGRAM_CHANGE)},
         {{notesBlock({wrapped(0xC0, 5, 0)}), 2}, {notesBlock({wrapped(0xC0, 1, 0)}), 1}},
         {"effective_index 2", "effective_index 1"}, {1, 2}},
        {"free_voice steals the least recently selected once every chain sounds; after start, the fill's order", 3,
         {modeOf(Mode::FREE_VOICE)},
         {{notesBlock({noteOn(60)}), 0},
          {notesBlock({noteOn(61)}), 1},
          {notesBlock({noteOn(62)}), 1},   // chain 1 runs from this block on
          {notesBlock({noteOn(63)}), 2},
          {notesBlock({noteOn(64)}), 2},
          {notesBlock({noteOn(65)}), 0},   // all sound: chain 0 was never selected
          {notesBlock({noteOn(66)}), 1},
          {notesBlock({noteOn(67)}), 2},
          {notesBlock({noteOn(68)}), 2, requestOf(1), true},
          {notesBlock({noteOn(69)}), 1},
          {notesBlock({noteOn(70)}), 0}},
         {"effective_index 1", "effective_index 2", "effective_index 0", "effective_index 1", "effective_index 2",
          "effective_index 1", "effective_index 2", "effective_index 1", "effective_index 0"},
         {0, 1, 2}},
        {"manual override: round robin changes nothing", 3,
         {modeOf(Mode::ROUND_ROBIN), selectorFlag(Selector::ManualOverrideAttributeDefinition::ID, true)},
         {{notesBlock({noteOn(60)}), 0}}, {}, {}},
        {"manual override: keys still learn and select nothing", 4,
         {modeOf(Mode::KEYS), selectorFlag(Selector::ManualOverrideAttributeDefinition::ID, true), requestOf(2),
          selectorFlag(Selector::MidiLearnAttributeDefinition::ID, true)},
         {{notesBlock({noteOn(40, 2)}), 2}}, {"channel 3", "base_key 40", "midi_learn false"}, {}},
        {"manual override: the index atom's events still select", 4,
         {selectorFlag(Selector::ManualOverrideAttributeDefinition::ID, true)},
         {{BlockScript{{}, {{0, 3}}, PLAYED_INPUT}, 3}, {BlockScript{{noteOn(60)}, {}, PLAYED_INPUT}, 3}},
         {"effective_index 3"}, {3}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PlayedSelector played(row.chains);
        preparePlayed(played, row.settings);
        for (std::size_t step = 0; step < row.steps.size(); ++step) {
            if (row.steps[step].before != nullptr) {
                played.edit(*row.steps[step].before);
            }
            if (row.steps[step].restart) {
                played.node().start();
            }
            played.block(row.steps[step].block);
            EXPECT_EQ(played.node().getEffectiveIndex(), row.steps[step].index) << "after event " << step;
        }
        EXPECT_THAT(played.reports(), ElementsAreArray(row.reports));
        EXPECT_THAT(played.node().getSelectionHistory(), ElementsAreArray(row.history));
    }
}

TEST(ChainSelectorBlocksEndToEndTest, ChainEditsKeepTheSelectedChainAndRequestsClampAndAnswerAtOnce)
{
    // Round robin with no notes: only edits and requests move the selection.
    PlayedSelector played(3);
    preparePlayed(played, {modeOf(core::ChainSelectorNode::ROUND_ROBIN), requestOf(1)});
    const auto insertion = [](std::int32_t id, int index) {
        return insertionOfData(PLAYED_SELECTOR, PLAYED_CHAINS, *newCoreObject(schemaModel(), "nested_device_chain", id),
                               index);
    };
    const struct {
        const char* name;
        SmartPtr<ModelObject> edit;
        std::int32_t index;
        std::int32_t chain;   // the model's chain at the index; 0 for none
        std::vector<std::string> atOnce;   // reported as the edit is applied
        std::vector<std::string> atBlock;   // reported by the next block
        std::vector<std::uint16_t> history;
    } steps[] = {
        {"a chain inserted before the selected one", insertion(35, 0), 2, 32, {}, {"effective_index 2"}, {2}},
        {"a chain inserted at the selected one", insertion(36, 2), 3, 32, {}, {"effective_index 3"}, {3}},
        {"a chain inserted after it", insertion(37, 4), 3, 32, {}, {}, {3}},
        {"the selected chain removed: its successor", removal(PLAYED_SELECTOR, PLAYED_CHAINS, 3), 3, 37, {}, {}, {}},
        {"a chain after the selected one removed", removal(PLAYED_SELECTOR, PLAYED_CHAINS, 4), 3, 37, {}, {}, {}},
        {"the selected last chain removed: the new last", removal(PLAYED_SELECTOR, PLAYED_CHAINS, 3), 2, 36, {},
         {"effective_index 2"}, {2}},
        {"a request beyond the chains", requestOf(1000000000), 2, 36, {}, {}, {2}},
        {"a request below them", requestOf(-7), 0, 35, {"effective_index 0"}, {}, {2}},
        {"the chains emptied", emptying(PLAYED_SELECTOR, PLAYED_CHAINS), -1, 0, {"effective_index -1"}, {}, {}},
        {"a request without chains", requestOf(2), -1, 0, {}, {}, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        played.edit(*step.edit);
        EXPECT_EQ(played.node().getEffectiveIndex(), step.index);
        EXPECT_THAT(played.reports(), ElementsAreArray(step.atOnce));
        played.block({});
        EXPECT_EQ(played.node().getEffectiveIndex(), step.index);
        EXPECT_EQ(played.selectedChainId(), step.chain);
        EXPECT_THAT(played.reports(), ElementsAreArray(step.atBlock));
        EXPECT_THAT(played.node().getSelectionHistory(), ElementsAreArray(step.history));
        EXPECT_EQ(played.node().getChainFades().size(), played.node().getChainCount());
    }
    // Without chains a note selects nothing, and the input passes.
    played.block(notesBlock({noteOn(60)}));
    EXPECT_EQ(played.node().getEffectiveIndex(), -1);
    EXPECT_THAT(played.reports(), ::testing::IsEmpty());
    EXPECT_THAT(played.output(), ::testing::Each(PLAYED_INPUT));
}

/// Steps of one chain's fade from the position it holds, up to frame until (exclusive).
struct FadeSteps {
    bool in;
    std::uint32_t until;
};

/// What a block gives: each running chain's input (the selector's input times its gain; empty for a chain that
/// does not run), and the selector's output, their sum, or the input itself when no chain runs.
struct ExpectedBlock {
    std::vector<std::vector<float>> chainInputs;
    std::vector<float> output;
};

/// The block of the fades given per chain (no steps: the chain does not run); positions move as the ramps do.
ExpectedBlock expectedBlock(const std::vector<float>& ramp, std::vector<std::int32_t>& positions,
                            const std::vector<std::vector<FadeSteps>>& fades, float input)
{
    const auto last = static_cast<std::int32_t>(ramp.size()) - 1;
    ExpectedBlock expected{std::vector<std::vector<float>>(fades.size()), std::vector<float>(SELECTOR_BLOCK, 0.0f)};
    bool anyRuns = false;
    for (std::size_t chain = 0; chain < fades.size(); ++chain) {
        std::int32_t& position = positions[chain];
        std::vector<float>& chainInput = expected.chainInputs[chain];
        for (const FadeSteps& steps : fades[chain]) {
            anyRuns = true;
            while (chainInput.size() < steps.until) {
                const float gain = steps.in ? ramp[static_cast<std::size_t>(position)]
                                            : 1.0f - ramp[static_cast<std::size_t>(last - position)];
                position = steps.in ? std::min(position + 1, last) : std::max(position - 1, 0);
                expected.output[chainInput.size()] += input * gain;
                chainInput.push_back(input * gain);
            }
        }
    }
    if (!anyRuns) {
        std::fill(expected.output.begin(), expected.output.end(), input);
    }
    return expected;
}

void expectBlockNear(const std::vector<float>& played, const std::vector<float>& expected, const std::string& what)
{
    ASSERT_EQ(played.size(), expected.size()) << what;
    for (std::size_t frame = 0; frame < expected.size(); ++frame) {
        ASSERT_NEAR(played[frame], expected[frame], 1e-6f) << what << ", frame " << frame;
    }
}

TEST(ChainSelectorBlocksEndToEndTest, TheEffectSelectorCrossfadesItsChainsInputsAndPassesItsInputWhenNoneRuns)
{
    using Mode = core::ChainSelectorNode::Mode;
    constexpr FadeSteps IN{true, SELECTOR_BLOCK};
    constexpr FadeSteps OUT{false, SELECTOR_BLOCK};
    struct Block {
        BlockScript script;
        std::vector<std::vector<FadeSteps>> fades;   // per chain
        SmartPtr<ModelObject> before = nullptr;       // the front end's edit before the block
    };
    const BlockScript held{};
    const struct {
        const char* name;
        std::int32_t chains;
        std::vector<SmartPtr<ModelObject>> settings;
        std::vector<Block> blocks;
        std::vector<std::int32_t> positions;   // after the last block; empty: not read
        std::vector<std::int32_t> running;      // after the last block
        bool smooth;                            // no step beyond two ramp increments of the input
    } rows[] = {
        {"one chain fades in over the ramp, then holds at 1", 1, {}, {{held, {{IN}}}, {held, {{IN}}}}, {219}, {0},
         true},
        {"index 0 to 1 between blocks: chain 0 fades out and chain 1 in from frame 0", 2,
         {modeOf(Mode::ROUND_ROBIN)},
         {{held, {{IN}, {}}}, {held, {{OUT}, {IN}}, requestOf(1)}}, {0, 219}, {0, 1}, true},
        {"an index event at frame 100 starts both fades there", 2, {},
         {{held, {{IN}, {}}}, {{{}, {{100, 1}}}, {{{true, 100}, OUT}, {{false, 100}, IN}}}}, {63, 156}, {0, 1},
         true},
        {"back to 0 in the middle of the fades: each turns where it stands, the old chain runs until it sleeps", 2,
         {},
         {{held, {{IN}, {}}},
          {{{}, {{100, 1}}}, {{{true, 100}, OUT}, {{false, 100}, IN}}},
          {{{}, {{50, 0}}}, {{{false, 50}, IN}, {{true, 50}, OUT}}},
          {held, {{IN}, {OUT}}},
          {held, {{IN}, {OUT}}},
          {held, {{IN}, {OUT}}}},
         {219, 0}, {0}, true},
        {"a silent input stamps no fade points while the ramps move", 2, {},
         {{held, {{IN}, {}}}, {{{}, {{100, 1}}, 0.0f}, {{OUT}, {IN}}}}, {0, 219}, {0, 1}, false},
        {"no chains: the input passes", 0, {}, {{held, {}}}, {}, {}, true},
        {"no chain runs: the input passes", 1,
         {boolStoreRequest(PLAYED_SELECTOR + 1, core::ChannelClass::ActiveAttributeDefinition::ID, false)},
         {{held, {{}}}}, {}, {}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PlayedSelector played(row.chains);
        for (const SmartPtr<ModelObject>& setting : row.settings) {
            played.edit(*setting);
        }
        const std::vector<float> ramp = played.node().getFadeRamp();
        ASSERT_EQ(ramp.size(), 220u);
        float largestStep = 0.0f;
        for (std::size_t index = 1; index < ramp.size(); ++index) {
            largestStep = std::max(largestStep, ramp[index] - ramp[index - 1]);
        }
        std::vector<std::int32_t> positions(static_cast<std::size_t>(row.chains), 0);
        std::vector<float> outputs;
        for (std::size_t block = 0; block < row.blocks.size(); ++block) {
            const Block& step = row.blocks[block];
            if (step.before != nullptr) {
                played.edit(*step.before);
            }
            played.block(step.script);
            const ExpectedBlock expected = expectedBlock(ramp, positions, step.fades, step.script.input);
            const std::string at = "block " + std::to_string(block);
            for (std::size_t chain = 0; chain < expected.chainInputs.size(); ++chain) {
                if (!expected.chainInputs[chain].empty()) {
                    expectBlockNear(leftChannelOf(*played.node().getChainFades()[chain].inputOutport->getBuffer()),
                                    expected.chainInputs[chain], at + ", chain " + std::to_string(chain));
                }
            }
            expectBlockNear(played.output(), expected.output, at + ", output");
            outputs.insert(outputs.end(), played.output().begin(), played.output().end());
        }
        if (!row.positions.empty()) {
            std::vector<std::int32_t> held;
            for (const auto& fade : played.node().getChainFades()) {
                held.push_back(fade.rampPosition);
            }
            EXPECT_THAT(held, ElementsAreArray(row.positions));
        }
        EXPECT_THAT(played.node().getActiveChains(), ElementsAreArray(row.running));
        for (std::size_t frame = 1; row.smooth && frame < outputs.size(); ++frame) {
            ASSERT_LE(std::abs(outputs[frame] - outputs[frame - 1]), 2 * largestStep * PLAYED_INPUT + 1e-6f)
                << "frame " << frame;
        }
    }
}

TEST(ChainSelectorBlocksEndToEndTest, WhatANoteTeachesTheSelectorReachesTheFrontEnd)
{
    PlayedSelector played(4);
    preparePlayed(played, {modeOf(core::ChainSelectorNode::KEYS),
                     selectorFlag(Selector::AllChannelsAttributeDefinition::ID, false), requestOf(3),
                     selectorFlag(Selector::MidiLearnAttributeDefinition::ID, true)});
    // What the front end was sent so far: the answer to the request, once.
    EXPECT_THAT(orrery::client::testing::receiveLines(1, [&] { return played.family().session.receive(); }),
                ::testing::ElementsAre("int32_value_change_request " + std::to_string(PLAYED_SELECTOR) + "/" +
                                       std::to_string(Selector::EffectiveIndexAttributeDefinition::ID) + " = 3"));
    played.block(notesBlock({noteOn(40, 5)}));
    const auto change = [](const char* kind, std::int32_t member, const std::string& value) {
        return "| " + std::string(kind) + "_value_change_request " + std::to_string(PLAYED_SELECTOR) + "/" +
               std::to_string(member) + " = " + value;
    };
    // The client's reduction buffer groups the changes by kind: their order is not the node's.
    EXPECT_THAT(orrery::client::testing::receiveLines(5, [&] { return played.family().session.receive(); }),
                ::testing::UnorderedElementsAre("composite_request",
                                                change("int32", Selector::ChannelAttributeDefinition::ID, "6"),
                                                change("int32", Selector::BaseKeyAttributeDefinition::ID, "40"),
                                                change("int32", Selector::EffectiveIndexAttributeDefinition::ID, "0"),
                                                change("bool", Selector::MidiLearnAttributeDefinition::ID, "false")));
}

} // namespace
} // namespace kst::model_test
