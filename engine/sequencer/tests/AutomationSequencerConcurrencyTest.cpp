// Seeded inserts, removals, time and value edits of an automation timeline's points, made through the model
// objects in actions of the real node manager, and at last the timeline's deletion, reach an audio thread that
// applies each batch between blocks while a sequencer plays the points, relaunched every few blocks: an enum
// sequencer, whose every record carries a value the points hold, and a decimal one, whose points' curves are edited
// too and whose every record is a value, a ramp no longer than an eighth of a beat or the empty lane's marker. Every
// record lies inside its block; the audio thread makes no heap call; after the deletion the sequencer plays nothing
// and holds no timeline (ASan and TSan see any touch of the deleted node).
#include "engine/sequencer/tests/SequencerRig.h"
#include "engine/sequencer/tests/TimelineEditScript.h"

#include "engine/sequencer/AutomationEventSequencers.h"
#include "engine/sequencer/FloatAutomationEventSequencerProcessor.h"
#include "engine/sequencer/EventNodes.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/model/core/DecimalValueEvent.h"
#include "engine/model/core/EventTimeline.h"
#include "engine/model/core/IntegerValueEvent.h"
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
#include <climits>
#include <cmath>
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
/// 64 samples a beat at 48 kHz: an eighth of a beat is 8 samples.
constexpr double TEMPO = 48000.0 * 60.0 / FRAMES;

/// What differs between the kinds of points: their classes, how a point's value is set and changed, and which
/// records are sound.
struct EnumPoints {
    using Sequencer = core::EnumAutomationEventSequencerProcessor;
    static constexpr const char* TIMELINE = "enum_automation_event_timeline";
    static constexpr const char* POINT = "integer_value_event";

    static void setRandomValue(ModelObject& point, std::minstd_rand& random)
    {
        dynamic_cast<core::IntegerValueEvent&>(point).setValue(static_cast<std::int32_t>(random() % VALUES));
    }
    static bool isSound(const engine::AutomationEvent<int>& record)
    {
        return record.value >= 0 && record.value < VALUES;
    }
};

struct DecimalPoints {
    using Sequencer = core::FloatAutomationEventSequencerProcessor;
    static constexpr const char* TIMELINE = "float_automation_event_timeline";
    static constexpr const char* POINT = "decimal_value_event";

    /// The value or the curve, at random.
    static void setRandomValue(ModelObject& point, std::minstd_rand& random)
    {
        auto& event = dynamic_cast<core::DecimalValueEvent&>(point);
        const double value = static_cast<double>(random() % 1001) / 1000.0;
        if (random() % 2 == 0) {
            event.setValue(value);
        } else {
            event.setCurvature(value * 2.0 - 1.0);
        }
    }
    static bool isSound(const engine::InterpolatedAutomationEvent<float>& record)
    {
        const bool marker = record.rampSamples == INT32_MIN && !record.isActive;
        const bool ramp = record.rampSamples >= 0 && record.rampSamples <= static_cast<std::int32_t>(FRAMES / 8);
        return std::isfinite(record.value) && (marker || ramp);
    }
};

template <typename Points>
void editWhilePlaying()
{
    const CoreModel model;
    std::minstd_rand random(0x96);
    const auto point = [&](double beats) {
        SmartPtr<ModelObject> object = model.make(Points::POINT);
        dynamic_cast<core::TemporalEvent&>(*object).setTime(beats);
        Points::setRandomValue(*object, random);
        return object;
    };

    core::NodeManager::setNodeEditsEnabled(true);
    {
        core::NodeManager manager;
        SmartPtr<ModelObject> timelineObject = model.make(Points::TIMELINE);
        auto& timeline = dynamic_cast<core::EventTimeline&>(*timelineObject);
        for (std::size_t index = 0; index < 4; ++index) {
            timeline.insertIntoEvents(point(static_cast<double>(index) * 2.0).get(), index);
        }
        std::unique_ptr<core::EventTimelineNode> timelineNode(timeline.createNode<core::EventTimelineNode>());
        using Sequencer = typename Points::Sequencer;
        std::unique_ptr<Sequencer> sequencer(
            static_cast<Sequencer*>(engine::ProcessorCreatorSingleton<Sequencer>::instance().create({})));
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
            const std::vector<double> tempo(FRAMES, TEMPO);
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
                engine::Context context = songContext(table);
                context.tempo = tempo.data();
                sequencer->getProcessFunc()(&context);
                const auto& output = sequencer->getOutput();
                for (std::uint32_t index = 0; index < output.getCount(); ++index) {
                    const bool inside = output[index].time >= 0 && (output[index].time >> 8) < std::int32_t{FRAMES};
                    strays += inside && Points::isSound(output[index]) ? 0 : 1;
                }
                sent += output.getCount();
                applied.fetch_add(batches, std::memory_order_release);
            }
            audioAllocations = counter.getCount();
        });

        TimelineEditScript script;
        script.make = [&](std::size_t) { return point(static_cast<double>(random() % 16)); };
        script.time = [&random] { return static_cast<double>(random() % 16); };
        script.change = [&random](ModelObject& event) { Points::setRandomValue(event, random); };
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

TEST(AutomationSequencerConcurrencyTest, EditsAndTheTimelinesDeletionReachAPlayingSequencerBetweenBlocks)
{
    editWhilePlaying<EnumPoints>();
}

TEST(AutomationSequencerConcurrencyTest, ValueAndCurveEditsReachAPlayingDecimalSequencerBetweenBlocks)
{
    editWhilePlaying<DecimalPoints>();
}

} // namespace
} // namespace kst::sequencer_test
