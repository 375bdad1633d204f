// engine/notes/NoteNodes.h — the nodes of the sources of played notes (the MIDI inputs taken together, the computer
// and on-screen keyboards, control scripts) and the direct MIDI note outputs. So far each is the place the document
// node keeps for it; what they do in a block comes with the block.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/node/ComponentNode.h"

namespace kst::core {

/// The node of "omni_note_source": notes of every MIDI input.
class OmniNoteSourceNode final : public ComponentNode {
public:
    explicit OmniNoteSourceNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// The node of "computer_keyboard_source": notes played on the computer keyboard.
class ComputerKeyboardSourceNode final : public ComponentNode {
public:
    explicit ComputerKeyboardSourceNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// The node of "onscreen_keyboard_source": notes played on the on-screen keyboard.
class OnscreenKeyboardSourceNode final : public ComponentNode {
public:
    explicit OnscreenKeyboardSourceNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// The node of "control_script_note_source": notes a control surface's script injects.
class ControlScriptNoteSourceNode final : public ComponentNode {
public:
    explicit ControlScriptNoteSourceNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// The node of "direct_midi_note_destination": notes sent straight to a MIDI output.
class DirectMidiNoteDestinationNode final : public ComponentNode {
public:
    explicit DirectMidiNoteDestinationNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// Installs the node factories of the classes above; once at start-up.
void installNoteNodeFactories();

} // namespace kst::core
