// The curve table and the decimal automation sequencer against other threads:
// - in a process of its own, two logins fill the table at once while each starts an audio thread that reads all
//   of it as soon as its own fill returned: both read the whole, finished table (TSan sees a read of a table
//   still being written);
// - seeded value, curve and time edits of decimal points, inserts and removals, made through the model objects in
//   actions of the real node manager, reach an audio thread that applies each batch between blocks while a
//   decimal sequencer plays the points with ramps: every record lies inside its block with a ramp no longer than an
//   eighth of a beat, and the audio thread makes no heap call.
#include "engine/sequencer/tests/SequencerRig.h"

#include "engine/sequencer/AutomationCurves.h"
#include "engine/sequencer/FloatAutomationEventSequencerProcessor.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/model/core/DecimalValueEvent.h"
#include "engine/model/core/EventTimeline.h"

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
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace kst::sequencer_test {
namespace {

using base::core::SmartPtr;
using core::EngineObject;
using orrery::core::ModelObject;

/// The sum of every entry, read by the calling thread.
double tableSum()
{
    double sum = 0.0;
    for (std::int32_t row = 0; row < core::AUTOMATION_CURVE_ROWS; ++row) {
        for (std::int32_t column = 0; column < core::AUTOMATION_CURVE_COLUMNS; ++column) {
            sum += core::automationCurveEntry(row, column);
        }
    }
    return sum;
}

TEST(AutomationCurvesConcurrencyTest, TwoLoginsFillTheTableOnceAndTheirAudioThreadsReadItWhole)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a new process: the table is still empty there.
    EXPECT_EXIT(
        {
            std::atomic<bool> go{false};
            double sums[2] = {};
            std::vector<std::thread> logins;
            for (double& sum : sums) {
                logins.emplace_back([&go, &sum] {
                    while (!go.load(std::memory_order_acquire)) {
                        std::this_thread::yield();
                    }
                    core::fillAutomationCurveTable();
                    std::thread audio([&sum] { sum = tableSum(); });
                    audio.join();
                });
            }
            go.store(true, std::memory_order_release);
            for (std::thread& login : logins) {
                login.join();
            }
            const double whole = tableSum();
            std::exit(whole > 30000.0 && sums[0] == whole && sums[1] == whole ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

constexpr int ACTIONS = 200;
constexpr std::size_t MOST_POINTS = 24;
constexpr std::uint32_t FRAMES = 64;
/// A beat per block: 64 samples per beat at 48 kHz, so that an eighth of a beat is 8 samples.
constexpr std::int64_t ADVANCE = std::int64_t{1} << 32;
constexpr double TEMPO = 48000.0 * 60.0 / FRAMES;

TEST(AutomationCurvesConcurrencyTest, PointEditsReachAPlayingDecimalSequencerBetweenBlocks)
{
    const CoreModel model;
    std::minstd_rand random(0x4a7);
    const auto uniform = [&random] { return static_cast<double>(random() % 1001) / 1000.0; };
    const auto point = [&](double beats) {
        SmartPtr<ModelObject> object = model.make("decimal_value_event");
        auto& event = dynamic_cast<core::DecimalValueEvent&>(*object);
        event.setTime(beats);
        event.setValue(uniform());
        event.setCurvature(uniform() * 2.0 - 1.0);
        return object;
    };

    core::NodeManager::setNodeEditsEnabled(true);
    {
        core::NodeManager manager;
        SmartPtr<ModelObject> timelineObject = model.make("float_automation_event_timeline");
        auto& timeline = dynamic_cast<core::EventTimeline&>(*timelineObject);
        for (std::size_t index = 0; index < 4; ++index) {
            timeline.insertIntoEvents(point(static_cast<double>(index) * 3.0).get(), index);
        }
        std::unique_ptr<core::EventTimelineNode> timelineNode(timeline.createNode<core::EventTimelineNode>());
        std::unique_ptr<core::FloatAutomationEventSequencerProcessor> sequencer(
            static_cast<core::FloatAutomationEventSequencerProcessor*>(
                engine::ProcessorCreatorSingleton<core::FloatAutomationEventSequencerProcessor>::instance().create(
                    {})));
        engine::EventOutport input(std::make_unique<engine::EventBuffer<engine::ClipEvent>>(4));
        sequencer->connectInport(0, &input);
        sequencer->refreshProcessFunc();

        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> applied{0};
        std::size_t audioAllocations = 0;
        std::uint64_t ramps = 0;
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
                if (block % 16 == 0) {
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
                    const auto& record = output[index];
                    const bool inside = record.time >= 0 && (record.time >> 8) < std::int32_t{FRAMES};
                    const bool ramp = record.rampSamples >= 0 && record.rampSamples <= 8 && record.isActive;
                    const bool marker = record.rampSamples == INT32_MIN && !record.isActive;
                    const bool stopped = record.rampSamples == 0 && !record.isActive;
                    strays += inside && std::isfinite(record.value) && (ramp || marker || stopped) ? 0 : 1;
                    ramps += record.rampSamples > 0 ? 1 : 0;
                }
                applied.fetch_add(batches, std::memory_order_release);
            }
            audioAllocations = counter.getCount();
        });

        const auto pick = [&random](std::size_t count) { return static_cast<std::size_t>(random() % count); };
        std::uint64_t published = 0;
        for (int action = 0; action < ACTIONS; ++action) {
            manager.beginBatch();
            {
                const core::NodeManager::CurrentScope scope(&manager);
                for (int edit = 0; edit < 4; ++edit) {
                    const std::size_t points = timeline.getEventsCount();
                    auto* event = points > 0 ? dynamic_cast<core::DecimalValueEvent*>(
                                                   timeline.getEventsItem(pick(points)))
                                             : nullptr;
                    switch (random() % 5) {
                    case 0:
                        if (points < MOST_POINTS) {
                            timeline.insertIntoEvents(point(static_cast<double>(random() % 16)).get(),
                                                      pick(points + 1));
                        }
                        break;
                    case 1:
                        if (points > 0) {
                            const std::size_t index = pick(points);
                            timeline.removeFromEvents(timeline.getEventsItem(index), index, true);
                        }
                        break;
                    case 2:
                        if (event != nullptr) {
                            auto* time = new engine::Arguments;
                            time->addDouble(static_cast<double>(random() % 16));
                            EngineObject::sendMessageToNode(event->getNode(), core::EventNode::TIME_MESSAGE, time);
                        }
                        break;
                    case 3:
                        if (event != nullptr) {
                            event->setValue(uniform());
                        }
                        break;
                    default:
                        if (event != nullptr) {
                            event->setCurvature(uniform() * 2.0 - 1.0);
                        }
                        break;
                    }
                }
            }
            manager.publishBatch();
            ++published;
            while (applied.load(std::memory_order_acquire) < published) {
                std::this_thread::yield();
            }
            manager.deliverComponentMessages();
        }
        stop.store(true, std::memory_order_release);
        audio.join();
        manager.deliverComponentMessages();
        EXPECT_EQ(audioAllocations, 0u);
        EXPECT_NE(ramps, 0u);
        EXPECT_EQ(strays, 0u);
    }
    core::NodeManager::setNodeEditsEnabled(false);
}

} // namespace
} // namespace kst::sequencer_test
