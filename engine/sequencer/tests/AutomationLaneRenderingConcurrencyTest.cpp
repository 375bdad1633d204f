// A lane rendering the arrangement's decimal automation into its value node on an audio thread, which applies the
// real node manager's batches between blocks, while the document thread adds points to the automation, moves their
// values and sets the atom's value: the value node's values stay the points' (finite, in range), and the audio thread makes no heap
// call (TSan, ASan).
#include "engine/sequencer/tests/AutomationLanesRig.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include "engine/control/DecimalValueAtomNode.h"

#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/EventTimeline.h"
#include "engine/model/core/TemporalEvent.h"
#include "engine/model/core/DecimalValueEvent.h"

#include "engine/node/NodeManager.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace kst::sequencer_test {
namespace {

using base::core::SmartPtr;
using engine::ClipEvent;
using orrery::core::ModelObject;

TEST(AutomationLaneRenderingConcurrencyTest, PointsAndValuesEditedWhileALaneRendersKeepItsValuesInRange)
{
    constexpr int ROUNDS = 400;
    // Within the room a timeline node's list has without a heap call.
    constexpr int POINTS = 24;
    const node_test::NodeEditsEnabled edits;
    core::NodeManager manager;
    LanesRig rig;
    ModelObject* volume = rig.atom();
    core::AutomationLaneNode& lane = rig.lane(volume);
    ASSERT_TRUE(rig.processor->addLane(&lane, 0));
    auto& node = dynamic_cast<core::DecimalValueAtomNode&>(*rig.valueNode(volume));
    auto& timeline = dynamic_cast<core::EventTimeline&>(*rig.pointsObject());
    std::minstd_rand random(0x136);
    std::vector<SmartPtr<ModelObject>> points;
    for (int index = 0; index < POINTS; ++index) {
        points.push_back(rig.makeLoose("decimal_value_event"));
        dynamic_cast<core::TemporalEvent&>(*points.back()).setTime(8.0 + index * 0.5);
        dynamic_cast<core::DecimalValueEvent&>(*points.back()).setValue(static_cast<double>(random() % 101) / 100.0);
    }
    core::RetiredProcessors::instance().deleteRetired();

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> applied{0};
    std::size_t allocations = 0;
    std::uint64_t played = 0;
    std::uint64_t strays = 0;
    std::thread audio([&] {
        rig.block({}, {arrangementEvent(ClipEvent::START_ARRANGEMENT, 0, 8.0)});
        const engine::tests::AllocationCounter counter;
        while (!stop.load(std::memory_order_acquire)) {
            const std::size_t batches = manager.applyPublishedBatchesRtSafe();
            rig.block({});
            ++played;
            const auto& output = dynamic_cast<core::FloatAutomationLaneSequencerChain&>(*lane.getChain()).getOutput();
            for (std::uint16_t index = 0; index < output.getCount(); ++index) {
                strays += std::isfinite(output[index].value) && output[index].value >= 0.0f &&
                                  output[index].value <= 1.0f ? 0 : 1;
            }
            const float value = node.getLastValue();
            strays += std::isfinite(value) && value >= 0.0f && value <= 1.0f ? 0 : 1;
            applied.fetch_add(batches, std::memory_order_release);   // pairs with the acquire below
        }
        allocations = counter.getCount();
    });

    std::uint64_t published = 0;
    const auto action = [&](auto&& change) {
        const core::NodeManager::CurrentScope scope(&manager);
        manager.beginBatch();
        change();
        manager.publishBatch();
        ++published;
    };
    auto& atom = dynamic_cast<core::DecimalValueAtom&>(*volume);
    for (int round = 0; round < ROUNDS; ++round) {
        if (round < POINTS) {
            action([&] { timeline.insertIntoEvents(points[static_cast<std::size_t>(round)].get(), static_cast<std::size_t>(round)); });
        } else {
            auto& point = dynamic_cast<core::DecimalValueEvent&>(*points[random() % POINTS]);
            action([&] { point.setValue(static_cast<double>(random() % 101) / 100.0); });
        }
        action([&] { atom.setValue(static_cast<double>(random() % 101) / 100.0); });
        if (round % 8 == 0) {
            while (applied.load(std::memory_order_acquire) < published) {
                std::this_thread::yield();
            }
            action([&] { manager.deliverComponentMessages(); });
        }
    }
    while (applied.load(std::memory_order_acquire) < published) {
        std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(played, 0u);
    EXPECT_EQ(strays, 0u);
    EXPECT_NE(node.getLastAutomationValue(), core::DecimalValueAtomNode::MARKER);   // the points reached the node
    // The points go inside an action, so that their nodes go through the manager after the audio side let go.
    action([&] {
        timeline.removeAllEvents();
        points.clear();
    });
    manager.applyPublishedBatchesRtSafe();
    action([&] { manager.deliverComponentMessages(); });
    manager.applyPublishedBatchesRtSafe();
    EXPECT_EQ(manager.getPendingDeletionCount(), 0u);
}

} // namespace
} // namespace kst::sequencer_test
