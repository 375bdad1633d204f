// The project's root node built from its document over a real node manager: the child lists follow the document's
// lists once each batch applies, the node's messages, the records it refuses, the processing delay's bounds, the
// time-stretch pools it sizes and the document's deletion in two steps.
#include "engine/process/tests/ProjectModel.h"

#include "engine/midi_mappings/HardwareMappingNodes.h"
#include "engine/model/core/EngineObject.h"
#include "engine/model/core/MonitoringRouter.h"
#include "engine/model/core/TopLevelTimeline.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/model/core/ValueAtom.h"
#include "engine/routing/RoutingNodes.h"
#include "engine/sequencer/TimelineNodes.h"
#include "engine/track/TrackGroupNode.h"
#include "engine/transport/TransportNodes.h"
#include "engine/model/engine_configuration/HardwareControllerEventRings.h"

#include "engine/node/DocumentSettings.h"
#include "engine/node/ElastiqueInstanceCache.h"
#include "engine/node/tests/CountingElastiqueInstances.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Processor.h"

#include "orrery/core/PropertyException.h"
#include "orrery/core/tests/RecordingChangeRecorder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kst::process_test {
namespace {

using core::EngineObject;
using core::EngineObjectNode;
using core::KestrelDocument;
using core::KestrelDocumentNode;

// Gives the node of a model object, or null if it has none. An object that is no EngineObject
// throws std::bad_cast.
EngineObjectNode* nodeOf(ModelObject* object)
{
    return dynamic_cast<EngineObject&>(*object).getNode();
}

// Copies the list, so that a test compares plain vectors and a failure prints both sides.
std::vector<EngineObjectNode*> entries(const KestrelDocumentNode& node, std::uint32_t list)
{
    return {node.getChildList(list).begin(), node.getChildList(list).end()};
}

/// The value atoms of each user-input kind in the document's tree, as a walk finds them.
std::array<std::uint32_t, core::USER_INPUT_KINDS> valueAtomsIn(KestrelDocument& document)
{
    // The walk counts afresh from the tree, independently of the counts the document keeps, so the
    // two can be checked against each other.
    std::vector<ModelObject*> descendants;
    document.collectDescendants(descendants);
    // The braces set each count to zero, which the increments below rely on.
    std::array<std::uint32_t, core::USER_INPUT_KINDS> values{};
    for (ModelObject* object : descendants) {
        // Objects that are not of a user-input kind give an empty optional and are left out.
        if (const std::optional<core::UserInputKind> kind = core::userInputKindOf(*object)) {
            ++values[static_cast<std::uint32_t>(*kind)];
        }
    }
    return values;
}

// The counts the document itself keeps, in the same layout as valueAtomsIn so that the arrays
// compare directly.
std::array<std::uint32_t, core::USER_INPUT_KINDS> valueAtomCounts(const KestrelDocument& document)
{
    std::array<std::uint32_t, core::USER_INPUT_KINDS> values{};
    for (std::uint32_t kind = 0; kind < core::USER_INPUT_KINDS; ++kind) {
        values[kind] = document.getValueAtomCount(static_cast<core::UserInputKind>(kind));
    }
    return values;
}

/// The root group's node, counting the requests to clear its buffers.
int gGroupClears = 0;
// Stands in for the root group's node through a node factory. The count is a global because the
// node is made inside the build, where a test cannot hand it a counter.
class ClearCountingTrackGroupNode final : public core::TrackGroupNode {
public:
    using TrackGroupNode::TrackGroupNode;
    void clearAllBuffers() override
    {
        ++gGroupClears;
        // The base class still does its work, so counting does not change what a clear does.
        TrackGroupNode::clearAllBuffers();
    }
};

class KestrelDocumentNodeTest : public ::testing::Test {
protected:
    /// Three controllers in the document's list, and the node built from it.
    std::vector<SmartPtr<ModelObject>> buildWithControllers()
    {
        // The returned references keep the controllers alive after the document drops them. A test
        // that expects a deletion has to release its own reference too.
        std::vector<SmartPtr<ModelObject>> controllers;
        for (std::size_t index = 0; index < 3; ++index) {
            controllers.push_back(mProject.make("hardware_controller_mappings"));
            mProject.document().insertIntoHardwareControllers(controllers.back().get(), index);
        }
        // Built only after the inserts, so the node takes these three from the document's list
        // when it starts and not from later records.
        mProject.build();
        return controllers;
    }

    /// Sends message id with arguments (which it takes) to the node and applies it.
    void message(std::uint32_t id, engine::Arguments* arguments = nullptr)
    {
        // The edit returns with the message applied, so a test can read the node's state on the
        // next line.
        mProject.edit([&] { mProject.manager().sendMessageToNode(mProject.node(), id, arguments); });
    }

    // The caller must pass the result on to a message, which takes it over; nothing here deletes
    // it.
    static engine::Arguments* int32(std::int32_t value)
    {
        auto* arguments = new engine::Arguments;
        arguments->addInt32(value);
        return arguments;
    }

    ProjectModel mProject;
};

TEST_F(KestrelDocumentNodeTest, AControllerInsertedAtTwoIsThereBeforeTheNextChunkAndLeavesBeforeItsDeletion)
{
    std::vector<SmartPtr<ModelObject>> controllers = buildWithControllers();
    KestrelDocumentNode& root = *mProject.node();
    ASSERT_EQ(entries(root, KestrelDocument::HARDWARE_CONTROLLERS),
              (std::vector<EngineObjectNode*>{nodeOf(controllers[0].get()), nodeOf(controllers[1].get()),
                                              nodeOf(controllers[2].get())}));

    SmartPtr<ModelObject> inserted = mProject.make("hardware_controller_mappings");
    // An action queues the insertion without applying it, unlike edit. That lets the test look at
    // the node's list both before and after the chunk.
    mProject.action([&] { mProject.document().insertIntoHardwareControllers(inserted.get(), 2); });
    EXPECT_EQ(root.getChildList(KestrelDocument::HARDWARE_CONTROLLERS).size(), 3u) << "nothing before the chunk";
    mProject.chunk();
    EngineObjectNode* node = nodeOf(inserted.get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(entries(root, KestrelDocument::HARDWARE_CONTROLLERS),
              (std::vector<EngineObjectNode*>{nodeOf(controllers[0].get()), nodeOf(controllers[1].get()), node,
                                              nodeOf(controllers[2].get())}));
    EXPECT_EQ(node->getOwnerNode(), &root);
    // Beyond the general owner link, the controller's node has its own pointer to the document's
    // node, which the insertion must set as well.
    EXPECT_EQ(dynamic_cast<core::HardwareControllerMappingsNode&>(*node).getDocumentNode(), &root);
    mProject.tick();

    // The document holds the last reference: the removal queues the node's removal, then its deletion.
    ModelObject* removed = inserted.get();
    // With this reference gone, the removal below drops the last one and so starts the deletion.
    // The raw pointer taken just before is still valid for the call, as the document's list holds
    // the object.
    inserted = nullptr;
    mProject.action([&] { mProject.document().removeFromHardwareControllers(removed, 2, false); });
    // The object is pending and not yet gone: its node has to leave the audio side's list in the
    // chunk before the tick can release it.
    EXPECT_EQ(mProject.manager().getPendingDeletionCount(), 1u);
    mProject.chunk();
    EXPECT_EQ(entries(root, KestrelDocument::HARDWARE_CONTROLLERS),
              (std::vector<EngineObjectNode*>{nodeOf(controllers[0].get()), nodeOf(controllers[1].get()),
                                              nodeOf(controllers[2].get())}));
    mProject.tick();
    EXPECT_EQ(mProject.manager().getPendingDeletionCount(), 0u) << "the object went with its released node";
}

TEST_F(KestrelDocumentNodeTest, RecordsApplyByTheirListAndIndexAlone)
{
    std::vector<SmartPtr<ModelObject>> controllers = buildWithControllers();
    KestrelDocumentNode& root = *mProject.node();
    // A removal names the node at 0 and index 1: the entry at 1 goes, whatever is stored there.
    mProject.edit([&] {
        // Queued straight at the manager, past the document, because the document's own methods
        // would not make a record whose node and index disagree. The model's list keeps three
        // entries while the node's drops to two.
        mProject.manager().queueRemoveChildNode(&root, KestrelDocument::HARDWARE_CONTROLLERS,
                                                nodeOf(controllers[0].get()), 1);
    });
    EXPECT_EQ(entries(root, KestrelDocument::HARDWARE_CONTROLLERS),
              (std::vector<EngineObjectNode*>{nodeOf(controllers[0].get()), nodeOf(controllers[2].get())}));
    // The owner is cleared on the node that really left, the one at 1, while the node named in the
    // record keeps its owner.
    EXPECT_EQ(nodeOf(controllers[1].get())->getOwnerNode(), nullptr);
    EXPECT_EQ(nodeOf(controllers[0].get())->getOwnerNode(), &root);

    // Emptying the document's list queues a clear, which empties the node's list and deletes nothing; the nodes
    // go with their objects' delete records, applied in the same batch.
    mProject.action([&] {
        mProject.document().removeAllHardwareControllers();
        // Released inside the action so that the delete records join the same batch as the clear.
        // Held any longer, the three objects would not be pending at the check below.
        controllers.clear();
    });
    EXPECT_EQ(mProject.manager().getPendingDeletionCount(), 3u);
    mProject.chunk();
    EXPECT_TRUE(root.getChildList(KestrelDocument::HARDWARE_CONTROLLERS).empty());
    mProject.tick();
    EXPECT_EQ(mProject.manager().getPendingDeletionCount(), 0u);
}

// The front end decides how long the document's lists get: far past the room they were built with, the audio
// thread still inserts their nodes without a heap call.
TEST_F(KestrelDocumentNodeTest, HundredsOfEntriesJoinEachListWithoutAHeapCallOnTheAudioThread)
{
    constexpr std::size_t MANY_ENTRIES = 200;
    using Insert = void (KestrelDocument::*)(ModelObject*, std::size_t);
    const struct {
        const char* className;
        std::uint32_t list;
        Insert insert;
    } lists[] = {
        {"engine_hardware_audio_source", KestrelDocument::ENGINE_HARDWARE_AUDIO_SOURCES,
         &KestrelDocument::insertIntoEngineHardwareAudioSources},
        {"hardware_controller_mappings", KestrelDocument::HARDWARE_CONTROLLERS,
         &KestrelDocument::insertIntoHardwareControllers},
    };
    KestrelDocumentNode& root = mProject.build();
    KestrelDocument& document = mProject.document();
    for (const auto& list : lists) {
        SCOPED_TRACE(list.className);
        std::vector<SmartPtr<ModelObject>> objects;
        std::size_t allocations = 0;
        for (std::size_t index = 0; index < MANY_ENTRIES; ++index) {
            objects.push_back(mProject.make(list.className));
            // The index runs 0, 0, 1, 1, 2, 2 and so on, so most inserts land in the middle and
            // move later entries. Object 1 goes in at 0 and nothing is put before it again; object
            // 0 is pushed back by each later insert. So after 200 inserts object 1 is first and
            // object 0 is at 199.
            mProject.action([&] { (document.*list.insert)(objects.back().get(), index / 2); });
            // The chunk runs on a thread of its own, as it would on the audio thread. The counter
            // exists only around the chunk, which leaves out the allocations of making objects and
            // queueing. The join makes the sum readable here and finishes the chunk before the
            // tick.
            std::thread([&] {
                const engine::tests::AllocationCounter counter;
                mProject.chunk();
                allocations += counter.getCount();
            }).join();
            mProject.tick();
        }
        EXPECT_EQ(allocations, 0u);
        ASSERT_EQ(root.getChildList(list.list).size(), MANY_ENTRIES);
        EXPECT_EQ(root.getChildList(list.list).at(0), nodeOf(objects[1].get()));
        EXPECT_EQ(root.getChildList(list.list).at(MANY_ENTRIES - 1), nodeOf(objects[0].get()));
    }
}

TEST_F(KestrelDocumentNodeTest, AnAdditionToAListBeyondTheNineEndsTheProcess)
{
    std::vector<SmartPtr<ModelObject>> controllers = buildWithControllers();
    KestrelDocumentNode& root = *mProject.node();
    // The statement runs in a child process, so the bad record never reaches this test's own
    // project. The valid lists end at 8, which makes 9 the first index out of range.
    EXPECT_DEATH(
        {
            mProject.edit([&] { mProject.manager().queueAddChildNode(&root, 9, nodeOf(controllers[0].get()), 0); });
        },
        "Illegal state: Unknown track type");
}

TEST_F(KestrelDocumentNodeTest, TheTotalProcessingDelayStaysWithinTwoSecondsAndNeverBelowZero)
{
    KestrelDocumentNode& root = mProject.build();
    const struct {
        std::int32_t requested;
        std::int32_t applied;
    } cases[] = {{200'000, 95'999}, {100, 100}, {-5, 0}, {95'999, 95'999}, {96'000, 95'999}, {0, 0}};
    // The upper bound is 95,999 itself: 95,999 passes unchanged, while 96,000 and 200,000 both
    // come down to it. Below zero, -5 becomes 0. Going from 0 back up in later rows would show a
    // bound that sticks.
    for (const auto& c : cases) {
        mProject.edit([&] { mProject.document().setTotalProcessingDelay(c.requested); });
        EXPECT_EQ(root.getTotalProcessingDelay(), c.applied) << c.requested;
    }
    EXPECT_EQ(KestrelDocumentNode::clampProcessingDelay(1'000, 0.0), 0) << "no rate: no delay";
    // At this rate two seconds are 2e12 samples, far more than an int32 holds. The bound must not
    // be narrowed to 32 bits before the comparison, or the largest request would come back wrong.
    EXPECT_EQ(KestrelDocumentNode::clampProcessingDelay(INT32_MAX, 1e12), INT32_MAX);
}

TEST_F(KestrelDocumentNodeTest, MessagesAboveFourAreIgnoredAndLaunchQuantizationIsPublished)
{
    KestrelDocumentNode& root = mProject.build();
    // A value other than 7 is set first, so that an unknown message wrongly taken as a delay would
    // show in the check after the loop.
    message(KestrelDocument::TOTAL_PROCESSING_DELAY_MESSAGE, int32(480));
    for (std::uint32_t id : {5u, 6u, 1000u}) {
        message(id, int32(7));
    }
    EXPECT_EQ(root.getTotalProcessingDelay(), 480);
    message(KestrelDocument::LAUNCH_QUANTIZATION_MESSAGE, int32(8));
    // The value is read from a process-wide variable, not from the node, so it outlives this
    // project.
    EXPECT_EQ(core::gLaunchQuantization.load(), 8);
    message(KestrelDocument::LAUNCH_QUANTIZATION_MESSAGE);
    EXPECT_EQ(core::gLaunchQuantization.load(), 8) << "a message without its value changes nothing";
    message(KestrelDocument::LAUNCH_QUANTIZATION_MESSAGE, int32(0));
    EXPECT_EQ(core::gLaunchQuantization.load(), 8) << "\"default\" stands for the project's value: never stored";
    // Sent without arguments just to show that the node accepts it; the effect on the root group
    // is checked in the next test.
    message(KestrelDocument::CLEAR_ALL_BUFFERS_MESSAGE);
}

TEST_F(KestrelDocumentNodeTest, ClearingAllBuffersReachesTheRootTrackGroupOnce)
{
    // Must be installed before the build, which makes the root group's node through the factory of
    // its class.
    core::installNodeFactory("kestrel_core.track_group", [](EngineObject& group) -> EngineObjectNode* {
        return new ClearCountingTrackGroupNode(dynamic_cast<core::TrackGroup&>(group));
    });
    mProject.build();
    core::installProjectNodes();
    // Confirms that the counting node is really in place; otherwise the counts below would stay at
    // 0 for the wrong reason.
    ASSERT_NE(dynamic_cast<ClearCountingTrackGroupNode*>(mProject.node()->getRootTrackGroup()), nullptr);
    // Set to zero after the build, so that only clears asked for below are counted.
    gGroupClears = 0;
    mProject.edit([&] { mProject.document().askEngineToClearAllBuffers(); });
    EXPECT_EQ(gGroupClears, 1);
    // The same message without the document's method in between. The count is not reset, so one
    // more clear gives 2.
    message(KestrelDocument::CLEAR_ALL_BUFFERS_MESSAGE, int32(3));
    EXPECT_EQ(gGroupClears, 2) << "arguments change nothing";
}

TEST_F(KestrelDocumentNodeTest, AWarpMarkerFromTheNodeIsInvokedOnItsRenderingTask)
{
    mProject.build();
    const SmartPtr<ModelObject> task = mProject.make("rendering_task");
    mProject.action([&] { mProject.document().insertIntoQueuedRenderingTasks(task.get(), 0); });
    orrery::core::tests::RecordingChangeRecorder recorder(mProject.document());
    // The parameter values counts all the arguments, the task included, so the loop starts at 1.
    // With 2 the message carries the task and 1.5; with 3 it carries the task, 1.5 and 3.0.
    const auto send = [&](std::int32_t values) {
        auto* arguments = new engine::Arguments;
        arguments->addDocumentObject(task.get());
        for (std::int32_t i = 1; i < values; ++i) {
            arguments->addDouble(1.5 * i);
        }
        // This goes from the node side to the model, so no chunk is needed: the tick after it
        // delivers the message.
        core::NodeManager::sendMessageToComponent(&mProject.document(), KestrelDocument::WARP_MARKER_MESSAGE,
                                                  arguments);
        mProject.tick();
    };
    // The short message goes first. The recorder is still empty afterwards, so the single invoke
    // seen later can only come from the complete one.
    send(2);
    EXPECT_TRUE(recorder.requests().empty()) << "a marker without its time is dropped";
    send(3);
    EXPECT_EQ(recorder.requests(), (std::vector<std::string>{"invoke"}));
}

TEST_F(KestrelDocumentNodeTest, EveryValueAtomHearsItLeftTheTreeWhenTheDocumentIsScheduledToGo)
{
    mProject.build();
    // Kept as a pointer because the counts are read once more after the project has dropped its
    // document.
    KestrelDocument* document = &mProject.document();
    const std::array<std::uint32_t, core::USER_INPUT_KINDS> before = valueAtomsIn(*document);
    EXPECT_EQ(valueAtomCounts(*document), before);
    // Without a value atom in the tree, the comparison with all zeros at the end would prove
    // nothing.
    ASSERT_GT(before[static_cast<std::uint32_t>(core::UserInputKind::DECIMAL)], 0u);
    // The document object stays until its node is released.
    ::testing::internal::CaptureStdout();
    mProject.action([&] { mProject.dropDocument(); });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Scheduling project delete\n");
    // Read before the chunk and tick, while the object still exists. The counts fall to zero at
    // scheduling, and the pointer must not be used after the tick below.
    EXPECT_EQ(valueAtomCounts(*document), (std::array<std::uint32_t, core::USER_INPUT_KINDS>{}));
    mProject.chunk();
    mProject.tick();
}

TEST_F(KestrelDocumentNodeTest, SoloAsCueSwitchesItsProcessorOnForTheNextBlock)
{
    KestrelDocumentNode& root = mProject.build();
    const engine::Processor& processor = root.getSoloAsCueProcessor();
    EXPECT_EQ(processor.getOwner(), &root);
    EXPECT_FALSE(processor.isDisabled()) << "the document's value goes out in the first block";
    // Switched off by hand because it is still on after the build; only then does the setter's
    // effect show. The cast is needed as the node gives out its processor as const.
    const_cast<engine::Processor&>(processor).setDisabled(true);
    mProject.edit([&] { mProject.document().setSoloAsCue(true); });
    EXPECT_FALSE(processor.isDisabled());
}

TEST_F(KestrelDocumentNodeTest, TheMonitoringRoutersNodeStartsFromTheStoredSwitchesAndFollowsTheFrontEnd)
{
    auto& router = dynamic_cast<core::MonitoringRouter&>(*mProject.document().getMonitoringRouter());
    // Set before the build, so no message can carry it: the node has to read the switch from the
    // model when it is made.
    router.setMonoPreview(true);
    KestrelDocumentNode& root = mProject.build();
    const auto* node =
        dynamic_cast<const core::MonitoringRouterNode*>(root.getFixedChild(KestrelDocumentNode::MONITORING_ROUTER));
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->isMonoPreview()) << "from the first block";
    EXPECT_FALSE(node->isSoloAsCue());
    // The two switches move in opposite directions in one edit, so a node that mixed them up would
    // fail both checks.
    mProject.edit([&] {
        router.setSoloAsCue(true);
        router.setMonoPreview(false);
    });
    EXPECT_TRUE(node->isSoloAsCue());
    EXPECT_FALSE(node->isMonoPreview());
}

TEST_F(KestrelDocumentNodeTest, TheCrashRequestKillsTheAudioThread)
{
    mProject.build();
    // The empty pattern accepts any output, since only the death counts. It happens in a child
    // process, and the test run goes on.
    EXPECT_DEATH({ message(KestrelDocument::CRASH_AUDIO_THREAD_MESSAGE); }, "");
}

TEST_F(KestrelDocumentNodeTest, ThePrintedTreeShowsTheNodeAndItsLists)
{
    std::vector<SmartPtr<ModelObject>> controllers = buildWithControllers();
    ::testing::internal::CaptureStdout();
    mProject.node()->printTree(0);
    const std::string tree = ::testing::internal::GetCapturedStdout();
    // The tree prints mangled type names, where the number before a name is its length:
    // KestrelDocumentNode has 19 characters. Renaming a node class therefore changes this text,
    // and so does a compiler with another mangling scheme.
    std::string expected = "N3kst4core19KestrelDocumentNodeE\n";
    // The fixed children whose classes make nodes, in the node's order (the root group with its subtree), then
    // list 8.
    for (const char* child : {"13TransportNode", "21CueMarkerTimelineNode", "13MetronomeNode", "25MidiTimecodeComponentNode",
                              "30MonitoringAudioDestinationNode", "30MonitoringAudioDestinationNode",
                              "20MonitoringRouterNode", "18OmniNoteSourceNode", "26ComputerKeyboardSourceNode",
                              "26OnscreenKeyboardSourceNode", "14TrackGroupNode", "17DocumentStateNode",
                              "17DocumentStateNode", "28EngineSharedMemoryHelperNode",
                              "33CyclicBufferAnalysisComponentNode", "20DecimalValueAtomNode",
                              "20DecimalValueAtomNode", "30HardwareControllerMappingsNode",
                              "30HardwareControllerMappingsNode", "30HardwareControllerMappingsNode"}) {
        // Each level is indented by three spaces, so the nodes below a child get six.
        expected += std::string("   N3kst4core") + child + "E\n";
        if (std::string(child) == "14TrackGroupNode") {
            expected += "      N3kst4core9TrackNodeE\n";   // the group's master track
        } else if (std::string(child) == "21CueMarkerTimelineNode") {
            // The cue marker timeline's node has a child of its own, printed directly after it and
            // before the next fixed child.
            expected += "      N3kst4core19LoopRegionEventNodeE\n";
        }
    }
    // The whole text is compared, so a fixed child that is added, dropped or moved fails here and
    // the list above has to follow.
    EXPECT_EQ(tree, expected);
}

TEST_F(KestrelDocumentNodeTest, TheArrangementsCueMarkerTimelineNodeIsAFixedChildThatTheTransportHolds)
{
    KestrelDocumentNode& root = mProject.build();
    const auto& group = dynamic_cast<const core::TrackGroup&>(*mProject.document().getTrackGroup());
    const auto& arrangement = dynamic_cast<const core::TopLevelTimeline&>(*group.getMasterArrangement());
    // In the model the timeline is reached through the track group and its master arrangement, yet
    // its node is expected directly under the root.
    EngineObjectNode* timeline = nodeOf(arrangement.getCueMarkerTimeline());
    ASSERT_NE(timeline, nullptr);
    EXPECT_EQ(root.getFixedChild(KestrelDocumentNode::CUE_MARKER_TIMELINE), timeline);
    EXPECT_EQ(root.getCueMarkerTimeline(), timeline);
    // The root owns the node. The transport checked below holds a pointer to the same node,
    // without being its owner.
    EXPECT_EQ(timeline->getOwnerNode(), &root);
    const auto* transport =
        dynamic_cast<const core::TransportNode*>(root.getFixedChild(KestrelDocumentNode::TRANSPORT));
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->getCueMarkerTimelineNode(), timeline);
}

TEST_F(KestrelDocumentNodeTest, TrackCountsSizeThePoolsFromTheNodesCreation)
{
    node_test::CountingElastiqueInstances instances;
    // Installed before the build, so that the pools filled at the node's creation already take
    // their instances from the counting factory.
    core::installElastiqueInstanceFactory(&instances);
    mProject.document().setElastiqueProTrackCount(2);
    mProject.build();
    core::ElastiqueInstanceCache* cache = mProject.document().getElastiqueInstanceCache();
    ASSERT_NE(cache, nullptr);
    core::ElastiqueInstanceCache::InstancePool& pro = cache->getPool(core::ElastiqueFlavour::PRO);
    // Two tracks give 6 instances, three for each track, and the count set before the build is
    // enough to size the pool.
    EXPECT_EQ(pro.getInstanceCount(), 6);
    // Called outside edit: the pool has its new size as soon as the setter returns, with no chunk
    // or tick. Five tracks need 15, so 9 join the 6 already there.
    mProject.document().setElastiqueProTrackCount(5);
    EXPECT_EQ(pro.getInstanceCount(), 15) << "9 pairs added";
    mProject.document().setElastiqueProTrackCount(0);
    EXPECT_EQ(pro.getInstanceCount(), 0);
    mProject.edit([&] { mProject.dropDocument(); });
    EXPECT_EQ(core::ElastiqueInstanceCache::getProcessCache(), nullptr);
    // The cache going away must have destroyed each instance it took, not just dropped its pool.
    EXPECT_EQ(instances.alive.load(), 0);
    // The factory is a local of this test, so the process-wide pointer to it is cleared before it
    // goes out of scope.
    core::installElastiqueInstanceFactory(nullptr);
}

TEST_F(KestrelDocumentNodeTest, TheDocumentGoesInTwoStepsAndThenRunsWhatWaitedForIt)
{
    mProject.build();
    std::string order;
    // The lambda writes to a local of the test by reference, which works because the deletion
    // finishes within the test.
    mProject.document().setAfterDeletionRunnable(
        std::make_unique<base::core::LambdaRunnable>([&order] { order += "ran"; }));
    ::testing::internal::CaptureStdout();
    mProject.action([&] { mProject.dropDocument(); });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Scheduling project delete\n");
    // Dropping the document only schedules it, so the runnable has to wait until the object is
    // really gone.
    EXPECT_EQ(order, "");
    ::testing::internal::CaptureStdout();
    // The chunk lets the audio side give up the root node, and the tick then deletes the document
    // and runs what waited.
    mProject.chunk();
    mProject.tick();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Deleting project\nProject deleted\n");
    EXPECT_EQ(order, "ran");
}

TEST_F(KestrelDocumentNodeTest, OnceTheNodeExistsAFixedChildIsNotReplaced)
{
    const struct {
        const char* relationship;
        const char* targetClass;
        ModelObject* (KestrelDocument::*get)() const;
        void (KestrelDocument::*set)(ModelObject*);
    } cases[] = {
        {"transport", "transport", &KestrelDocument::getTransport, &KestrelDocument::setTransport},
        {"cue_mix", "cue_mix_value_atom", &KestrelDocument::getCueMix, &KestrelDocument::setCueMix},
        {"cue_level", "volume_value_atom", &KestrelDocument::getCueLevel, &KestrelDocument::setCueLevel},
        {"cpu_load_buffer", "cyclic_buffer_analysis_component", &KestrelDocument::getCpuLoadBuffer,
         &KestrelDocument::setCpuLoadBuffer},
    };
    KestrelDocument& document = mProject.document();
    const SmartPtr<ModelObject> before = mProject.make("transport");
    // The same setter that is refused in the loop below; the only difference is that no node
    // exists yet.
    document.setTransport(before.get());
    EXPECT_EQ(document.getTransport(), before.get()) << "before the node, a replacement is the model's";
    mProject.build();
    for (const auto& c : cases) {
        ModelObject* held = (document.*c.get)();
        const SmartPtr<ModelObject> other = mProject.make(c.targetClass);
        // Caught by hand instead of with EXPECT_THROW, because the message is checked for the name
        // of the relationship.
        try {
            (document.*c.set)(other.get());
            // Not fatal, so the remaining relationships are still tried.
            ADD_FAILURE() << c.relationship << " was replaced";
        } catch (const orrery::core::PropertyException& refusal) {
            EXPECT_NE(refusal.getMessage().toUtf8().find(std::string("relationship ") + c.relationship),
                      std::string::npos)
                << refusal.getMessage().toUtf8();
        }
        // A refused call must leave the old child in place, not clear it before throwing.
        EXPECT_EQ((document.*c.get)(), held);
        (document.*c.set)(held);
        EXPECT_EQ((document.*c.get)(), held) << "the held object itself passes";
    }
}

TEST_F(KestrelDocumentNodeTest, ControllerEventsReachTheNodesRingFromItsRefreshUntilTheDocumentIsScheduledToGo)
{
    using engine_configuration::HardwareControllerEvent;
    engine_configuration::HardwareControllerEventRings rings;
    // The current rings are a process-wide pointer to this local, set before the build so that the
    // document's node can find them.
    engine_configuration::HardwareControllerEventRings::setCurrent(&rings);
    const auto event = [](double value) {
        return HardwareControllerEvent{HardwareControllerEvent::ABSOLUTE_VALUE, 7, 3, 0, value};
    };
    // Written before the node exists. The two values differ so that the read below shows which
    // event survived.
    rings.writeFromApplication(event(0.1));
    KestrelDocumentNode& root = mProject.build();
    rings.writeFromApplication(event(0.2));
    HardwareControllerEvent read{};
    ASSERT_TRUE(root.getHardwareControllerEvents().read(read));
    EXPECT_EQ(read.value, 0.2) << "the event before the refresh was dropped";
    // Exactly one event was left, so the second read finds the ring empty.
    EXPECT_FALSE(root.getHardwareControllerEvents().read(read));

    mProject.action([&] { mProject.dropDocument(); });
    mProject.chunk();
    // Checked between the chunk and the tick, while the node is not yet released. An event written
    // at this point must not find a ring that belongs to a node about to go.
    EXPECT_EQ(rings.getProjectRing(), nullptr) << "the ring goes before its node";
    mProject.tick();
    // Cleared before the local rings go out of scope, or later tests would find a dangling
    // pointer.
    engine_configuration::HardwareControllerEventRings::setCurrent(nullptr);
}

} // namespace
} // namespace kst::process_test
