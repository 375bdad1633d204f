#include "engine/midi/IncomingMidiEvent.h"

#include "base/core/FixedBlockPool.h"

#include <new>

namespace engine {

IncomingMidiEvent::~IncomingMidiEvent()
{
    if (data != nullptr) {
        base::core::poolFree(static_cast<std::size_t>(length) + 1, data);
    }
}

void* IncomingMidiEvent::operator new(std::size_t size)
{
    return base::core::poolAllocate(size);
}

void IncomingMidiEvent::operator delete(void* block, std::size_t size) noexcept
{
    base::core::poolFree(size, block);
}

std::unique_ptr<IncomingMidiEvent> IncomingMidiEvent::tryCreate(std::int32_t kind, std::int32_t inputId,
                                                                std::int32_t message, std::int32_t length,
                                                                std::uint8_t* data, std::int64_t time) noexcept
{
    void* block = base::core::poolTryAllocate(sizeof(IncomingMidiEvent));
    if (block == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<IncomingMidiEvent>(::new (block) IncomingMidiEvent(kind, inputId, message, length, data,
                                                                              time));
}

} // namespace engine
