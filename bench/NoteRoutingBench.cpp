// The note routing's block work beside plain loops doing the bare job, in the same run:
// - a direct MIDI destination's sendNotes of 64 note events on two channels (the messages queued for the MIDI
//   provider's sender, in batches) beside a loop that builds the same 32-bit messages into an array; goal: within 3×;
// - a control-script source's drain of a full note-input ring slot (1,023 entries, all due) into note events beside
//   a plain copy of the entries out of the slot, both with the slot's refill; goal: within 2×;
// - the conversion alone, without queueing, for the share of the queueing in the first.
#include "engine/notes/NoteNodes.h"

#include "bench/PairedRatio.h"

#include "base/core/FixedBlockPool.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/MidiOutput.h"
#include "engine/midi/MidiProvider.h"
#include "engine/midi/MidiSystem.h"
#include "engine/midi/NoteInputRing.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using engine::NoteEvent;

constexpr std::int32_t EVENTS = 64;
constexpr std::int32_t SLOT = 3;
constexpr std::int32_t INPUT = 5;
constexpr std::int32_t RING_ENTRIES = engine::NoteInputRing::EVENT_COUNT - 1;
constexpr std::int64_t CALLBACK_TIME = 1'000'000'000;

/// An open output that drops what the sender hands it.
class DiscardingOutput final : public engine::MidiSystem::MidiOutput {
public:
    DiscardingOutput() : MidiOutput(engine::MidiSystem::getDummyMidiApi(), "Bench", nullptr) {}

    bool isOpen() const override { return true; }
    bool supportsTimestamps() const override { return true; }
    bool isQueue() const override { return false; }
    void open(const base::core::SmartPtr<engine::MidiSystem::ConnectedMidiPortInfo>&) override {}
    void close() override {}
    void closeAfterError() override {}
    void sendShortMessage(std::int32_t, std::int64_t) override {}
    void sendSysex(std::uint8_t*, std::int32_t, std::int64_t) override {}
};

engine::Context blockContext()
{
    engine::Context context;
    context.sampleRate = 48000.0;
    context.blockFrames = 256;
    context.callbackFrames = 256;
    context.blockTimeNs = CALLBACK_TIME;
    return context;
}

/// Note ons and offs of eight keys, alternating between channels 0 and 9, four frames apart.
std::unique_ptr<kst::core::NoteEventBuffer> twoChannelNotes()
{
    auto notes = std::make_unique<kst::core::NoteEventBuffer>(EVENTS);
    for (std::int32_t index = 0; index < EVENTS; ++index) {
        const std::int32_t type = index / 2 % 2 == 0 ? NoteEvent::NOTE_ON : NoteEvent::NOTE_OFF;
        notes->add(NoteEvent(index * 4 * 256, type, index % 2 == 0 ? 0 : 9, 60 + index / 4 % 8, 0.75f));
    }
    return notes;
}

/// Every this many blocks the sender hands the queued messages on (12,800 messages in 200 batches), outside the
/// measured time, so that neither the queue nor the batch pool fills.
constexpr std::int64_t BLOCKS_PER_HAND_OVER = 200;

/// A direct MIDI destination with one source of twoChannelNotes() on an output that discards what it gets.
class DestinationBlock {
public:
    DestinationBlock()
    {
        // Once for the process: a command an earlier run left queued (its node's close) lives in the pools.
        static const bool prepared = [] {
            base::core::createFixedBlockPools();
            return engine::MidiProvider::installOutput(SLOT, std::make_unique<DiscardingOutput>());
        }();
        benchmark::DoNotOptimize(prepared);
        mSource.setNoteOutport(&mOutport);
        mDestination.insertSource(0, &mSource);
        engine::MidiProvider::performSenderCommands();
    }
    ~DestinationBlock() { engine::MidiProvider::performSenderCommands(); }
    DestinationBlock(const DestinationBlock&) = delete;
    DestinationBlock& operator=(const DestinationBlock&) = delete;

    void operator()() { mDestination.sendNotes(&mContext); }
    /// After blocks more blocks; true when the sender is due to hand the messages on.
    bool handOverDue(std::int64_t blocks)
    {
        mBlocks += blocks;
        return mBlocks % BLOCKS_PER_HAND_OVER == 0;
    }

private:
    engine::EventOutport mOutport{twoChannelNotes()};
    kst::core::SelectableNoteSourceNode mSource{nullptr, kst::core::SelectableNoteSourceNode::ALL_CHANNELS, 0};
    kst::core::DirectMidiNoteDestinationNode mDestination{nullptr, SLOT};
    const engine::Context mContext = blockContext();
    std::int64_t mBlocks = 0;
};

/// The yardstick of sendNotes: the same messages (status, key, velocity byte) and their host times into arrays.
class BuiltMessages {
public:
    void operator()()
    {
        const auto rate = static_cast<std::int64_t>(mContext.sampleRate);
        for (std::int32_t index = 0; index < EVENTS; ++index) {
            const NoteEvent& event = (*mNotes)[static_cast<std::uint32_t>(index)];
            const auto velocity = static_cast<std::int32_t>(event.value * 126.0f + 0.5f) + 1;
            const std::int32_t status = event.eventType == NoteEvent::NOTE_ON ? 0x90 : 0x80;
            mMessages[static_cast<std::size_t>(index)] = (status | event.channel) | event.key << 8 | velocity << 16;
            mTimes[static_cast<std::size_t>(index)] =
                mContext.blockTimeNs + ((event.time >> 8) + mContext.callbackFrames) * 1'000'000'000 / rate;
        }
        benchmark::DoNotOptimize(mMessages.data());
        benchmark::DoNotOptimize(mTimes.data());
        benchmark::ClobberMemory();
    }

private:
    std::unique_ptr<kst::core::NoteEventBuffer> mNotes = twoChannelNotes();
    std::array<std::int32_t, EVENTS> mMessages{};
    std::array<std::int64_t, EVENTS> mTimes{};
    const engine::Context mContext = blockContext();
};

void sendNotes(benchmark::State& state)
{
    DestinationBlock destination;
    for (auto _ : state) {
        destination();
        if (destination.handOverDue(1)) {
            state.PauseTiming();
            engine::MidiProvider::performSenderCommands();
            state.ResumeTiming();
        }
    }
}

/// The conversion alone: the converter of a destination without an output, which converts and posts nothing.
void convertNotes(benchmark::State& state)
{
    const auto notes = twoChannelNotes();
    auto converter = std::make_unique<kst::core::NoteToMidiConverter>(-1);
    kst::core::NoteToMidiConverter::Timing timing;
    kst::core::NoteToMidiConverter::Timing::of(blockContext(), timing);
    for (auto _ : state) {
        converter->convertAll(*notes, kst::core::SelectableNoteSourceNode::ALL_CHANNELS, timing);
        benchmark::ClobberMemory();
    }
}

void buildMessages(benchmark::State& state)
{
    bench::measureAlone(state, BuiltMessages());
}

void fillRing()
{
    engine::NoteInputRing::Slot& slot = engine::NoteInputRing::slot(INPUT);
    for (std::int32_t index = 0; index < RING_ENTRIES; ++index) {
        const std::int32_t status = index % 2 == 0 ? 0x90 : 0x80;
        // A callback before this one: all due, at the block's first frame.
        slot.write({CALLBACK_TIME - 10'000'000 + index * 1000, status | (36 + index % 64) << 8 | 100 << 16});
    }
}

// Both refill the ring slot inside the measured time: pausing the timer costs more than the drain.
class ControlScriptDrain {
public:
    void operator()()
    {
        fillRing();
        mNode.processf(&mContext);
        benchmark::DoNotOptimize(mNode.getOutput().getCount());
    }

private:
    kst::core::ControlScriptNoteSourceNode mNode{nullptr, INPUT};
    const engine::Context mContext = blockContext();
};

/// The yardstick of the drain: the same entries taken from the slot and copied into an array.
class CopiedEntries {
public:
    void operator()()
    {
        fillRing();
        engine::NoteInputRing::Slot& slot = engine::NoteInputRing::slot(INPUT);
        std::size_t count = 0;
        for (engine::NoteInputEvent entry; slot.tryPeek(entry); slot.takePeeked()) {
            mCopy[count++] = entry;
        }
        benchmark::DoNotOptimize(mCopy.data());
        benchmark::ClobberMemory();
    }

private:
    std::vector<engine::NoteInputEvent> mCopy = std::vector<engine::NoteInputEvent>(RING_ENTRIES);
};

void drainControlScript(benchmark::State& state)
{
    bench::measureAlone(state, ControlScriptDrain());
}

void copyEntries(benchmark::State& state)
{
    bench::measureAlone(state, CopiedEntries());
}

// Both goals again as one benchmark each timing its two sides in turns (bench/PairedRatio.h), built as the
// separate cases above build them: counter "ratio" is the node's over its yardstick.
constexpr int SEND_BATCH_CALLS = 40;
static_assert(BLOCKS_PER_HAND_OVER % SEND_BATCH_CALLS == 0, "the hand-over falls between two pairs");

void pairedSendNotes(benchmark::State& state)
{
    DestinationBlock destination;
    bench::measurePaired(state, SEND_BATCH_CALLS, destination, BuiltMessages(), [&destination] {
        if (destination.handOverDue(SEND_BATCH_CALLS)) {
            engine::MidiProvider::performSenderCommands();
        }
    });
}

void pairedDrainControlScript(benchmark::State& state)
{
    bench::measurePaired(state, 2, ControlScriptDrain(), CopiedEntries());
}

BENCHMARK(sendNotes);
BENCHMARK(convertNotes);
BENCHMARK(buildMessages);
BENCHMARK(drainControlScript);
BENCHMARK(copyEntries);
BENCHMARK(pairedSendNotes);
BENCHMARK(pairedDrainControlScript);

} // namespace
