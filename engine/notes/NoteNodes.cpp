#include "engine/notes/NoteNodes.h"

#include "engine/model/core/NodeFactories.h"

namespace kst::core {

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
