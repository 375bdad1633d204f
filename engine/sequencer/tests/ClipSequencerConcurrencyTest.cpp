// Seeded batches of arrangement clip events added, removed, moved and resized, made through the model objects in
// actions of the real node manager, and at last the timeline's deletion, reach an audio thread that applies each
// batch between blocks while a clip sequencer plays the arrangement, restarted every few dozen blocks. Every
// record lies inside its block, no lane ever holds fewer than none or more than two passes, the audio thread makes
// no heap call, and once the arrangement stops both lanes are free with no pass left and no audio playing (ASan and
// TSan see any touch of a deleted node).
#include "engine/sequencer/tests/TimelineEditScript.h"
#include "engine/sequencer/tests/TrackSequencerHarness.h"

#include "engine/sequencer/ClipEventNodes.h"
#include "engine/sequencer/ClipSequencerProcessor.h"
#include "engine/sequencer/EventNodes.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/model/core/AudioNoteClipEvent.h"
#include "engine/model/core/EngineObject.h"
#include "engine/model/core/EnduringEvent.h"
#include "engine/model/core/EventTimeline.h"
#include "engine/model/core/TemporalEvent.h"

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
constexpr int DELETION_ACTION = 280;
/// Below the list's reserved room, so that the audio thread's inserts stay within it.
constexpr std::size_t MOST_CLIPS = 24;
constexpr std::uint32_t FRAMES = 1024;
/// The arrangement restarts from its beginning so often, in blocks of a sixteenth of a beat.
constexpr std::uint64_t RESTART_BLOCKS = 96;

TEST(ClipSequencerConcurrencyTest, ArrangementEditsAndTheTimelinesDeletionReachAPlayingSequencerBetweenBlocks)
{
    const CoreModel model;
    std::minstd_rand random(0x131);
    const auto beatsUpTo = [&random](int most) { return static_cast<double>(random() % (most * 4)) / 4.0; };
    const auto clipEvent = [&](double time) {
        ClipSetup setup;
        setup.looped = random() % 2 == 0;
        setup.loopLength = 0.5 + beatsUpTo(2);
        setup.loopFadeTime = beatsUpTo(1);
        SmartPtr<ModelObject> object = makeClipObject(model, setup);
        clip_model::setDouble<core::TemporalEventClass::TimeAttributeDefinition>(*object, time);
        clip_model::setDouble<core::EnduringEventClass::DurationAttributeDefinition>(*object, 0.25 + beatsUpTo(4));
        clip_model::setDouble<core::AudioNoteClipEventClass::FadeInTimeAttributeDefinition>(*object, -beatsUpTo(1));
        return object;
    };

    core::NodeManager::setNodeEditsEnabled(true);
    {
        core::NodeManager manager;
        SmartPtr<ModelObject> timelineObject = model.make("note_clip_event_timeline");
        auto& timeline = dynamic_cast<core::EventTimeline&>(*timelineObject);
        for (std::size_t index = 0; index < 6; ++index) {
            timeline.insertIntoEvents(clipEvent(static_cast<double>(index) * 2.0).get(), index);
        }
        std::unique_ptr<core::EventTimelineNode> timelineNode(timeline.createNode<core::EventTimelineNode>());
        std::unique_ptr<core::ClipSequencerProcessor> sequencer(static_cast<core::ClipSequencerProcessor*>(
            engine::ProcessorCreatorSingleton<core::ClipSequencerProcessor>::instance().create({})));
        sequencer->setArrangementClipTimeline(dynamic_cast<core::ClipEventTimelineNode*>(timelineNode.get()));
        engine::EventOutport input(std::make_unique<engine::EventBuffer<engine::ClipEvent>>(4));
        sequencer->connectInport(0, &input);
        sequencer->refreshProcessFunc();

        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> applied{0};
        std::size_t audioAllocations = 0;
        std::uint64_t sent = 0;
        std::uint64_t strays = 0;
        std::uint64_t badCounts = 0;
        std::thread audio([&] {
            TestTransport transport;
            transport.start();
            // The transport's tables get their room in a first block of its own.
            transport.next(FRAMES);
            const engine::tests::AllocationCounter counter;
            const auto arrangementEvent = [](std::uint32_t kind, std::int64_t beat) {
                engine::ClipEvent event{};
                event.kind = kind;
                event.beatTime = engine::BeatTime::fromRaw(beat);
                event.auxiliary = engine::ClipEvent::getDefaultAuxiliary();
                return event;
            };
            for (std::uint64_t block = 0; !stop.load(std::memory_order_acquire); ++block) {
                const std::size_t batches = manager.applyPublishedBatchesRtSafe();
                if (block % RESTART_BLOCKS == 0) {
                    transport.jump(0, 0.0);
                }
                const engine::Context& context = transport.next(FRAMES);
                auto& inputs = *input.getEvents<engine::ClipEvent>();
                inputs.clear();
                if (block % RESTART_BLOCKS == 0) {
                    inputs.add(arrangementEvent(engine::ClipEvent::STOP_ARRANGEMENT, 0));
                    inputs.add(arrangementEvent(engine::ClipEvent::START_ARRANGEMENT, 0));
                }
                sequencer->getProcessFunc()(&context);
                const auto& output = sequencer->getOutput();
                for (std::uint32_t index = 0; index < output.getCount(); ++index) {
                    const bool inside = output[index].time >= 0 && (output[index].time >> 8) < std::int32_t{FRAMES};
                    const bool ordered = index == 0 || output[index - 1].time <= output[index].time;
                    strays += inside && ordered && output[index].value >= 0 && output[index].value <= 1 ? 0 : 1;
                }
                for (std::uint32_t lane = 0; lane < 2; ++lane) {
                    const std::int32_t voices = sequencer->getLane(lane).voiceCount;
                    badCounts += voices >= 0 && voices <= 2 ? 0 : 1;
                }
                sent += output.getCount();
                applied.fetch_add(batches, std::memory_order_release);
            }
            auto& inputs = *input.getEvents<engine::ClipEvent>();
            inputs.clear();
            inputs.add(arrangementEvent(engine::ClipEvent::STOP_ARRANGEMENT, 0));
            sequencer->getProcessFunc()(&transport.next(FRAMES));
            audioAllocations = counter.getCount();
        });

        TimelineEditScript script;
        script.make = [&](std::size_t index) { return clipEvent(static_cast<double>(index) * 2.0); };
        script.time = [&] { return beatsUpTo(12); };
        script.change = [&](ModelObject& event) {
            auto* duration = new engine::Arguments;
            duration->addDouble(0.25 + beatsUpTo(4));
            EngineObject::sendMessageToNode(dynamic_cast<EngineObject&>(event).getNode(),
                                            core::EventNode::DURATION_MESSAGE, duration);
        };
        script.mostEvents = MOST_CLIPS;
        script.clearOneIn = 16;
        runEditActions(manager, applied, random, script, timeline, ACTIONS, DELETION_ACTION, 3, [&] {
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
        EXPECT_EQ(badCounts, 0u);
        for (std::uint32_t lane = 0; lane < 2; ++lane) {
            EXPECT_EQ(sequencer->getLane(lane).voiceCount, 0) << "lane " << lane;
            EXPECT_FALSE(sequencer->getLane(lane).isBusy) << "lane " << lane;
        }
        const auto& playing = sequencer->getAudioPlaying();
        ASSERT_NE(playing.getCount(), 0u);
        EXPECT_EQ(playing[playing.getCount() - 1].value, 0) << "no audio plays";
        EXPECT_FALSE(sequencer->isPlaying());
        EXPECT_EQ(sequencer->getTimeline(), nullptr);
    }
    core::NodeManager::setNodeEditsEnabled(false);
}

} // namespace
} // namespace kst::sequencer_test
