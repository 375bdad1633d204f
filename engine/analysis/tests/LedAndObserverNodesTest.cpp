/*
 * Runs the LED and observer nodes one 512-frame block at a time and checks what each leaves in
 * shared memory. A rig's outport supplies events or audio, the node's process function writes the
 * record, and the test reads it back through the front end's mapping. A scribbled pattern in the
 * record tells a block that wrote nothing from one that wrote the same value. Stopping or hiding a
 * node must leave its rest value behind. The last test builds the nodes from model atoms instead,
 * with and without a helper.
 */
#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/NoteDisplayNodes.h"

#include "engine/analysis/tests/AnalysisModel.h"
#include "engine/analysis/tests/FrontEndMemory.h"
#include "engine/analysis/tests/NodeRig.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/model/core/AnalysisDisplays.h"
#include "engine/node/RootGenericModuleNode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

namespace kst::core::tests {
namespace {

// The countdown is in frames and runs from the trigger's own position, not from the block's edge,
// so the remainder after a block is 4800 plus the frames that followed the trigger.
TEST(TriggerLedAtomNodeTest, ATriggerLightsTheLedForATenthOfASecondFromTheBlocksLastTrigger)
{
    FrontEndMemory memory;
    struct Case {
        // Event times are in 1/256 of a frame, so 511 * 256 + 128 is frame 511.5.
        std::vector<std::int32_t> times;
        float remaining;
    };
    // At 48 kHz a tenth of a second is 4800 frames. A trigger at frame 0 leaves 4800 + 512 = 5312;
    // with a second one at frame 100 the later counts, 5312 - 100 = 5212; frame 511.5 leaves
    // 4800.5.
    for (const Case& test : {Case{{0}, 5312.0f}, Case{{0, 100 * 256}, 5212.0f}, Case{{511 * 256 + 128}, 4800.5f}}) {
        NodeRig<TriggerLedAtomNode> led(memory, rigOutport(8));
        for (const std::int32_t time : test.times) {
            led.events<engine::Event>().add({time});
        }
        led.run();
        EXPECT_EQ(led.node().getRemaining(), test.remaining);
        EXPECT_EQ(led.read<std::int32_t>(), 1);
    }

    NodeRig<TriggerLedAtomNode> led(memory, rigOutport(8));
    led.events<engine::Event>().add({0});
    led.run();
    led.events<engine::Event>().clear();
    // The lit value is already in the record, so overwriting it makes the next write visible,
    // whatever its value.
    led.scribble();
    int blocks = 0;
    // Each run takes 512 frames off the 5312: ten leave 192, and the eleventh uses them up and
    // writes 0. The limit of 20 ends the loop if the node never writes.
    for (; led.read<std::int32_t>() == RigLayout::SCRIBBLE && blocks < 20; ++blocks) {
        led.run();
    }
    EXPECT_EQ(blocks, 11) << "dark in the block where 5312 frames are over, not written before";
    EXPECT_EQ(led.read<std::int32_t>(), 0);

    led.events<engine::Event>().add({0});
    led.run();
    ASSERT_EQ(led.read<std::int32_t>(), 1);
    // The stop itself has to darken the record, as no block runs between it and the read.
    led.node().stop();
    EXPECT_EQ(led.read<std::int32_t>(), 0);
    led.node().start();
    // The event added before the stop is still in the buffer, so this block sees the same trigger
    // again.
    led.run();
    EXPECT_EQ(led.read<std::int32_t>(), 1) << "a trigger after a restart lights it again";
}

// A new value is compared with the one last shown, not with the previous block's, so small steps
// cannot creep by unseen.
TEST(ValueLedAtomNodeTest, ChangesAboveTheThresholdAreWrittenOnDisplayTicksAndStopShowsTheRestValue)
{
    FrontEndMemory memory;
    NodeRig<ValueLedAtomNode> led(memory, rigOutport(0), 0.0f);
    struct Step {
        float value;
        bool displayTick;
        float shown;
    };
    // From 0, 0.001 is too small a change and 0.003 is written; 0.0045 is only 0.0015 away from
    // the shown 0.003 and is held back. The jump to 0.5 waits for a block with a display tick.
    const Step steps[] = {{0.001f, true, 0.0f}, {0.003f, true, 0.003f}, {0.0045f, true, 0.003f},
                          {0.5f, false, 0.003f}, {0.5f, true, 0.5f}};
    led.audio().setConstant(0.0f);
    led.run();
    // The rig starts with a scribbled record; stopping puts the rest value 0 there, so the first
    // step, which writes nothing, has a known value to be compared with.
    led.node().stop();
    ASSERT_EQ(led.read<float>(), 0.0f);
    for (const Step& step : steps) {
        led.audio().setConstant(step.value);
        led.run(step.displayTick);
        EXPECT_EQ(led.read<float>(), step.shown) << step.value << (step.displayTick ? "" : " offline");
    }

    // The input of 0.5 differs from the rest value, so reading 1 shows that the stop restored it.
    NodeRig<ValueLedAtomNode> meter(memory, rigOutport(0), 1.0f);
    meter.audio().setConstant(0.5f);
    meter.run();
    meter.node().stop();
    EXPECT_EQ(meter.read<float>(), 1.0f) << "a stopped gain-change meter shows unity";
}

// With voice inputs connected, the node adds up those whose voices the owning module marks as
// playing.
TEST(ValueLedAtomNodeTest, APolyphonicLedSumsTheActiveVoicesAndVoiceCountsAllocateNothing)
{
    FrontEndMemory memory;
    RigModule module;
    NodeRig<ValueLedAtomNode> led(memory, rigOutport(0), 0.0f);
    led.node().setOwner(&module);
    std::vector<std::unique_ptr<engine::AudioOutport>> voices;
    {
        // The counter covers the voice count changes alone; the inner scope ends it before the
        // outports below allocate. The last count, 4, is the one the rest of the test uses.
        const engine::tests::AllocationCounter counter;
        for (const std::uint32_t count : {1u, 128u, 2u, 4u}) {
            led.node().setVoiceCount(count);
        }
        EXPECT_EQ(counter.getCount(), 0u);
    }
    module.setVoiceCount(4);
    for (std::uint32_t voice = 0; voice < 4; ++voice) {
        voices.emplace_back(new engine::AudioOutport(RigLayout::FRAMES, 1));
        // Voices 0 to 3 carry 0.1, 0.2, 0.3 and 0.4, so the sum tells which of them were added.
        voices.back()->getBuffer()->setConstant(0.1f * static_cast<float>(voice + 1));
        led.node().connectVoiceInport(0, voice, voices.back().get());
    }
    EXPECT_TRUE(led.node().hasVoiceInports());
    led.run();
    EXPECT_EQ(led.read<std::int32_t>(), RigLayout::SCRIBBLE) << "no voice plays: 0, as last shown";
    // Puts the rest value over the scribble before voices start to play.
    led.node().stop();
    // Voices 1 and 3 give 0.2 + 0.4 = 0.6, compared with a rounding tolerance because the sum is
    // in floats.
    module.setVoiceState(1, 1);
    module.setVoiceState(3, 1);
    led.run();
    EXPECT_FLOAT_EQ(led.read<float>(), 0.6f);
    module.setVoiceState(1, RootGenericModuleNode::FREE_VOICE);
    module.setVoiceState(3, RootGenericModuleNode::FREE_VOICE);
    led.run();
    EXPECT_EQ(led.read<float>(), 0.0f) << "no voice plays any more";

    led.node().setVoiceCount(1);
    // Voice 2000 is far beyond the count of 1, so connecting it must not give the node an input;
    // with port 0 cleared as well, no process function may remain.
    led.node().connectVoiceInport(0, 2000, voices[0].get());
    led.node().connectInport(0, nullptr);
    EXPECT_FALSE(led.running()) << "the inputs of dropped voices went with them";
}

// Streams and events differ in a block without entries: the boolean stream leaves the record
// alone, while the integer event input shows 0.
TEST(ObserverAtomNodeTest, BooleanAndIntegerObserversWriteTheirStreamsAndEventsEveryBlock)
{
    FrontEndMemory memory;
    NodeRig<BooleanObserverAtomNode> boolean(memory, rigOutport(26));
    boolean.events<engine::BoolEvent>().add({engine::CARRIED_VALUE_TIME, 1});
    for (int block = 0; block < 3; ++block) {
        // Scribbling before each block proves that an unchanged value is written again.
        boolean.scribble();
        boolean.run();
        EXPECT_EQ(boolean.read<std::uint8_t>(), 1) << "the carried value, block " << block;
    }
    boolean.events<engine::BoolEvent>().clear();
    boolean.scribble();
    boolean.run();
    EXPECT_EQ(boolean.read<std::int32_t>(), RigLayout::SCRIBBLE) << "no entry: nothing written";
    boolean.node().stop();
    EXPECT_EQ(boolean.read<std::uint8_t>(), 0);

    NodeRig<IntObserverAtomNode> events(memory, rigOutport(13));
    events.events<engine::IntEvent>().add({0, 5});
    events.events<engine::IntEvent>().add({256, 9});
    events.run();
    EXPECT_EQ(events.read<std::int32_t>(), 9) << "the block's last event";
    events.events<engine::IntEvent>().clear();
    events.run();
    EXPECT_EQ(events.read<std::int32_t>(), 0) << "a block without events";

    NodeRig<IntObserverAtomNode> stream(memory, rigOutport(25));
    stream.events<engine::IntEvent>().add({engine::CARRIED_VALUE_TIME, 7});
    // The change to 8 comes at frame 1, after the block's start, so the stream still shows 7.
    stream.events<engine::IntEvent>().add({256, 8});
    stream.run();
    EXPECT_EQ(stream.read<std::int32_t>(), 7) << "the value at the block's start";
    stream.setPublishing(false);
    EXPECT_FALSE(stream.running());
    EXPECT_EQ(stream.read<std::int32_t>(), 0) << "hidden: 0";
    stream.setPublishing(true);
    // Publishing is on again here, so the missing input alone must keep the node from running.
    stream.node().connectInport(0, nullptr);
    EXPECT_FALSE(stream.running());
}

TEST_F(AnalysisModelTest, LedAndObserverAtomsMakeTheirNodesWithTheirRestValues)
{
    struct Case {
        const char* className;
        float restValue;
        // The exact class is compared through typeid, since a dynamic_cast would also accept a
        // derived one.
        const std::type_info& node;
    };
    // The first two atoms share a node class and differ in the rest value, which is compared for
    // that class only.
    for (const Case& test : {Case{"kestrel_core.value_led_atom", 0.0f, typeid(ValueLedAtomNode)},
                             Case{"kestrel_core.gain_change_meter_atom", 1.0f, typeid(ValueLedAtomNode)},
                             Case{"kestrel_core.trigger_led_atom", 0.0f, typeid(TriggerLedAtomNode)},
                             Case{"kestrel_core.boolean_observer_atom", 0.0f, typeid(BooleanObserverAtomNode)},
                             Case{"kestrel_core.int_observer_atom", 0.0f, typeid(IntObserverAtomNode)},
                             Case{"kestrel_core.note_led_atom", 0.0f, typeid(NoteLedAtomNode)},
                             Case{"kestrel_core.note_observer_atom", 0.0f, typeid(NoteObserverAtomNode)}}) {
        SCOPED_TRACE(test.className);
        auto atom = newObject(test.className);
        holdHelper(*atom, newHelper(-1, true).get());
        auto* node = dynamic_cast<EngineObject&>(*atom).createNode<SharedMemoryAnalysisAtomNode>();
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(typeid(*node), test.node);
        EXPECT_TRUE(node->isPublishing());
        EXPECT_EQ(node->getHelperNode()->getOwner(), node);
        if (auto* led = dynamic_cast<ValueLedAtomNode*>(node)) {
            EXPECT_EQ(led->getRestValue(), test.restValue);
            // The last published value starts at the rest value, so an input that stays there
            // causes no write.
            EXPECT_EQ(led->getLastPublished(), test.restValue);
        }

        // The front end may leave the helper out: the node shows nothing rather than ending the engine.
        auto bare = newObject(test.className);
        auto* bareNode = dynamic_cast<EngineObject&>(*bare).createNode<SharedMemoryAnalysisAtomNode>();
        ASSERT_NE(bareNode, nullptr);
        EXPECT_EQ(bareNode->getHelperNode(), nullptr);
        EXPECT_FALSE(bareNode->isPublishing());
        EXPECT_TRUE(bareNode->getProcessFunc().isNull());
    }
}

} // namespace
} // namespace kst::core::tests
