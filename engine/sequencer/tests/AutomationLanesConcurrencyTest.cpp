// A track's automation lanes playing on an audio thread, which applies the real node manager's batches between
// blocks, while the document thread gives the lanes other value atoms and deletes atoms, some still named by a
// lane: the chains are made and freed on the document thread, the audio thread makes no heap call, and a deleted
// atom's node is never reached from a lane (TSan, ASan).
#include "engine/sequencer/tests/AutomationLanesRig.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include "engine/node/NodeManager.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace kst::sequencer_test {
namespace {

using base::core::SmartPtr;
using engine::ClipEvent;
using orrery::core::ModelObject;

TEST(AutomationLanesConcurrencyTest, AtomsReplacedAndDeletedUnderPlayingLanesLeaveNoLaneOnAGoneNode)
{
    constexpr std::size_t LANE_COUNT = 4;
    constexpr int ROUNDS = 300;
    const node_test::NodeEditsEnabled edits;
    core::NodeManager manager;
    LanesRig rig;
    std::vector<SmartPtr<ModelObject>> atoms;
    std::vector<core::PermanentAutomationLane*> records;
    for (std::size_t index = 0; index < LANE_COUNT; ++index) {
        atoms.push_back(rig.makeLoose("decimal_value_atom"));
        core::EngineObject::nodeOf(atoms.back().get());
        core::AutomationLaneNode& lane = rig.lane(atoms.back().get());
        records.push_back(dynamic_cast<core::PermanentAutomationLane*>(&lane.getObject()->getModelObject()));
        ASSERT_TRUE(rig.processor->addLane(&lane, index));
    }
    ModelObject* clipAtom = rig.atom();
    const core::ClipEventNode& clip = rig.clip({clipAtom}, {clipAtom}, {clipAtom});
    // The atoms the lanes get, their nodes made before the audio thread runs (making an atom's node retires its
    // first processor list into the ring that only the applying thread may fill).
    std::vector<SmartPtr<ModelObject>> spare;
    for (int round = 0; round < ROUNDS; ++round) {
        spare.push_back(rig.makeLoose("decimal_value_atom"));
        core::EngineObject::nodeOf(spare.back().get());
    }
    core::RetiredProcessors::instance().deleteRetired();
    // The audio thread's inputs, made before it runs.
    const std::vector<LaneEvent> blocks[4][2] = {
        {{}, {arrangementEvent(ClipEvent::START_ARRANGEMENT, 0)}},
        {launch(clip, 8, 0.0), {}},
        {{stopOf(clip, 16)}, {arrangementEvent(ClipEvent::STOP_ARRANGEMENT, 20)}},
        {{}, {arrangementEvent(ClipEvent::LOCATE_ARRANGEMENT, 4, 2.0)}},
    };

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> applied{0};
    std::size_t allocations = 0;
    std::uint64_t played = 0;
    std::thread audio([&] {
        rig.block({});   // the rig's table gets its room
        const engine::tests::AllocationCounter counter;
        while (!stop.load(std::memory_order_acquire)) {
            const std::size_t batches = manager.applyPublishedBatchesRtSafe();
            const auto& inputs = blocks[played++ % 4];
            rig.block(inputs[0], inputs[1]);
            applied.fetch_add(batches, std::memory_order_release);   // pairs with the acquire below
        }
        allocations = counter.getCount();
    });

    std::minstd_rand random(0x124);
    std::uint64_t published = 0;
    const auto action = [&](auto&& change) {
        const core::NodeManager::CurrentScope scope(&manager);
        manager.beginBatch();
        change();
        manager.publishBatch();
        ++published;
    };
    for (int round = 0; round < ROUNDS; ++round) {
        const std::size_t index = random() % LANE_COUNT;
        if (random() % 3 == 0) {
            // The front end deletes the atom the lane still names.
            action([&] { atoms[index] = nullptr; });
        } else {
            SmartPtr<ModelObject> next = spare[static_cast<std::size_t>(round)];
            spare[static_cast<std::size_t>(round)] = nullptr;
            action([&] { records[index]->setValueAtom(next.get()); });
            action([&] { atoms[index] = next; });   // the atom the lane left goes
        }
        if (round % 8 == 0) {
            while (applied.load(std::memory_order_acquire) < published) {
                std::this_thread::yield();
            }
            const core::NodeManager::CurrentScope scope(&manager);
            manager.beginBatch();
            manager.deliverComponentMessages();
            manager.publishBatch();
            ++published;
        }
    }
    while (applied.load(std::memory_order_acquire) < published) {
        std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    const auto tick = [&] {
        const core::NodeManager::CurrentScope scope(&manager);
        manager.beginBatch();
        manager.deliverComponentMessages();
        manager.publishBatch();
    };
    tick();
    manager.applyPublishedBatchesRtSafe();
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(played, 0u);
    for (std::size_t index = 0; index < LANE_COUNT; ++index) {
        SCOPED_TRACE(index);
        const core::AutomationLaneNode& lane = *rig.processor->getLanes().at(index);
        const auto* atom = dynamic_cast<core::EngineObject*>(atoms[index].get());
        EXPECT_EQ(lane.getValueNode(), atom != nullptr ? atom->getNode() : nullptr);
        EXPECT_EQ(lane.getPlayedChain() != nullptr, atom != nullptr);
    }
    action([&] {
        atoms.clear();
        spare.clear();
    });
    manager.applyPublishedBatchesRtSafe();
    tick();
    EXPECT_EQ(manager.getPendingDeletionCount(), 0u);
}

} // namespace
} // namespace kst::sequencer_test
