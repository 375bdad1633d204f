/*
 * Wraps two stores so that the base stores first and the message is then built from the getters,
 * which gives the node what the document holds after the store.
 */
#include "engine/model/core/ClipAutomationTimeline.h"
#include "engine/model/core/NodeMessage.h"

namespace kst::core {

bool ClipAutomationTimeline::setFreeRunSilently(bool value)
{
    const bool previous = ClipAutomationTimelineBase::setFreeRunSilently(value);
    sendToNodeIfAny(*this, FREE_RUN_MESSAGE, [&](engine::Arguments& arguments) { arguments.addBool(getFreeRun()); });
    return previous;
}

void ClipAutomationTimeline::setValueAtom(orrery::core::ModelObject* value)
{
    ClipAutomationTimelineBase::setValueAtom(value);
    sendToNodeIfAny(*this, VALUE_ATOM_MESSAGE, [&](engine::Arguments& arguments) {
        // Casting a null atom gives null, so the one check below covers both a missing atom and
        // one that is no engine object.
        const auto* atom = dynamic_cast<const EngineObject*>(getValueAtom());
        arguments.addEngineObject(atom != nullptr ? atom->getNode() : nullptr);
    });
}

} // namespace kst::core
