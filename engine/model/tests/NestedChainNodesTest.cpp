// Nested chains, their list containers and slots as the audio thread runs them, built from their model objects
// with the real node manager: a chain that has nothing to do sleeps and is transparent, "active" and input
// activity wake it, its channel filter and override apply to routed notes and end the notes that sound when they
// change, a container wires and unwires its chains with its hooks called in order, and a slot passes its inputs
// through its chain, which it wakes on signal and swaps when its chain changes (ASan and LSan: every node once).
#include "engine/devices/DeviceChainMixerModule.h"
#include "engine/devices/DeviceChainMixerModuleNode.h"
#include "engine/devices/NestedDeviceChainContainerNodes.h"
#include "engine/devices/NestedDeviceChainNode.h"
#include "engine/devices/NestedDeviceChainSlot.h"
#include "engine/model/core/MultiNestedDeviceChainContainer.h"
#include "engine/model/core/NestedDeviceChain.h"
#include "engine/model/tests/ContainerNodeLogSession.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/RunningDeviceNodes.h"
#include "engine/model/tests/SchemaModel.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/processors/NoteProcessors.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using core::NestedDeviceChainNode;
using engine::NoteEvent;

constexpr std::uint32_t BLOCK = 256;
constexpr std::int32_t LAST_FRAME_TIME = (static_cast<std::int32_t>(BLOCK) - 1) * 256;

/// The devices' nodes with the manager running, the strip's atoms making no nodes (so that a chain's strip has
/// no work of its own), and a stereo input and a note input the test fills.
class NestedChainRig {
public:
    NestedChainRig()
    {
        for (const char* name : UNMADE_STRIP_NODE_CLASSES) {
            core::installNodeFactory(name, &noStripNodeOf);
        }
        mContext.blockFrames = BLOCK;
    }
    ~NestedChainRig()
    {
        // The objects have gone: their nodes' delete records are applied and the nodes deleted.
        EXPECT_EQ(running.manager.settle(), 0u);
        for (const char* name : UNMADE_STRIP_NODE_CLASSES) {
            core::installNodeFactory(name, nullptr);
        }
    }

    SmartPtr<core::NestedDeviceChain> chain(std::int32_t id)
    {
        return newCoreObject<core::NestedDeviceChain>(schemaModel(), "nested_device_chain", id);
    }
    NestedDeviceChainNode& nodeOf(core::NestedDeviceChain& chain)
    {
        return dynamic_cast<NestedDeviceChainNode&>(*core::EngineObject::initializedNodeOf(&chain));
    }
    /// Every sample of the audio input at value (per-sample), or a constant value.
    void fillAudio(float value, bool constant = false)
    {
        engine::AudioBuffer& buffer = *audio.getBuffer();
        if (constant) {
            buffer.setConstant(value);
            return;
        }
        for (std::uint32_t index = 0; index < BLOCK * 2; ++index) {
            buffer.getSamples()[index] = value;
        }
        buffer.setStride(2);
    }
    const engine::Context* context() const { return &mContext; }
    void publishAndApply()
    {
        running.manager.publish();
        running.manager.applyPublishedBatchesRtSafe();
    }

    RunningDeviceNodes<FrontEndBatches> running;
    engine::AudioOutport audio{BLOCK, 2};
    engine::EventOutport notes{engine::createEventBuffer(engine::NOTE_PORT_CODE, 16)};

private:
    engine::Context mContext;
};

void send(core::EngineObjectNode& node, std::uint32_t id, bool value)
{
    engine::Arguments arguments;
    arguments.addBool(value);
    node.handleMessage(id, &arguments);
}

void sendInt(core::EngineObjectNode& node, std::uint32_t id, std::int32_t value)
{
    engine::Arguments arguments;
    arguments.addInt32(value);
    node.handleMessage(id, &arguments);
}

const void* bufferOf(core::EngineObjectNode& node, std::uint32_t outport)
{
    return node.getOutport(outport)->findBuffer();
}

TEST(NestedChainNodeTest, AnIdleOrInactiveChainSleepsAndPassesItsInputsThroughUntilWoken)
{
    NestedChainRig rig;
    auto chain = rig.chain(30);
    NestedDeviceChainNode& node = rig.nodeOf(*chain);
    node.connectInport(0, &rig.audio);
    node.connectInport(1, &rig.notes);
    ASSERT_FALSE(node.getProcessFunc().isNull());
    node.process(rig.context());
    EXPECT_TRUE(node.isDisabled());
    EXPECT_TRUE(node.getProcessFunc().isNull());
    EXPECT_EQ(bufferOf(node, 0), rig.audio.getBuffer());
    EXPECT_EQ(bufferOf(node, 1), rig.notes.getBuffer());

    // The values last reported change nothing; activity wakes it, and the device chain then carries the outputs.
    node.setChainState(false, false);
    EXPECT_TRUE(node.isDisabled());
    node.setChainState(true, false);
    EXPECT_FALSE(node.isDisabled());
    EXPECT_FALSE(node.getProcessFunc().isNull());
    EXPECT_EQ(node.getOutport(0)->getNext(), node.getDeviceChainNode().getOutport(0));
    node.process(rig.context());
    EXPECT_FALSE(node.isDisabled());

    // Inactive: asleep, transparent, and no input wakes it; active again wakes it.
    send(node, core::NestedDeviceChain::ACTIVE_MESSAGE, false);
    EXPECT_TRUE(node.isDisabled());
    EXPECT_EQ(bufferOf(node, 0), rig.audio.getBuffer());
    node.setChainState(true, true);
    EXPECT_TRUE(node.isDisabled());
    // Nor does a child that gains work: only "active" wakes an inactive chain.
    node.getDeviceChainNode().setInputActivity(0, false);
    node.getDeviceChainNode().setInputActivity(0, true);
    EXPECT_TRUE(node.isDisabled());
    send(node, core::NestedDeviceChain::ACTIVE_MESSAGE, true);
    EXPECT_FALSE(node.isDisabled());
    EXPECT_FALSE(node.getProcessFunc().isNull());

    // Asleep and active, it wakes as soon as its device chain has work.
    node.setChainState(false, false);
    node.getDeviceChainNode().setInputActivity(0, false);
    node.process(rig.context());
    ASSERT_TRUE(node.isDisabled());
    node.getDeviceChainNode().setInputActivity(0, true);
    EXPECT_FALSE(node.isDisabled());
}

TEST(NestedChainNodeTest, AChainInactiveWhenItsNodeIsMadeStartsAsleep)
{
    NestedChainRig rig;
    auto chain = rig.chain(30);
    chain->setActive(false);
    NestedDeviceChainNode& node = rig.nodeOf(*chain);
    EXPECT_TRUE(node.isDisabled());
    EXPECT_TRUE(node.getProcessFunc().isNull());
    node.connectInport(0, &rig.audio);
    EXPECT_EQ(bufferOf(node, 0), rig.audio.getBuffer());
}

TEST(NestedChainNodeTest, RoutedNotesPassTheChannelFilterAndTakeTheOverride)
{
    NestedChainRig rig;
    auto chain = rig.chain(30);
    NestedDeviceChainNode& node = rig.nodeOf(*chain);
    auto& input = *node.getDedicatedNoteInput().getEvents<NoteEvent>();
    const struct {
        const char* name;
        std::int32_t filter;
        std::int32_t override;
        NoteEvent event;
        bool stored;
        std::int32_t channel;
        std::int32_t status;
    } cases[] = {
        {"filter 3 refuses channel 2", 3, -1, NoteEvent(0, NoteEvent::NOTE_ON, 2, 60, 0.5f), false, 0, 0},
        {"filter 3 takes channel 3", 3, -1, NoteEvent(0, NoteEvent::NOTE_ON, 3, 60, 0.5f), true, 3, 0},
        {"override 5", -1, 5, NoteEvent(0, NoteEvent::NOTE_ON, 2, 60, 0.5f), true, 5, 0},
        {"override 5 of wrapped MIDI", -1, 5, NoteEvent(0, NoteEvent::WRAPPED_MIDI_EVENT, 3, 0, 0.0f, 0, 0x7F4093),
         true, 5, 0x7F4095},
        {"filter and override", 1, 9, NoteEvent(0, NoteEvent::NOTE_OFF, 1, 61, 0.0f), true, 9, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        sendInt(node, core::NestedDeviceChain::FILTER_NOTE_CHANNEL_MESSAGE, test.filter);
        sendInt(node, core::NestedDeviceChain::OVERRIDE_NOTE_CHANNEL_MESSAGE, test.override);
        input.clear();
        EXPECT_EQ(node.addInputEvent(test.event), test.stored);
        ASSERT_EQ(input.getCount(), test.stored ? 1u : 0u);
        if (test.stored) {
            EXPECT_EQ(input[0].channel, test.channel);
            EXPECT_EQ(input[0].key, test.event.key);
            EXPECT_EQ(input[0].midiMessage, test.status);
        }
    }
    // Switching the input on takes the one made with the node: the audio thread allocates nothing.
    {
        const engine::tests::AllocationCounter counter;
        send(node, core::NestedDeviceChain::HAS_DEDICATED_NOTE_INPUT_MESSAGE, true);
        EXPECT_EQ(counter.getCount(), 0u);
    }
    // A full input drops what follows instead of growing on the audio thread.
    sendInt(node, core::NestedDeviceChain::FILTER_NOTE_CHANNEL_MESSAGE, -1);
    input.clear();
    for (std::uint16_t index = 0; index < NestedDeviceChainNode::DEDICATED_NOTE_INPUT_CAPACITY; ++index) {
        ASSERT_TRUE(node.addInputEvent(NoteEvent(0, NoteEvent::NOTE_ON, 0, 60, 0.5f)));
    }
    EXPECT_FALSE(node.addInputEvent(NoteEvent(0, NoteEvent::NOTE_ON, 0, 60, 0.5f)));
    EXPECT_EQ(input.getCapacity(), NestedDeviceChainNode::DEDICATED_NOTE_INPUT_CAPACITY);
}

/// A chain with a dedicated input that holds 60 on channel 0, 64 on channel 2 and the sustain pedal of channel 2.
class SoundingChain {
public:
    explicit SoundingChain(NestedChainRig& rig) : mRig(rig), mChain(rig.chain(30)), node(rig.nodeOf(*mChain))
    {
        send(node, core::NestedDeviceChain::HAS_DEDICATED_NOTE_INPUT_MESSAGE, true);
        node.connectInport(0, &rig.audio);
        node.connectInport(1, &rig.notes);
        node.setChainState(false, true);
        node.addInputEvent(NoteEvent(0, NoteEvent::NOTE_ON, 0, 60, 0.5f));
        node.addInputEvent(NoteEvent(256, NoteEvent::NOTE_ON, 2, 64, 0.5f));
        node.addInputEvent(NoteEvent(512, NoteEvent::WRAPPED_MIDI_EVENT, 2, 0, 0.0f, 0, 0xB2 | 64 << 8 | 127 << 16));
        node.process(rig.context());
        // As a container would before it routes the next block.
        node.getDedicatedNoteInput().getBuffer()->clear();
    }

    /// (kind, channel, key, controller word) of the chain's note output after the next block, each at the last
    /// frame.
    std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>> nextBlock()
    {
        node.process(mRig.context());
        std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>> out;
        const auto* events = static_cast<const engine::EventBuffer<NoteEvent>*>(node.getOutport(1)->findBuffer());
        for (std::uint32_t index = 0; events != nullptr && index < events->getCount(); ++index) {
            const NoteEvent& event = (*events)[index];
            EXPECT_EQ(event.time, LAST_FRAME_TIME);
            out.emplace_back(event.eventType, event.channel, event.key, event.midiMessage);
        }
        return out;
    }

private:
    NestedChainRig& mRig;
    SmartPtr<core::NestedDeviceChain> mChain;

public:
    NestedDeviceChainNode& node;
};

using Ended = std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>>;
constexpr std::int32_t PEDAL_UP_CHANNEL_2 = 0xB2 | 64 << 8;

TEST(NestedChainNodeTest, ANewOverrideEndsEverySoundingNoteAndPedalOnceAtTheLastFrame)
{
    NestedChainRig rig;
    SoundingChain sounding(rig);
    ASSERT_TRUE(sounding.node.getDeviceChainNode().getNoteOutputMute().hasHeldNotes());
    sendInt(sounding.node, core::NestedDeviceChain::OVERRIDE_NOTE_CHANNEL_MESSAGE, 5);
    EXPECT_EQ(sounding.nextBlock(), (Ended{{NoteEvent::NOTE_OFF, 0, 60, 0},
                                           {NoteEvent::NOTE_OFF, 2, 64, 0},
                                           {NoteEvent::WRAPPED_MIDI_EVENT, 2, 0, PEDAL_UP_CHANNEL_2}}));
    EXPECT_EQ(sounding.node.getDedicatedNoteInput().getBuffer()->getCount(), 0u);
    EXPECT_EQ(sounding.nextBlock(), Ended{});
    // The same override again is no change.
    sendInt(sounding.node, core::NestedDeviceChain::OVERRIDE_NOTE_CHANNEL_MESSAGE, 5);
    EXPECT_EQ(sounding.nextBlock(), Ended{});
}

TEST(NestedChainNodeTest, ANewFilterEndsOnlyTheNotesOfOtherChannelsAndMinusOneEndsNothing)
{
    NestedChainRig rig;
    SoundingChain sounding(rig);
    sendInt(sounding.node, core::NestedDeviceChain::FILTER_NOTE_CHANNEL_MESSAGE, 2);
    EXPECT_EQ(sounding.nextBlock(), (Ended{{NoteEvent::NOTE_OFF, 0, 60, 0}}));
    EXPECT_EQ(sounding.nextBlock(), Ended{});
    EXPECT_TRUE(sounding.node.getDeviceChainNode().getNoteOutputMute().getHeldNotes().isHeld(2, 64));
    sendInt(sounding.node, core::NestedDeviceChain::FILTER_NOTE_CHANNEL_MESSAGE, -1);
    EXPECT_EQ(sounding.nextBlock(), Ended{});
    EXPECT_TRUE(sounding.node.getDeviceChainNode().getNoteOutputMute().getHeldNotes().isHeld(2, 64));
}

/// A list container that logs what its base calls on it, over a real container object.
class HookLogContainerNode final : public core::MultiNestedDeviceChainContainerNode {
public:
    using MultiNestedDeviceChainContainerNode::MultiNestedDeviceChainContainerNode;

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override
    {
        log.push_back("choose");
        return MultiNestedDeviceChainContainerNode::chooseProcessFunc(options);
    }

    std::vector<std::string> log;

protected:
    void chainInserted(std::size_t index) override { log.push_back("inserted " + std::to_string(index)); }
    void chainRemoved(std::size_t index) override { log.push_back("removed " + std::to_string(index)); }
    void chainsCleared() override { log.push_back("cleared"); }
};

TEST(NestedChainContainerTest, EditsWireAndUnwireBothInportsAndCallTheHooksInOrder)
{
    NestedChainRig rig;
    auto object = newCoreObject(schemaModel(), "parallel_nested_device_chain_container", 40);
    auto first = rig.chain(41);
    auto second = rig.chain(42);
    NestedDeviceChainNode& one = rig.nodeOf(*first);
    NestedDeviceChainNode& two = rig.nodeOf(*second);
    {
        HookLogContainerNode container(&dynamic_cast<core::EngineObject&>(*object));
        container.connectInport(0, &rig.audio);
        container.connectInport(1, &rig.notes);
        container.log.clear();
        container.addChildNode(0, &one, 0);
        container.addChildNode(0, &two, 0);
        EXPECT_EQ(container.log, (std::vector<std::string>{"choose", "inserted 0", "inserted 0"}));
        EXPECT_EQ(container.getChain(0), &two);
        for (NestedDeviceChainNode* chain : {&one, &two}) {
            EXPECT_EQ(chain->getAudioInput(), &rig.audio);
            EXPECT_EQ(chain->getNoteInput(), &rig.notes);
            EXPECT_EQ(chain->getOwner(), &container);
        }
        container.log.clear();
        container.removeChildNode(0, &two, 0);
        EXPECT_EQ(two.getAudioInput(), engine::AudioOutport::getSilentOutport(2));
        EXPECT_EQ(two.getNoteInput(), engine::EventOutport::getEmptyNoteOutport());
        EXPECT_EQ(two.getOwner(), nullptr);
        container.clearChildNodes(0);
        EXPECT_EQ(one.getAudioInput(), engine::AudioOutport::getSilentOutport(2));
        EXPECT_EQ(container.log, (std::vector<std::string>{"removed 0", "cleared"}));
        EXPECT_EQ(container.getChainCount(), 0u);
    }
}

TEST(NestedChainContainerDeathTest, AnEditOfAnotherListEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            NestedChainRig rig;
            auto object = newCoreObject(schemaModel(), "parallel_nested_device_chain_container", 40);
            auto chain = rig.chain(41);
            core::ParallelNestedDeviceChainContainerNode container(&dynamic_cast<core::EngineObject&>(*object));
            container.addChildNode(1, &rig.nodeOf(*chain), 0);
        },
        "Illegal state: Unknown child type");
}

class SlotRig : public NestedChainRig {
public:
    SlotRig() : slot(newCoreObject<core::NestedDeviceChainSlot>(schemaModel(), "nested_device_chain_slot", 60))
    {
        slot->setNestedDeviceChain(rig().chain(61).get());
        node = &dynamic_cast<core::NestedDeviceChainSlotNode&>(*core::EngineObject::initializedNodeOf(slot.get()));
        node->connectInport(0, &audio);
        node->connectInport(1, &notes);
    }
    NestedChainRig& rig() { return *this; }
    NestedDeviceChainNode& chainNode() const { return dynamic_cast<NestedDeviceChainNode&>(*node->getChainNode()); }
    void block() { node->getProcessFunc()(context()); }

    SmartPtr<core::NestedDeviceChainSlot> slot;
    core::NestedDeviceChainSlotNode* node = nullptr;
};

TEST(NestedChainSlotTest, AnIdleSlotPassesItsInputsAndWakesItsChainOnSignalInTheSameBlock)
{
    SlotRig rig;
    ASSERT_FALSE(rig.node->getProcessFunc().isNull());
    rig.fillAudio(0.0f, true);
    rig.block();
    EXPECT_TRUE(rig.chainNode().isDisabled());
    EXPECT_FALSE(rig.node->keepsParentAwake());
    EXPECT_EQ(bufferOf(*rig.node, 0), rig.audio.getBuffer());
    EXPECT_EQ(bufferOf(*rig.node, 1), rig.notes.getBuffer());

    // Silence below the threshold and no notes leave it asleep.
    rig.fillAudio(1e-8f);
    rig.block();
    EXPECT_TRUE(rig.chainNode().isDisabled());
    rig.fillAudio(-1e-8f, true);
    rig.block();
    EXPECT_TRUE(rig.chainNode().isDisabled());
    // A sample of 0.5 (the last one) wakes it, and it runs in that block.
    rig.fillAudio(0.0f);
    rig.audio.getBuffer()->getSamples()[BLOCK * 2 - 1] = 0.5f;
    rig.block();
    EXPECT_FALSE(rig.chainNode().isDisabled());
    EXPECT_TRUE(rig.chainNode().areNotesActive() || rig.chainNode().isAudioActive());
    EXPECT_TRUE(rig.node->keepsParentAwake());
    EXPECT_EQ(rig.node->getOutport(0)->getNext(), rig.chainNode().getOutport(0));
}

TEST(NestedChainSlotTest, AChainSwapWiresTheNewChainTheSameChainOnlyReconnectsAndOtherIdsDoNothing)
{
    SlotRig rig;
    core::EngineObjectNode* first = rig.node->getChainNode();
    auto next = rig.chain(62);
    // The record makes the new chain's node before message 0, which the audio thread applies.
    rig.slot->setNestedDeviceChain(next.get());
    core::EngineObjectNode* made = core::EngineObject::nodeOf(next.get());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(rig.node->getChainNode(), first);
    rig.publishAndApply();
    EXPECT_EQ(rig.node->getChainNode(), made);
    EXPECT_EQ(made->getOwner(), rig.node);
    EXPECT_EQ(first->getOwner(), nullptr);
    EXPECT_EQ(rig.chainNode().getAudioInput(), &rig.audio);
    EXPECT_EQ(rig.chainNode().getNoteInput(), &rig.notes);
    EXPECT_EQ(rig.node->getOutport(1)->getNext(), rig.chainNode().getOutport(1));

    rig.slot->setNestedDeviceChain(next.get());
    rig.publishAndApply();
    EXPECT_EQ(rig.node->getChainNode(), made);
    EXPECT_EQ(rig.chainNode().getAudioInput(), &rig.audio);

    engine::Arguments other;
    other.addEngineObject(first);
    rig.node->handleMessage(3, &other);
    EXPECT_EQ(rig.node->getChainNode(), made);

    // Emptied: no chain and no process function; the slot passes its inputs on.
    rig.slot->setNestedDeviceChain(nullptr);
    rig.publishAndApply();
    EXPECT_EQ(rig.node->getChainNode(), nullptr);
    EXPECT_TRUE(rig.node->getProcessFunc().isNull());
    EXPECT_EQ(bufferOf(*rig.node, 0), rig.audio.getBuffer());
    rig.slot->setNestedDeviceChain(next.get());
    rig.publishAndApply();
    next.reset();
    rig.running.manager.deliverComponentMessages();
}

} // namespace
} // namespace kst::model_test
