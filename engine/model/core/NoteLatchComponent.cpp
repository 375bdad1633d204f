/*
 * Passes the latch's mode and its release request on to the node, and sends nothing while there is
 * none.
 */
#include "engine/model/core/NoteLatchComponent.h"
#include "engine/model/core/NodeMessage.h"

namespace kst::core {

void NoteLatchComponent::setMode(const orrery::core::EnumValue* value)
{
    NoteLatchComponentBase::setMode(value);
    // A null mode goes out as 0.
    sendToNodeIfAny(*this, MODE_MESSAGE, [&](engine::Arguments& arguments) { arguments.addInt32(integerOf(value)); });
}

void NoteLatchComponent::requestReleaseNotes()
{
    if (getNode() != nullptr) {
        sendMessageToNode(getNode(), RELEASE_NOTES_MESSAGE, nullptr);
    }
}

} // namespace kst::core
