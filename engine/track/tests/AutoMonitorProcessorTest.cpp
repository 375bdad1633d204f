// The auto monitor block by block, built by the track's factory and reporting to a real track through the node
// manager: each script sets the track's state between blocks, feeds the clip sequencer's events and the
// transport's recording into a block, and reads the boolean stream and the "monitor" changes the front end hears.
#include "engine/track/AutoMonitorProcessor.h"

#include "engine/track/Track.h"
#include "engine/track/TrackNode.h"
#include "engine/track/TrackProcessorFactories.h"
#include "engine/track/tests/MonitorChanges.h"
#include "engine/track/tests/TrackTree.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/ClipEvent.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"

#include "base/core/Assert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kst::track_test {
namespace {

using core::AutoMonitorProcessor;

// Names the processor setter that a script step calls; apply() does the mapping.
enum class Set { ARM, MONITOR, AUTO_MONITOR, AUDIO_INPUT };

// Settings of one block are applied in list order, before the block is processed.
struct Setting {
    Set what;
    bool value;
};

// One clip event to feed in: kind is STARTS, STOPS or LOOPS, and lane travels in the event's value
// field. Lanes 0 and 1 exist; other numbers serve the test of bad lanes.
struct ClipAt {
    std::int32_t time;
    std::uint32_t kind;
    std::int32_t lane;
};

// One step of a script: what goes into the block and what must come out. An expectation left at
// its default means an empty stream or no report, not that the check is skipped.
struct Block {
    std::vector<Setting> before;
    std::vector<ClipAt> clips;
    bool recording = false;
    /// The transport's record start (or stop) falls in this block.
    bool recordEdge = false;
    /// The boolean stream: "time:value" per event, "C" for the carried time.
    const char* output = "";
    /// The "monitor" changes reported, oldest first.
    const char* reported = "";
};

// The four flags are the state before the first block. Scripts are written as positional
// initialisers, so swapping two of these bools would still compile and silently change what every
// script means.
struct Script {
    const char* name;
    bool automatic;
    bool armed;
    bool monitor;
    bool audioInput;
    std::vector<Block> blocks;
};

constexpr std::uint32_t STARTS = 0;
constexpr std::uint32_t STOPS = 1;
constexpr std::uint32_t LOOPS = 2;

// Writes the stream as text that a script can spell out. A carried value of 1 followed by a 0 at
// time 512 becomes "C:1 512:0"; an empty buffer gives an empty string.
std::string describe(const engine::EventBuffer<engine::BoolEvent>& events)
{
    std::string text;
    for (std::uint32_t index = 0; index < events.getCount(); ++index) {
        text += text.empty() ? "" : " ";
        text += events[index].time == engine::CARRIED_VALUE_TIME ? std::string("C") : std::to_string(events[index].time);
        text += events[index].value != 0 ? ":1" : ":0";
    }
    return text;
}

// The cast relies on the AUTO_MONITOR layout, whose single outport carries boolean events.
const engine::EventBuffer<engine::BoolEvent>& outputOf(AutoMonitorProcessor& processor)
{
    return *static_cast<engine::EventOutport*>(processor.getOutport(0))->getEvents<engine::BoolEvent>();
}

// Keeps one track, one track node and one clip outport for the whole test, while rebuild()
// replaces the processor between scripts. Each block runs in a fixed order: fill the clip events,
// apply the settings, process, compare the stream, tick, compare the reports.
class AutoMonitorProcessorTest : public TrackTreeFixture {
protected:
    AutoMonitorProcessorTest()
    {
        mTrackObject = track();
        mTrackNode = makeRoot<core::TrackNode>(mTrackObject);
        rebuild();
    }

    /// A new processor from the track's factory, fed and reporting as the track node wires it.
    void rebuild()
    {
        // The factory hands back a base pointer, so ownership is released and taken up again as
        // the derived type. The cast holds because the AUTO_MONITOR row creates this class.
        mProcessor.reset(
            static_cast<AutoMonitorProcessor*>(core::createTrackProcessor(core::TrackProcessor::AUTO_MONITOR).release()));
        mProcessor->setTrackNode(mTrackNode);
        mProcessor->connectInport(0, &mClips);
    }

    /// The script's blocks, each checked; the processor starts as the track node builds it.
    void run(const Script& script)
    {
        SCOPED_TRACE(script.name);
        mProcessor->configure(script.automatic, script.armed, script.monitor);
        mProcessor->setHasAudioInput(script.audioInput);
        for (std::size_t index = 0; index < script.blocks.size(); ++index) {
            SCOPED_TRACE("block " + std::to_string(index));
            const Block& block = script.blocks[index];
            std::size_t allocations = 0;
            processBlock(block, allocations);
            EXPECT_EQ(allocations, 0u);
            EXPECT_EQ(describe(outputOf(*mProcessor)), block.output);
            // The reports travel through the node manager, so they are compared after the tick and
            // not straight after processing.
            tick();
            EXPECT_EQ(mChanges.text(), block.reported);
            // The track's own flag is compared only when something was reported. A change that
            // came from the document is not sent back, so the track in this test need not match
            // the processor then.
            if (!mChanges.values().empty()) {
                EXPECT_EQ(dynamic_cast<core::Track&>(*mTrackObject).getMonitor(), mChanges.values().back());
            }
            // Emptied so that the next block's text holds just its own reports.
            mChanges.clear();
        }
    }

    void processBlock(const Block& block, std::size_t& allocations)
    {
        auto& clips = *mClips.getEvents<engine::ClipEvent>();
        // The buffer is shared by all blocks; without this, the previous block's events would be
        // fed in again.
        clips.clear();
        for (const ClipAt& clip : block.clips) {
            engine::ClipEvent event{};
            event.time = clip.time;
            event.kind = clip.kind;
            event.value = clip.lane;
            clips.add(event);
        }
        engine::Context context;
        context.mIsRecording = block.recording;
        // Independent of the recording flag: an edge with recording true is a record start, one
        // with recording false a stop. Without an edge the offset is -1.
        context.mRecordStartSample = block.recordEdge ? 100 : -1;
        // Counting begins after the input events are built, so it covers the setters and processf,
        // which must not allocate.
        const engine::tests::AllocationCounter counter;
        for (const Setting& setting : block.before) {
            apply(setting);
        }
        mProcessor->processf(&context);
        allocations = counter.getCount();
    }

    // MONITOR goes to setDocumentMonitor, the document's value, as opposed to the state the
    // processor decides for itself.
    void apply(const Setting& setting)
    {
        switch (setting.what) {
        case Set::ARM: mProcessor->setArmed(setting.value); break;
        case Set::MONITOR: mProcessor->setDocumentMonitor(setting.value); break;
        case Set::AUTO_MONITOR: mProcessor->setAutomatic(setting.value); break;
        case Set::AUDIO_INPUT: mProcessor->setHasAudioInput(setting.value); break;
        }
    }

    // Declared ahead of the processor, as is mClips, so the processor is destroyed first, while
    // the outport it is connected to still exists.
    MonitorChanges mChanges;
    SmartPtr<ModelObject> mTrackObject;
    core::TrackNode* mTrackNode = nullptr;
    engine::EventOutport mClips{engine::createEventBuffer(AutoMonitorProcessor::CLIP_EVENT_CODE, 16)};
    std::unique_ptr<AutoMonitorProcessor> mProcessor;
};

TEST_F(AutoMonitorProcessorTest, DecidesAtEachDecisionPointAndReportsOnlyItsOwnChanges)
{
    // A block reads as settings, clips, recording, record edge, expected stream, expected reports.
    // In the third script's first block, the first decision switches monitoring on at 0 and the
    // clip starting at 0 switches it off again: the stream is "C:0 0:1 0:0" and both changes are
    // reported, "1 0". The fourth script starts with the document's monitor on, yet its stream
    // begins with "C:0", because an automatic, unarmed processor does not take its state from that
    // flag.
    const Script scripts[] = {
        {"not automatic: only the document's monitor sets the state, nothing goes back",
         false,
         true,
         false,
         true,
         {
             {{}, {{256, STARTS, 0}}, false, false, "C:0", ""},
             {{{Set::MONITOR, true}}, {}, false, false, "C:0 0:1", ""},
             {{{Set::ARM, false}}, {{64, STOPS, 0}}, true, true, "C:1", ""},
             {{{Set::MONITOR, true}}, {}, false, false, "C:1", ""},
             {{{Set::MONITOR, false}, {Set::AUDIO_INPUT, false}}, {}, false, false, "C:1 0:0", ""},
         }},
        {"automatic and armed: on without a clip, off when a clip starts on a track with audio input",
         true,
         true,
         false,
         true,
         {
             {{}, {}, false, false, "C:0 0:1", "1"},
             {{}, {{512, STARTS, 0}}, false, false, "C:1 512:0", "0"},
             // A clip on the other lane starts before the first stops: one still plays.
             {{}, {{10, STARTS, 1}, {20, STOPS, 0}, {30, LOOPS, 0}}, false, false, "C:0", ""},
             {{}, {{40, STOPS, 1}}, false, false, "C:0 40:1", "1"},
         }},
        {"clip playing: on from time 0 of the block with the record offset",
         true,
         true,
         false,
         true,
         {
             {{}, {{0, STARTS, 0}}, false, false, "C:0 0:1 0:0", "1 0"},
             // Recording without its offset in the block waits for a decision point.
             {{}, {}, true, false, "C:0", ""},
             {{}, {}, true, true, "C:0 0:1", "1"},
             {{}, {}, false, true, "C:1 0:0", "0"},
         }},
        {"not armed: off at every decision",
         true,
         false,
         true,
         true,
         {
             {{}, {{100, STARTS, 0}, {200, STOPS, 0}}, true, true, "C:0", ""},
             {{{Set::ARM, true}}, {}, false, false, "C:0 0:1", "1"},
             {{{Set::ARM, false}}, {{300, STOPS, 0}}, false, false, "C:1 0:0", "0"},
         }},
        {"two changes in one block, the last carried into the next",
         true,
         true,
         false,
         true,
         {
             {{}, {}, false, false, "C:0 0:1", "1"},
             {{}, {{100, STARTS, 0}, {300, STOPS, 0}}, false, false, "C:1 100:0 300:1", "0 1"},
             {{}, {}, false, false, "C:1", ""},
         }},
        {"without an audio input a playing clip leaves it on; the input's arrival decides again",
         true,
         true,
         false,
         false,
         {
             {{}, {{0, STARTS, 0}}, false, false, "C:0 0:1", "1"},
             {{{Set::AUDIO_INPUT, true}}, {}, false, false, "C:1 0:0", "0"},
         }},
        {"switching automatic monitoring on decides at once; off leaves the state to the document",
         false,
         true,
         false,
         true,
         {
             {{}, {}, false, false, "C:0", ""},
             {{{Set::AUTO_MONITOR, true}}, {}, false, false, "C:0 0:1", "1"},
             {{{Set::AUTO_MONITOR, false}}, {{50, STARTS, 0}}, false, false, "C:1", ""},
             {{{Set::MONITOR, false}}, {}, false, false, "C:1 0:0", ""},
         }},
    };
    for (const Script& script : scripts) {
        // A fresh processor forgets which lanes were playing; the second script, for one, must
        // begin without a clip although the first started one.
        rebuild();
        run(script);
    }
}

// Covers the processor outside a normal run: before its first block, with nothing connected, and
// with an outport of the wrong type.
TEST_F(AutoMonitorProcessorTest, StartsWithItsFirstEventAndRunsWithoutAClipSource)
{
    // Before any block the stream holds an ordinary event at time 0, not a carried one.
    EXPECT_EQ(describe(outputOf(*mProcessor)), "0:0");
    EXPECT_FALSE(mProcessor->chooseProcessFunc(nullptr).isNull());

    // Neither an inport nor a track node is set here. The block still decides, and automatic plus
    // armed with no clip playing gives monitoring on.
    AutoMonitorProcessor unfed({0, {AutoMonitorProcessor::CLIP_EVENT_CODE}, {AutoMonitorProcessor::BOOL_EVENT_CODE}});
    EXPECT_TRUE(unfed.areInportsReady());
    unfed.configure(true, true, false);
    const engine::Context context;
    unfed.processf(&context);
    EXPECT_TRUE(unfed.isMonitoring());
    // Not a boolean stream: nothing to run.
    AutoMonitorProcessor misbuilt({0, {AutoMonitorProcessor::CLIP_EVENT_CODE}, {12}});
    EXPECT_TRUE(misbuilt.chooseProcessFunc(nullptr).isNull());
}

// Checks both modes: with assertions disabled a bad lane is ignored, with them enabled it ends the
// process.
TEST_F(AutoMonitorProcessorTest, AClipEventOfALaneThatDoesNotExistChangesNothing)
{
    // The bad lanes are just past the end, negative and far past it. Had one counted as a playing
    // clip, monitoring would have gone off in the second block; instead it stays on until lane 1
    // starts at 40.
    const Script script{"an index past the two lanes",
                        true,
                        true,
                        false,
                        true,
                        {
                            {{}, {}, false, false, "C:0 0:1", "1"},
                            {{}, {{10, STARTS, 2}, {20, STARTS, -1}, {30, STARTS, 33}}, false, false, "C:1", ""},
                            {{}, {{40, STARTS, 1}}, false, false, "C:1 40:0", "0"},
                        }};
    // A global switch, so it is turned back on before the death check below, which depends on the
    // assertion firing.
    base::core::assertionsEnabled = false;
    run(script);
    base::core::assertionsEnabled = true;

    mProcessor->configure(true, true, false);
    const Block wrongLane{{}, {{10, STARTS, 2}}};
    std::size_t allocations = 0;
    // Calls processBlock directly, since the process is expected to die before there is a stream
    // to compare. GoogleTest runs the statement in a child process, so this one carries on.
    EXPECT_DEATH(processBlock(wrongLane, allocations), "names a lane the clip sequencer does not have");
}

} // namespace
} // namespace kst::track_test
