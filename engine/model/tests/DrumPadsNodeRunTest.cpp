// The drum pads' node with the real node manager and a real "audio" pool: a table of note scripts against what
// each pad's dedicated input holds after the block (the first pad of the key that takes the note; the chokes of a
// note-on at its time, in sorted pair order; nothing for note-offs, wrapped messages, keys without a pad, keys and
// targets past 127); notes that follow a pad's new key and the list's edits; a held key struck again after an edit
// or a refresh ended first; preview notes that reach the pads and wake the sleeping root module that runs them;
// the note observer hearing the merged stream; the active set through a pad's life and the list's edits; pads past
// the limit idle with one error line.
#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/NoteDisplayNodes.h"
#include "engine/devices/DrumPads.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/DrumChoke.h"
#include "engine/model/core/EngineAnalysisHelper.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/SharedMemoryAnalysisAtomBase.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/ParallelChainsRig.h"
#include "engine/node/RootGenericModuleNode.h"
#include "engine/notes/PreviewNotePlayer.h"
#include "engine/notes/PreviewNotePlayerNode.h"

#include "orrery/core/GeneratedAccessors.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using core::DrumPadsNode;
using engine::NoteEvent;

/// (kind, channel, key, time) of a routed event.
using Routed = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>;

/// Drum pads whose members prepare sets before the node is made.
SmartPtr<core::DrumPads> newPadsObject(const std::function<void(core::DrumPads&)>& prepare)
{
    auto pads = newCoreObject<core::DrumPads>(schemaModel(), "drum_pads", 40);
    if (prepare) {
        prepare(*pads);
    }
    return pads;
}

class PadsRig : public ParallelChainsRig {
public:
    explicit PadsRig(std::size_t workers = 8, const std::function<void(core::DrumPads&)>& prepare = {})
        : ParallelChainsRig(workers), object(newPadsObject(prepare)),
          node(dynamic_cast<DrumPadsNode&>(*core::EngineObject::initializedNodeOf(object.get())))
    {
        node.connectInport(0, &audio);
        node.connectInport(1, &notes);
        audio.getBuffer()->setConstant(0.0f);
    }

    /// A pad for key at the end, with its channel filter.
    core::NestedDeviceChainNode& addPad(std::int32_t key, std::int32_t filter = -1)
    {
        SmartPtr<core::NestedDeviceChain> pad = chain(static_cast<std::int32_t>(1000 + object->getNestedDeviceChainsCount()));
        object->insertIntoNestedDeviceChains(pad.get(), object->getNestedDeviceChainsCount());
        core::NestedDeviceChainNode& padNode = nodeOf(*pad);
        sendInt(padNode, core::NestedDeviceChain::PLAY_NOTE_MESSAGE, key);
        sendInt(padNode, core::NestedDeviceChain::FILTER_NOTE_CHANNEL_MESSAGE, filter);
        return padNode;
    }
    void addChoke(std::int32_t source, std::int32_t target)
    {
        auto choke = newBareCoreObject<core::DrumChoke>(schemaModel(), "drum_choke", 5000 + mChokes++);
        choke->setSrcKey(source);
        choke->setDstKey(target);
        object->insertIntoChokes(choke.get(), object->getChokesCount());
    }
    static void sendInt(core::NestedDeviceChainNode& pad, std::uint32_t id, std::int32_t value)
    {
        engine::Arguments arguments;
        arguments.addInt32(value);
        pad.handleMessage(id, &arguments);
    }
    core::NestedDeviceChainNode& pad(std::size_t index) { return *node.getChain(index); }
    std::vector<Routed> routedTo(std::size_t index)
    {
        std::vector<Routed> out;
        const auto& events = *pad(index).getDedicatedNoteInput().getEvents<NoteEvent>();
        for (std::uint32_t number = 0; number < events.getCount(); ++number) {
            out.emplace_back(events[number].eventType, events[number].channel, events[number].key, events[number].time);
        }
        return out;
    }
    void block(const std::vector<NoteEvent>& events)
    {
        notes.getBuffer()->clear();
        for (const NoteEvent& event : events) {
            notes.getEvents<NoteEvent>()->add(event);
        }
        node.process(context());
    }

    /// Blocks without notes until every pad has fallen asleep and left the active set: a new pad's node comes
    /// started, so it joins the set when it is inserted.
    void quieten()
    {
        for (int block = 0; block < 4 && node.getActivePads().any(); ++block) {
            this->block({});
        }
        ASSERT_TRUE(node.getActivePads().none());
    }

    SmartPtr<core::DrumPads> object;
    DrumPadsNode& node;

private:
    std::int32_t mChokes = 0;
};

constexpr std::int32_t ON = NoteEvent::NOTE_ON;
constexpr std::int32_t OFF = NoteEvent::NOTE_OFF;
constexpr std::int32_t CHOKE = NoteEvent::NOTE_CHOKE;

TEST(DrumPadsNodeRunTest, EachNoteReachesTheFirstPadOfItsKeyThatTakesItAndANoteOnChokesThePadsOfItsPairs)
{
    struct Row {
        const char* name;
        std::vector<std::pair<std::int32_t, std::int32_t>> pads;   // key, channel filter
        std::vector<std::pair<std::int32_t, std::int32_t>> chokes;
        std::vector<NoteEvent> events;
        std::vector<std::vector<Routed>> routed;   // per pad
        std::bitset<DrumPadsNode::MAX_PADS> active;
    };
    const std::vector<Row> rows = {
        {"the first pad of the key", {{36, -1}, {36, -1}, {38, -1}}, {}, {NoteEvent(0, ON, 0, 36, 0.5f)},
         {{{ON, 0, 36, 0}}, {}, {}}, 0b001},
        {"the next pad of the key when the first filters the note out", {{36, 9}, {36, -1}, {38, -1}}, {},
         {NoteEvent(0, ON, 0, 36, 0.5f)}, {{}, {{ON, 0, 36, 0}}, {}}, 0b010},
        {"a note-on chokes in sorted pair order at its time", {{42, -1}, {44, -1}, {46, -1}, {40, -1}},
         {{42, 46}, {42, 44}, {40, 46}}, {NoteEvent(256, ON, 3, 42, 0.5f)},
         {{{ON, 3, 42, 256}}, {{CHOKE, 3, 44, 0 + 256}}, {{CHOKE, 3, 46, 256}}, {}}, 0b0111},
        {"a note-off chokes nothing", {{42, -1}, {44, -1}, {46, -1}}, {{42, 46}, {42, 44}},
         {NoteEvent(256, OFF, 0, 42, 0.0f)}, {{{OFF, 0, 42, 256}}, {}, {}}, 0b001},
        {"a note without a pad chokes nothing", {{44, -1}, {46, -1}}, {{42, 46}}, {NoteEvent(0, ON, 0, 42, 0.5f)},
         {{}, {}}, 0},
        {"a wrapped control change reaches no pad", {{0, -1}, {64, -1}}, {},
         {NoteEvent(0, NoteEvent::WRAPPED_MIDI_EVENT, 0, 0, 0.0f, 0, 0xB0 | 64 << 8 | 127 << 16)}, {{}, {}}, 0},
        {"a pad's filter keeps a choke event out but the pad is still choked", {{42, -1}, {46, 5}}, {{42, 46}},
         {NoteEvent(0, ON, 0, 42, 0.5f)}, {{{ON, 0, 42, 0}}, {}}, 0b11},
        {"keys and targets past 127 match nothing", {{200, -1}, {60, -1}, {250 - 128, -1}}, {{60, 250}, {60, 200}},
         {NoteEvent(0, ON, 0, 60, 0.5f)}, {{}, {{ON, 0, 60, 0}}, {}}, 0b010},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PadsRig rig;
        for (const auto& [key, filter] : row.pads) {
            rig.addPad(key, filter);
        }
        for (const auto& [source, target] : row.chokes) {
            rig.addChoke(source, target);
        }
        rig.apply();
        rig.quieten();
        rig.block(row.events);
        for (std::size_t index = 0; index < row.pads.size(); ++index) {
            EXPECT_EQ(rig.routedTo(index), row.routed[index]) << "pad " << index;
            EXPECT_EQ(rig.pad(index).isStarted(), row.active.test(index)) << "pad " << index;
        }
        EXPECT_EQ(rig.node.getActivePads(), row.active);
        // The next block empties what was routed.
        rig.block({});
        for (std::size_t index = 0; index < row.pads.size(); ++index) {
            EXPECT_TRUE(rig.routedTo(index).empty()) << "pad " << index;
        }
    }
}

TEST(DrumPadsNodeRunTest, TheChokePairsArriveSortedBySourceThenTarget)
{
    PadsRig rig;
    rig.addChoke(42, 46);
    rig.addChoke(42, 44);
    rig.addChoke(40, 46);
    rig.apply();
    const std::vector<std::uint16_t> words(rig.node.getChokes(), rig.node.getChokes() + rig.node.getChokeCount());
    EXPECT_EQ(words, (std::vector<std::uint16_t>{core::packedChoke(40, 46), core::packedChoke(42, 44),
                                                  core::packedChoke(42, 46)}));
}

TEST(DrumPadsNodeRunTest, APadWithNothingLeftToRunLeavesTheActiveSetAndStops)
{
    PadsRig rig;
    rig.addPad(36);
    rig.addPad(38);
    rig.addPad(40);
    rig.apply();
    EXPECT_EQ(rig.node.getActivePads(), std::bitset<DrumPadsNode::MAX_PADS>(0b111));
    rig.quieten();
    EXPECT_FALSE(rig.pad(0).isStarted());
    rig.block({NoteEvent(0, ON, 0, 36, 0.5f), NoteEvent(0, ON, 0, 38, 0.5f)});
    ASSERT_EQ(rig.node.getActivePads(), std::bitset<DrumPadsNode::MAX_PADS>(0b011));
    EXPECT_TRUE(rig.pad(0).hasRunThisBlock());
    EXPECT_TRUE(rig.pad(1).hasRunThisBlock());
    EXPECT_FALSE(rig.pad(2).isStarted());
    EXPECT_TRUE(rig.node.keepsParentAwake());
    // Released, with silent input and no notes, the pads fall asleep, then leave the set and stop.
    rig.block({NoteEvent(0, OFF, 0, 36, 0.0f), NoteEvent(0, OFF, 0, 38, 0.0f)});
    EXPECT_EQ(rig.node.getActivePads(), std::bitset<DrumPadsNode::MAX_PADS>(0b011));
    for (int block = 0; block < 8 && rig.node.getActivePads().any(); ++block) {
        rig.block({});
    }
    EXPECT_TRUE(rig.node.getActivePads().none());
    EXPECT_FALSE(rig.pad(0).isStarted());
    EXPECT_FALSE(rig.pad(1).isStarted());
    rig.block({});
    EXPECT_FALSE(rig.node.keepsParentAwake());
}

TEST(DrumPadsNodeRunTest, TheActiveSetFollowsInsertsAndAStartedNewPadJoinsIt)
{
    for (const bool started : {false, true}) {
        SCOPED_TRACE(started);
        PadsRig rig;
        rig.addPad(36);
        rig.addPad(38);
        rig.apply();
        rig.quieten();
        rig.block({NoteEvent(0, ON, 0, 36, 0.5f), NoteEvent(0, ON, 0, 38, 0.5f)});
        ASSERT_EQ(rig.node.getActivePads(), std::bitset<DrumPadsNode::MAX_PADS>(0b11));
        SmartPtr<core::NestedDeviceChain> pad = rig.chain(2000);
        // A node comes started.
        if (!started) {
            ParallelChainsRig::nodeOf(*pad).stop();
        }
        rig.object->insertIntoNestedDeviceChains(pad.get(), 0);
        rig.apply();
        EXPECT_EQ(rig.node.getActivePads(), std::bitset<DrumPadsNode::MAX_PADS>(started ? 0b111 : 0b110));
        rig.object->removeFromNestedDeviceChains(pad.get(), 0, false);
        rig.apply();
        EXPECT_EQ(rig.node.getActivePads(), std::bitset<DrumPadsNode::MAX_PADS>(0b11));
    }
}

TEST(DrumPadsNodeRunTest, NotesFollowAPadsNewKeyAndTheListsEditsBetweenBlocks)
{
    PadsRig rig;
    rig.addPad(36);
    rig.addPad(38);
    rig.apply();
    rig.quieten();
    rig.block({NoteEvent(0, ON, 0, 36, 0.5f)});
    EXPECT_EQ(rig.routedTo(0), (std::vector<Routed>{{ON, 0, 36, 0}}));

    // The first pad now plays 38 too, ahead of the second: 36 finds no pad, 38 the first.
    PadsRig::sendInt(rig.pad(0), core::NestedDeviceChain::PLAY_NOTE_MESSAGE, 38);
    rig.block({NoteEvent(0, ON, 0, 36, 0.5f), NoteEvent(256, ON, 0, 38, 0.5f)});
    EXPECT_EQ(rig.routedTo(0), (std::vector<Routed>{{ON, 0, 38, 256}}));
    EXPECT_TRUE(rig.routedTo(1).empty());

    // A pad of 36 inserted first, and the removal of the old first pad: 38 reaches the pad that was second.
    SmartPtr<core::NestedDeviceChain> inserted = rig.chain(2000);
    inserted->setPlayNote(36);
    rig.object->insertIntoNestedDeviceChains(inserted.get(), 0);
    rig.apply();
    // Channels of their own: a key struck again on its channel would bring the merge's note-off first.
    rig.block({NoteEvent(0, ON, 1, 36, 0.5f)});
    EXPECT_EQ(rig.routedTo(0), (std::vector<Routed>{{ON, 1, 36, 0}}));
    rig.object->removeFromNestedDeviceChains(rig.object->getNestedDeviceChainsItem(1), 1, true);
    rig.apply();
    rig.block({NoteEvent(0, ON, 1, 38, 0.5f)});
    EXPECT_TRUE(rig.routedTo(0).empty());
    EXPECT_EQ(rig.routedTo(1), (std::vector<Routed>{{ON, 1, 38, 0}}));
}

// The merge ends a held key before it is struck again; a pad's voice would otherwise never hear the first
// note's end. What it holds must outlast the list's edits and a second refresh of the node.
TEST(DrumPadsNodeRunTest, AKeyHeldAcrossAnEditOrARefreshIsEndedBeforeItIsStruckAgain)
{
    PadsRig rig;
    rig.addPad(36);
    rig.apply();
    rig.quieten();
    rig.block({NoteEvent(0, ON, 0, 36, 0.5f)});
    const std::vector<Routed> restruck{{OFF, 0, 36, 64}, {ON, 0, 36, 64}};

    rig.addPad(38);
    rig.apply();
    rig.block({NoteEvent(64, ON, 0, 36, 0.5f)});
    EXPECT_EQ(rig.routedTo(0), restruck);

    rig.node.refresh();
    rig.block({NoteEvent(64, ON, 0, 36, 0.5f)});
    EXPECT_EQ(rig.routedTo(0), restruck);
    // The pads still read the merged notes, the new one included.
    rig.block({NoteEvent(0, ON, 0, 38, 0.5f)});
    EXPECT_EQ(rig.routedTo(1), (std::vector<Routed>{{ON, 0, 38, 0}}));
}

/// The real nodes of preview note players, note observers and their helpers, for one test.
class PreviewAndObserverNodes {
public:
    PreviewAndObserverNodes()
    {
        core::installNodeFactory(PLAYER, &core::newNodeOf<core::PreviewNotePlayerNode>);
        core::installAnalysisNodeFactories();
    }
    ~PreviewAndObserverNodes()
    {
        for (const char* name :
             {PLAYER, "kestrel_core.engine_analysis_helper", "kestrel_core.engine_shared_memory_helper",
              "kestrel_core.cyclic_buffer_analysis_component", "kestrel_core.vu_meter_atom",
              "kestrel_core.scope_observer_component", "kestrel_core.trigger_led_atom", "kestrel_core.value_led_atom",
              "kestrel_core.boolean_observer_atom", "kestrel_core.int_observer_atom", "kestrel_core.note_led_atom",
              "kestrel_core.note_observer_atom", "kestrel_core.polyphonic_observer_atom"}) {
            core::installNodeFactory(name, nullptr);
        }
    }
    PreviewAndObserverNodes(const PreviewAndObserverNodes&) = delete;
    PreviewAndObserverNodes& operator=(const PreviewAndObserverNodes&) = delete;

    /// A preview player for pads, which own it from then on.
    static core::PreviewNotePlayer& givePlayer(core::DrumPads& pads)
    {
        auto player = newCoreObject<core::PreviewNotePlayer>(schemaModel(), "preview_note_player", 50);
        orrery::core::replaceValue<core::DrumPadsClass::PreviewNotePlayerRelationshipDefinition>(pads, player.get());
        return *player;
    }
    /// A note observer whose helper publishes, for pads, which own it from then on.
    static void giveObserver(core::DrumPads& pads)
    {
        auto observer = newCoreObject(schemaModel(), "note_observer_atom", 51);
        auto helper = newBareCoreObject(schemaModel(), "engine_shared_memory_helper", 52);
        setAsRead<core::EngineAnalysisHelperClass::ShouldBeUpdatedByEngineAttributeDefinition>(*helper, true);
        orrery::core::replaceValue<core::SharedMemoryAnalysisAtomClass::EngineAnalysisHelperRelationshipDefinition>(
            *observer, helper.get());
        orrery::core::replaceValue<core::DrumPadsClass::NoteObserverRelationshipDefinition>(pads, observer.get());
    }

private:
    static constexpr const char* PLAYER = "kestrel_core.preview_note_player";
};

TEST(DrumPadsNodeRunTest, PreviewNotesWithASilentInputReachThePadsAndWakeTheSleepingRootModuleThatRunsThem)
{
    const PreviewAndObserverNodes nodes;
    ParallelChainsRig rig(8);
    auto contents = newCoreObject<core::DeviceContents>(schemaModel(), "device_contents", 30);
    auto pads = newCoreObject<core::DrumPads>(schemaModel(), "drum_pads", 40);
    core::PreviewNotePlayer& player = PreviewAndObserverNodes::givePlayer(*pads);
    for (const std::int32_t key : {36, 38}) {
        SmartPtr<core::NestedDeviceChain> pad = rig.chain(1000 + key);
        pad->setPlayNote(key);
        pads->insertIntoNestedDeviceChains(pad.get(), pads->getNestedDeviceChainsCount());
    }
    contents->insertIntoChildComponents(pads.get(), 0);
    contents->insertIntoComponentsToExecute(pads.get(), 0);
    auto& root = dynamic_cast<core::RootGenericModuleNode&>(*core::EngineObject::initializedNodeOf(contents.get()));
    rig.apply();
    auto& node = dynamic_cast<DrumPadsNode&>(*pads->getNode());
    ASSERT_EQ(node.getOwner(), &root);
    // Nothing plays: the module falls asleep once its timeout has passed.
    for (int block = 0; block < 1000 && !root.isSleeping(); ++block) {
        root.runIfChosen(rig.context());
    }
    ASSERT_TRUE(root.isSleeping());
    ASSERT_TRUE(root.getProcessFunc().isNull());

    player.doStartPlayingNote(0, 38, 0.75f);
    rig.apply();
    EXPECT_FALSE(root.isSleeping());
    ASSERT_FALSE(root.getProcessFunc().isNull());
    root.runIfChosen(rig.context());
    const auto& routed = *node.getChain(1)->getDedicatedNoteInput().getEvents<NoteEvent>();
    ASSERT_EQ(routed.getCount(), 1u);
    EXPECT_EQ(Routed(routed[0].eventType, routed[0].channel, routed[0].key, routed[0].time),
              Routed(ON, 0, 38, 0));
    EXPECT_EQ(node.getChain(0)->getDedicatedNoteInput().getBuffer()->getCount(), 0u);
    EXPECT_EQ(node.getActivePads(), std::bitset<DrumPadsNode::MAX_PADS>(0b10));
    EXPECT_TRUE(node.getChain(1)->hasRunThisBlock());
}

TEST(DrumPadsNodeRunTest, TheNoteObserverHearsTheInputAndThePreviewNotesMergedWhileTheWrappedMessageReachesNoPad)
{
    const PreviewAndObserverNodes nodes;
    core::PreviewNotePlayer* player = nullptr;
    PadsRig rig(8, [&](core::DrumPads& pads) {
        player = &PreviewAndObserverNodes::givePlayer(pads);
        PreviewAndObserverNodes::giveObserver(pads);
    });
    rig.addPad(36);
    rig.addPad(38);
    rig.apply();
    rig.quieten();
    auto* observer = dynamic_cast<core::NoteObserverAtomNode*>(rig.node.getNoteObserverNode());
    ASSERT_NE(observer, nullptr);
    ASSERT_FALSE(observer->getProcessFunc().isNull());
    // Heard a block later than played: what the observer took in waits in its ring.
    rig.setProcessingDelay(static_cast<std::int32_t>(ParallelChainsRig::BLOCK));

    player->doStartPlayingNote(0, 38, 0.75f);
    rig.apply();
    const NoteEvent controlChange(0, NoteEvent::WRAPPED_MIDI_EVENT, 0, 0, 0.0f, 0, 0xB0 | 64 << 8 | 127 << 16);
    rig.block({controlChange, NoteEvent(256, ON, 0, 36, 0.5f)});
    EXPECT_EQ(observer->getPendingCount(), 2);
    EXPECT_EQ(rig.routedTo(0), (std::vector<Routed>{{ON, 0, 36, 256}}));
    EXPECT_EQ(rig.routedTo(1), (std::vector<Routed>{{ON, 0, 38, 0}}));
    // The stream the observer and the pads read is the merge, the control change in it (first of the two
    // streams at time 0), though its record shows no such message.
    const auto* merged =
        static_cast<const engine::EventBuffer<NoteEvent>*>(rig.pad(0).getNoteInput()->findBuffer());
    ASSERT_EQ(merged->getCount(), 3u);
    EXPECT_EQ((*merged)[0].eventType, NoteEvent::WRAPPED_MIDI_EVENT);
    EXPECT_EQ((*merged)[1].key, 38);
    EXPECT_EQ((*merged)[2].key, 36);
}

TEST(DrumPadsNodeRunTest, PadsPastTheLimitStayIdleWithOneLineNamingTheContainer)
{
    PadsRig rig;
    for (std::size_t index = 0; index < DrumPadsNode::MAX_PADS; ++index) {
        rig.addPad(60);
    }
    testing::internal::CaptureStderr();
    rig.addPad(61);
    rig.addPad(62);
    rig.addChoke(60, 62);
    rig.apply();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "drum_pads #40 holds more chains than the 128 it runs: those past them stay idle\n");
    rig.quieten();
    rig.block({NoteEvent(0, ON, 0, 61, 0.5f), NoteEvent(0, ON, 0, 60, 0.5f)});
    EXPECT_EQ(rig.routedTo(0), (std::vector<Routed>{{ON, 0, 60, 0}}));
    EXPECT_TRUE(rig.routedTo(128).empty());
    EXPECT_TRUE(rig.routedTo(129).empty());
    EXPECT_FALSE(rig.pad(128).hasRunThisBlock());
    EXPECT_FALSE(rig.pad(129).hasRunThisBlock());
    EXPECT_EQ(rig.node.getActivePads(), std::bitset<DrumPadsNode::MAX_PADS>(1));
}

} // namespace
} // namespace kst::model_test
