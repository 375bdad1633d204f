// The MIDI parameter container's block step: parameter events leave exactly the delay after they were made, on
// whole samples, merged in time order with the notes passing through; the parameter nodes it runs are those it
// holds; a ring that cannot take more drops the newest and keeps the pending ones in order.
#include "engine/track/MidiParameterContainerNode.h"

#include "engine/control/MidiParameterAtomNode.h"
#include "engine/control/tests/ValueNodeRig.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/sequencer/AutomationLaneSequencerChains.h"

#include "engine/model/core/MidiParameterAtom.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kst::track_test {
namespace {

using core::MidiParameterAtomNode;
using core::MidiParameterContainerNode;
using engine::NoteEvent;
using NoteBuffer = engine::EventBuffer<NoteEvent>;

// Steps a MIDI parameter container by hand, one 64-sample block at a time, without a node manager.
// The helper block() fills the note port, lets the container collect from its parameter nodes,
// adds events as if a parameter had made them, passes everything on and copies the output. Delays
// reach over several blocks, so the container carries pending events from one call to the next and
// the number of calls matters. The tests recognize events by a tag in the message and work out
// from the delay in which block, and at which sample, each must leave.
constexpr std::uint32_t BLOCK = 64;

/// A wrapped MIDI event at time (in samples) whose message tells it apart.
NoteEvent tagged(std::int32_t sample, std::int32_t tag)
{
    // Event times are 24.8 fixed point, with 8 bits for the fraction of a sample: sample 10 is
    // stored as 2560.
    return NoteEvent(sample << 8, NoteEvent::WRAPPED_MIDI_EVENT, 0, 0, 0.0f, 0, tag);
}

class MidiParameterContainerNodeTest : public ::testing::Test {
protected:
    MidiParameterContainerNodeTest()
    {
        core::installAutomationLaneChainFactories();
        mContext.blockFrames = BLOCK;
        // The container reads its passing notes from this port, so filling mNotes before a block
        // is enough to feed it.
        mContainer.connectInport(0, &mNotes);
    }

    /// A controller of channel 0 whose node plays a chain, at the end of the container's list.
    MidiParameterAtomNode& addController(std::int32_t controller)
    {
        auto& atom = mRig.make<core::MidiParameterAtom>("midi_parameter_atom");
        // Held by a plain pointer once it is in the container. A test that takes a node out again
        // must take over its deletion.
        auto* node = new MidiParameterAtomNode(atom);
        // The messages go straight to the node, which has no manager here to deliver them. The
        // value type and the controller number are set before the node joins the container, so it
        // can send from its first block.
        node->handleMessage(MidiParameterAtomNode::VALUE_TYPE_MESSAGE,
                            control_test::int32Arguments(MidiParameterAtomNode::CHANNEL_CONTROLLER).get());
        node->handleMessage(MidiParameterAtomNode::TYPE_PARAMETER_MESSAGE,
                            control_test::int32Arguments(controller).get());
        node->attachAutomationOutput(node->createAutomationLaneSequencerChain());
        mContainer.addChildNode(0, node, mContainer.getParameters().size());
        return *node;
    }

    /// One block with the passing notes and, made in it by a parameter, the injected events; the output.
    std::vector<NoteEvent> block(const std::vector<NoteEvent>& passing = {}, const std::vector<NoteEvent>& made = {})
    {
        // The port's buffer is reused; notes left in it would pass through again in the next
        // block.
        mNotes.getEvents<NoteEvent>()->clear();
        for (const NoteEvent& note : passing) {
            mNotes.getEvents<NoteEvent>()->add(note);
        }
        {
            const engine::tests::AllocationCounter allocations;
            // The injected events must go in between these two steps: after the parameter nodes
            // have run, and before passEvents takes what was collected, or they would miss this
            // block.
            mContainer.collectParameterEvents(mContext);
            for (const NoteEvent& event : made) {
                mContainer.getCollector().getEvents<NoteEvent>()->add(event);
            }
            mContainer.passEvents(mContext);
            // Read before the output is copied, because the returned vector itself needs the heap.
            mAllocations = allocations.getCount();
        }
        const NoteBuffer& output = mContainer.getOutput();
        return std::vector<NoteEvent>(&output[0], &output[0] + output.getCount());
    }

    control_test::ValueNodeRig mRig;
    engine::EventOutport mNotes{std::make_unique<NoteBuffer>(64)};
    // Declared after mNotes, so it is destroyed first and the port it is connected to outlives it.
    MidiParameterContainerNode mContainer{nullptr};
    engine::Context mContext;
    /// Heap calls of the latest block step.
    std::size_t mAllocations = 0;
};

TEST_F(MidiParameterContainerNodeTest, AParameterEventLeavesTheDelayAfterItWasMadeOnAWholeSample)
{
    // Made at sample 10 with a delay of 100, an event is due at 110 = 64 + 46, so at sample 46 of
    // block 1. 200 + 63 = 263 = 4 * 64 + 7 gives block 4, sample 7. A sum of exactly 64 belongs to
    // the start of block 1. The fraction 200/256 is cut off, not rounded up, and a delay of -5
    // acts as 0.
    const struct {
        std::int32_t delay;
        std::int32_t madeAt;   // 24.8
        std::uint32_t leavingBlock;
        std::int32_t leavesAt;   // samples
    } rows[] = {{0, 10 << 8, 0, 10},    {100, 10 << 8, 1, 46}, {64, 0, 1, 0},
                {200, 63 << 8, 4, 7},   {0, (12 << 8) + 200, 0, 12}, {-5, 3 << 8, 0, 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.delay);
        mContainer.refresh();
        mContainer.setDelay(row.delay);
        NoteEvent made = tagged(0, 7);
        // tagged() takes whole samples, so the time is written over to allow a row with a
        // fraction.
        made.time = row.madeAt;
        // Goes one block past the leaving one, to show that the event does not come out a second
        // time.
        for (std::uint32_t index = 0; index <= row.leavingBlock + 1; ++index) {
            const std::vector<NoteEvent> output =
                block({}, index == 0 ? std::vector<NoteEvent>{made} : std::vector<NoteEvent>{});
            if (index != row.leavingBlock) {
                EXPECT_TRUE(output.empty()) << "block " << index;
                continue;
            }
            ASSERT_EQ(output.size(), 1u);
            EXPECT_EQ(output[0].time, row.leavesAt << 8);
            EXPECT_EQ(output[0].midiMessage, 7);
            EXPECT_EQ(output[0].count, 1);
        }
        EXPECT_EQ(mContainer.getPendingCount(), 0u);
    }
}

TEST_F(MidiParameterContainerNodeTest, EventsLeaveInTimeOrderWithThePassingNotesAndEqualTimesInTheirOrder)
{
    const NoteEvent note(20 << 8, NoteEvent::NOTE_ON, 0, 60, 1.0f);
    // The injected events are out of time order on purpose. Sorted, sample 5 has 100 and 2, sample
    // 20 has the note (listed as 0) and 4, and sample 30 has 1 and 3, which keep the order in
    // which they were added.
    const std::vector<NoteEvent> output =
        block({tagged(5, 100), note}, {tagged(30, 1), tagged(5, 2), tagged(30, 3), tagged(20, 4)});
    std::vector<std::int32_t> order;
    for (const NoteEvent& event : output) {
        order.push_back(event.eventType == NoteEvent::NOTE_ON ? 0 : event.midiMessage);
    }
    EXPECT_EQ(order, (std::vector<std::int32_t>{100, 2, 0, 4, 1, 3}))
        << "passing notes before parameter events of the same time, parameters in the order made";

    // Two parameter nodes that change in one block send at its start in the container's order.
    MidiParameterAtomNode& first = addController(1);
    MidiParameterAtomNode& second = addController(2);
    // The values are set in the reverse of the container's order, so 1 before 2 in the output
    // cannot come from the order of the calls.
    second.setValue(1.0f, core::ValueAtomNode::INTERNAL, 0);
    first.setValue(1.0f, core::ValueAtomNode::INTERNAL, 0);
    std::vector<std::int32_t> controllers;
    for (const NoteEvent& event : block()) {
        // The controller number is in bits 8 to 14 of the message.
        controllers.push_back((event.midiMessage >> 8) & 0x7F);
    }
    EXPECT_EQ(controllers, (std::vector<std::int32_t>{1, 2}));
}

TEST_F(MidiParameterContainerNodeTest, ANodeThatLeftTheContainerIsNotRunAgain)
{
    MidiParameterAtomNode& first = addController(1);
    MidiParameterAtomNode& second = addController(2);
    // Runs both nodes once while they are still in the container, so that the next block tests
    // leaving and not merely never having been run.
    block();
    const std::unique_ptr<MidiParameterAtomNode> removed(&first);
    mContainer.removeChildNode(0, &first, 0);
    // The removed node is still alive and its value does change, but no event of it may appear:
    // the one event left is that of controller 2.
    first.setValue(0.5f, core::ValueAtomNode::INTERNAL, 0);
    second.setValue(0.5f, core::ValueAtomNode::INTERNAL, 0);
    const std::vector<NoteEvent> output = block();
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ((output[0].midiMessage >> 8) & 0x7F, 2);
    EXPECT_EQ(first.getOwner(), nullptr);

    mContainer.clearChildNodes(0);
    // Clearing hands the node back in the same way as removing it, so the test deletes this one
    // too.
    const std::unique_ptr<MidiParameterAtomNode> cleared(&second);
    second.setValue(1.0f, core::ValueAtomNode::INTERNAL, 0);
    EXPECT_TRUE(block().empty());
    EXPECT_TRUE(mContainer.getParameters().empty());
}

TEST_F(MidiParameterContainerNodeTest, AShortenedDelayReleasesThePendingAtTheBlockStartAsTheOutputHasRoom)
{
    constexpr std::uint32_t PENDING_BLOCKS = 10;
    // 10 * 64 = 640 samples: the event made at sample 0 of the first block is due in the eleventh,
    // so the ten making blocks put out nothing and 640 events are pending.
    mContainer.setDelay(static_cast<std::int32_t>(PENDING_BLOCKS * BLOCK));
    for (std::uint32_t index = 0; index < PENDING_BLOCKS; ++index) {
        std::vector<NoteEvent> made;
        for (std::int32_t sample = 0; sample < static_cast<std::int32_t>(BLOCK); ++sample) {
            made.push_back(tagged(sample, static_cast<std::int32_t>(index * BLOCK) + sample));
        }
        ASSERT_TRUE(block({}, made).empty());
    }
    // Now each pending event is overdue. They may leave over several blocks, as many at a time as
    // the output takes.
    mContainer.setDelay(0);
    std::vector<std::int32_t> left;
    const std::uint32_t room = mContainer.getOutput().getCapacity();
    while (mContainer.getPendingCount() > 0) {
        const std::vector<NoteEvent> output = block({NoteEvent(5 << 8, NoteEvent::NOTE_ON, 0, 60, 1.0f)});
        ASSERT_LE(output.size(), room);
        // The late events leave at sample 0 and the note is at sample 5, so it comes last in each
        // block.
        ASSERT_EQ(output.back().eventType, NoteEvent::NOTE_ON) << "the passing note always finds room";
        for (const NoteEvent& event : output) {
            if (event.eventType == NoteEvent::WRAPPED_MIDI_EVENT) {
                EXPECT_EQ(event.time, 0) << "late events leave at the block's start";
                left.push_back(event.midiMessage);
            }
        }
    }
    ASSERT_EQ(left.size(), PENDING_BLOCKS * BLOCK);
    for (std::size_t index = 0; index < left.size(); ++index) {
        ASSERT_EQ(left[index], static_cast<std::int32_t>(index));
    }
    // Events that have to wait for a later block stay pending and are not counted as dropped.
    EXPECT_EQ(mContainer.getDroppedOutputEventCount(), 0u);
}

TEST_F(MidiParameterContainerNodeTest, ParameterNodesPastTheListsRoomAreRefusedAndCounted)
{
    for (std::size_t index = 0; index < MidiParameterContainerNode::PARAMETER_ROOM; ++index) {
        addController(1);
    }
    auto& atom = mRig.make<core::MidiParameterAtom>("midi_parameter_atom");
    // Kept by the test, since a container that refuses a node does not become its owner.
    const auto refused = std::make_unique<MidiParameterAtomNode>(atom);
    {
        const engine::tests::AllocationCounter allocations;
        // Asked for at the front of a full list: it is refused there too, and neither pushes
        // another node out nor makes the list grow.
        mContainer.addChildNode(0, refused.get(), 0);
        EXPECT_EQ(allocations.getCount(), 0u);
    }
    EXPECT_EQ(mContainer.getRefusedParameterCount(), 1u);
    EXPECT_EQ(mContainer.getParameters().size(), MidiParameterContainerNode::PARAMETER_ROOM);
    EXPECT_EQ(refused->getOwner(), nullptr);
    mContainer.removeChildNode(0, refused.get(), 0);
    EXPECT_EQ(mContainer.getParameters().size(), MidiParameterContainerNode::PARAMETER_ROOM)
        << "the removal of a node it refused changes nothing";
}

TEST_F(MidiParameterContainerNodeTest, AFullRingDropsTheNewestAndKeepsThePendingInOrder)
{
    // Each block makes one event per sample; they leave 300 blocks later, so the ring fills after 256 blocks.
    constexpr std::uint32_t LATENCY_BLOCKS = 300;
    // More than the 300 blocks of delay, so that the last blocks, 301 to 319, are made when the
    // ring has begun to empty.
    constexpr std::uint32_t MAKING_BLOCKS = 320;
    mContainer.setDelay(static_cast<std::int32_t>(LATENCY_BLOCKS * BLOCK));
    std::vector<std::int32_t> left;
    std::vector<NoteEvent> made;
    // The events of block 319 leave in block 619; the loop runs through block 620 and so ends with
    // nothing pending.
    for (std::uint32_t index = 0; index < MAKING_BLOCKS + LATENCY_BLOCKS + 1; ++index) {
        made.clear();
        for (std::int32_t sample = 0; index < MAKING_BLOCKS && sample < static_cast<std::int32_t>(BLOCK); ++sample) {
            made.push_back(tagged(sample, static_cast<std::int32_t>(index * BLOCK) + sample));
        }
        const std::vector<NoteEvent> output = block({}, made);
        ASSERT_EQ(mAllocations, 0u) << "block " << index;
        for (const NoteEvent& event : output) {
            // The delay is a whole number of blocks, so an event leaves at the sample of the block
            // at which it was made, and its tag modulo 64 gives that sample.
            ASSERT_EQ(event.time >> 8, event.midiMessage % static_cast<std::int32_t>(BLOCK)) << "block " << index;
            left.push_back(event.midiMessage);
        }
    }
    // Blocks 256 to 300 found the ring full; from block 301 on, each block's events took the room the oldest left.
    const std::uint32_t kept = MidiParameterContainerNode::RING_SLOTS / BLOCK;
    // 301 - 256 = 45 blocks of 64 events, 2880 in all. Block 300 is among them although the oldest
    // events leave in it: new events are taken in before room is made.
    EXPECT_EQ(mContainer.getDroppedParameterEventCount(), (LATENCY_BLOCKS + 1 - kept) * BLOCK);
    std::vector<std::int32_t> expected;
    for (std::uint32_t index = 0; index < MAKING_BLOCKS; ++index) {
        // Leaves a gap in the tags: 0 to 16383 from the first 256 blocks, then 19264 to 20479 from
        // blocks 301 to 319.
        for (std::uint32_t sample = 0; (index < kept || index > LATENCY_BLOCKS) && sample < BLOCK; ++sample) {
            expected.push_back(static_cast<std::int32_t>(index * BLOCK + sample));
        }
    }
    EXPECT_EQ(left, expected);
    EXPECT_EQ(mContainer.getPendingCount(), 0u);
    EXPECT_EQ(mContainer.getDroppedOutputEventCount(), 0u);
}

} // namespace
} // namespace kst::track_test
