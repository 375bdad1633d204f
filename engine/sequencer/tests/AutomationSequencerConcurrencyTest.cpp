// Seeded inserts, removals, time and value edits of an enum automation timeline's points, made through the model
// objects in actions of the real node manager, and at last the timeline's deletion, reach an audio thread that
// applies each batch between blocks while an enum sequencer plays the points, relaunched every few blocks. Every
// record the sequencer sends lies inside its block and carries a value the points hold; the audio thread makes no
// heap call; after the deletion the sequencer plays nothing and holds no timeline (ASan and TSan see any touch of
// the deleted node).
#include "engine/sequencer/tests/SequencerRig.h"
#include "engine/sequencer/tests/TimelineEditScript.h"

#include "engine/sequencer/AutomationEventSequencers.h"
#include "engine/sequencer/EventNodes.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/model/core/EventTimeline.h"
#include "engine/model/core/IntegerValueEvent.h"

#include "engine/node/NodeManager.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/ClipEvent.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace kst::sequencer_test {
namespace {

using base::core::SmartPtr;
using core::EngineObject;
using orrery::core::ModelObject;

constexpr int ACTIONS = 300;
constexpr int DELETION_ACTION = 260;
/// Below the list's reserved room, so that the audio thread's inserts stay within it.
constexpr std::size_t MOST_POINTS = 24;
constexpr std::uint32_t FRAMES = 64;
/// A beat per block.
constexpr std::int64_t ADVANCE = std::int64_t{1} << 32;
constexpr int VALUES = 100;

TEST(AutomationSequencerConcurrencyTest, EditsAndTheTimelinesDeletionReachAPlayingSequencerBetweenBlocks)
{
    const CoreModel model;
    std::minstd_rand random(0x96);
    const auto point = [&](double beats) {
        SmartPtr<ModelObject> object = model.make("integer_value_event");
        auto& event = dynamic_cast<core::IntegerValueEvent&>(*object);
        event.setTime(beats);
        event.setValue(static_cast<std::int32_t>(random() % VALUES));
        return object;
    };

    core::NodeManager::setNodeEditsEnabled(true);
    {
        core::NodeManager manager;
        SmartPtr<ModelObject> timelineObject = model.make("enum_automation_event_timeline");
        auto& timeline = dynamic_cast<core::EventTimeline&>(*timelineObject);
        for (std::size_t index = 0; index < 4; ++index) {
            timeline.insertIntoEvents(point(static_cast<double>(index) * 2.0).get(), index);
        }
        std::unique_ptr<core::EventTimelineNode> timelineNode(timeline.createNode<core::EventTimelineNode>());
        std::unique_ptr<core::EnumAutomationEventSequencerProcessor> sequencer(
            static_cast<core::EnumAutomationEventSequencerProcessor*>(
                engine::ProcessorCreatorSingleton<core::EnumAutomationEventSequencerProcessor>::instance().create({})));
        engine::EventOutport input(std::make_unique<engine::EventBuffer<engine::ClipEvent>>(4));
        sequencer->connectInport(0, &input);
        sequencer->refreshProcessFunc();

        // Set before the deletion's batch is published: the audio thread launches the node no more once it sees it.
        std::atomic<bool> going{false};
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> applied{0};
        std::size_t audioAllocations = 0;
        std::uint64_t sent = 0;
        std::uint64_t strays = 0;
        core::EventTimelineNode* target = timelineNode.get();
        std::thread audio([&] {
            std::vector<engine::BeatTime> table(FRAMES + 1);
            const engine::tests::AllocationCounter counter;
            std::int64_t song = 0;
            for (std::uint64_t block = 0; !stop.load(std::memory_order_acquire); ++block) {
                const std::size_t batches = manager.applyPublishedBatchesRtSafe();
                auto& inputs = *input.getEvents<engine::ClipEvent>();
                inputs.clear();
                if (block % 16 == 0 && !going.load(std::memory_order_acquire)) {
                    engine::ClipEvent launch{};
                    launch.kind = core::EventSequencerProcessor::LAUNCH_CLIP;
                    launch.target = target;
                    inputs.add(launch);
                }
                for (std::uint32_t sample = 0; sample <= FRAMES; ++sample) {
                    table[sample] = engine::BeatTime::fromRaw(song + sample * ADVANCE / FRAMES);
                }
                song += ADVANCE;
                const engine::Context context = songContext(table);
                sequencer->getProcessFunc()(&context);
                const auto& output = sequencer->getOutput();
                for (std::uint32_t index = 0; index < output.getCount(); ++index) {
                    const bool inside = output[index].time >= 0 && (output[index].time >> 8) < std::int32_t{FRAMES};
                    strays += inside && output[index].value >= 0 && output[index].value < VALUES ? 0 : 1;
                }
                sent += output.getCount();
                applied.fetch_add(batches, std::memory_order_release);
            }
            audioAllocations = counter.getCount();
        });

        TimelineEditScript script;
        script.make = [&](std::size_t) { return point(static_cast<double>(random() % 16)); };
        script.time = [&random] { return static_cast<double>(random() % 16); };
        script.change = [&random](ModelObject& event) {
            dynamic_cast<core::IntegerValueEvent&>(event).setValue(static_cast<std::int32_t>(random() % VALUES));
        };
        script.mostEvents = MOST_POINTS;
        runEditActions(manager, applied, random, script, timeline, ACTIONS, DELETION_ACTION, 4, [&] {
            going.store(true, std::memory_order_release);
            timelineObject = nullptr;
            // The manager deletes the node after the audio thread released it.
            timelineNode.release();
        });
        stop.store(true, std::memory_order_release);
        audio.join();
        manager.deliverComponentMessages();
        EXPECT_EQ(manager.getPendingDeletionCount(), 0u);
        EXPECT_EQ(audioAllocations, 0u);
        EXPECT_NE(sent, 0u);
        EXPECT_EQ(strays, 0u);
        EXPECT_FALSE(sequencer->isPlaying());
        EXPECT_EQ(sequencer->getTimeline(), nullptr);
    }
    core::NodeManager::setNodeEditsEnabled(false);
}

} // namespace
} // namespace kst::sequencer_test
