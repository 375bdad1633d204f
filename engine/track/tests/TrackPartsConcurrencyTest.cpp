// The MIDI parameter container and a permanent automation lane edited by the document thread while an audio
// thread applies the batches and runs the container's block step: the container's list ends as the model's, the
// lane's chain is always the one its value node plays with the points of the lane's timeline, and every node and
// chain let go is deleted once, on the document thread (TSan, ASan).
#include "engine/track/MidiParameterContainer.h"
#include "engine/track/MidiParameterContainerNode.h"
#include "engine/track/tests/TrackTree.h"

#include "engine/control/DecimalValueAtomNode.h"
#include "engine/control/MidiParameterAtomNode.h"
#include "engine/sequencer/AutomationLaneNode.h"
#include "engine/sequencer/AutomationTimelineNodes.h"
#include "engine/sequencer/PermanentAutomationLane.h"

#include "engine/model/core/AutomationTimeline.h"

#include "engine/node/AutomationLaneSequencerChainBase.h"
#include "engine/node/RetiredProcessors.h"

#include "engine/graph/Context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace kst::track_test {
namespace {

class TrackPartsConcurrencyTest : public TrackTreeFixture {
protected:
    TrackPartsConcurrencyTest()
    {
        // The value atoms, lanes and timelines of the test get their nodes from these factories,
        // so they are installed before any test body runs.
        core::installDecimalValueNodeFactories();
        core::installSequencerNodeFactories();
    }
};

/// Whether the lane's chain, when the value node plays it, holds the points of the lane's timeline. Audio thread.
bool laneIsConsistent(const core::AutomationLaneNode& lane)
{
    // A lane without a value atom has no attached chain, so there is nothing to compare.
    if (!lane.isChainAttached()) {
        return true;
    }
    const core::ArrangementAutomationTimelineNode* timeline = lane.getTimelineNode();
    // A lane without a timeline is expected to play null points, so the chain must have dropped
    // the old ones when the timeline was taken away.
    const void* points = timeline != nullptr ? timeline->getAutomationEventTimelineNode() : nullptr;
    // Both parts are needed: the value node must play this very chain, and the chain must hold the
    // points of the present timeline. An edit that changed only one of them would show here.
    return lane.getValueNode()->getAutomationChain() == lane.getChain() &&
           lane.getChain()->getAutomationState() == points;
}

TEST_F(TrackPartsConcurrencyTest, ParameterEditsAndLaneMessagesAgainstTheBlockStep)
{
    const auto container = make<core::MidiParameterContainer>("midi_parameter_container");
    auto& containerNode = *makeRoot<core::MidiParameterContainerNode>(container);
    const auto lane = make<core::PermanentAutomationLane>("permanent_automation_lane");
    auto& laneNode = *makeRoot<core::AutomationLaneNode>(lane);
    const SmartPtr<ModelObject> timeline = make("arrangement_automation_timeline");
    // The event timeline is put in before the node is made, so the node finds its points from the
    // start.
    orrery::core::replaceValue<core::AutomationTimelineClass::AutomationEventTimelineRelationshipDefinition>(
        *timeline, make("float_automation_event_timeline").get());
    makeRoot<core::ArrangementAutomationTimelineNode>(timeline);
    std::vector<SmartPtr<ModelObject>> values;
    for (int index = 0; index < 3; ++index) {
        values.push_back(make("decimal_value_atom"));
        makeRoot<core::DecimalValueAtomNode>(values.back());
    }
    // Keeps a reference to each parameter ever made, so an atom the container drops lives on and
    // its node can be found at the end.
    std::vector<SmartPtr<ModelObject>> parameters;

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> passes{0};
    std::atomic<std::uint64_t> inconsistent{0};
    std::thread audio([&] {
        engine::Context context;
        context.blockFrames = 64;
        while (!stop.load(std::memory_order_acquire)) {   // pairs with the release below
            mManager->applyPublishedBatchesRtSafe();
            containerNode.processBlock(context);
            // Checked on the thread that applies the batches, after a whole block step, so no edit
            // can be half applied while the lane is read.
            if (!laneIsConsistent(laneNode)) {
                // Relaxed is enough, because the total is read only after the join.
                inconsistent.fetch_add(1, std::memory_order_relaxed);
            }
            passes.fetch_add(1, std::memory_order_seq_cst);
        }
    });

    // The fixed seed repeats the same edits on every run. Only their timing against the audio
    // thread varies.
    std::mt19937 random(20261219);
    for (int step = 0; step < 600; ++step) {
        // Read before the edit, so it is the model's length inside the action: insertion may use 0
        // to count, removal only 0 to count - 1.
        const std::size_t count = container->getParametersCount();
        action([&] {
            // Insertion has two cases in six and removal one, so the list grows until a full clear
            // empties it. A clear comes about once in 48 steps, or some 12 times in 600.
            switch (random() % 6) {
            case 0:
            case 1:
                parameters.push_back(make("midi_parameter_atom"));
                container->insertIntoParameters(parameters.back().get(), random() % (count + 1));
                break;
            case 2:
                if (count > 0) {
                    const std::size_t index = random() % count;
                    container->removeFromParameters(container->getParametersItem(index), index, false);
                }
                break;
            case 3:
                if (random() % 8 == 0) {
                    container->removeAllParameters();
                }
                break;
            case 4: {
                // With three values the choice runs from 0 to 3, and 3 clears the lane's value
                // atom.
                const std::size_t choice = random() % (values.size() + 1);
                lane->setValueAtom(choice < values.size() ? values[choice].get() : nullptr);
                break;
            }
            default: lane->setArrangementTrackAutomationTimeline(random() % 3 != 0 ? timeline.get() : nullptr); break;
            }
        });
        tick();
        if (step % 50 == 0) {
            // Two passes, not one: the pass under way when start is read may already have applied
            // its batches. The second begins after that and picks up every edit made so far.
            // Without these stops the document thread could finish its edits while the audio
            // thread had hardly run.
            const std::uint64_t start = passes.load(std::memory_order_seq_cst);
            while (passes.load(std::memory_order_seq_cst) < start + 2) {
                std::this_thread::yield();
            }
        }
    }
    // The same wait once more, so the last edits are applied before the audio thread is told to
    // stop.
    const std::uint64_t start = passes.load(std::memory_order_seq_cst);
    while (passes.load(std::memory_order_seq_cst) < start + 2) {
        std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    // After the join nothing more can be handed back, so this tick takes what the last batches
    // released.
    tick();

    EXPECT_EQ(inconsistent.load(), 0u);
    // Fatal on a mismatch, because the loop below indexes both lists by the model's count.
    ASSERT_EQ(containerNode.getParameters().size(), container->getParametersCount());
    for (std::size_t index = 0; index < container->getParametersCount(); ++index) {
        EXPECT_EQ(containerNode.getParameters().at(index),
                  dynamic_cast<core::EngineObject&>(*container->getParametersItem(index)).getNode());
    }
    auto* chosen = dynamic_cast<core::EngineObject*>(lane->getValueAtom());
    EXPECT_EQ(laneNode.getValueNode(), chosen != nullptr ? chosen->getNode() : nullptr);
    // Attachment depends on the value atom alone, so a lane without a timeline still has its chain
    // attached.
    EXPECT_EQ(laneNode.isChainAttached(), chosen != nullptr);

    // The nodes of the parameters the container let go are the test's to delete, after their atoms.
    std::vector<core::EngineObjectNode*> removed;
    for (const SmartPtr<ModelObject>& parameter : parameters) {
        // An index equal to the count means the parameter is not in the list. The nodes are
        // collected now, while their atoms still exist to be asked.
        if (container->indexOfParameters(parameter.get()) == container->getParametersCount()) {
            removed.push_back(dynamic_cast<core::EngineObject&>(*parameter).getNode());
        }
    }
    // The order matters: the tree goes first, then the running manager is unset, then the atoms
    // are dropped, and only then are their nodes deleted.
    releaseTree();
    core::NodeManager::setRunning(nullptr);
    parameters.clear();
    for (core::EngineObjectNode* node : removed) {
        delete node;
    }
    // Comes last, so it also takes processors retired while the nodes were being deleted.
    core::RetiredProcessors::instance().deleteRetired();
}

} // namespace
} // namespace kst::track_test
