// The timeline nodes built from their model objects: the cue-marker timeline's node as the arrangement's loop
// source (the loop switch, the loop region's start and length in beat time, the events' nodes in list 0), a clip's
// markers, the track timeline's clip timeline, the onset lookup id, the shared onset timelines; then the messages
// and child edits the audio thread applies, and what the four sequencers reading an event timeline hear of them
// and the readers beyond the four.
#include "engine/sequencer/TimelineNodes.h"

#include "engine/sequencer/EventNodes.h"

#include "engine/sequencer/EventTimelineObserver.h"
#include "engine/sequencer/LauncherNodes.h"

#include "engine/model/core/ArrangementCueMarkerTimeline.h"
#include "engine/model/core/ClipCueMarkerTimeline.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/LoopRegion.h"
#include "engine/model/core/MatrixSlot.h"
#include "engine/model/core/MatrixTrackSlots.h"
#include "engine/model/core/OnsetEventTimeline.h"
#include "engine/model/core/SharedOnsetTimelines.h"
#include "engine/model/core/TrackTimeline.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/Model.h"

#include "base/core/Assert.h"
#include "base/core/FixedBlockPool.h"
#include "base/core/String.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kst::sequencer_test {
namespace {

using base::core::SmartPtr;
using core::EngineObjectNode;
using orrery::core::ModelObject;
using Timeline = core::ArrangementCueMarkerTimelineClass;

// One beat in raw beat time, which has 32 fraction bits: half a beat is 2^31. The expected values
// are written as integer multiples of it, so they are exact.
constexpr std::int64_t BEAT = std::int64_t{1} << 32;

/// Assertions off for the scope, where a test makes a programming error on purpose.
struct AssertionsOff {
    AssertionsOff() { base::core::assertionsEnabled = false; }
    // Switches the assertions on whatever they were before, so these scopes are not to be nested:
    // the inner one's end would switch them on for the rest of the outer one.
    ~AssertionsOff() { base::core::assertionsEnabled = true; }
};

// Gives each test a fresh model and a cue-marker timeline with a loop region. A test first sets up
// the objects, then calls build for the node, and then sends messages or child edits to that node
// directly on its own thread, so no batch or waiting is involved.
class TimelineNodesTest : public ::testing::Test {
protected:
    TimelineNodesTest()
    {
        // The fixture is constructed once per test but the pools belong to the process, so they
        // are created the first time only. They come first here, before the model makes its
        // objects.
        static std::once_flag pools;
        std::call_once(pools, [] { base::core::createFixedBlockPools(); });
        // Factories and classes have to be registered before the first object and node: make looks
        // the class up by name, and createNode needs the factory of that class.
        core::installSequencerNodeFactories();
        core::registerKestrelCoreModule(*mModel);
        mTimeline = make("arrangement_cue_marker_timeline");
        // The loop region is in place before a test builds the node, which takes the region's node
        // from the model.
        orrery::core::replaceValue<Timeline::LoopRegionRelationshipDefinition>(*mTimeline, make("loop_region").get());
    }
    /// Without an engine the nodes go with the tree's root, before their objects.
    ~TimelineNodesTest() override { delete mNode; }

    /// A new object of the class, as the reader makes it before it reads the members.
    SmartPtr<ModelObject> make(const char* className)
    {
        // Class names are given without the module's prefix: "loop_region" is looked up as
        // "kestrel_core.loop_region".
        SmartPtr<ModelObject> object(
            mModel->getClass(base::core::String("kestrel_core.") + className)->newInstance());
        object->initializeProperties();
        return object;
    }
    // Values a test sets silently reach the node only by being read here, so they have to be set
    // before. Call it once per test, since the destructor deletes only the last node built.
    core::CueMarkerTimelineNode& build()
    {
        mNode = dynamic_cast<core::EngineObject&>(*mTimeline).createNode<core::CueMarkerTimelineNode>();
        return *mNode;
    }
    core::ArrangementCueMarkerTimeline& timeline() const
    {
        return dynamic_cast<core::ArrangementCueMarkerTimeline&>(*mTimeline);
    }
    // Needs a timeline whose loop region is set, as the pointer is followed unchecked; the
    // constructor sees to that.
    ModelObject& loopRegion() const { return *timeline().getLoopRegion(); }

    // The object must be an EngineObject, otherwise the reference cast throws. The node still
    // belongs to whoever held it.
    static EngineObjectNode* nodeOf(ModelObject& object) { return dynamic_cast<core::EngineObject&>(object).getNode(); }
    // Delivers the message at once, without the node manager, so its effect can be checked on
    // return. The arguments live on the stack and stay the caller's.
    static void sendNumber(EngineObjectNode& node, std::uint32_t id, double value)
    {
        engine::Arguments arguments;
        arguments.addDouble(value);
        node.handleMessage(id, &arguments);
    }

    // Declared before the timeline, so the model is destroyed after it.
    const SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
    SmartPtr<ModelObject> mTimeline;
    // Set by build and owned by the fixture.
    core::CueMarkerTimelineNode* mNode = nullptr;
};

TEST_F(TimelineNodesTest, TheNodeTakesTheLoopSwitchTheLoopRegionAndTheEventsFromTheModel)
{
    // The values are set while no node exists, so the node can have them only from reading the
    // model when it is built.
    orrery::core::definitionIn<Timeline::IsLoopEnabledAttributeDefinition>(timeline()).setValueSilently(timeline(),
                                                                                                         true);
    orrery::core::definitionIn<core::LoopRegionClass::TimeAttributeDefinition>(loopRegion())
        .setValueSilently(loopRegion(), 2.5);
    orrery::core::definitionIn<core::LoopRegionClass::DurationAttributeDefinition>(loopRegion())
        .setValueSilently(loopRegion(), 4.0);
    std::vector<SmartPtr<ModelObject>> markers{make("titled_cue_marker"), make("titled_cue_marker")};
    for (const auto& marker : markers) {
        // Inserting at the current count appends, so the model's order is the order of the vector.
        timeline().insertIntoEvents(marker.get(), timeline().getEventsCount());
    }

    core::CueMarkerTimelineNode& node = build();
    EXPECT_TRUE(node.isLoopEnabled());
    const core::EventNode* region = node.getLoopRegionNode();
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region, nodeOf(loopRegion()));
    EXPECT_NE(dynamic_cast<const core::LoopRegionEventNode*>(region), nullptr);
    EXPECT_EQ(region->getOwnerNode(), &node);
    // 2.5 beats are 5 * 2^32 / 2 raw units. Multiplying before dividing keeps the integer exact.
    EXPECT_EQ(region->getTime().getRaw(), 5 * BEAT / 2);
    EXPECT_EQ(region->getDuration().getRaw(), 4 * BEAT);
    // The loop region's node is owned by the timeline's node too, but it must not appear among the
    // events.
    EXPECT_THAT(std::vector<EngineObjectNode*>(node.getEvents().begin(), node.getEvents().end()),
                ::testing::ElementsAre(nodeOf(*markers[0]), nodeOf(*markers[1])));
    EXPECT_EQ(nodeOf(*markers[1])->getOwnerNode(), &node);
}

TEST_F(TimelineNodesTest, MessagesSwitchTheLoopAndMoveTheRegionUnlessBeatTimeCannotHoldTheValue)
{
    core::CueMarkerTimelineNode& node = build();
    EXPECT_FALSE(node.isLoopEnabled()) << "the model's default";
    engine::Arguments on;
    on.addBool(true);
    node.handleMessage(core::CueMarkerTimelineNode::LOOP_ENABLED_MESSAGE, &on);
    EXPECT_TRUE(node.isLoopEnabled());

    // The getter gives a const view, while delivering a message needs a mutable node. The node
    // itself was not made const, so the cast is allowed.
    auto& region = const_cast<core::EventNode&>(*node.getLoopRegionNode());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The rows share one region and build on each other, so their order matters: each states both
    // values after its message, changed or not. Raw time is a signed 64-bit number. 2^31 beats
    // would be 2^63, one past its largest value, and is ignored like NaN and infinity, while
    // -2147483647.5 beats are -(2^63 - 2^31) and fit.
    const struct {
        const char* name;
        std::uint32_t message;
        double beats;
        std::int64_t time;
        std::int64_t duration;
    } rows[] = {
        {"half a beat", core::EventNode::TIME_MESSAGE, 0.5, BEAT / 2, 0},
        {"a quarter before 0", core::EventNode::TIME_MESSAGE, -0.25, -BEAT / 4, 0},
        {"eight beats long", core::EventNode::DURATION_MESSAGE, 8.0, -BEAT / 4, 8 * BEAT},
        {"a NaN time", core::EventNode::TIME_MESSAGE, nan, -BEAT / 4, 8 * BEAT},
        {"an infinite duration", core::EventNode::DURATION_MESSAGE, infinity, -BEAT / 4, 8 * BEAT},
        {"2^31 beats", core::EventNode::TIME_MESSAGE, 2147483648.0, -BEAT / 4, 8 * BEAT},
        {"just under -2^31 beats", core::EventNode::DURATION_MESSAGE, -2147483647.5, -BEAT / 4,
         -2147483647 * BEAT - BEAT / 2},
        {"another message", 4, 3.0, -BEAT / 4, -2147483647 * BEAT - BEAT / 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sendNumber(region, row.message, row.beats);
        EXPECT_EQ(region.getTime().getRaw(), row.time);
        // The sort time has to move with the time and, for a refused value, stay with it.
        EXPECT_EQ(region.getSortTime().getRaw(), row.time);
        EXPECT_EQ(region.getDuration().getRaw(), row.duration);
    }
}

TEST_F(TimelineNodesTest, ChildEditsOfListZeroFollowTheEventListAndOtherListsChangeNothing)
{
    core::CueMarkerTimelineNode& node = build();
    std::vector<SmartPtr<ModelObject>> markers{make("titled_cue_marker"), make("titled_cue_marker"),
                                               make("titled_cue_marker")};
    std::vector<EngineObjectNode*> nodes;
    for (const auto& marker : markers) {
        // The markers are not in the model's event list. Their nodes are made one by one and
        // belong to the test, which deletes them at the end.
        nodes.push_back(dynamic_cast<core::EngineObject&>(*marker).createNode<EngineObjectNode>());
    }
    const auto events = [&node] {
        return std::vector<EngineObjectNode*>(node.getEvents().begin(), node.getEvents().end());
    };
    // The list grows from [0] to [1, 0] to [1, 2, 0]: each insert goes before the event now at its
    // index.
    node.addChildNode(core::EventTimelineNode::EVENTS, nodes[0], 0);
    node.addChildNode(core::EventTimelineNode::EVENTS, nodes[1], 0);
    node.addChildNode(core::EventTimelineNode::EVENTS, nodes[2], 1);
    {
        // The node has no list 1: a programming error of the sender, which changes nothing.
        const AssertionsOff off;
        node.addChildNode(1, nodes[0], 0);
        node.removeChildNode(1, nodes[0], 0);
    }
    EXPECT_THAT(events(), ::testing::ElementsAre(nodes[1], nodes[2], nodes[0]));
    EXPECT_EQ(nodes[2]->getOwnerNode(), &node);

    // Node and index have to name the same place: node 2 stands at index 1. Removing it also
    // clears its owner but does not delete it.
    node.removeChildNode(core::EventTimelineNode::EVENTS, nodes[2], 1);
    EXPECT_THAT(events(), ::testing::ElementsAre(nodes[1], nodes[0]));
    EXPECT_EQ(nodes[2]->getOwnerNode(), nullptr);
    {
        const AssertionsOff off;
        node.clearChildNodes(1);
    }
    EXPECT_EQ(events().size(), 2u);
    // A clear lets go of the nodes in the same way. They must still exist afterwards, as the loop
    // below deletes them.
    node.clearChildNodes(core::EventTimelineNode::EVENTS);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(nodes[0]->getOwnerNode(), nullptr);
    // Out of every list, the nodes go with their test.
    for (EngineObjectNode* made : nodes) {
        delete made;
    }
}

/// A sequencer reading an event timeline's node: it writes what it hears, naming the nodes, and notes an event that
/// does not stand at the index it hears of (added: after the insert; removed: before the gap closes).
class RecordingObserver final : public core::EventTimelineObserver {
public:
    // The log and the names are shared by all observers of a test and held by reference, so both
    // have to outlive them. With one log for all, the order between observers can be checked too.
    RecordingObserver(std::string name, std::vector<std::string>& log, std::map<const void*, std::string>& names)
        : mName(std::move(name)), mLog(log), mNames(names)
    {
    }
    // Must be called before the first event is added or removed, because the check of the index
    // reads the list of the watched node.
    void watch(const core::EventTimelineNode& node) { mNode = &node; }

    // Writes only its name, without looking at the node, which is going at this moment.
    void detachTimeline() override { write("detach"); }
    void eventAdded(std::uint32_t index, EngineObjectNode* event) override { write("added", index, event); }
    void eventRemoved(std::uint32_t index, EngineObjectNode* event) override { write("removed", index, event); }
    void allEventsChanged() override { write("all changed"); }
    void eventChanged(core::EventNode& event, bool valueChanged) override
    {
        // The map is keyed by plain address, so the event node found here must have the address it
        // was entered with as an EngineObjectNode. An unknown node gets an empty name, which shows
        // up in the log.
        write((valueChanged ? "value changed " : "changed ") + mNames[&event]);
    }
    void setLoopSource(const core::CueMarkerTimelineNode*) override { write("loop source"); }

private:
    void write(const std::string& what) { mLog.push_back(mName + " " + what); }
    void write(const char* what, std::uint32_t index, EngineObjectNode* event)
    {
        // The bound is tested before the element is read, so a wrong index gives a marked line in
        // the log and no access past the end. For a removal the event must still be in the list,
        // for an insert already in it.
        const auto& events = mNode->getEvents();
        const bool inPlace = index < events.size() && events.at(index) == event;
        write(std::string(what) + " " + std::to_string(index) + " " + mNames[event] +
              (inPlace ? "" : " (not at its index)"));
    }

    const std::string mName;
    std::vector<std::string>& mLog;
    std::map<const void*, std::string>& mNames;
    const core::EventTimelineNode* mNode = nullptr;
};

TEST_F(TimelineNodesTest, TheFourSequencersInTheSlotsHearEveryEventEditInSlotOrderAndTheFifthNothing)
{
    // What one row works on. The node is a plain pointer because the row deletes it itself and
    // then looks at what the observers heard.
    struct Rig {
        core::CueMarkerTimelineNode* node;
        std::vector<EngineObjectNode*> events;   // e0, e1, e2, then "new", not in the timeline
        std::vector<std::unique_ptr<RecordingObserver>> observers;   // a to e
    };
    const auto move = [](Rig& rig, std::size_t event, std::uint32_t message, double beats) {
        sendNumber(*rig.events[event], message, beats);
    };
    // Each row runs on a timeline of its own, so the rows do not depend on each other. A clear is
    // heard from the back, 2, 1, 0, so that each event still stands at its index when it is
    // announced. A time that beat time cannot hold is not announced at all.
    const struct {
        const char* name;
        std::function<void(Rig&)> edit;
        // One entry stands for a line from each slot. With the slots "abcd", "? added 0 new"
        // becomes "a added 0 new", "b added 0 new" and so on to d.
        std::vector<std::string> heard;   // each line once per slot, "?" standing for the slot's sequencer
        std::vector<const char*> events;
        const char* slots;   // the sequencers in the slots after the edit, in slot order
        bool prepared;       // the delete record's preparation comes before the node's deletion
    } rows[] = {
        {"insert at 0", [](Rig& rig) { rig.node->addChildNode(0, rig.events[3], 0); }, {"? added 0 new"},
         {"new", "e0", "e1", "e2"}, "abcd", false},
        {"remove index 1", [](Rig& rig) { rig.node->removeChildNode(0, rig.events[1], 1); }, {"? removed 1 e1"},
         {"e0", "e2"}, "abcd", true},
        {"clear", [](Rig& rig) { rig.node->clearChildNodes(0); },
         {"? removed 2 e2", "? removed 1 e1", "? removed 0 e0"}, {}, "abcd", false},
        {"time of e1", [&](Rig& rig) { move(rig, 1, core::EventNode::TIME_MESSAGE, 3.0); }, {"? changed e1"},
         {"e0", "e1", "e2"}, "abcd", true},
        {"duration of e2", [&](Rig& rig) { move(rig, 2, core::EventNode::DURATION_MESSAGE, 1.0); },
         {"? changed e2"}, {"e0", "e1", "e2"}, "abcd", false},
        {"a time beat time cannot hold",
         [&](Rig& rig) { move(rig, 0, core::EventNode::TIME_MESSAGE, std::numeric_limits<double>::infinity()); },
         {}, {"e0", "e1", "e2"}, "abcd", false},
        {"the loop region moved",
         [](Rig& rig) {
             // The region is not in the event list, yet its change reaches the observers like an
             // event's.
             sendNumber(const_cast<core::EventNode&>(*rig.node->getLoopRegionNode()), core::EventNode::TIME_MESSAGE,
                        8.0);
         },
         {"? changed region"}, {"e0", "e1", "e2"}, "abcd", false},
        {"every event changed", [](Rig& rig) { rig.node->onEventsChanged(); }, {"? all changed"},
         {"e0", "e1", "e2"}, "abcd", true},
        {"b leaves and the fifth enters its slot",
         [](Rig& rig) {
             // Slots a b c d become a, empty, c, d and then a e c d: the newcomer takes the free
             // slot and hears the next edit second, not last. Entering again is refused.
             rig.node->removeObserver(*rig.observers[1]);
             EXPECT_TRUE(rig.node->addObserver(*rig.observers[4]));
             EXPECT_FALSE(rig.node->addObserver(*rig.observers[4])) << "once only";
             rig.node->addChildNode(0, rig.events[3], 3);
         },
         {"? added 3 new"}, {"e0", "e1", "e2", "new"}, "aecd", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> log;
        std::map<const void*, std::string> names;
        // Made anew for each row, since the row deletes the nodes made for these objects. The
        // fourth marker stays out of the timeline and supplies the node to insert.
        std::vector<SmartPtr<ModelObject>> markers{make("titled_cue_marker"), make("titled_cue_marker"),
                                                   make("titled_cue_marker"), make("titled_cue_marker")};
        const SmartPtr<ModelObject> timeline = make("arrangement_cue_marker_timeline");
        orrery::core::replaceValue<Timeline::LoopRegionRelationshipDefinition>(*timeline, make("loop_region").get());
        for (std::size_t index = 0; index < 3; ++index) {
            dynamic_cast<core::EventTimeline&>(*timeline).insertIntoEvents(markers[index].get(), index);
        }
        Rig rig{dynamic_cast<core::EngineObject&>(*timeline).createNode<core::CueMarkerTimelineNode>(), {}, {}};
        for (std::size_t index = 0; index < markers.size(); ++index) {
            // The first three have to give the nodes already standing in the list, otherwise the
            // log would carry no names for them. The fourth gets a node that has no place in the
            // list.
            rig.events.push_back(dynamic_cast<core::EngineObject&>(*markers[index]).createNode<EngineObjectNode>());
            names[rig.events.back()] = index < 3 ? "e" + std::to_string(index) : "new";
        }
        names[rig.node->getLoopRegionNode()] = "region";
        for (const char* name : {"a", "b", "c", "d", "e"}) {
            rig.observers.push_back(std::make_unique<RecordingObserver>(name, log, names));
            rig.observers.back()->watch(*rig.node);
            // Four slots take a to d. The fifth observer is refused and stays outside unless the
            // row lets it in.
            EXPECT_EQ(rig.node->addObserver(*rig.observers.back()), std::string(name) != "e");
        }

        // The log is not cleared before the edit, so a call made to an observer on entering would
        // fail the comparison as well.
        row.edit(rig);
        std::vector<std::string> heard;
        for (const std::string& line : row.heard) {
            // The inner loop runs over the slots, so one event has to reach all four before the
            // next is announced. The question mark is replaced and the rest of the line, with its
            // leading space, is kept.
            for (const char* slot = row.slots; *slot != '\0'; ++slot) {
                heard.push_back(*slot + line.substr(1));
            }
        }
        EXPECT_EQ(log, heard);
        std::vector<std::string> events;
        for (EngineObjectNode* event : rig.node->getEvents()) {
            events.push_back(names[event]);
        }
        EXPECT_THAT(events, ::testing::ElementsAreArray(row.events));

        // Deleting the node tells each sequencer in a slot once; the nodes out of its list stay the test's.
        log.clear();
        // Has to be worked out before the node goes, because deleting it also deletes the nodes
        // still in its list. After "remove index 1" these are e1 and the new one, after "clear"
        // all four.
        std::vector<EngineObjectNode*> outside;
        for (EngineObjectNode* event : rig.events) {
            if (std::find(rig.node->getEvents().begin(), rig.node->getEvents().end(), event) ==
                rig.node->getEvents().end()) {
                outside.push_back(event);
            }
        }
        if (row.prepared) {
            // Preparation and deletion together may tell an observer only once, so rows with and
            // without it expect the same lines.
            rig.node->prepareForDelete();
        }
        delete rig.node;
        std::vector<std::string> detached;
        for (const char* slot = row.slots; *slot != '\0'; ++slot) {
            detached.push_back(std::string(1, *slot) + " detach");
        }
        EXPECT_EQ(log, detached);
        for (EngineObjectNode* event : outside) {
            // A node that left the list, or never entered it, has no owner, so the test may delete
            // it without deleting it twice.
            EXPECT_EQ(event->getOwnerNode(), nullptr);
            delete event;
        }
    }
}

TEST_F(TimelineNodesTest, ReadersBeyondTheSlotsHearNoEditButEachThatStaysHearsTheNodeGoOnce)
{
    std::vector<std::string> log;
    std::map<const void*, std::string> names;
    const SmartPtr<ModelObject> timeline = make("arrangement_cue_marker_timeline");
    auto* node = dynamic_cast<core::EngineObject&>(*timeline).createNode<core::CueMarkerTimelineNode>();
    std::vector<std::unique_ptr<RecordingObserver>> readers;
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
        readers.push_back(std::make_unique<RecordingObserver>(name, log, names));
        readers.back()->watch(*node);
        // The first four take the slots and e to h are kept beyond them. Unlike addObserver, a
        // full set of slots does not turn a reader away.
        node->addReader(*readers.back());
    }
    // Neither call may list a reader twice. Otherwise f would still be told after its one removal
    // below, and a would be told twice.
    node->addReader(*readers[5]);   // listed already
    node->addReader(*readers[0]);   // in a slot already
    // Readers leave from the list's middle, its ends and a slot; one that left before the node went is not told.
    for (const std::size_t leaving : {5u, 7u, 4u, 1u}) {
        // Takes out f, h, e and b in that order. What remains is a, c and d in their slots, with
        // the second slot free, and g beyond them.
        node->removeObserver(*readers[leaving]);
    }
    node->addReader(*readers[4]);   // back, into the slot b left

    node->onEventsChanged();
    // The order shows that e sits in the second slot. g stays silent, since readers beyond the
    // slots do not hear of edits.
    EXPECT_THAT(log, ::testing::ElementsAre("a all changed", "e all changed", "c all changed", "d all changed"));
    log.clear();
    node->prepareForDelete();
    delete node;
    // The end of the node does reach g. The order is left open, but each name may come only once,
    // although the node was both prepared and deleted.
    EXPECT_THAT(log, ::testing::UnorderedElementsAre("a detach", "e detach", "c detach", "d detach", "g detach"));
}

/// A node of a clip that counts its deletions.
class CountedNode final : public EngineObjectNode {
public:
    explicit CountedNode(core::EngineObject& object) : EngineObjectNode(&object) {}
    ~CountedNode() override { ++deleted; }
    static EngineObjectNode* make(core::EngineObject& object) { return new CountedNode(object); }
    // Shared by all nodes of this type and across tests, so a test sets it to 0 before it counts.
    static inline int deleted = 0;
};

TEST_F(TimelineNodesTest, EachTimelineKindBuildsItsNodeFromTheModel)
{
    // Makes the node on the first call. The result is null for a class that has no node in the
    // engine, which the end of this test relies on.
    const auto nodeOfObject = [](const SmartPtr<ModelObject>& object) {
        return dynamic_cast<core::EngineObject&>(*object).makeNodeIfMissing();
    };
    // A track timeline's one list holds only its clip timeline's node; its automation stays in the model.
    const SmartPtr<ModelObject> track = make("track_timeline");
    const SmartPtr<ModelObject> clips = make("note_clip_event_timeline");
    orrery::core::replaceValue<core::TrackTimelineClass::ClipTimelineRelationshipDefinition>(*track, clips.get());
    dynamic_cast<core::TrackTimeline&>(*track).insertIntoAutomationTimelines(
        make("arrangement_automation_timeline").get(), 0);
    // The root owns the nodes below it, so holding the root is enough. The clip timeline is set
    // beforehand, because the node takes it from the model while it is built.
    std::unique_ptr<EngineObjectNode> trackNode(nodeOfObject(track));
    auto& trackTimeline = dynamic_cast<core::TrackTimelineNode&>(*trackNode);
    // Fatal on a mismatch, since the next lines read the list by its number.
    ASSERT_EQ(trackTimeline.getChildListCount(), 1u);
    const auto& clipTimelines = trackTimeline.getChildList(core::TrackTimelineNode::CLIP_TIMELINE);
    EXPECT_THAT(std::vector<EngineObjectNode*>(clipTimelines.begin(), clipTimelines.end()),
                ::testing::ElementsAre(nodeOf(*clips)));
    EXPECT_NE(dynamic_cast<core::ClipEventTimelineNode*>(nodeOf(*clips)), nullptr);
    EXPECT_EQ(nodeOf(*clips)->getOwnerNode(), &trackTimeline);

    // An onset timeline's lookup id is read once, when its node is built.
    const SmartPtr<ModelObject> onsets = make("onset_event_timeline");
    auto& onsetTimeline = dynamic_cast<core::OnsetEventTimeline&>(*onsets);
    orrery::core::definitionIn<core::OnsetEventTimelineClass::EngineLookupIdAttributeDefinition>(onsetTimeline)
        .setValueSilently(onsetTimeline, 7);
    onsetTimeline.insertIntoEvents(make("onset_event").get(), 0);
    const SmartPtr<ModelObject> secondOnsets = make("onset_event_timeline");
    // Two shared onset timelines stand in list 0 in the model's order, their nodes made with it.
    const SmartPtr<ModelObject> shared = make("shared_onset_timelines");
    auto& sharedTimelines = dynamic_cast<core::SharedOnsetTimelines&>(*shared);
    sharedTimelines.insertIntoTimelines(onsets.get(), 0);
    sharedTimelines.insertIntoTimelines(secondOnsets.get(), 1);
    // Building the collection's node also makes the nodes of the two timelines, which have none
    // before this line.
    std::unique_ptr<EngineObjectNode> sharedNode(nodeOfObject(shared));
    auto& sharedList = dynamic_cast<core::SharedOnsetTimelinesNode&>(*sharedNode);
    EXPECT_THAT(std::vector<EngineObjectNode*>(sharedList.getTimelines().begin(), sharedList.getTimelines().end()),
                ::testing::ElementsAre(nodeOf(*onsets), nodeOf(*secondOnsets)));
    EXPECT_EQ(nodeOf(*onsets)->getOwnerNode(), nullptr) << "the collection takes no owner's place";
    // Unlike on an event timeline's node, no assertion has to be switched off for this call.
    sharedList.clearChildNodes(1);
    EXPECT_EQ(sharedList.getTimelines().size(), 2u) << "another list changes nothing";
    auto& onsetNode = dynamic_cast<core::OnsetEventTimelineNode&>(*nodeOf(*onsets));
    EXPECT_EQ(onsetNode.getEngineLookupId(), 7);
    EXPECT_EQ(onsetNode.getEvents().size(), 1u);
    // Set through the ordinary setter this time, and the node still keeps 7: it does not follow
    // later changes of the id.
    onsetTimeline.setEngineLookupId(9);
    EXPECT_EQ(onsetNode.getEngineLookupId(), 7);

    // A clip's cue markers: the start marker's node held, no stop marker, no stop node.
    const SmartPtr<ModelObject> cues = make("clip_cue_marker_timeline");
    orrery::core::replaceValue<core::ClipCueMarkerTimelineClass::LoopRegionRelationshipDefinition>(
        *cues, make("loop_region").get());
    // Only the start marker is set, so the node built below shows both cases: a marker present and
    // one left out.
    orrery::core::replaceValue<core::ClipCueMarkerTimelineClass::StartMarkerRelationshipDefinition>(
        *cues, make("start_marker").get());
    std::unique_ptr<EngineObjectNode> cueNode(nodeOfObject(cues));
    auto& clipCues = dynamic_cast<core::ClipCueMarkerTimelineNode&>(*cueNode);
    auto& cueTimeline = dynamic_cast<core::ClipCueMarkerTimeline&>(*cues);
    EXPECT_EQ(clipCues.getStartMarkerNode(), nodeOf(*cueTimeline.getStartMarker()));
    EXPECT_EQ(clipCues.getStartMarkerNode()->getOwnerNode(), &clipCues);
    // A missing marker gives a null node, which readers have to expect.
    EXPECT_EQ(clipCues.getStopMarkerNode(), nullptr);
    EXPECT_NE(clipCues.getLoopRegionNode(), nullptr);

    const SmartPtr<ModelObject> signatures = make("time_signature_timeline");
    std::unique_ptr<EngineObjectNode> signatureNode(nodeOfObject(signatures));
    EXPECT_NE(dynamic_cast<core::TimeSignatureTimelineNode*>(signatureNode.get()), nullptr);

    // The arrangement reaches the engine through its tracks and cue markers: it makes no node.
    const SmartPtr<ModelObject> arrangement = make("arrangement_timeline");
    // Null is the regular answer here and no failure, so callers of makeNodeIfMissing must allow
    // for it.
    EXPECT_EQ(nodeOfObject(arrangement), nullptr);
    EXPECT_FALSE(dynamic_cast<core::EngineObject&>(*arrangement).isActiveInEngine());
}

TEST_F(TimelineNodesTest, LauncherSlotNodesFollowTheColumnAndHoldTheirClipsNodes)
{
    // The clip nodes are made by the counting factory, so it has to be installed before the first
    // clip node is created.
    core::installNodeFactory("kestrel_core.instrument_note_clip_event", CountedNode::make);
    CountedNode::deleted = 0;
    const SmartPtr<ModelObject> column = make("matrix_track_slots");
    auto& slots = dynamic_cast<core::MatrixTrackSlots&>(*column);
    std::vector<SmartPtr<ModelObject>> clips{make("instrument_note_clip_event"), make("instrument_note_clip_event")};
    for (std::size_t index = 0; index < 5; ++index) {
        slots.insertIntoSlots(make("matrix_slot").get(), index);
    }
    auto& slot = dynamic_cast<core::MatrixSlot&>(*slots.getSlotsItem(2));
    // Set before the column's node is built, so the slot's node already holds the clip's node from
    // the start.
    orrery::core::replaceValue<core::MatrixSlotClass::ClipRelationshipDefinition>(slot, clips[0].get());

    // Five slots give five nodes, in order, each slot holding its clip's node.
    auto* columnNode = dynamic_cast<core::EngineObject&>(*column).createNode<core::MatrixTrackSlotsNode>();
    const auto slotNodes = [columnNode] {
        return std::vector<EngineObjectNode*>(columnNode->getSlots().begin(), columnNode->getSlots().end());
    };
    // Kept as plain pointers in the model's order: the nodes leave the list further down and the
    // test then has to delete them.
    std::vector<EngineObjectNode*> made;
    for (std::size_t index = 0; index < 5; ++index) {
        made.push_back(nodeOf(*slots.getSlotsItem(index)));
    }
    EXPECT_EQ(slotNodes(), made);
    EXPECT_EQ(made[4]->getOwnerNode(), columnNode);
    auto& slotNode = dynamic_cast<core::MatrixSlotNode&>(*made[2]);
    EXPECT_EQ(slotNode.getClipNode(), nodeOf(*clips[0]));
    EXPECT_EQ(dynamic_cast<core::MatrixSlotNode&>(*made[1]).getClipNode(), nullptr);

    // Message 0 replaces the clip node without deleting it; a rebuild that finds another clip deletes the held one.
    engine::Arguments none;
    // A null object as the argument means that the slot holds no clip.
    none.addEngineObject(nullptr);
    slotNode.handleMessage(core::MatrixSlotNode::CLIP_MESSAGE, &none);
    EXPECT_EQ(slotNode.getClipNode(), nullptr);
    EXPECT_EQ(CountedNode::deleted, 0);
    engine::Arguments first;
    // The clip's node was let go but not deleted, so it can be put back. The slot must hold a node
    // again for the rebuild to find one to replace.
    first.addEngineObject(nodeOf(*clips[0]));
    slotNode.handleMessage(core::MatrixSlotNode::CLIP_MESSAGE, &first);
    orrery::core::replaceValue<core::MatrixSlotClass::ClipRelationshipDefinition>(slot, clips[1].get());
    // The rebuild reads the slot's model again, finds the second clip, takes its node and deletes
    // the first one's. That is the one deletion counted below.
    slotNode.refresh();
    EXPECT_EQ(slotNode.getClipNode(), nodeOf(*clips[1]));
    EXPECT_EQ(CountedNode::deleted, 1);

    // Edits of list 0: an insert at 0 shifts the others; a removal and a clear delete nothing.
    columnNode->removeChildNode(core::MatrixTrackSlotsNode::SLOTS, made[0], 0);
    columnNode->addChildNode(core::MatrixTrackSlotsNode::SLOTS, made[0], 0);
    EXPECT_EQ(slotNodes(), made);
    columnNode->clearChildNodes(core::MatrixTrackSlotsNode::SLOTS);
    EXPECT_TRUE(slotNodes().empty());
    EXPECT_EQ(CountedNode::deleted, 1);
    // An unknown list ends the process here, where an event timeline's node only asserts. The call
    // runs in a child process, so the list in this one is untouched.
    EXPECT_DEATH(columnNode->addChildNode(1, made[0], 0), "Illegal state: Unknown child type");
    EXPECT_DEATH(columnNode->clearChildNodes(1), "Illegal state: Unknown child type");

    // Out of the list, the slots' nodes go with the test, the held clip's with its slot's.
    delete columnNode;
    for (EngineObjectNode* node : made) {
        delete node;
    }
    // One from the rebuild and one from slot 2. The other four slots hold no clip and add nothing.
    EXPECT_EQ(CountedNode::deleted, 2);
    // The registration outlives the test's objects, so the counting factory is taken out again at
    // the end.
    core::installNodeFactory("kestrel_core.instrument_note_clip_event", nullptr);
}

TEST_F(TimelineNodesTest, AClipNodeTwoSlotsNameHasOneOwnerWhicheverSlotGoesFirst)
{
    core::installNodeFactory("kestrel_core.instrument_note_clip_event", CountedNode::make);
    for (const bool firstGoesFirst : {true, false}) {
        SCOPED_TRACE(firstGoesFirst ? "the slot it left goes first" : "the slot holding it goes first");
        // Each pass uses new objects and starts at 0, so the numbers of the two orders stay apart.
        CountedNode::deleted = 0;
        const SmartPtr<ModelObject> clip = make("instrument_note_clip_event");
        std::vector<SmartPtr<ModelObject>> slots{make("matrix_slot"), make("matrix_slot")};
        orrery::core::replaceValue<core::MatrixSlotClass::ClipRelationshipDefinition>(*slots[0], clip.get());
        auto* first = dynamic_cast<core::EngineObject&>(*slots[0]).createNode<core::MatrixSlotNode>();
        EngineObjectNode* clipNode = nodeOf(*clip);
        ASSERT_EQ(first->getClipNode(), clipNode);
        // The clip moves to the second slot, whose message comes before the first slot's own.
        auto* second = dynamic_cast<core::EngineObject&>(*slots[1]).createNode<core::MatrixSlotNode>();
        engine::Arguments moved;
        moved.addEngineObject(clipNode);
        second->handleMessage(core::MatrixSlotNode::CLIP_MESSAGE, &moved);
        EXPECT_EQ(second->getClipNode(), clipNode);
        // Holding moves with the message even though the first slot has not been told. Only the
        // holder may delete the clip's node.
        EXPECT_TRUE(clipNode->isHeldBy(*second)) << "the slot that took it last holds it";
        // Deleting the first slot must leave the clip's node alone: 0, then 1 with the second. The
        // other way round the second deletes it at once, and the first must not touch or delete it
        // again.
        if (firstGoesFirst) {
            delete first;
            EXPECT_EQ(CountedNode::deleted, 0);
            delete second;
        } else {
            delete second;
            EXPECT_EQ(CountedNode::deleted, 1);
            delete first;
        }
        EXPECT_EQ(CountedNode::deleted, 1);
    }
    // Its own record first: the slot lets go, and the node goes after the audio thread released it.
    CountedNode::deleted = 0;
    const SmartPtr<ModelObject> clip = make("instrument_note_clip_event");
    const SmartPtr<ModelObject> slot = make("matrix_slot");
    orrery::core::replaceValue<core::MatrixSlotClass::ClipRelationshipDefinition>(*slot, clip.get());
    std::unique_ptr<core::MatrixSlotNode> slotNode(
        dynamic_cast<core::EngineObject&>(*slot).createNode<core::MatrixSlotNode>());
    EngineObjectNode* clipNode = nodeOf(*clip);
    // The clip's node is marked as queued before it is prepared. The preparation makes the slot
    // drop its pointer, so the slot is empty before the node is gone.
    clipNode->setDeletionQueued();
    clipNode->prepareForDeleteWithHeldNodes();
    EXPECT_EQ(slotNode->getClipNode(), nullptr);
    delete clipNode;
    // The slot goes last and holds nothing any more. Had it kept the pointer, it would delete the
    // node a second time; the count of 1 rules that out.
    slotNode.reset();
    EXPECT_EQ(CountedNode::deleted, 1);
    core::installNodeFactory("kestrel_core.instrument_note_clip_event", nullptr);
}

} // namespace
} // namespace kst::sequencer_test
