// engine/transport/MidiSenderComponentNode.h — what the nodes that send MIDI from the transport (the clock master,
// the timecode sender) share: a note outport of wrapped MIDI records, emptied at each block, that the node of
// their "source_to_pull" reads and hands to the MIDI routing, that source node held and deleted with them.
//
// Built on the document thread; written on the audio thread, without allocation: the outport has room for a
// record a frame and a few more, and drops and counts beyond.
#pragma once

#include "engine/node/ComponentNode.h"

#include "engine/graph/Outport.h"

#include <cstdint>

namespace engine {
struct NoteEvent;
template <typename T>
class EventBuffer;
} // namespace engine

namespace orrery::core {
class ModelObject;
}

namespace kst::core {

class SelectableNoteSourceNode;

class MidiSenderComponentNode : public ComponentNode {
public:
    static constexpr std::uint16_t OUTPUT_CAPACITY = 1040;

    /// Deletes the source node it holds.
    ~MidiSenderComponentNode() override;

    const engine::EventOutport* getNoteOutput() const noexcept { return &mOutport; }
    const engine::EventBuffer<engine::NoteEvent>& getNotes() const noexcept;
    SelectableNoteSourceNode* getSourceNode() const noexcept { return mSource; }

    /// The node of sourceObject (a "source_to_pull"), made on first use; null for none or a node of another
    /// kind. Document thread.
    static SelectableNoteSourceNode* sourceNodeOf(orrery::core::ModelObject* sourceObject);

protected:
    /// source: the note source that hands the records on (held); null for none.
    MidiSenderComponentNode(EngineObjectInterface* object, SelectableNoteSourceNode* source);

    void heldNodeGoes(EngineObjectNode& node) noexcept override;

    engine::EventBuffer<engine::NoteEvent>& output() noexcept;
    /// A wrapped MIDI record of status and its data bytes (each kept to 7 bits) at time (frame × 256).
    void sendShort(std::int32_t time, std::int32_t status, std::int32_t data1 = 0, std::int32_t data2 = 0);

private:
    SelectableNoteSourceNode* mSource;
    engine::EventOutport mOutport;
};

} // namespace kst::core
