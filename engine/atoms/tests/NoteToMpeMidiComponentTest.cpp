// The note-to-MPE component's node, byte for byte against the MPE rules written out in the test: the zone's
// twelve configuration messages, the member channels each note gets, the pitch bends of semitones over the bend
// range, expressions before and after their note on, a repeated note on, a new range, MPE off (a pass-through
// that first ends the notes sounding on member channels), ranges and pressures outside the bytes, and a frame of
// 300 note ons. Every record is a wrapped MIDI event with count 1.
#include "engine/atoms/NoteToMpeMidiComponent.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <memory>
#include <vector>

namespace kst::common_atoms {
namespace {

using engine::NoteEvent;

constexpr std::uint32_t BLOCK = 256;

/// A MIDI message as {channel field, status, data1, data2}.
struct Message {
    std::int32_t time;
    std::int32_t channel;
    std::uint32_t status;
    std::uint32_t data1;
    std::uint32_t data2;
    bool operator==(const Message&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Message& m)
{
    return out << "{" << m.time << ", ch " << m.channel << ", " << std::hex << m.status << std::dec << ", " << m.data1
               << ", " << m.data2 << "}";
}

Message cc(std::uint32_t channel, std::uint32_t controller, std::uint32_t value, std::int32_t time = 0)
{
    return {time, static_cast<std::int32_t>(channel), 0xB0 | channel, controller, value};
}

/// The twelve configuration messages for a bend range.
std::vector<Message> configuration(std::uint32_t range)
{
    return {cc(0, 100, 6), cc(0, 101, 0), cc(0, 6, 15),    cc(0, 38, 0), cc(0, 100, 0), cc(0, 101, 0),
            cc(0, 6, range), cc(0, 38, 0), cc(1, 100, 0), cc(1, 101, 0), cc(1, 6, range), cc(1, 38, 0)};
}

Message noteOn(std::uint32_t channel, std::uint32_t key, std::uint32_t velocity, std::int32_t time = 0)
{
    return {time, static_cast<std::int32_t>(channel), 0x90 | channel, key, velocity};
}
Message noteOff(std::uint32_t channel, std::uint32_t key, std::uint32_t velocity, std::int32_t time = 0)
{
    return {time, static_cast<std::int32_t>(channel), 0x80 | channel, key, velocity};
}
/// The bend of a value in semitones over a range: round(v × 8191 or 8192) / range, limited, plus 8192.
Message bend(std::uint32_t channel, double semitones, std::int32_t range, std::int32_t time = 0)
{
    const auto steps = static_cast<std::int32_t>(std::round(semitones > 0 ? semitones * 8191 : semitones * 8192));
    const std::int32_t value = std::clamp(steps / range, -8192, 8191) + 8192;
    return {time, static_cast<std::int32_t>(channel), 0xE0 | channel, static_cast<std::uint32_t>(value) & 0x7F,
            static_cast<std::uint32_t>(value >> 7) & 0x7F};
}
/// The messages of a held note's other expressions at 0: timbre 64, pressure 0.
std::vector<Message> restingExpressions(std::uint32_t channel, std::int32_t time = 0)
{
    return {cc(channel, 74, 64, time), {time, static_cast<std::int32_t>(channel), 0xD0 | channel, 0, 0}};
}

struct MpeRig {
    MpeRig()
        : notesOut(std::make_unique<engine::EventBuffer<NoteEvent>>(1024)),
          switchOut(std::make_unique<engine::EventBuffer<engine::BoolEvent>>(4)),
          rangeOut(std::make_unique<engine::EventBuffer<engine::IntEvent>>(4))
    {
        node.connectInport(0, &notesOut);
        node.connectInport(1, &switchOut);
        node.connectInport(2, &rangeOut);
        setMpe(true);
        setRange(48);
    }
    void setMpe(bool on)
    {
        mpe = on;
        auto& values = *switchOut.getEvents<engine::BoolEvent>();
        values.clear();
        values.add({engine::CARRIED_VALUE_TIME, static_cast<std::uint8_t>(on)});
    }
    void setRange(std::int32_t range)
    {
        auto& values = *rangeOut.getEvents<engine::IntEvent>();
        values.clear();
        values.add({engine::CARRIED_VALUE_TIME, range});
    }
    /// One block of the given input; answers its wrapped messages, each checked, and while MPE is on all of them.
    std::vector<Message> run(const std::vector<NoteEvent>& input)
    {
        auto& notes = *notesOut.getEvents<NoteEvent>();
        notes.clear();
        for (const NoteEvent& event : input) {
            notes.add(event);
        }
        engine::Context context;
        context.blockFrames = BLOCK;
        context.sampleRate = 48000.0;
        node.runIfChosen(&context);
        std::vector<Message> out;
        for (std::uint32_t k = 0; k < node.getNotes().getCount(); ++k) {
            const NoteEvent& e = node.getNotes()[k];
            if (!mpe && e.eventType != NoteEvent::WRAPPED_MIDI_EVENT) {
                continue;
            }
            EXPECT_EQ(e.eventType, NoteEvent::WRAPPED_MIDI_EVENT);
            EXPECT_EQ(e.count, 1);
            EXPECT_EQ(e.key, 0);
            EXPECT_EQ(e.value, 0.0f);
            EXPECT_EQ(e.rampFrames, 0);
            const auto word = static_cast<std::uint32_t>(e.midiMessage);
            EXPECT_EQ(word & ~0x7F7FFFu, 0u) << "every data byte within 0..127";
            out.push_back({e.time, e.channel, word & 0xFF, word >> 8 & 0x7F, word >> 16 & 0x7F});
        }
        return out;
    }
    /// The input events unchanged, for the pass-through.
    std::vector<NoteEvent> outputEvents() const
    {
        std::vector<NoteEvent> events;
        for (std::uint32_t k = 0; k < node.getNotes().getCount(); ++k) {
            events.push_back(node.getNotes()[k]);
        }
        return events;
    }

    engine::EventOutport notesOut;
    engine::DiscreteParameterOutport switchOut;
    engine::DiscreteParameterOutport rangeOut;
    NoteToMpeMidiComponentNode node;
    bool mpe = true;
};

NoteEvent on(std::int32_t time, std::int32_t key, std::int32_t channel = 0, float velocity = 1.0f)
{
    return NoteEvent(time, NoteEvent::NOTE_ON, channel, key, velocity);
}
NoteEvent off(std::int32_t time, std::int32_t key, std::int32_t channel = 0)
{
    return NoteEvent(time, NoteEvent::NOTE_OFF, channel, key, 0.0f);
}
NoteEvent expression(std::int32_t type, std::int32_t time, std::int32_t key, float value, std::int32_t channel = 0)
{
    return NoteEvent(time, type, channel, key, value);
}

std::vector<Message> concat(std::initializer_list<std::vector<Message>> parts)
{
    std::vector<Message> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(NoteToMpeMidiComponentTest, PortsAndFunction)
{
    NoteToMpeMidiComponentNode node;
    EXPECT_EQ(node.getNumInports(), 3u);
    EXPECT_EQ(node.getNumOutports(), 1u);
    EXPECT_EQ(node.getInportKind(0), 12u);
    EXPECT_EQ(node.getInportKind(1), 26u);
    EXPECT_EQ(node.getInportKind(2), 25u);
    EXPECT_EQ(node.getInportKind(3), 30u) << "no port, where the process once ended";
    EXPECT_EQ(node.getOutportKind(0), 12u);
    EXPECT_NE(node.getOutport(0), nullptr);
    EXPECT_EQ(node.getOutport(1), nullptr);
    node.refreshProcessFunc();
    EXPECT_TRUE(node.getProcessFunc().isNull());
    engine::EventOutport notes(std::make_unique<engine::EventBuffer<NoteEvent>>(4));
    node.connectInport(0, &notes);
    EXPECT_FALSE(node.getProcessFunc().isNull());
    node.connectInport(7, &notes);
    node.connectInport(0, nullptr);
    EXPECT_TRUE(node.getProcessFunc().isNull());
}

TEST(NoteToMpeMidiComponentTest, ConfiguresTheZoneAndGivesEachNoteAMemberChannel)
{
    MpeRig rig;
    // Two note ons of input channel 0 in one frame take member channels 1 and 2 (MIDI channels 2 and 3); one of
    // input channel 5 takes member channel 5, which is free.
    // Each note on goes after its channel's expressions at rest: bend centre, timbre 64, no pressure.
    const std::vector<Message> first = rig.run({on(10, 60, 0, 1.0f), on(20, 64, 0, 0.5f), on(30, 67, 5, 0.0f)});
    EXPECT_EQ(first, concat({configuration(48), {bend(1, 0, 48)}, restingExpressions(1), {noteOn(1, 60, 127)},
                              {bend(2, 0, 48)}, restingExpressions(2), {noteOn(2, 64, 64)}, {bend(5, 0, 48)},
                              restingExpressions(5), {noteOn(5, 67, 1)}}));
    EXPECT_TRUE(rig.node.isMpeActive());
    EXPECT_EQ(rig.node.getConverter().memberChannelOf(64, 0), 2u);
    // Once configured and sent, a block of nothing sends nothing.
    EXPECT_TRUE(rig.run({}).empty());
    // The note off frees the channel: the next note takes it again, its expressions sent anew.
    EXPECT_EQ(rig.run({off(512, 60), on(768, 72)}),
              concat({{noteOff(1, 60, 1, 512), bend(1, 0, 48, 768)}, restingExpressions(1, 768),
                      {noteOn(1, 72, 127, 768)}}));
}

TEST(NoteToMpeMidiComponentTest, PitchBendsOverTheRangeAndExpressionsAroundTheirNoteOn)
{
    MpeRig rig;
    rig.run({});
    // An expression before its note on is dropped; one after it in the same frame goes before the note on.
    const std::vector<Message> out = rig.run({expression(NoteEvent::TUNING_EXPRESSION, 0, 60, 3.0f), on(0, 60),
                                              expression(NoteEvent::TUNING_EXPRESSION, 0, 60, 12.0f)});
    EXPECT_EQ(out, concat({{bend(1, 12.0, 48)}, restingExpressions(1), {noteOn(1, 60, 127)}}));
    EXPECT_EQ(out[0].data1, 127u);
    EXPECT_EQ(out[0].data2, 79u) << "12 semitones over 48 is 10239";
    // A held note's expression goes out with the next block's start.
    EXPECT_TRUE(rig.run({expression(NoteEvent::TUNING_EXPRESSION, 0, 60, -48.0f)}).empty());
    const std::vector<Message> down = rig.run({});
    EXPECT_EQ(down, (std::vector<Message>{bend(1, -48.0, 48)}));
    EXPECT_EQ(down[0].data1, 0u);
    EXPECT_EQ(down[0].data2, 0u);
    // Timbre and pressure go out as controller 74 and channel pressure; an expression MPE does not carry sends
    // nothing.
    rig.run({expression(NoteEvent::TIMBRE_EXPRESSION, 0, 60, 1.0f), expression(NoteEvent::PRESSURE_EXPRESSION, 0, 60, 0.5f),
             expression(NoteEvent::PAN_EXPRESSION, 0, 60, 0.5f)});
    const std::vector<Message> more = rig.run({});
    EXPECT_EQ(more, (std::vector<Message>{cc(1, 74, 127), {0, 1, 0xD1, 64, 0}}));
    // A repeated note on of a sounding key ends it first.
    EXPECT_EQ(rig.run({on(256, 60, 0, 0.5f)}), (std::vector<Message>{noteOff(1, 60, 0, 256), noteOn(1, 60, 64, 256)}));
}

TEST(NoteToMpeMidiComponentTest, ANewRangeSendsTheConfigurationAgain)
{
    MpeRig rig;
    rig.run({});
    rig.setRange(24);
    EXPECT_EQ(rig.run({}), configuration(24));
    EXPECT_TRUE(rig.run({}).empty());
    // Out of the bytes: a range of 0 or 500 becomes 1 or 127, a pressure of 2 the byte 127.
    rig.setRange(0);
    EXPECT_EQ(rig.run({on(0, 40), expression(NoteEvent::PRESSURE_EXPRESSION, 0, 40, 2.0f),
                       expression(NoteEvent::TUNING_EXPRESSION, 0, 40, 100.0f)}),
              concat({configuration(1), {bend(1, 100.0, 1), cc(1, 74, 64), {0, 1, 0xD1, 127, 0}, noteOn(1, 40, 127)}}));
    rig.setRange(500);
    EXPECT_EQ(rig.run({}), concat({configuration(127)}));
}

TEST(NoteToMpeMidiComponentTest, OffPassesEverythingAndEndsTheMemberChannelsNotes)
{
    MpeRig rig;
    rig.run({on(0, 60), on(0, 62, 3)});
    rig.setMpe(false);
    const std::vector<NoteEvent> input{expression(NoteEvent::TUNING_EXPRESSION, 5, 60, 1.0f), off(9, 60),
                                       NoteEvent(12, NoteEvent::WRAPPED_MIDI_EVENT, 2, 0, 0.0f, 0, 0x1234B2)};
    const std::vector<Message> out = rig.run(input);
    // The notes sounding on member channels end at time 0 of the first block off, before the input.
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], noteOff(1, 60, 0));
    EXPECT_EQ(out[1], noteOff(3, 62, 0));
    const std::vector<NoteEvent> events = rig.outputEvents();
    ASSERT_EQ(events.size(), 5u);
    for (std::size_t k = 0; k < input.size(); ++k) {
        EXPECT_EQ(std::memcmp(&events[k + 2], &input[k], sizeof(NoteEvent)), 0) << k;
    }
    EXPECT_EQ(rig.node.getConverter().memberChannelOf(60, 0), 0u) << "the channel is free";
    // From then on the input passes unchanged alone.
    rig.run(input);
    EXPECT_EQ(rig.outputEvents().size(), input.size());
}

TEST(NoteToMpeMidiComponentTest, WrappedMessagesTakeTheirInputChannel)
{
    MpeRig rig;
    rig.run({});
    EXPECT_EQ(rig.run({NoteEvent(300, NoteEvent::WRAPPED_MIDI_EVENT, 4, 0, 0.0f, 0, 0x7F40B0 | 0xFF800000),
                       NoteEvent(5, NoteEvent::WRAPPED_MIDI_EVENT, 9, 0, 0.0f, 0, 0xF8)}),
              (std::vector<Message>{{256, 4, 0xB4, 0x40, 0x7F}, {0, 0, 0xF8, 0, 0}}))
        << "channel 4 before channel 9; a system message on channel 0";
}

TEST(NoteToMpeMidiComponentTest, ThreeHundredNoteOnsInOneFrameAreAllSent)
{
    MpeRig rig;
    std::vector<NoteEvent> input;
    for (std::int32_t k = 0; k < 300; ++k) {
        input.push_back(on(0, k % 128, 0, 0.5f));
    }
    const std::vector<Message> out = rig.run(input);
    std::size_t noteOns = 0;
    for (const Message& m : out) {
        noteOns += (m.status & 0xF0) == 0x90;
    }
    EXPECT_EQ(noteOns, 300u);
    EXPECT_EQ(rig.node.getConverter().getDroppedCount(), 0u);
    EXPECT_GE(rig.node.getNotes().getCapacity(), out.size());
}

} // namespace
} // namespace kst::common_atoms
