// The note-to-MPE component's output played on a MIDI output: the node's wrapped events, converted by the notes
// domain's note-to-MIDI converter for a slot of the MIDI provider, reach a dummy port as the MPE messages in the
// node's order, two overlapping notes with their pitch, timbre and pressure on member channels 2 and 3.
#include "engine/atoms/NoteToMpeMidiComponent.h"

#include "engine/notes/NoteToMidiConverter.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/MidiProvider.h"
#include "engine/midi/MidiSystem.h"
#include "engine/midi/tests/MidiOutputTestSupport.h"
#include "engine/midi/tests/MidiTestSupport.h"

#include "base/core/FixedBlockPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kst::common_atoms {
namespace {

using engine::NoteEvent;

/// A slot of this file; the provider's slots are process-wide.
constexpr std::int32_t OUTPUT_SLOT = 493;
constexpr double RATE = 48000.0;
constexpr std::uint32_t BLOCK = 240;

std::int32_t message(std::uint32_t status, std::uint32_t data1, std::uint32_t data2)
{
    return static_cast<std::int32_t>(status | data1 << 8 | data2 << 16);
}

TEST(NoteToMpeMidiOutputTest, TwoOverlappingNotesReachAPortAsMpe)
{
    base::core::createFixedBlockPools();
    static engine::testing::ReceivedLog log;
    auto port = std::make_unique<engine::testing::RecordingOutput>(engine::MidiSystem::getDummyMidiApi(), log);
    port->open(nullptr);
    ASSERT_TRUE(engine::MidiProvider::installOutput(OUTPUT_SLOT, std::move(port)));

    engine::EventOutport notes(std::make_unique<engine::EventBuffer<NoteEvent>>(64));
    engine::DiscreteParameterOutport mpe(std::make_unique<engine::EventBuffer<engine::BoolEvent>>(4));
    mpe.getEvents<engine::BoolEvent>()->add({engine::CARRIED_VALUE_TIME, 1});
    NoteToMpeMidiComponentNode node;
    node.connectInport(NoteToMpeMidiComponentNode::NOTES_INPORT, &notes);
    node.connectInport(NoteToMpeMidiComponentNode::MPE_INPORT, &mpe);
    core::NoteToMidiConverter converter(OUTPUT_SLOT);

    engine::Context context;
    context.sampleRate = RATE;
    context.blockFrames = BLOCK;
    context.callbackFrames = BLOCK;
    const auto block = [&](const std::vector<NoteEvent>& events) {
        auto& buffer = *notes.getEvents<NoteEvent>();
        buffer.clear();
        for (const NoteEvent& event : events) {
            buffer.add(event);
        }
        node.runIfChosen(&context);
        core::NoteToMidiConverter::Timing timing;
        ASSERT_TRUE(core::NoteToMidiConverter::Timing::of(context, timing));
        converter.convertAll(node.getNotes(), -1, timing);
        converter.flush();
        engine::MidiProvider::performSenderCommands();
    };
    // The first note with its bend and timbre at once; the second, overlapping, with pressure; both end later.
    block({NoteEvent(0, NoteEvent::NOTE_ON, 0, 60, 1.0f), NoteEvent(0, NoteEvent::TUNING_EXPRESSION, 0, 60, 2.0f),
           NoteEvent(0, NoteEvent::TIMBRE_EXPRESSION, 0, 60, -1.0f),
           NoteEvent(100 * 256, NoteEvent::NOTE_ON, 0, 64, 0.5f)});
    block({NoteEvent(0, NoteEvent::PRESSURE_EXPRESSION, 0, 64, 1.0f), NoteEvent(50 * 256, NoteEvent::NOTE_OFF, 0, 60, 0.0f)});
    block({NoteEvent(10 * 256, NoteEvent::NOTE_OFF, 0, 64, 0.0f)});

    // Bend of 2 semitones over 48: 16382 / 48 = 341, plus 8192.
    const std::int32_t bend = 341 + 8192;
    const std::vector<std::int32_t> expected = {
        message(0xB0, 100, 6), message(0xB0, 101, 0), message(0xB0, 6, 15), message(0xB0, 38, 0),
        message(0xB0, 100, 0), message(0xB0, 101, 0), message(0xB0, 6, 48), message(0xB0, 38, 0),
        message(0xB1, 100, 0), message(0xB1, 101, 0), message(0xB1, 6, 48), message(0xB1, 38, 0),
        message(0xE1, bend & 0x7F, bend >> 7), message(0xB1, 74, 0), message(0xD1, 0, 0), message(0x91, 60, 127),
        message(0xE2, 0, 64), message(0xB2, 74, 64), message(0xD2, 0, 0), message(0x92, 64, 64),
        // A held note's expression goes out at the next block's start.
        message(0x81, 60, 1), message(0xD2, 127, 0), message(0x82, 64, 1),
    };
    ASSERT_TRUE(log.awaitCount(expected.size()));
    std::vector<std::int32_t> received;
    for (const engine::testing::Received& entry : log.take()) {
        received.push_back(entry.message);
    }
    EXPECT_EQ(received, expected);
}

} // namespace
} // namespace kst::common_atoms
