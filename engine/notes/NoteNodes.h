// engine/notes/NoteNodes.h — the nodes of the sources of played notes (the MIDI inputs taken together, the computer
// and on-screen keyboards, control scripts) and the direct MIDI note outputs. So far each is the place the document
// node keeps for it; what they do in a block comes with the block.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/node/ComponentNode.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"

#include <cstddef>
#include <cstdint>

namespace engine {
struct Context;
class NoteEventRing;
} // namespace engine

namespace kst::core {

using NoteEventBuffer = engine::EventBuffer<engine::NoteEvent>;

/// The node of "omni_note_source": notes of every MIDI input.
class OmniNoteSourceNode final : public ComponentNode {
public:
    explicit OmniNoteSourceNode(EngineObjectInterface* object);

    /// The node's note buffer becomes every event of the count buffers, in list order, stably sorted by time.
    /// Audio thread.
    void merge(const NoteEventBuffer* const* buffers, std::size_t count) noexcept;
    /// Runs the node's note processor on its note buffer. Audio thread.
    void runNoteProcessor(const engine::Context* context);
    const NoteEventBuffer& getNotes() const noexcept { return mNotes; }

private:
    NoteEventBuffer mNotes;
};

/// The node of "computer_keyboard_source": notes played on the computer keyboard.
class ComputerKeyboardSourceNode final : public ComponentNode {
public:
    explicit ComputerKeyboardSourceNode(EngineObjectInterface* object);

    /// Appends every record of ring to the note buffer, then runs the node's note processor. Audio thread.
    void readDirectRing(engine::NoteEventRing& ring, const engine::Context* context);
    /// The note processor's output, which the control-surface merge lists first.
    const NoteEventBuffer& getOutput() const noexcept { return mNotes; }
    /// Empties the note buffer at the block's end. Audio thread.
    void clearNotes() noexcept;

private:
    NoteEventBuffer mNotes;
};

/// The node of "onscreen_keyboard_source": notes played on the on-screen keyboard.
class OnscreenKeyboardSourceNode final : public ComponentNode {
public:
    /// Records taken from the expressive ring in one block; the rest waits for the next.
    static constexpr std::uint32_t MAX_RECORDS_PER_BLOCK = 128;

    explicit OnscreenKeyboardSourceNode(EngineObjectInterface* object);

    /// Notes and expressions of up to MAX_RECORDS_PER_BLOCK records of ring into the note buffer, the
    /// expressions through the node's queue; then runs the node's note processor. Audio thread.
    void readExpressiveRing(engine::NoteEventRing& ring, const engine::Context* context);
    /// The note processor's output.
    const NoteEventBuffer& getOutput() const noexcept { return mNotes; }

private:
    NoteEventBuffer mNotes;
};

/// The node of "control_script_note_source": notes a control surface's script injects.
class ControlScriptNoteSourceNode final : public ComponentNode {
public:
    explicit ControlScriptNoteSourceNode(EngineObjectInterface* object);

    /// The delay of the node's delay-compensation stage, in frames.
    void setCompensationDelay(std::int32_t frames) noexcept;
    /// Reads the node's slot of the note-input ring for the block into its output. Audio thread.
    void processf(const engine::Context* context);
    /// Whether the node's merge flag is on and its slot is in the note-input merge set.
    bool isMerged() const noexcept;
    const NoteEventBuffer& getOutput() const noexcept { return mNotes; }

private:
    NoteEventBuffer mNotes;
};

/// The node of "direct_midi_note_destination": notes sent straight to a MIDI output.
class DirectMidiNoteDestinationNode final : public ComponentNode {
public:
    explicit DirectMidiNoteDestinationNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}

    /// Sends the notes of the node's sources to its MIDI output. Audio thread.
    void sendNotes(const engine::Context* context);
};

/// Installs the node factories of the classes above; once at start-up.
void installNoteNodeFactories();

} // namespace kst::core
