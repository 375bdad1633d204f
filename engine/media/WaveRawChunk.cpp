/*
 * Holds a chunk's payload in a zeroed array that the reader fills through data() and the writer
 * copies out.
 */
#include "engine/media/WaveRawChunk.h"

#include <new>

namespace engine {

WaveRawChunk::WaveRawChunk(const ChunkId& id, std::uint64_t size) : SampleFileMetaChunk(id), mSize(size)
{
    // A size that size_t cannot hold would be cut by the cast below.
    if (size > SIZE_MAX) {
        throw std::bad_alloc();
    }
    mData = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(size));
}

void WaveRawChunk::copyData(void* destination) const
{
    if (mSize != 0) {
        std::memcpy(destination, mData.get(), static_cast<std::size_t>(mSize));
    }
}

} // namespace engine
