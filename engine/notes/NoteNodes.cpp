#include "engine/notes/NoteNodes.h"

#include "engine/model/core/NodeFactories.h"

namespace kst::core {

namespace {

/// Room that the audio thread should never have to grow: a block's notes from every keyboard and surface.
constexpr std::uint16_t NOTE_CAPACITY = 1024;

} // namespace

OmniNoteSourceNode::OmniNoteSourceNode(EngineObjectInterface* object) : ComponentNode(object), mNotes(NOTE_CAPACITY)
{
}

void OmniNoteSourceNode::merge(const NoteEventBuffer* const*, std::size_t) noexcept {}

void OmniNoteSourceNode::runNoteProcessor(const engine::Context*) {}

ComputerKeyboardSourceNode::ComputerKeyboardSourceNode(EngineObjectInterface* object)
    : ComponentNode(object), mNotes(NOTE_CAPACITY)
{
}

void ComputerKeyboardSourceNode::readDirectRing(engine::NoteEventRing&, const engine::Context*) {}

void ComputerKeyboardSourceNode::clearNotes() noexcept {}

OnscreenKeyboardSourceNode::OnscreenKeyboardSourceNode(EngineObjectInterface* object)
    : ComponentNode(object), mNotes(NOTE_CAPACITY)
{
}

void OnscreenKeyboardSourceNode::readExpressiveRing(engine::NoteEventRing&, const engine::Context*) {}

ControlScriptNoteSourceNode::ControlScriptNoteSourceNode(EngineObjectInterface* object)
    : ComponentNode(object), mNotes(NOTE_CAPACITY)
{
}

void ControlScriptNoteSourceNode::setCompensationDelay(std::int32_t) noexcept {}

void ControlScriptNoteSourceNode::processf(const engine::Context*) {}

bool ControlScriptNoteSourceNode::isMerged() const noexcept
{
    return false;
}

void DirectMidiNoteDestinationNode::sendNotes(const engine::Context*) {}

void installNoteNodeFactories()
{
    installNodeFactories({
        {"kestrel_core.omni_note_source", newNodeOf<OmniNoteSourceNode>},
        {"kestrel_core.computer_keyboard_source", newNodeOf<ComputerKeyboardSourceNode>},
        {"kestrel_core.onscreen_keyboard_source", newNodeOf<OnscreenKeyboardSourceNode>},
        {"kestrel_core.control_script_note_source", newNodeOf<ControlScriptNoteSourceNode>},
        {"kestrel_core.direct_midi_note_destination", newNodeOf<DirectMidiNoteDestinationNode>},
    });
}

} // namespace kst::core
