// Raw MIDI of a control surface, from the scripted front end's MIDI-provider script through dispatch, the
// note-input ring, a control-script note source and a direct MIDI destination, to the provider's sender and the
// output queue of a dummy port on a stepped clock: every message leaves one device callback after its host time,
// at its own frame (trunc(rate · (t − T) / 10^9 − k) + K), stamped for that frame of the next callback.
#include "engine/notes/NoteNodes.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/MemoryInputStream.h"
#include "base/core/TextEncoding.h"
#include "engine/graph/Context.h"
#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/MidiOutputQueue.h"
#include "engine/midi/MidiProvider.h"
#include "engine/midi/MidiProviderReader.h"
#include "engine/midi/MidiSystem.h"
#include "engine/midi/tests/MidiOutputTestSupport.h"
#include "engine/midi/tests/MidiTestSupport.h"
#include "tools/frontend/MidiProviderMessages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kst::process_test {
namespace {

using engine::MidiProvider;
using engine::testing::Received;

/// Slots and the note-input id of this file; the provider's slots are process-wide.
constexpr std::int32_t INPUT_SLOT = 497;
constexpr std::int32_t OUTPUT_SLOT = 498;
constexpr std::int32_t NOTE_INPUT = 497;

/// 48 kHz, callbacks of 240 frames (5 ms) in two blocks of 120.
constexpr double RATE = 48000.0;
constexpr std::uint32_t CALLBACK_FRAMES = 240;
constexpr std::uint32_t BLOCK_FRAMES = 120;
constexpr std::int64_t MS = 1'000'000;
constexpr std::int64_t T0 = engine::testing::SteppedClock::START;
constexpr std::int64_t T1 = T0 + 5 * MS;

/// Runs the script's messages through the provider's reader; the ports a pass lists become known to open.
void runScript(const std::string& json)
{
    engine::MidiProviderReader reader;
    for (const frontend::MidiProviderScriptStep& step : frontend::readMidiProviderScript(json)) {
        base::core::MemoryInputStream in(step.bytes.data(), step.bytes.size(), &base::core::TextEncoding::UTF8,
                                         base::core::EndianMode::LITTLE);
        while (reader.readMessage(in)) {
        }
        engine::testing::discardProviderPass();
    }
}

engine::Context callbackBlock(std::int64_t callbackTime, std::uint32_t offset)
{
    engine::Context context;
    context.sampleRate = RATE;
    context.blockFrames = BLOCK_FRAMES;
    context.callbackFrames = CALLBACK_FRAMES;
    context.blockOffset = offset;
    context.blockTimeNs = callbackTime;
    return context;
}

std::int32_t noteOn(std::int32_t key)
{
    return 0x90 | key << 8 | 100 << 16;
}

TEST(NoteRoutingEndToEndTest, SurfaceNotesLeaveADirectOutputOneCallbackLaterAtTheirOwnFrames)
{
    base::core::createFixedBlockPools();
    // Dummy ports, the surface's input opened, and a note input on it that takes every message.
    runScript(R"([[29, 1, "Route Surface", 1, "Out"], [2, 497, "Route Surface"], [9, 497, 497, true],
                  [10, 497, 497, 1, 0, 0]])");
    engine::MidiSystem::MidiInput* input = MidiProvider::getInput(INPUT_SLOT);
    ASSERT_NE(input, nullptr);
    // The queue and its target live as long as the slot, that is the process.
    static engine::testing::SteppedClock clock;
    static engine::testing::ReceivedLog log;
    ASSERT_TRUE(MidiProvider::installOutput(
        OUTPUT_SLOT, std::make_unique<engine::MidiSystem::MidiOutputQueue>(
                         std::make_unique<engine::testing::RecordingOutput>(engine::MidiSystem::getDummyMidiApi(), log),
                         clock)));

    core::ControlScriptNoteSourceNode surface(nullptr, NOTE_INPUT);
    auto output = std::make_unique<core::DirectMidiNoteDestinationNode>(nullptr, OUTPUT_SLOT, "Out");
    output->insertSource(0, &surface);
    engine::testing::captureOutput([] { MidiProvider::performSenderCommands(); });

    // In ring order: two callbacks old; at the start of callback 0; 48 frames into it; 59.26 frames into it;
    // 144 frames into it, which waits for the second block of callback 1; 72 frames into it, held behind that one.
    for (const auto& [key, time] : std::vector<std::pair<std::int32_t, std::int64_t>>{
             {60, T0 - 10 * MS}, {61, T0}, {62, T0 + MS}, {64, T0 + 1'234'567}, {63, T0 + 3 * MS},
             {65, T0 + 1'500'000}}) {
        MidiProvider::handleMidiMessage(*input, noteOn(key), time);
    }
    for (const engine::Context& block : {callbackBlock(T0, 0), callbackBlock(T0, BLOCK_FRAMES), callbackBlock(T1, 0),
                                          callbackBlock(T1, BLOCK_FRAMES)}) {
        surface.processf(&block);
        output->sendNotes(&block);
        MidiProvider::performSenderCommands();
    }
    // Nothing leaves before its time: the queue sleeps until the first is due, then until the next.
    ASSERT_TRUE(clock.awaitSleeping(T0 + 5 * MS));
    EXPECT_TRUE(log.take().empty());
    clock.advance(5 * MS);
    ASSERT_TRUE(clock.awaitSleeping(T1 + 5 * MS));
    clock.advance(20 * MS);
    ASSERT_TRUE(log.awaitCount(6));
    const std::vector<Received> expected = {
        // Callback 0's first block: frame 0, stamped frame 0 of callback 1.
        {0x643C90, T0 + 5 * MS, {}},
        // Callback 1's first block: frames 0, 48 and trunc(59.26 − 240) + 240 = 60.
        {0x643D90, T1 + 5 * MS, {}},
        {0x643E90, T1 + 6 * MS, {}},
        {0x644090, T1 + 6'250'000, {}},
        // Its second block: trunc(144 − 240 − 120) + 240 = 24 and the held one at 0, which the queue sends first.
        {0x644190, T1 + 7'500'000, {}},
        {0x643F90, T1 + 8 * MS, {}},
    };
    EXPECT_EQ(log.take(), expected);

    output.reset();
    runScript(R"([[4, 497], [30, 1, "Route Surface", 1, "Out"]])");
    engine::testing::captureOutput([] { MidiProvider::performSenderCommands(); });
}

} // namespace
} // namespace kst::process_test
