#include "engine/midi/IncomingMidiEvent.h"

#include "base/core/FixedBlockPool.h"

namespace engine {

IncomingMidiEvent::~IncomingMidiEvent()
{
    if (data != nullptr) {
        base::core::poolFree(static_cast<std::size_t>(length) + 1, data);
    }
}

} // namespace engine
