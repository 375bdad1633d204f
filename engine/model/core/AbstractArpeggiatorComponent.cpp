/*
 * Forwards the release request to the node; without a node it is dropped, not kept.
 */
#include "engine/model/core/AbstractArpeggiatorComponent.h"

namespace kst::core {

void AbstractArpeggiatorComponent::requestReleaseNotes()
{
    if (getNode() != nullptr) {
        sendMessageToNode(getNode(), RELEASE_NOTES_MESSAGE, nullptr);
    }
}

} // namespace kst::core
