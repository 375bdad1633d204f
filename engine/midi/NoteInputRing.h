// engine/midi/NoteInputRing.h — the process-wide rings from MIDI dispatch to the control-surface note-input
// nodes: one slot per note-input id (0..511), each a ring of 1,024 translated messages with their times. All
// slots exist, zeroed, before main(). Shared with the audio thread.
#pragma once

#include "engine/midi/MidiEventRing.h"

#include <cstdint>

namespace engine {

struct NoteInputEvent {
    /// Host time in ns.
    std::int64_t time = 0;
    /// The translated packed message.
    std::int32_t message = 0;
};

class NoteInputRing {
public:
    static constexpr std::int32_t SLOT_COUNT = 512;
    static constexpr std::int32_t EVENT_COUNT = 1024;
    using Slot = MidiEventRing<NoteInputEvent, EVENT_COUNT>;

    NoteInputRing() = delete;

    /// Whether the note-input id selects a slot.
    static constexpr bool hasSlot(std::int32_t id) noexcept { return id >= 0 && id < SLOT_COUNT; }
    /// The slot of an id for which hasSlot holds. Thread-safe: one writer (MIDI dispatch) and one reader each.
    static Slot& slot(std::int32_t id) noexcept;
};

} // namespace engine
