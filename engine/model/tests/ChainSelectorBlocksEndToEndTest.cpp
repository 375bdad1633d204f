// An effect selector played block by block: its document served by the scripted front end over real TCP, its
// settings, requests and chain edits sent by the front end and carried to its node by the real node manager, and
// a test audio thread that applies the batches and runs the node's blocks with the input playing, the notes of the
// block's script and the index atom automated by a lane. What the node reports goes back through the selector to
// the front end; the rows read it, in order, as the selector hands it on.
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/ChainSelectorRig.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/ListEditRequests.h"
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
        const auto* out = static_cast<const engine::AudioBuffer*>(mNode->getOutport(0)->findBuffer());
        mOutput.resize(SELECTOR_BLOCK);
        for (std::uint32_t frame = 0; frame < SELECTOR_BLOCK; ++frame) {
            mOutput[frame] = out->getSamples()[out->isConstant() ? 0 : 2 * frame];
        }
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
            played.block(row.steps[step].block);
            EXPECT_EQ(played.node().getEffectiveIndex(), row.steps[step].index) << "after event " << step;
        }
        EXPECT_THAT(played.reports(), ElementsAreArray(row.reports));
        EXPECT_THAT(played.node().getSelectionHistory(), ElementsAreArray(row.history));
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
