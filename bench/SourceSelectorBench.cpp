// A track's live-input filter over one block of 256 note events, with a channel filter, an override channel and
// pitch bend turned into pitch expressions, beside a plain loop copying the same events into a buffer of the same
// kind. Goal: within 2× of the copy.
#include "engine/routing/SourceSelectorNode.h"

#include "engine/node/SourceSelectorOwner.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

namespace {

using engine::NoteEvent;
using Notes = engine::EventBuffer<NoteEvent>;

constexpr std::uint32_t EVENTS = 256;

/// Notes of channel 3 struck and let go, four held at a time, and every sixteenth event a wrapped pitch bend, up
/// and back to the centre in turn, as a keyboard plays them.
std::unique_ptr<engine::EventOutport> liveBlock()
{
    auto outport = std::make_unique<engine::EventOutport>(std::make_unique<Notes>(EVENTS));
    Notes& notes = *outport->getEvents<NoteEvent>();
    std::uint32_t played = 0;
    for (std::uint32_t i = 0; i < EVENTS; ++i) {
        const auto time = static_cast<std::int32_t>(i) << 8;
        if (i % 16 == 15) {
            const std::int32_t bend = i % 32 == 15 ? 0xE3 | 64 << 8 | 80 << 16 : 0xE3 | 0 << 8 | 64 << 16;
            notes.add(NoteEvent(time, NoteEvent::WRAPPED_MIDI_EVENT, 3, 0, 0.0f, 0, bend));
        } else {
            // Keys strike in fours and are let go in the same order; a bend takes a place of its own, so every
            // key struck is let go.
            const std::uint32_t n = played++;
            const std::int32_t key = 40 + static_cast<std::int32_t>((n / 8) * 4 + n % 4) % 48;
            notes.add(NoteEvent(time, n % 8 < 4 ? NoteEvent::NOTE_ON : NoteEvent::NOTE_OFF, 3, key, 0.8f));
        }
    }
    return outport;
}

class Keyboard final : public kst::core::NoteSourceNode {
public:
    explicit Keyboard(const engine::EventOutport& outport) { mNoteOutport = &outport; }
    bool isLiveInput() const noexcept override { return true; }
};

class Track final : public kst::core::SourceSelectorOwner {
public:
    bool convertsPitchBendToExpressions() const noexcept override { return true; }
    std::int32_t getPitchBendRangeUp() const noexcept override { return 12; }
    std::int32_t getPitchBendRangeDown() const noexcept override { return -12; }
    std::int32_t getNoteChannelFilter() const noexcept override { return 3; }
    std::int32_t getOverrideNoteChannel() const noexcept override { return 0; }
    bool takeReleaseNotesRequest() noexcept override { return false; }
    void reconnectInputs() override {}
    void markNewNoteInput() override {}
};

void filterTrackInput(benchmark::State& state)
{
    const auto block = liveBlock();
    Keyboard keyboard(*block);
    Track track;
    kst::core::SourceSelectorNode selector(nullptr, 0, false);
    selector.setOwnerTrack(&track);
    selector.setSelectedSource(&keyboard, false);
    for (auto _ : state) {
        selector.filterTrackInput();
        benchmark::DoNotOptimize(selector.getFilteredNotes().getCount());
        benchmark::ClobberMemory();
    }
}

/// The yardstick: every event copied into the output, nothing read of it.
void plainCopy(benchmark::State& state)
{
    const auto block = liveBlock();
    const Notes& in = *block->getEvents<NoteEvent>();
    Notes out(kst::core::SourceSelectorNode::FILTERED_CAPACITY);
    for (auto _ : state) {
        out.clear();
        for (std::uint32_t i = 0; i < in.getCount(); ++i) {
            out.add(in[i]);
        }
        benchmark::DoNotOptimize(out.getCount());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(filterTrackInput);
BENCHMARK(plainCopy);

} // namespace
