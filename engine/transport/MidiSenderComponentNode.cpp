/*
 * Gives MIDI-sending nodes one outport and ties it to the source node that reads it. The
 * constructor hands the outport's address to the source and then holds that node; derived classes
 * fill the outport through output() and sendShort(). mSource is cleared by heldNodeGoes when the
 * source goes first, so the destructor sees null instead of a dead node.
 */
#include "engine/transport/MidiSenderComponentNode.h"

#include "engine/notes/NoteSourceNodes.h"

#include "engine/model/core/EngineObject.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"

#include <memory>

namespace kst::core {

using engine::NoteEvent;

SelectableNoteSourceNode* MidiSenderComponentNode::sourceNodeOf(orrery::core::ModelObject* sourceObject)
{
    return dynamic_cast<SelectableNoteSourceNode*>(EngineObject::nodeOf(sourceObject));
}

MidiSenderComponentNode::MidiSenderComponentNode(EngineObjectInterface* object, SelectableNoteSourceNode* source)
    : ComponentNode(object), mSource(source),
      mOutport(std::make_unique<engine::EventBuffer<NoteEvent>>(OUTPUT_CAPACITY))
{
    if (mSource != nullptr) {
        // The outport is set before hold(), because holding makes the source choose its process
        // function and that choice must find the outport in place.
        mSource->setNoteOutport(&mOutport);
        // Held, the source chooses its process function again.
        hold(mSource);
    }
}

MidiSenderComponentNode::~MidiSenderComponentNode()
{
    deleteHeldNode(mSource);
}

void MidiSenderComponentNode::heldNodeGoes(EngineObjectNode& node) noexcept
{
    if (&node == mSource) {
        mSource = nullptr;
    }
}

const engine::EventBuffer<NoteEvent>& MidiSenderComponentNode::getNotes() const noexcept
{
    return *mOutport.getEvents<NoteEvent>();
}

engine::EventBuffer<NoteEvent>& MidiSenderComponentNode::output() noexcept
{
    return *mOutport.getEvents<NoteEvent>();
}

void MidiSenderComponentNode::sendShort(std::int32_t time, std::int32_t status, std::int32_t data1, std::int32_t data2)
{
    // The record packs the status lowest: 0xF1 with data 0x25 becomes 0x25F1.
    output().add(NoteEvent(time, NoteEvent::WRAPPED_MIDI_EVENT, 0, 0, 0.0f, 0,
                           (status & 0xFF) | (data1 & 0x7F) << 8 | (data2 & 0x7F) << 16));
}

} // namespace kst::core
