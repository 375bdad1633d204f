#include "engine/atoms/VoiceAtoms.h"

#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/NodeMessage.h"

namespace kst::common_atoms {

void PolyphonicNoteVoiceAtom::setMonoMode(const orrery::core::EnumValue* value)
{
    PolyphonicNoteVoiceAtomBase::setMonoMode(value);
    const bool alternating = core::integerOf(value) == MonoMode::ALTERNATING_VOICES.getValue();
    core::sendToNodeIfAny(*this, MONO_MODE_MESSAGE,
                          [&](engine::Arguments& arguments) { arguments.addBool(alternating); });
}

} // namespace kst::common_atoms
