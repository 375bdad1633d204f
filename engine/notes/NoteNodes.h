// engine/notes/NoteNodes.h — the nodes of the sources of played notes (the MIDI inputs taken together, the computer
// and on-screen keyboards, control scripts). The document node drives them once per block: it fills the keyboard
// sources from the front end's note rings, lets each control script read its slot of the note-input ring and
// merges those outputs into the MIDI-OMNI source. The note destinations and the other sources are in
// NoteDestinationNodes.h and NoteSourceNodes.h.
//
// Every note buffer gets its room when the node is made, so that a block's notes never make the audio thread
// grow one; only a block with more notes than that room does.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/notes/NoteDestinationNodes.h"
#include "engine/notes/NoteSourceNodes.h"
#include "engine/routing/BusNodes.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"
#include "engine/graph/MidiNoteEventConverter.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/NoteExpressionQueue.h"

#include <cstddef>
#include <cstdint>

namespace engine {
struct Context;
class NoteEventRing;
} // namespace engine

namespace kst::core {

class NoteLatchComponentNode;
class NoteLedAtomNode;
class NoteSourceArpeggiatorComponentNode;

/// What the live note sources share: the note buffer that the block fills, published as the source's note
/// outport (or at the end of the stages a source chains after it), and the note processor that runs after the
/// block filled it, which lights the source's note LED (its object's "note_led") from the published notes.
class LiveNoteSourceNode : public NoteSourceNode {
public:
    /// Events a note buffer holds without growing: a busy block's notes from every keyboard and surface.
    static constexpr std::uint16_t NOTE_CAPACITY = 1024;
    /// Per-note expressions of the keyboard and of control scripts glide to their value over this long.
    static constexpr double EXPRESSION_WINDOW_SECONDS = 0.02;

    /// The notes the block put in, before the note processor.
    const NoteEventBuffer& getNotes() const noexcept { return mNotes; }
    /// The note processor's output, the published outport's notes; valid from the processor's run to the next
    /// block.
    const NoteEventBuffer& getOutput() const noexcept;

    /// Empties the note buffer: at the block's end, or for a block that reads no live input. Audio thread.
    void clearNotes() noexcept { mNotes.clear(); }

    bool isLiveInput() const noexcept override { return true; }
    /// The note LED of the object's "note_led" (made on first use; none without one), reading the output;
    /// a different LED held before is deleted. Document thread.
    void refresh() override;
    /// Null without one.
    NoteLedAtomNode* getLed() const noexcept { return mLed; }

protected:
    explicit LiveNoteSourceNode(EngineObjectInterface* object);
    /// Deletes the LED, unless its object queued the LED's deletion.
    ~LiveNoteSourceNode() override;

    /// Makes the output from the note buffer and runs the LED. Audio thread.
    void processNotes(const engine::Context* context) noexcept;
    /// The LED going by its own record is no longer read or deleted.
    void heldNodeGoes(EngineObjectNode& node) noexcept override;
    /// Publishes outport (not owned; it must outlive its use) as the source's notes, the LED reading it. The
    /// document thread while built, or the audio thread.
    void publish(const engine::EventOutport* outport) noexcept;

    engine::EventOutport mOutport;
    NoteEventBuffer& mNotes;

private:
    NoteLedAtomNode* mLed = nullptr;
};

/// The node of "omni_note_source": notes of every live input taken together.
class OmniNoteSourceNode final : public LiveNoteSourceNode {
public:
    explicit OmniNoteSourceNode(EngineObjectInterface* object) : LiveNoteSourceNode(object) {}

    /// The note buffer becomes every event of the count buffers (null entries skipped), in list order, then
    /// stably sorted by time: an event moves before another only when its time is strictly smaller.
    /// Audio thread.
    void merge(const NoteEventBuffer* const* buffers, std::size_t count);
    /// Runs the node's note processor on its note buffer. Audio thread.
    void runNoteProcessor(const engine::Context* context) noexcept { processNotes(context); }
};

/// The node of "computer_keyboard_source": notes played on the computer keyboard.
class ComputerKeyboardSourceNode final : public LiveNoteSourceNode {
public:
    explicit ComputerKeyboardSourceNode(EngineObjectInterface* object) : LiveNoteSourceNode(object) {}

    /// Appends every record of ring, unchanged, to the note buffer, then runs the node's note processor. Takes
    /// at most one ring's worth per call, so that a writer that keeps pace cannot hold the audio thread; what it
    /// writes meanwhile comes next block. Audio thread, the ring's only reader.
    void readDirectRing(engine::NoteEventRing& ring, const engine::Context* context);
};

/// The node of "onscreen_keyboard_source": notes and per-note expressions played on the on-screen keyboard.
class OnscreenKeyboardSourceNode final : public LiveNoteSourceNode {
public:
    /// Records taken from the expressive ring in one block; the rest waits for the next.
    static constexpr std::uint32_t MAX_RECORDS_PER_BLOCK = 128;
    explicit OnscreenKeyboardSourceNode(EngineObjectInterface* object) : LiveNoteSourceNode(object) {}

    /// The note buffer becomes the block's notes: up to MAX_RECORDS_PER_BLOCK records of ring, notes as they
    /// are and expressions through the node's queue, which carries glides into later blocks; then runs the
    /// node's note processor. Audio thread, the ring's only reader.
    void readExpressiveRing(engine::NoteEventRing& ring, const engine::Context* context);

private:
    void readRecords(engine::NoteEventRing& ring);

    engine::NoteExpressionQueue mExpressions;
};

/// The node of "control_script_note_source": notes a control surface's script takes from a MIDI input, which
/// reach the engine through the input's slot of the note-input ring, then pass its note latch and its
/// arpeggiator (its object's "note_latch" and "arpeggiator"), in that order, before they are published. A stage
/// the object lacks, or one that went, is passed by.
class ControlScriptNoteSourceNode final : public LiveNoteSourceNode {
public:
    /// One bool: whether the source's notes join the MIDI-OMNI source ("include_in_all_inputs").
    static constexpr std::uint32_t INCLUDE_IN_ALL_INPUTS_MESSAGE = 0;
    /// Ring records converted in one block at most.
    static constexpr std::uint32_t MAX_RECORDS_PER_BLOCK = 4096;
    static constexpr std::int32_t NO_INPUT = -1;

    /// inputId: the note input's id, "control_surface_note_input_id"; only 0..511 names a ring slot, and a
    /// negative one converts nothing. includeInAllInputs: the flag until a message changes it.
    explicit ControlScriptNoteSourceNode(EngineObjectInterface* object, std::int32_t inputId = NO_INPUT,
                                         bool includeInAllInputs = true);
    /// Deletes the latch and the arpeggiator it holds.
    ~ControlScriptNoteSourceNode() override;

    std::int32_t getInputId() const noexcept { return mInputId; }
    /// The delay of the node's delay-compensation stage, in frames.
    void setCompensationDelay(std::int32_t frames) noexcept { mCompensationDelay = frames; }
    std::int32_t getCompensationDelay() const noexcept { return mCompensationDelay; }
    /// The note buffer becomes the notes of the ring records due in this block, one device callback after their
    /// host times (those after it stay in the ring; those older land at its first frame), then runs the node's
    /// latch, the arpeggiator and the note processor, in that order. Audio thread, the slot's only reader.
    void processf(const engine::Context* context);
    /// The latch and the arpeggiator of the object (made on first use; none without one), chained after the
    /// note buffer, a different one held before deleted; then the LED at the chain's end. Document thread.
    void refresh() override;
    /// Null without one.
    NoteLatchComponentNode* getLatch() const noexcept { return mLatch; }
    NoteSourceArpeggiatorComponentNode* getArpeggiator() const noexcept { return mArpeggiator; }
    /// Whether the node's notes join the MIDI-OMNI source: its own flag is on and its input id is in the
    /// note-input merge set.
    bool isMerged() const noexcept;

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

protected:
    /// A stage that goes on its own is taken out of the chain.
    void heldNodeGoes(EngineObjectNode& node) noexcept override;

private:
    void readInputSlot(const engine::Context& context);
    /// Input → latch → arpeggiator, past the stages missing, and the chain's end published.
    void chainStages() noexcept;

    NoteLatchComponentNode* mLatch = nullptr;
    NoteSourceArpeggiatorComponentNode* mArpeggiator = nullptr;

    engine::MidiNoteEventConverter mConverter;
    const std::int32_t mInputId;
    std::int32_t mCompensationDelay = 0;
    bool mIncludeInAllInputs;
};

/// Installs the domain's records (installNoteRecords) and the node factories of the classes above; once at
/// start-up.
void installNoteNodeFactories();

} // namespace kst::core
