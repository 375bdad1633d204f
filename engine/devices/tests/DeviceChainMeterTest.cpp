// A device's output meter as its chain runs it: a VU meter and a note LED writing real shared memory that the
// test reads through the front end's mapping, fed from the cursors the chain moved past the device; after stop
// both read dark; an idle meter and idle contents let the device, and so the chain, sleep.
#include "engine/devices/DeviceChainMeterNode.h"
#include "engine/devices/DeviceChainNode.h"
#include "engine/devices/ModuleNodes.h"
#include "engine/devices/NativeDeviceNode.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/NoteDisplayNodes.h"
#include "engine/analysis/tests/FrontEndMemory.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kst::core::tests {
namespace {

constexpr std::uint32_t METER_FRAMES = 256;
// Where each record lies in the shared memory. The meter's helper and the test's reads use the
// same constant, and the two records must not overlap.
constexpr std::int32_t VU_OFFSET = 1000;
constexpr std::int32_t LED_OFFSET = 2000;

// Places a record at offset and points a new helper at it. The publishing flag goes in as a direct
// message call, so it is set before any block runs.
EngineSharedMemoryHelperNode* publishingHelper(FrontEndMemory& memory, std::int32_t offset, std::size_t size,
                                               bool publishing)
{
    auto* helper = new EngineSharedMemoryHelperNode(nullptr);
    helper->setSlotAddress(memory.placeRecord(offset, size));
    engine::Arguments flag;
    flag.addBool(publishing);
    helper->handleMessage(EngineSharedMemoryHelperNode::PUBLISHING_MESSAGE, &flag);
    return helper;
}

/// A chain of one device that passes its input on, whose output meter shows a VU meter and a note LED.
struct MeteredChain {
    // Builds from the inside out: helpers, meter atoms, output meter, device, chain. idleContents
    // gives the device an empty contents node instead of none, and active becomes the device's
    // effectiveActive.
    MeteredChain(bool publishing, bool idleContents, bool active = true)
    {
        auto* vu = new VuMeterNode(nullptr, publishingHelper(memory, VU_OFFSET, VuMeterNode::RECORD_SIZE, publishing), 2);
        auto* led = new NoteLedAtomNode(nullptr,
                                        publishingHelper(memory, LED_OFFSET, NoteLedAtomNode::RECORD_SIZE, publishing));
        DeviceNodeParts parts;
        parts.outputMeter = meter = new DeviceChainMeterNode(nullptr, vu, led);
        parts.contents = idleContents ? new DeviceContentsNode(nullptr, false) : nullptr;
        parts.engineReady = true;
        parts.hasAudioOutput = true;
        parts.hasNoteOutput = true;
        parts.effectiveActive = active;
        device = new NativeDeviceNode(nullptr, parts);
        device->refresh();
        chain.addChildNode(0, device, 0);
        audio.getBuffer()->setConstant(0.5f);
        chain.connectInport(DeviceChainNode::AUDIO_INPORT, &audio);
        // The chain is connected to the rig's own outport, so a test can add notes to it after
        // construction and the next run plays them.
        chain.connectInport(DeviceChainNode::NOTE_INPORT, &notes);
        context.blockFrames = METER_FRAMES;
        context.sampleRate = 48000.0;
        // Stays set for each block, so a test that runs a single block already has its display
        // tick.
        context.displayTick = true;
    }
    void run()
    {
        chain.runIfChosen(&context);
        // Notes are dropped after the block that played them; otherwise a second run would deliver
        // the same note-on again.
        notes.getEvents<engine::NoteEvent>()->clear();
    }
    // Reads the first channel's peak only, which is enough as the input is a constant on the whole
    // buffer.
    float level() const { return memory.read<VuMeterNode::Record>(VU_OFFSET).peak[0]; }
    std::int32_t lit() const { return memory.read<std::int32_t>(LED_OFFSET); }

    // Member order matters: the engine and the shared memory are made before the chain and
    // destroyed after it, and the constructor body already places records in that memory.
    const engine::tests::TestEngine engine{static_cast<std::int32_t>(METER_FRAMES), 48000.0};
    FrontEndMemory memory;
    DeviceChainNode chain{nullptr, {}};
    DeviceChainMeterNode* meter = nullptr;
    NativeDeviceNode* device = nullptr;
    engine::AudioOutport audio{METER_FRAMES, 2};
    engine::EventOutport notes{engine::createEventBuffer(12, 16)};
    engine::Context context;
};

// Covers the signal's whole way from the chain's inports to the shared memory. The input is marked
// active before the block runs, and the note has no note-off, so the LED must still be lit when
// the block ends.
TEST(DeviceChainMeterTest, TheChainRunsTheDevicesMeterOnItsOutputAndAfterStopItReadsDark)
{
    MeteredChain rig(true, false);
    rig.device->start();
    rig.notes.getEvents<engine::NoteEvent>()->add(engine::NoteEvent(0, engine::NoteEvent::NOTE_ON, 0, 60, 0.8f));
    rig.chain.setInputActivity(DeviceChainNode::AUDIO_INPORT, true);
    rig.run();
    EXPECT_GT(rig.level(), 0.0f);
    EXPECT_EQ(rig.lit(), 1) << "the held note lights the LED";

    // No block runs between stop and the two checks, so stop itself has to bring the records to
    // zero.
    rig.device->stop();
    EXPECT_EQ(rig.level(), 0.0f);
    EXPECT_EQ(rig.lit(), 0);
}

// Presets both records to 7 and expects them unchanged after a block with audio and a note, since
// a meter that ran would write over them.
TEST(DeviceChainMeterTest, AnInactiveDevicesMeterIsNotRun)
{
    MeteredChain rig(true, false, false);
    rig.memory.write<float>(VU_OFFSET, 7.0f);
    rig.memory.write<std::int32_t>(LED_OFFSET, 7);
    rig.notes.getEvents<engine::NoteEvent>()->add(engine::NoteEvent(0, engine::NoteEvent::NOTE_ON, 0, 60, 0.8f));
    rig.chain.setInputActivity(DeviceChainNode::AUDIO_INPORT, true);
    rig.run();
    // Guards the checks below: untouched records would prove nothing had the whole chain been
    // asleep.
    EXPECT_FALSE(rig.chain.getProcessFunc().isNull()) << "the chain ran";
    EXPECT_EQ(rig.level(), 7.0f);
    EXPECT_EQ(rig.lit(), 7);
    EXPECT_EQ(rig.chain.getOutport(DeviceChainNode::AUDIO_OUTPORT)->findBuffer(), rig.audio.getBuffer())
        << "the chain's output is its input";
}

// Checks how sleep spreads outwards when no input is marked active. Without publishing the meter
// has no process function, so neither the device nor the chain has one. With publishing the meter
// keeps its function, which alone keeps the device and the chain running, as the contents are idle
// in both rows.
TEST(DeviceChainMeterTest, AnIdleMeterAndIdleContentsLetTheDeviceAndTheChainSleep)
{
    const struct {
        bool publishing;
        bool deviceRuns;
    } rows[] = {{false, false}, {true, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.publishing);
        MeteredChain rig(row.publishing, true);
        rig.run();
        rig.run();
        // In the row {false, false} all three isNull calls must give true, in {true, true} all
        // three false.
        EXPECT_EQ(rig.meter->getProcessFunc().isNull(), !row.publishing);
        EXPECT_EQ(rig.device->getProcessFunc().isNull(), !row.deviceRuns);
        EXPECT_EQ(rig.chain.getProcessFunc().isNull(), !row.deviceRuns);
    }
}

} // namespace
} // namespace kst::core::tests
