// engine/midi/NoteEventRings.h — notes the front end plays into the engine: the computer keyboard's go through
// DirectNoteEventRing, the on-screen keyboard's notes and per-note expressions through ExpressiveNoteEventRing;
// and NoteInputMergeSet, the note-input ids whose notes the document node merges into one list. All exist,
// their records holding an empty note event, before main(); nothing resets them. Shared with the audio thread.
#pragma once

#include "engine/graph/NoteEvent.h"
#include "engine/midi/MidiEventRing.h"

#include <atomic>
#include <cstdint>

namespace engine {

/// One writer (the provider's reader) and one reader (the audio thread); see MidiEventRing.
class NoteEventRing : public MidiEventRing<NoteEvent, 1024> {
public:
    NoteEventRing() noexcept : MidiEventRing(emptyRecord()) {}

private:
    static NoteEvent emptyRecord() noexcept { return NoteEvent(0, NoteEvent::NONE, 0, 0, 0.0f); }
};

class DirectNoteEventRing {
public:
    DirectNoteEventRing() = delete;
    static NoteEventRing& get() noexcept;
};

class ExpressiveNoteEventRing {
public:
    ExpressiveNoteEventRing() = delete;
    static NoteEventRing& get() noexcept;
};

/// One bit per note-input id 0..511. Thread-safe: yes (one writer, the reader; readers on any thread).
/// Realtime-safe: yes.
class NoteInputMergeSet {
public:
    static constexpr std::int32_t SIZE = 512;

    NoteInputMergeSet() = delete;
    /// id: 0..511.
    static void set(std::int32_t id, bool merged) noexcept;
    /// False for an id outside 0..511.
    static bool contains(std::int32_t id) noexcept;
};

} // namespace engine
