// The auto monitor on an audio thread reports its changes through the node manager while the document thread
// delivers them to the track: clip starts and stops flip the monitoring of an armed track with audio input, one
// to three times a block, and the front end must hear every change once, in the order made, without a heap call
// on the audio thread. Seeded and time-bounded; the audio side stays a window of changes ahead of the delivery so
// that the fixed-block pools never run dry.
#include "engine/track/AutoMonitorProcessor.h"

#include "engine/track/Track.h"
#include "engine/track/TrackNode.h"
#include "engine/track/TrackProcessorFactories.h"
#include "engine/track/tests/MonitorChanges.h"
#include "engine/track/tests/TrackTree.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/ClipEvent.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>

namespace kst::track_test {
namespace {

using core::AutoMonitorProcessor;

constexpr std::uint32_t SEED = 0x6d6f6e;
constexpr auto DURATION = std::chrono::milliseconds(600);
// A loaded machine (sanitizers, parallel runs) still makes this many changes, however long they take.
constexpr std::size_t MIN_CHANGES = 2000;
constexpr std::size_t WINDOW = 64;

class AutoMonitorConcurrencyTest : public TrackTreeFixture {};

TEST_F(AutoMonitorConcurrencyTest, EveryChangeReachesTheTrackOnceAndInOrder)
{
    MonitorChanges changes;
    const SmartPtr<ModelObject> trackObject = track();
    auto* trackNode = makeRoot<core::TrackNode>(trackObject);
    const std::unique_ptr<AutoMonitorProcessor> monitor(static_cast<AutoMonitorProcessor*>(
        core::createTrackProcessor(core::TrackProcessor::AUTO_MONITOR).release()));
    engine::EventOutport clips(engine::createEventBuffer(AutoMonitorProcessor::CLIP_EVENT_CODE, 8));
    monitor->setTrackNode(trackNode);
    monitor->connectInport(0, &clips);
    monitor->configure(true, true, false);
    monitor->setHasAudioInput(true);
    const std::uint64_t droppedBefore = core::NodeManager::getDroppedMessageCount();
    const std::uint64_t refusedBefore = engine::Arguments::getRefusedCount();

    std::atomic<std::size_t> made{0};
    std::atomic<bool> done{false};
    std::size_t allocations = 0;
    std::thread audio([&] {
        std::minstd_rand random(SEED);
        auto& events = *clips.getEvents<engine::ClipEvent>();
        const engine::Context context;
        bool playing = false;
        std::int32_t lane = 0;
        const auto end = std::chrono::steady_clock::now() + DURATION;
        const engine::tests::AllocationCounter counter;
        while (made.load() < MIN_CHANGES || std::chrono::steady_clock::now() < end) {
            while (made.load() > changes.count() + WINDOW) {
                std::this_thread::yield();
            }
            events.clear();
            const std::uint32_t flips = made.load() == 0 ? 0 : 1 + random() % 3;
            for (std::uint32_t flip = 0; flip < flips; ++flip) {
                engine::ClipEvent event{};
                event.time = static_cast<std::int32_t>(flip * 256 + random() % 256);
                // A clip starts on either lane and stops on the one it started on.
                lane = playing ? lane : static_cast<std::int32_t>(random() % 2);
                event.kind = playing ? 1 : 0;
                event.value = lane;
                playing = !playing;
                events.add(event);
            }
            monitor->processf(&context);
            // The first block decides once; each start or stop after it flips the state.
            made.fetch_add(made.load() == 0 ? 1 : flips);
        }
        allocations = counter.getCount();
        done.store(true);
    });
    while (!done.load() || changes.count() < made.load()) {
        mManager->deliverComponentMessages();
        std::this_thread::yield();
    }
    audio.join();
    mManager->deliverComponentMessages();

    ASSERT_EQ(changes.values().size(), made.load());
    for (std::size_t index = 0; index < changes.values().size(); ++index) {
        ASSERT_EQ(changes.values()[index], index % 2 == 0) << "change " << index;
    }
    EXPECT_EQ(dynamic_cast<core::Track&>(*trackObject).getMonitor(), monitor->isMonitoring());
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(core::NodeManager::getDroppedMessageCount(), droppedBefore);
    EXPECT_EQ(engine::Arguments::getRefusedCount(), refusedBefore);
}

} // namespace
} // namespace kst::track_test
