#include "engine/model/core/NoteClipEvent.h"
#include "engine/model/core/NodeMessage.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kst::core {

void NoteClipEvent::setEngineClipFadeEvents(const std::vector<std::uint8_t>& value)
{
    NoteClipEventBase::setEngineClipFadeEvents(value);
    sendToNodeIfAny(*this, FADE_EVENTS_MESSAGE, [&](engine::Arguments& arguments) {
        const std::size_t count = value.size() / FADE_EVENT_SIZE;
        void* records = nullptr;
        if (count > 0) {
            records = std::malloc(count * FADE_EVENT_SIZE);
            if (records == nullptr) {
                throw std::bad_alloc();
            }
            std::memcpy(records, value.data(), count * FADE_EVENT_SIZE);
        }
        // Owned by the record from here on, so that a record that never reaches a node frees the block.
        arguments.addOwnedBlock(records);
        arguments.addInt32(static_cast<std::int32_t>(count));
    });
}

} // namespace kst::core
