/*
 * Supplies the memory of incoming records and their data from fixed-block pools. The data's length
 * alone picks the pool, both when a block is taken and when it is given back.
 */
#include "engine/midi/IncomingMidiEvent.h"

#include "base/core/FixedBlockPool.h"

namespace engine {

namespace {

/// The largest block of the small-block pools.
constexpr std::size_t SMALL_BLOCK_BYTES = 256;

base::core::FixedBlockPool& longDataPool()
{
    // Built on the first call, which allocates; reserveDataBlocks makes that call early.
    static base::core::FixedBlockPool pool(IncomingMidiEvent::MAX_DATA_LENGTH + 1, IncomingMidiEvent::LONG_DATA_BLOCKS);
    return pool;
}

} // namespace

IncomingMidiEvent::~IncomingMidiEvent()
{
    if (data != nullptr) {
        freeData(length, data);
    }
}

void IncomingMidiEvent::reserveDataBlocks()
{
    longDataPool();
}

std::uint8_t* IncomingMidiEvent::tryAllocateData(std::int32_t length) noexcept
{
    if (length <= 0 || length > MAX_DATA_LENGTH) {
        return nullptr;
    }
    // The extra byte holds the closing 0, so 255 bytes still fit a small block and 256 go to the
    // long pool.
    const auto bytes = static_cast<std::size_t>(length) + 1;
    return static_cast<std::uint8_t*>(bytes <= SMALL_BLOCK_BYTES ? base::core::poolTryAllocate(bytes)
                                                                 : longDataPool().tryAllocate());
}

void IncomingMidiEvent::freeData(std::int32_t length, std::uint8_t* data) noexcept
{
    const auto bytes = static_cast<std::size_t>(length) + 1;
    if (bytes <= SMALL_BLOCK_BYTES) {
        base::core::poolFree(bytes, data);
    } else {
        longDataPool().free(data);
    }
}

void* IncomingMidiEvent::operator new(std::size_t size)
{
    return base::core::poolAllocate(size);
}

void IncomingMidiEvent::operator delete(void* block, std::size_t size) noexcept
{
    // The size matches the one tryCreate asks for, so its records can be deleted normally.
    base::core::poolFree(size, block);
}

} // namespace engine
