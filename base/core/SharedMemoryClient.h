// base/core/SharedMemoryClient.h — the engine's view of the front end's growing set of shared-memory chunks,
// through which meters, scopes and other analysis values are exchanged. The front end names places in them by
// 32-bit handles: the top 8 bits choose the chunk, the low 24 bits are a byte offset behind the chunk's
// 8-byte header. Chunk k is the segment named after the base name + "-" + k; chunks 0 and 1 hold the initial
// block count of blocks, and every further chunk twice as many as the one before.
//
// Handles come from the front end and are checked: the place and the bytes accessed there must lie inside
// the chunk, else an IOException is thrown. A chunk is mapped by the first handle that names it and stays
// mapped while the client lives, so addresses stay valid that long.
//
// Thread-safe: no; getPointer must not run on two threads at once.
#pragma once

#include "base/core/Object.h"
#include "base/core/SharedMemory.h"
#include "base/core/String.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace base::core {

class SharedMemoryClient final : public Object {
public:
    /// Bytes at the start of every chunk before the place of offset 0.
    static constexpr std::uint64_t CHUNK_HEADER_SIZE = 8;

    /// Whether the front end's base name can name its segments: one file-name component, so neither empty, "."
    /// nor "..", and without '/' or NUL. Both sides refuse any other name.
    static bool isValidSegmentName(const String& segmentName);

    /// The values are the front end's; they are checked when a chunk size is needed.
    SharedMemoryClient(const String& segmentName, std::int32_t blockSize, std::int32_t initialBlockCount) noexcept;

    /// The address of accessSize bytes at the handle's place, mapping its chunk if need be. IOException when
    /// the chunk cannot be opened or mapped (see SharedMemory::open), when its size is not positive or too
    /// large to map, or "Shared memory handle <handle> with access size <n> lies outside its chunk of <size>
    /// bytes". A failed chunk is tried again by the next handle that names it.
    void* getPointer(std::uint32_t handle, std::size_t accessSize);

    /// Bytes in chunk index; IOException "Invalid size of shared memory chunk <index>" when the block values
    /// are not positive or the size does not fit in a mapping.
    std::uint64_t getChunkSize(int index) const;

private:
    SharedMemory& chunk(int index);

    String mSegmentName;
    std::int32_t mBlockSize;
    std::int32_t mInitialBlockCount;
    /// By chunk index; null where no handle has named the chunk yet.
    std::vector<SmartPtr<SharedMemory>> mChunks;
};

} // namespace base::core
