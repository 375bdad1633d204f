// The MIDI parameter node's messages against the MIDI 1.0 channel-message table, and when it stays silent:
// an unchanged value, no chain, a recorded atom while recording, a type change, a channel or controller out of
// range, and a controller's input.
#include "engine/control/MidiParameterAtomNode.h"
#include "engine/control/tests/ValueNodeRig.h"

#include "engine/model/core/MidiParameterAtom.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kst::control_test {
namespace {

using core::MidiParameterAtomNode;
using core::ValueAtomNode;
using engine::NoteEvent;

/// Status, first and second data byte of a short message.
std::int32_t packed(std::int32_t status, std::int32_t first, std::int32_t second = 0)
{
    return status | (first << 8) | (second << 16);
}

class MidiParameterAtomNodeTest : public ::testing::Test {
protected:
    MidiParameterAtomNodeTest() { context.blockFrames = 64; }

    /// A node of the given type, channel and parameter, sending into target, with a chain attached.
    MidiParameterAtomNode& node(std::int32_t type, std::int32_t channel, std::int32_t parameter = 0)
    {
        auto& atom = rig.make<core::MidiParameterAtom>("midi_parameter_atom");
        MidiParameterAtomNode& made = rig.keep(std::make_unique<MidiParameterAtomNode>(atom));
        made.setOwner(&rig.document);
        made.handleMessage(ValueAtomNode::TRACK_NODE_MESSAGE, nodeArguments(&rig.track).get());
        made.handleMessage(MidiParameterAtomNode::VALUE_TYPE_MESSAGE, int32Arguments(type).get());
        made.handleMessage(MidiParameterAtomNode::CHANNEL_MESSAGE, int32Arguments(channel).get());
        made.handleMessage(MidiParameterAtomNode::TYPE_PARAMETER_MESSAGE, int32Arguments(parameter).get());
        made.attachAutomationOutput(new CountingChain(chainDeletions));
        made.setMidiTarget(&target);
        return made;
    }
    /// value as the lanes settle on it, then one block; the messages it sent.
    std::vector<std::int32_t> play(MidiParameterAtomNode& tested, float value)
    {
        tested.setValue(value, ValueAtomNode::INTERNAL, 0);
        return block(tested);
    }
    /// One block; the messages it sent.
    std::vector<std::int32_t> block(MidiParameterAtomNode& tested)
    {
        events().clear();
        if (!tested.getProcessFunc().isNull()) {
            tested.getProcessFunc()(&context);
        }
        std::vector<std::int32_t> sent;
        for (std::uint32_t index = 0; index < events().getCount(); ++index) {
            EXPECT_EQ(events()[index].eventType, NoteEvent::WRAPPED_MIDI_EVENT);
            EXPECT_EQ(events()[index].time, 0);
            sent.push_back(events()[index].midiMessage);
        }
        return sent;
    }
    engine::EventBuffer<NoteEvent>& events() { return *target.getEvents<NoteEvent>(); }

    int chainDeletions = 0;
    engine::EventOutport target{std::make_unique<engine::EventBuffer<NoteEvent>>(8)};
    engine::Context context;
    ValueNodeRig rig;
};

TEST_F(MidiParameterAtomNodeTest, ValuesBecomeTheChannelMessagesOfTheirType)
{
    struct Row {
        const char* name;
        std::int32_t type;
        std::int32_t channel;
        std::int32_t parameter;
        float value;
        std::int32_t expected;
    };
    const Row rows[] = {
        {"pitch bend centre", MidiParameterAtomNode::PITCH_BEND, 0, 0, 0.0f, packed(0xE0, 0x00, 0x40)},
        {"pitch bend top", MidiParameterAtomNode::PITCH_BEND, 0, 0, 1.0f, packed(0xE0, 0x7F, 0x7F)},
        {"pitch bend bottom", MidiParameterAtomNode::PITCH_BEND, 0, 0, -1.0f, packed(0xE0, 0x00, 0x00)},
        {"pitch bend on channel 16", MidiParameterAtomNode::PITCH_BEND, 15, 0, 0.5f, packed(0xEF, 0x00, 0x60)},
        {"channel pressure", MidiParameterAtomNode::CHANNEL_PRESSURE, 3, 0, 0.5f, packed(0xD3, 63)},
        {"channel pressure full", MidiParameterAtomNode::CHANNEL_PRESSURE, 0, 0, 1.0f, packed(0xD0, 127)},
        {"controller 7", MidiParameterAtomNode::CHANNEL_CONTROLLER, 1, 7, 1.0f, packed(0xB1, 7, 127)},
        {"controller 64 half", MidiParameterAtomNode::CHANNEL_CONTROLLER, 9, 64, 0.5f, packed(0xB9, 64, 63)},
        {"controller above 1 limited", MidiParameterAtomNode::CHANNEL_CONTROLLER, 0, 1, 2.0f, packed(0xB0, 1, 127)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MidiParameterAtomNode& tested = node(row.type, row.channel, row.parameter);
        EXPECT_EQ(play(tested, row.value), std::vector<std::int32_t>{row.expected});
        EXPECT_TRUE(play(tested, row.value).empty()) << "an unchanged MIDI value sends nothing";
    }
}

TEST_F(MidiParameterAtomNodeTest, SendsNothingWhenItMustNot)
{
    struct Row {
        const char* name;
        std::int32_t channel;
        std::int32_t parameter;
        bool chain;
        bool recordingThisAtom;
        std::uint64_t counted;
    };
    const Row rows[] = {
        {"no chain attached", 0, 7, false, false, 0},
        {"recorded while the track records MIDI", 0, 7, true, true, 0},
        {"channel 20", 20, 7, true, false, 1},
        {"channel -1", -1, 7, true, false, 1},
        {"controller 200", 0, 200, true, false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MidiParameterAtomNode& tested = node(MidiParameterAtomNode::CHANNEL_CONTROLLER, row.channel, row.parameter);
        if (!row.chain) {
            tested.detachAutomationOutput();
        }
        context.mIsRecording = row.recordingThisAtom;
        rig.track.recordingMidi = row.recordingThisAtom;
        tested.handleMessage(MidiParameterAtomNode::BEING_RECORDED_MESSAGE, boolArguments(row.recordingThisAtom).get());
        EXPECT_TRUE(play(tested, 0.5f).empty());
        EXPECT_EQ(tested.getInvalidMessageCount(), row.counted);
    }
    context.mIsRecording = false;
    rig.track.recordingMidi = false;
}

TEST_F(MidiParameterAtomNodeTest, ATypeChangeWaitsForTheNextChangeOfTheValue)
{
    MidiParameterAtomNode& tested = node(MidiParameterAtomNode::CHANNEL_CONTROLLER, 0, 1);
    ASSERT_EQ(play(tested, 0.5f).size(), 1u);
    tested.handleMessage(MidiParameterAtomNode::VALUE_TYPE_MESSAGE,
                         int32Arguments(MidiParameterAtomNode::PITCH_BEND).get());
    EXPECT_TRUE(play(tested, 0.5f).empty());
    EXPECT_EQ(play(tested, 0.25f), std::vector<std::int32_t>{packed(0xE0, 0x00, 0x50)});
}

TEST_F(MidiParameterAtomNodeTest, PlayedAutomationIsSentInItsOwnBlock)
{
    MidiParameterAtomNode& tested = node(MidiParameterAtomNode::CHANNEL_CONTROLLER, 0, 7);
    ASSERT_EQ(play(tested, 0.5f), std::vector<std::int32_t>{packed(0xB0, 7, 63)});
    engine::EventBuffer<engine::InterpolatedAutomationEvent<float>> automation(4);
    automation.add({0, 0.25f, true, 0});
    automation.add({512, 1.0f, true, 0});
    tested.setBlockAutomationEvents(&automation);
    EXPECT_EQ(block(tested), std::vector<std::int32_t>{packed(0xB0, 7, 127)});
    EXPECT_TRUE(block(tested).empty()) << "the played value holds after its block";
    // Records of another kind are not read as automation.
    engine::EventBuffer<engine::AutomationEvent<bool>> foreign(4);
    foreign.add({0, true, true});
    tested.setBlockAutomationEvents(&foreign);
    EXPECT_TRUE(block(tested).empty());
}

TEST_F(MidiParameterAtomNodeTest, AControllerMappedOntoItIsRefusedAndCounted)
{
    MidiParameterAtomNode& tested = node(MidiParameterAtomNode::CHANNEL_CONTROLLER, 0, 1);
    tested.setValueFromUserInput(&rig.track, 0, 0.9);
    EXPECT_EQ(tested.getRefusedUserInputCount(), 1u);
    EXPECT_EQ(tested.getUserInputBuffer(), nullptr);
    EXPECT_EQ(tested.getCurrentValue(), 0.0f);
}

} // namespace
} // namespace kst::control_test
