// engine/routing/tests/SelectorTestSupport.h — what the selector and routing-component tests feed and own: a note
// source whose block the test writes (a live input, such as a MIDI input, or one inside the graph), a track that
// owns a selector as far as the selector asks it, and note events as comparable rows.
#pragma once

#include "engine/routing/BusNodes.h"
#include "engine/routing/NoteStreams.h"

#include "engine/node/SourceSelectorOwner.h"

#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

namespace kst::core::tests {

/// A note source whose events the test puts into its outport before each block.
class ScriptedNoteSource final : public NoteSourceNode {
public:
    explicit ScriptedNoteSource(bool live) : mLive(live), mOutport(std::make_unique<NoteStream>(256))
    {
        mNoteOutport = &mOutport;
    }

    bool isLiveInput() const noexcept override { return mLive; }
    NoteStream& events() { return *mOutport.getEvents<engine::NoteEvent>(); }
    /// This block's events, in order.
    void play(const std::vector<engine::NoteEvent>& block)
    {
        events().clear();
        for (const engine::NoteEvent& event : block) {
            events().add(event);
        }
    }

private:
    const bool mLive;
    engine::EventOutport mOutport;
};

/// The settings a track gives its selector, and what the selector asked of it.
class TestTrack final : public SourceSelectorOwner {
public:
    bool convert = false;
    std::int32_t rangeUp = 12;
    std::int32_t rangeDown = -2;
    std::int32_t channelFilter = -1;
    std::int32_t overrideChannel = -1;
    bool releaseRequested = false;
    int reconnects = 0;
    int newInputMarks = 0;

    bool convertsPitchBendToExpressions() const noexcept override { return convert; }
    std::int32_t getPitchBendRangeUp() const noexcept override { return rangeUp; }
    std::int32_t getPitchBendRangeDown() const noexcept override { return rangeDown; }
    std::int32_t getNoteChannelFilter() const noexcept override { return channelFilter; }
    std::int32_t getOverrideNoteChannel() const noexcept override { return overrideChannel; }
    bool takeReleaseNotesRequest() noexcept override
    {
        const bool requested = releaseRequested;
        releaseRequested = false;
        return requested;
    }
    void reconnectInputs() override { ++reconnects; }
    void markNewNoteInput() override { ++newInputMarks; }
};

/// A note event's fields that the routing reads or writes.
struct NoteRow {
    std::int32_t frame;
    std::int32_t type;
    std::int32_t channel;
    std::int32_t key;
    float value;
    std::int32_t midi = 0;

    bool operator==(const NoteRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const NoteRow& row)
{
    return out << "{frame " << row.frame << ", type " << row.type << ", channel " << row.channel << ", key "
               << row.key << ", value " << row.value << ", midi 0x" << std::hex << row.midi << std::dec << "}";
}

inline engine::NoteEvent noteEvent(const NoteRow& row)
{
    return engine::NoteEvent(row.frame << 8, row.type, row.channel, row.key, row.value, 0, row.midi);
}

/// A wrapped short message: status, then its two data bytes.
inline NoteRow wrapped(std::int32_t frame, std::int32_t status, std::int32_t data1, std::int32_t data2)
{
    return NoteRow{frame, engine::NoteEvent::WRAPPED_MIDI_EVENT, status & 15, 0, 0.0f,
                   status | data1 << 8 | data2 << 16};
}

inline std::vector<NoteRow> rowsOf(const NoteStream& notes)
{
    std::vector<NoteRow> rows;
    for (std::uint32_t index = 0; index < notes.getCount(); ++index) {
        const engine::NoteEvent& event = notes[index];
        rows.push_back({event.time >> 8, event.eventType, event.channel, event.key, event.value,
                        event.eventType == engine::NoteEvent::WRAPPED_MIDI_EVENT ? event.midiMessage : 0});
    }
    return rows;
}

} // namespace kst::core::tests
