// engine/processors/tests/NoteStreamSupport.h — note streams for tests: a source outport the test writes
// block by block, a compact text of a stream ("+60" note-on, "-60" note-off, "~60" expression, "m" wrapped MIDI,
// "x60" choke; "c1." before a key on channel 1, "@10" after an event at frame 10) and a checker that pairs
// note-ons with note-offs per channel and key.
#pragma once

#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include <bitset>
#include <string>
#include <vector>

namespace engine::tests {

/// A note stream that the test fills before each block.
struct NoteSource {
    NoteSource() : outport(createEventBuffer(12, 64)) {}

    void set(const std::vector<NoteEvent>& events)
    {
        auto& buffer = *outport.getEvents<NoteEvent>();
        buffer.clear();
        for (const NoteEvent& event : events) {
            buffer.add(event);
        }
    }

    EventOutport outport;
};

inline std::string describeNotes(const EventBuffer<NoteEvent>& events)
{
    static const char* const SIGNS[] = {"+", "-", "~", "~", "~", "~", "~", "m", "x", "?"};
    std::string text;
    for (std::uint32_t i = 0; i < events.getCount(); ++i) {
        const NoteEvent& event = events[i];
        text += text.empty() ? "" : " ";
        text += SIGNS[std::min<std::uint32_t>(static_cast<std::uint32_t>(event.eventType), 9)];
        if (event.eventType != NoteEvent::WRAPPED_MIDI_EVENT) {
            text += (event.channel != 0 ? "c" + std::to_string(event.channel) + "." : "") + std::to_string(event.key);
        }
        text += event.time != 0 ? "@" + std::to_string(event.time >> 8) : "";
    }
    return text;
}

/// Pairs the note-ons and note-offs of a stream per channel and key: a note-on of a sounding note, or a
/// note-off of a silent one, is a fault; so is a note still sounding at the end.
class NotePairing {
public:
    void take(const EventBuffer<NoteEvent>& events)
    {
        for (std::uint32_t i = 0; i < events.getCount(); ++i) {
            const NoteEvent& event = events[i];
            if (event.eventType != NoteEvent::NOTE_ON && event.eventType != NoteEvent::NOTE_OFF) {
                continue;
            }
            const std::size_t bit = static_cast<std::size_t>(event.channel & 15) * 128 +
                                    static_cast<std::size_t>(event.key & 127);
            const bool on = event.eventType == NoteEvent::NOTE_ON;
            if (mSounding[bit] == on) {
                ++faults;
            }
            mSounding[bit] = on;
        }
    }
    std::size_t sounding() const { return mSounding.count(); }

    std::size_t faults = 0;

private:
    std::bitset<16 * 128> mSounding;
};

} // namespace engine::tests
