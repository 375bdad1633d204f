/*
 * Binds an inport to an outport and caches that outport's own buffer, so later reads can skip the
 * lookup. It also searches value streams for the event in force, and maps port type codes to
 * inport classes.
 */
#include "engine/graph/Inport.h"

#include "engine/graph/PortTypeCode.h"

namespace engine {

bool Inport::connect(const Outport* outport) noexcept
{
    if (outport != mOutport) {
        mOutport = outport;
        mBuffer = outport != nullptr ? outport->getOwnBuffer() : nullptr;
        return true;
    }
    if (mOutport == nullptr) {
        return false;
    }
    // The same outport may own a different buffer by now, so the cache is refreshed and the
    // comparison decides the result.
    const void* buffer = mOutport->getOwnBuffer();
    const bool changed = buffer != mBuffer;
    mBuffer = buffer;
    return changed;
}

void Inport::disconnect() noexcept
{
    mOutport = nullptr;
    mBuffer = nullptr;
}

std::int32_t EventInport::findEventIndex(std::int32_t time) const noexcept
{
    const EventBufferBase* buffer = getBuffer();
    if (buffer == nullptr || buffer->getCount() == 0) {
        return -1;
    }
    // With event times 0, 256 and 512, time 300 stops the scan at 2 and gives 1.
    std::uint32_t index = 1;
    while (index < buffer->getCount() && buffer->getTime(index) <= time) {
        ++index;
    }
    return static_cast<std::int32_t>(index) - 1;
}

std::unique_ptr<Inport> createInport(std::int32_t code)
{
    switch (portKindOfCode(code)) {
    case PortKind::AUDIO: return std::make_unique<AudioInport>();
    case PortKind::AUDIO64: return std::make_unique<Audio64Inport>();
    case PortKind::EVENT: return std::make_unique<EventInport>();
    case PortKind::DISCRETE_PARAMETER: return std::make_unique<DiscreteParameterInport>();
    case PortKind::NONE: break;
    }
    return nullptr;
}

} // namespace engine
