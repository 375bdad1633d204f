// The nodes of clip contents and automation built from their model objects: the settings and messages a content
// node takes, the loop fade time in beat time, the automation event timelines' node classes, the arrangement
// automation's node, and what a clip automation's node tells the sequencers reading its points when its free-run
// switch changes, with the value atom's node it follows; the readers of every timeline that goes with a clip, its
// content or its automation told once, as the delete record applies.
#include "engine/sequencer/tests/CoreModel.h"
#include "engine/sequencer/tests/DetachCount.h"

#include "engine/sequencer/AutomationTimelineNodes.h"
#include "engine/sequencer/ClipContentTimelineNodes.h"
#include "engine/sequencer/ClipEventNodes.h"
#include "engine/sequencer/EventTimelineObserver.h"
#include "engine/sequencer/PlaybackEvents.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/model/core/AbsoluteClipAutomationTimeline.h"
#include "engine/model/core/AudioNoteClipContentTimeline.h"
#include "engine/model/core/InstrumentNoteClipContentTimeline.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/NoteOrClipEvent.h"

#include "engine/node/NodeManager.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/Model.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/String.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace kst::sequencer_test {
namespace {

using base::core::SmartPtr;
using core::EngineObjectNode;
using orrery::core::ModelObject;

/// A node for objects whose domain's node is not linked here.
class PlainNode final : public EngineObjectNode {
public:
    explicit PlainNode(core::EngineObjectInterface* object) : EngineObjectNode(object) {}
};

// Matches the function pointer type installNodeFactory takes. The node comes back as a bare
// pointer, so whoever asked for it owns it.
EngineObjectNode* plainNode(core::EngineObject& object)
{
    return new PlainNode(&object);
}

/// A sequencer that writes down which loop source it is given, after its name.
class LoopSourceLog final : public core::EventTimelineObserver {
public:
    // The log is kept by reference and shared by several observers, so the order of its entries is
    // the order in which they were told. It must outlive each of them.
    LoopSourceLog(std::string name, std::vector<std::pair<std::string, const void*>>& log)
        : mName(std::move(name)), mLog(log)
    {
    }
    void detachTimeline() override {}
    void eventAdded(std::uint32_t, EngineObjectNode*) override {}
    void eventRemoved(std::uint32_t, EngineObjectNode*) override {}
    void allEventsChanged() override {}
    void eventChanged(core::EventNode&, bool) override {}
    // Stores the bare address for comparison and does not read through it, so an entry can still
    // be compared once the node is gone.
    void setLoopSource(const core::CueMarkerTimelineNode* loopSource) override
    {
        mLog.emplace_back(mName, loopSource);
    }

private:
    std::string mName;
    std::vector<std::pair<std::string, const void*>>& mLog;
};

// Tests first build and fill model objects with make(), then call root() for a node made from that
// state. mObjects keeps the objects alive and mRoots owns the top nodes, so references handed out
// by both functions hold until the fixture is torn down.
class ClipTimelineNodesTest : public ::testing::Test {
protected:
    ClipTimelineNodesTest()
    {
        // The factory is registered under a name through a free function, not in the fixture, so
        // it would outlast the test if the destructor did not put null back.
        core::installNodeFactory("kestrel_core.engine_object", &plainNode);
    }
    /// Without an engine the nodes stay with whoever made them: the roots, deleted after their objects.
    ~ClipTimelineNodesTest() override
    {
        // Objects go first, then the nodes made from them, and the factory last. Leaving the two
        // vectors to their own destructors would run them after the factory had been reset.
        mObjects.clear();
        mRoots.clear();
        core::installNodeFactory("kestrel_core.engine_object", nullptr);
    }

    /// A new object of the class, as the reader makes it; its cue markers, event timeline and helper, where it
    /// has them, new objects.
    ModelObject& make(const char* className)
    {
        // The three checks below are independent, not alternatives. A clip automation is also an
        // AutomationTimeline, so it gets an event timeline from the second and cue markers from
        // the third, while an arrangement automation gets just the event timeline.
        SmartPtr<ModelObject> object = newObject(className);
        if (dynamic_cast<core::ClipContentTimeline*>(object.get()) != nullptr) {
            // The smart pointer to the new child is a temporary that ends with the statement, so
            // from then on the child lives through the object it was put into.
            orrery::core::replaceValue<core::ClipContentTimelineClass::CueMarkerTimelineRelationshipDefinition>(
                *object, newObject("clip_cue_marker_timeline").get());
            // This relationship belongs to the note content class, although the check above asks
            // for any clip content. A content class passed to make() therefore has to be a note
            // content, as the instrument and audio ones used here are.
            orrery::core::replaceValue<
                core::NoteClipContentTimelineClass::EngineSharedMemoryHelperRelationshipDefinition>(
                *object, newObject("engine_shared_memory_helper").get());
        }
        // The points are of the float kind whatever the automation's class.
        if (dynamic_cast<core::AutomationTimeline*>(object.get()) != nullptr) {
            orrery::core::replaceValue<core::AutomationTimelineClass::AutomationEventTimelineRelationshipDefinition>(
                *object, newObject("float_automation_event_timeline").get());
        }
        if (dynamic_cast<core::ClipAutomationTimeline*>(object.get()) != nullptr) {
            orrery::core::replaceValue<core::ClipAutomationTimelineClass::CueMarkerTimelineRelationshipDefinition>(
                *object, newObject("clip_cue_marker_timeline").get());
        }
        // This reference keeps the object alive after the local pointer ends, which is what makes
        // the returned reference usable in the test body.
        mObjects.push_back(object);
        return *object;
    }
    SmartPtr<ModelObject> newObject(const char* className) const { return mModel.make(className); }
    template <typename Node>
    Node& root(ModelObject& object)
    {
        // Takes ownership of the new node at once. The vector holds pointers, so node references
        // returned earlier survive its growth. If the node is not of the asked type, the cast
        // below throws and the test fails.
        mRoots.emplace_back(dynamic_cast<core::EngineObject&>(object).createNode<EngineObjectNode>());
        return dynamic_cast<Node&>(*mRoots.back());
    }

    // Declared first, so destroyed last, after every object made from it.
    const CoreModel mModel;
    std::vector<std::unique_ptr<EngineObjectNode>> mRoots;
    std::vector<SmartPtr<ModelObject>> mObjects;
};

TEST_F(ClipTimelineNodesTest, AContentNodeStartsFromTheModelAndTakesItsMessages)
{
    auto& timeline =
        dynamic_cast<core::InstrumentNoteClipContentTimeline&>(make("instrument_note_clip_content_timeline"));
    using Content = core::InstrumentNoteClipContentTimelineClass;
    // The values are set before root() makes the node, so what the getters return right afterwards
    // can come only from building the node out of the model.
    Content::ShuffleAttributeDefinition::in(*timeline.getClassDefinition()).setValueSilently(timeline, false);
    Content::AccentAttributeDefinition::in(*timeline.getClassDefinition()).setValueSilently(timeline, 0.25);
    Content::TimeSignatureAttributeDefinition::in(*timeline.getClassDefinition())
        .setValueSilently(timeline, std::int32_t{0x0C000023});
    auto& node = root<core::InstrumentNoteClipContentTimelineNode>(timeline);
    // The counts and values up to the first message describe a node nobody has talked to yet: no
    // playback events, version 0 and a loop fade time of zero, next to the three settings copied
    // from the model.
    EXPECT_EQ(node.getChildListCount(), 4u);
    EXPECT_FALSE(node.getShuffle());
    EXPECT_EQ(node.getAccent(), 0.25);
    EXPECT_EQ(node.getTimeSignature().value, 0x0C000023u);
    EXPECT_EQ(node.getLoopFadeTime().getRaw(), 0);
    EXPECT_EQ(node.getPlaybackEventsVersion(), 0u);
    EXPECT_TRUE(node.getPlaybackEvents().getEvents().empty());
    ASSERT_NE(node.getCueMarkerTimelineNode(), nullptr);
    EXPECT_EQ(node.getCueMarkerTimelineNode()->getOwnerNode(), &node);
    EXPECT_NE(node.getSharedMemoryHelperNode(), nullptr);

    // Hands the node a message directly, with no manager between. The arguments are a local of the
    // call, so the node has to take what it needs before handleMessage returns.
    const auto send = [&node](std::uint32_t id, auto fill) {
        engine::Arguments arguments;
        fill(arguments);
        node.handleMessage(id, &arguments);
    };
    // Each value differs from the one the model gave: shuffle goes from false to true and accent
    // from 0.25 to -0.75, so a message that was ignored would show.
    send(0, [](engine::Arguments& arguments) { arguments.addBool(true); });
    send(1, [](engine::Arguments& arguments) { arguments.addDouble(-0.75); });
    send(4, [](engine::Arguments& arguments) { arguments.addInt32(0x10000024); });
    // Raw 5 is not zero, so the final check would fail if this node stored it. An instrument
    // content has to let the message pass without effect.
    send(3, [](engine::Arguments& arguments) { arguments.addBeatTime(engine::BeatTime::fromRaw(5)); });
    EXPECT_TRUE(node.getShuffle());
    EXPECT_EQ(node.getAccent(), -0.75);
    // The message carries one 32-bit value, yet the whole signature is checked: the start time,
    // measure and ticks are zero and the launcher flag is off.
    const engine::TimeSignature& signature = node.getTimeSignature();
    EXPECT_EQ(signature.value, engine::TimeSignature::getDefault().value);
    EXPECT_EQ(signature.startTime, 0);
    EXPECT_EQ(signature.startMeasure, 0);
    EXPECT_EQ(signature.startTicks, 0);
    EXPECT_FALSE(signature.wasPlayedByLauncherClip);
    EXPECT_EQ(node.getLoopFadeTime().getRaw(), 0) << "only an audio clip's content takes a loop fade time";
}

TEST_F(ClipTimelineNodesTest, AnAudioContentNodeHoldsItsLoopFadeTimeInBeatTime)
{
    // Raw beat time counts 2^32 units to a beat: 0.5 gives 2147483648, which is 0x80000000, and
    // -0.25 gives -1073741824. The last row is 2^31 beats, or 2^63 units, one more than a signed
    // 64-bit number can hold, and such a value becomes 0.
    const struct {
        double beats;
        std::int64_t raw;
    } rows[] = {{0.5, 0x80000000}, {-0.25, -1073741824}, {2147483648.0, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.beats);
        auto& timeline = make("audio_note_clip_content_timeline");
        core::AudioNoteClipContentTimelineClass::LoopFadeTimeAttributeDefinition::in(*timeline.getClassDefinition())
            .setValueSilently(timeline, row.beats);
        auto& node = root<core::AudioNoteClipContentTimelineNode>(timeline);
        EXPECT_EQ(node.getLoopFadeTime().getRaw(), row.raw);
        engine::Arguments fade;
        // A message carries beat time already, so raw 7 must arrive unscaled. No row starts at 7,
        // so each one proves that the value was replaced.
        fade.addBeatTime(engine::BeatTime::fromRaw(7));
        node.handleMessage(core::AudioNoteClipContentTimelineNode::LOOP_FADE_TIME_MESSAGE, &fade);
        EXPECT_EQ(node.getLoopFadeTime().getRaw(), 7);
    }
}

TEST_F(ClipTimelineNodesTest, EachAutomationEventTimelineMakesTheNodeOfItsKindAndTheArrangementsHasNoLists)
{
    // Tempo points share the float node class, so five model classes map to four node classes. The
    // type is held by reference because std::type_info cannot be copied.
    const struct {
        const char* className;
        const std::type_info& node;
    } rows[] = {
        {"bool_automation_event_timeline", typeid(core::BoolAutomationEventTimelineNode)},
        {"enum_automation_event_timeline", typeid(core::EnumAutomationEventTimelineNode)},
        {"float_automation_event_timeline", typeid(core::FloatAutomationEventTimelineNode)},
        {"tempo_automation_event_timeline", typeid(core::FloatAutomationEventTimelineNode)},
        {"integer_automation_event_timeline", typeid(core::IntegerAutomationEventTimelineNode)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.className);
        EngineObjectNode& node = root<EngineObjectNode>(make(row.className));
        // typeid on a reference to a polymorphic object gives its dynamic type, so this demands
        // the exact class, where a dynamic_cast would also accept a subclass.
        EXPECT_EQ(typeid(node), row.node);
        EXPECT_EQ(dynamic_cast<core::AutomationEventTimelineNode&>(node).getChildListCount(), 1u);
    }

    ModelObject& arrangement = make("arrangement_automation_timeline");
    auto& node = root<core::ArrangementAutomationTimelineNode>(arrangement);
    // The event timeline is a single child reached by its own getter, not a member of a child
    // list, which is why the count is zero although the next check finds a node.
    EXPECT_EQ(node.getChildListCount(), 0u);
    ASSERT_NE(node.getAutomationEventTimelineNode(), nullptr);
    // The node reached through the parent must be the very one the model object reports as its
    // own, not a second node for the same points.
    EXPECT_EQ(node.getAutomationEventTimelineNode(),
              dynamic_cast<core::EngineObject&>(*dynamic_cast<core::AutomationTimeline&>(arrangement)
                                                     .getAutomationEventTimeline())
                  .getNode());
    EXPECT_EQ(node.getAutomationEventTimelineNode()->getOwnerNode(), &node);
}

TEST_F(ClipTimelineNodesTest, TheFreeRunSwitchGivesTheSequencersReadingThePointsTheLoopTheyFollowInSlotOrder)
{
    auto& content =
        dynamic_cast<core::InstrumentNoteClipContentTimeline&>(make("instrument_note_clip_content_timeline"));
    // Two automations of one content: the first gets readers for its points, the second stays
    // without any. Both are inserted before root(), so their nodes come into being as children of
    // the content's node.
    ModelObject& followed = make("absolute_clip_automation_timeline");
    ModelObject& alone = make("absolute_clip_automation_timeline");
    content.insertIntoAbsoluteAutomationTimelines(&followed, 0);
    content.insertIntoAbsoluteAutomationTimelines(&alone, 1);
    auto& contentNode = root<core::InstrumentNoteClipContentTimelineNode>(content);
    const auto& list = contentNode.getChildList(core::ClipContentTimeline::ABSOLUTE_AUTOMATION_CHILD_LIST);
    ASSERT_EQ(list.size(), 2u);
    // The list follows the insertion index: entry 0 belongs to the followed automation and entry 1
    // to the lone one.
    auto& node = dynamic_cast<core::ClipAutomationTimelineNode&>(*list.at(0));
    auto& lonely = dynamic_cast<core::ClipAutomationTimelineNode&>(*list.at(1));
    const core::CueMarkerTimelineNode* own = node.getCueMarkerTimelineNode();
    ASSERT_NE(own, nullptr);
    // An automation's node knows two sets of cue markers, its own and its content's. The free-run
    // switch chooses between them, so they have to be different nodes for the log to tell the
    // choices apart.
    EXPECT_EQ(node.getContentCueMarkerTimelineNode(), contentNode.getCueMarkerTimelineNode());
    EXPECT_NE(own, contentNode.getCueMarkerTimelineNode());
    EXPECT_FALSE(node.isFreeRunning());

    std::vector<std::pair<std::string, const void*>> log;
    LoopSourceLog first("first", log);
    LoopSourceLog second("second", log);
    core::AutomationEventTimelineNode& points = *node.getAutomationEventTimelineNode();
    // Added against the order of their names and declarations, so the log can show "second" before
    // "first" only if the readers are told by slot.
    EXPECT_TRUE(points.addObserver(second));
    EXPECT_TRUE(points.addObserver(first));
    ASSERT_EQ(points.getObserver(0), &second);

    const auto freeRun = [](core::ClipAutomationTimelineNode& target, bool on) {
        engine::Arguments arguments;
        arguments.addBool(on);
        target.handleMessage(core::ClipAutomationTimelineNode::FREE_RUN_MESSAGE, &arguments);
    };
    // Switching on gives both readers the automation's own cue markers, and switching off gives
    // them the content's: two changes for two readers make the four entries expected below.
    freeRun(node, true);
    freeRun(node, false);
    // Typed as const void* so that make_pair yields the pair type the log holds. The other pointer
    // needs a cast for the same reason.
    const void* content_ = contentNode.getCueMarkerTimelineNode();
    EXPECT_THAT(log, ::testing::ElementsAre(std::make_pair(std::string("second"), static_cast<const void*>(own)),
                                            std::make_pair(std::string("first"), static_cast<const void*>(own)),
                                            std::make_pair(std::string("second"), content_),
                                            std::make_pair(std::string("first"), content_)));

    log.clear();
    // Without readers the switch still has to take effect: the state and the loop source change
    // although nobody is told.
    freeRun(lonely, true);
    EXPECT_TRUE(lonely.isFreeRunning());
    EXPECT_EQ(lonely.getLoopSource(), lonely.getCueMarkerTimelineNode());
    EXPECT_THAT(log, ::testing::IsEmpty()) << "no sequencer reads its points";
    // The sequencers go before the node, as a sequencer leaves its slot when it goes.
    points.removeObserver(first);
    points.removeObserver(second);
}

TEST_F(ClipTimelineNodesTest, TheValueAtomReachesTheNodeAsItsCurrentNodeAndClearingItSendsNull)
{
    ModelObject& automationObject = make("absolute_clip_automation_timeline");
    auto& automation = dynamic_cast<core::AbsoluteClipAutomationTimeline&>(automationObject);
    ModelObject& atom = make("decimal_value_atom");
    // This atom is never passed to root(), so there is no node for a message to carry.
    ModelObject& atomWithoutNode = make("decimal_value_atom");
    EngineObjectNode& atomNode = root<EngineObjectNode>(atom);
    auto& node = root<core::ClipAutomationTimelineNode>(automationObject);
    EXPECT_EQ(node.getValueAtomNode(), nullptr);

    const node_test::NodeEditsEnabled edits;
    // Records the messages the setters send instead of applying them, so they can be replayed one
    // at a time afterwards.
    node_test::RecordingNodeManager manager;
    {
        // The manager is current just for the four setter calls. The scope ends before the replay,
        // which calls the node directly.
        const core::NodeManager::CurrentScope scope(&manager);
        automation.setValueAtom(&atom);
        automation.setValueAtom(&atomWithoutNode);
        // Going back to the first atom makes the final clearing a change from a real node to null,
        // distinct from the null the atom without a node produced.
        automation.setValueAtom(&atom);
        automation.setValueAtom(nullptr);
    }
    std::vector<const void*> sent;
    for (const auto& record : manager.records) {
        // A fatal check, since the lines below treat the record as a message with arguments.
        ASSERT_EQ(record.kind, node_test::RecordingNodeManager::Kind::MESSAGE);
        EXPECT_EQ(record.messageId, core::ClipAutomationTimelineNode::VALUE_ATOM_MESSAGE);
        // By now the model's atom is already null, so a non-null node here can come only from the
        // message's own arguments.
        node.handleMessage(record.messageId, record.arguments.get());
        sent.push_back(node.getValueAtomNode());
    }
    // One message for each setter call, in call order. The atom without a node arrives as null,
    // just as clearing does.
    EXPECT_THAT(sent, ::testing::ElementsAre(&atomNode, nullptr, &atomNode, nullptr));
    EXPECT_EQ(automation.getValueAtom(), nullptr);
}

/// A sequencer reading an event timeline's node that counts how often it hears that the node goes.
TEST(CoreModelTest, TwoModelsAliveAtOnceBothMakeObjectsAndOneBesideAnotherModelFailsClearly)
{
    {
        // Both models are alive before either makes an object, so neither may take the module away
        // from the other.
        const CoreModel first;
        const CoreModel second;
        EXPECT_NE(first.make("loop_region"), nullptr);
        EXPECT_NE(second.make("loop_region"), nullptr);
    }
    {
        const CoreModel again;
        EXPECT_NE(again.make("loop_region"), nullptr) << "the module is free again once every model went";
    }
    // The block runs in a child process, so the foreign registration does not leak into later
    // tests. The other model registers the module first, and the death may come from building the
    // CoreModel or from its first make(), as long as the message matches.
    EXPECT_DEATH(
        {
            const base::core::SmartPtr<orrery::core::Model> other(new orrery::core::Model());
            core::registerKestrelCoreModule(*other);
            const CoreModel beside;
            beside.make("loop_region");
        },
        "The core module is registered in another model");
}

TEST(ClipNodesDeletionTest, EveryTimelineGoingWithADeletedNodeTellsItsReadersOnceWhenTheRecordApplies)
{
    // What the document lets go of: the clip with everything below it, the content while the clip
    // stays, or the automation first and the clip in a later batch.
    enum class Drop { CLIP, CONTENT, AUTOMATION_THEN_CLIP };
    const struct {
        const char* name;
        Drop drop;
    } rows[] = {
        {"the clip", Drop::CLIP},
        {"the clip's content", Drop::CONTENT},
        {"the content's automation, then the clip", Drop::AUTOMATION_THEN_CLIP},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const node_test::NodeEditsEnabled edits;
        core::NodeManager manager;
        // Objects come straight from the model, not from the fixture's make(), whose stored
        // references would keep them alive when the test lets go of them.
        const CoreModel model;
        // A clip whose content has cue markers and one automation with its points and cue markers of its own.
        SmartPtr<ModelObject> clip = model.make("instrument_note_clip_event");
        SmartPtr<ModelObject> content = model.make("instrument_note_clip_content_timeline");
        SmartPtr<ModelObject> automation = model.make("absolute_clip_automation_timeline");
        orrery::core::replaceValue<core::ClipContentTimelineClass::CueMarkerTimelineRelationshipDefinition>(
            *content, model.make("clip_cue_marker_timeline").get());
        orrery::core::replaceValue<core::AutomationTimelineClass::AutomationEventTimelineRelationshipDefinition>(
            *automation, model.make("float_automation_event_timeline").get());
        orrery::core::replaceValue<core::ClipAutomationTimelineClass::CueMarkerTimelineRelationshipDefinition>(
            *automation, model.make("clip_cue_marker_timeline").get());
        auto& contentObject = dynamic_cast<core::ClipContentTimeline&>(*content);
        contentObject.insertIntoAbsoluteAutomationTimelines(automation.get(), 0);
        orrery::core::replaceValue<core::NoteOrClipEventClass::ContentTimelineRelationshipDefinition>(*clip,
                                                                                                       content.get());
        auto& clipNode = dynamic_cast<core::ClipEventNode&>(*core::EngineObject::nodeOf(clip.get()));
        auto& automationObject = dynamic_cast<core::ClipAutomationTimeline&>(*automation);
        // The order matters to the checks below: 0 is the content's cue markers, 1 the
        // automation's points and 2 the automation's own cue markers.
        core::EventTimelineNode* timelines[] = {
            dynamic_cast<core::EventTimelineNode*>(core::EngineObject::nodeOf(contentObject.getCueMarkerTimeline())),
            dynamic_cast<core::EventTimelineNode*>(
                core::EngineObject::nodeOf(automationObject.getAutomationEventTimeline())),
            dynamic_cast<core::EventTimelineNode*>(core::EngineObject::nodeOf(automationObject.getCueMarkerTimeline())),
        };
        // Leaves the content as the automation's holder. With this reference kept, removing the
        // automation from the content would not delete it.
        automation = nullptr;
        DetachCount readers[3];
        for (std::size_t index = 0; index < 3; ++index) {
            ASSERT_NE(timelines[index], nullptr) << index;
            timelines[index]->addReader(readers[index]);
        }
        // One full round: the change is made inside a batch with the manager current, pending
        // messages are delivered into that batch, it is published, and then, outside the scope,
        // applied as the audio side would. A change made outside the batch would miss the
        // publishing.
        const auto action = [&](auto&& change) {
            {
                const core::NodeManager::CurrentScope scope(&manager);
                manager.beginBatch();
                change();
                manager.deliverComponentMessages();
                manager.publishBatch();
            }
            manager.applyPublishedBatchesRtSafe();
        };
        const auto expectCounts = [&](int expected) {
            for (std::size_t index = 0; index < 3; ++index) {
                EXPECT_EQ(readers[index].count, expected) << "reader " << index;
            }
        };

        switch (row.drop) {
        case Drop::CLIP:
            // Both references go in one batch. Dropping the content's alone would delete nothing,
            // as the clip still holds it.
            action([&] { content = nullptr, clip = nullptr; });
            // The clip object is gone but its node can still be read, because applying the record
            // does not free it yet. Its link to the content is intact, since nobody cleared it.
            EXPECT_EQ(clipNode.getContentNode(), timelines[0]->getOwnerNode()) << "the content goes with its clip";
            break;
        case Drop::CONTENT:
            action([&] {
                // Here the clip lives on, so its node has to be told that it has no content any
                // more. The content itself goes when the last reference is dropped on the next
                // line.
                dynamic_cast<core::NoteOrClipEvent&>(*clip).setContentTimeline(nullptr);
                content = nullptr;
            });
            EXPECT_EQ(clipNode.getContentNode(), nullptr);
            break;
        case Drop::AUTOMATION_THEN_CLIP:
            // Just the automation goes in this round, so readers 1 and 2 hear of it while reader 0
            // waits for the clip.
            action([&] { contentObject.removeAllAbsoluteAutomationTimelines(); });
            EXPECT_EQ(readers[0].count, 0) << "the content's cue markers stay";
            EXPECT_EQ(readers[1].count, 1);
            EXPECT_EQ(readers[2].count, 1);
            // Brings reader 0 from 0 to 1. Readers 1 and 2 have to stay at 1, as their timelines
            // no longer belong to the content being deleted.
            action([&] { content = nullptr, clip = nullptr; });
            break;
        }
        // Told as the record applied, before the document thread's tick frees the nodes, and never again.
        expectCounts(1);
        // In the content row this drops the clip, which was still held. In the other two rows both
        // pointers are already null and the round changes nothing.
        action([&] { content = nullptr, clip = nullptr; });
        // An empty round gives the manager one more batch to finish the deletions of the round
        // before, ahead of the check that none is pending.
        action([] {});
        expectCounts(1);
        EXPECT_EQ(manager.getPendingDeletionCount(), 0u);
    }
}

} // namespace
} // namespace kst::sequencer_test
