#include "engine/notes/NoteNodes.h"

#include "engine/model/core/EngineObject.h"

namespace kst::core {

void installNoteNodeFactories()
{
    installNodeClass<OmniNoteSourceNode>("kestrel_core.omni_note_source");
    installNodeClass<ComputerKeyboardSourceNode>("kestrel_core.computer_keyboard_source");
    installNodeClass<OnscreenKeyboardSourceNode>("kestrel_core.onscreen_keyboard_source");
    installNodeClass<ControlScriptNoteSourceNode>("kestrel_core.control_script_note_source");
    installNodeClass<DirectMidiNoteDestinationNode>("kestrel_core.direct_midi_note_destination");
}

} // namespace kst::core
