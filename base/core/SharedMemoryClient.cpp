/*
 * Turns 32-bit handles into pointers inside shared-memory chunks, which are opened on first use
 * and then kept. getPointer splits the handle, chunk finds or opens the segment with the size from
 * getChunkSize, and the access is checked against that size before a pointer is returned. No lock
 * is taken while the chunk list grows, so calls on one object must not overlap.
 */
#include "base/core/SharedMemoryClient.h"

#include "base/core/Exception.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <string>
#include <sys/types.h>

namespace base::core {

namespace {

constexpr int CHUNK_INDEX_SHIFT = 24;
constexpr std::uint32_t OFFSET_MASK = 0xFFFFFF;
// The size must pass to ftruncate and mmap as a file offset.
constexpr std::uint64_t MAX_CHUNK_SIZE = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

String outsideChunk(std::uint32_t handle, std::size_t accessSize, std::size_t chunkSize)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "Shared memory handle 0x%08" PRIX32 " with access size %zu lies outside its chunk of %zu bytes",
                  handle, accessSize, chunkSize);
    return text;
}

IOException invalidChunkSize(int index)
{
    return IOException(String("Invalid size of shared memory chunk ") + String::valueOf(index));
}

} // namespace

bool SharedMemoryClient::isValidSegmentName(const String& segmentName)
{
    if (segmentName.isEmpty() || segmentName == String(".") || segmentName == String("..")) {
        return false;
    }
    for (const char32_t character : segmentName) {
        // A NUL would end the name early once it is passed on as a C string.
        if (character == U'/' || character == U'\0') {
            return false;
        }
    }
    return true;
}

SharedMemoryClient::SharedMemoryClient(const String& segmentName, std::int32_t blockSize,
                                       std::int32_t initialBlockCount) noexcept
    : mSegmentName(segmentName), mBlockSize(blockSize), mInitialBlockCount(initialBlockCount)
{
}

void* SharedMemoryClient::getPointer(std::uint32_t handle, std::size_t accessSize)
{
    const int index = static_cast<int>(handle >> CHUNK_INDEX_SHIFT);
    // The offset counts from behind the header: handle 0x02000010 means chunk 2, CHUNK_HEADER_SIZE
    // + 16.
    const std::uint64_t offset = CHUNK_HEADER_SIZE + (handle & OFFSET_MASK);
    const SharedMemory& memory = chunk(index);
    // The first test keeps the subtraction from wrapping; adding accessSize to offset instead
    // could overflow.
    if (offset > memory.getSize() || accessSize > memory.getSize() - offset) {
        throw IOException(outsideChunk(handle, accessSize, memory.getSize()));
    }
    return static_cast<std::uint8_t*>(memory.getAddress()) + offset;
}

std::uint64_t SharedMemoryClient::getChunkSize(int index) const
{
    if (mBlockSize <= 0 || mInitialBlockCount <= 0) {
        throw invalidChunkSize(index);
    }
    // Below 2^62: two positive 31-bit values.
    std::uint64_t size = static_cast<std::uint64_t>(mBlockSize) * static_cast<std::uint64_t>(mInitialBlockCount);
    // Chunks 0 and 1 have the initial size, later ones double: 64 * 1024 gives 65,536 bytes for
    // chunk 1, 131,072 for chunk 2, 262,144 for chunk 3.
    for (int doubling = 1; doubling < index; ++doubling) {
        if (size > MAX_CHUNK_SIZE / 2) {
            throw invalidChunkSize(index);
        }
        size *= 2;
    }
    return size;
}

SharedMemory& SharedMemoryClient::chunk(int index)
{
    const auto position = static_cast<std::size_t>(index);
    if (mChunks.size() <= position) {
        // Skipped indexes stay null until a handle asks for them.
        mChunks.resize(position + 1);
    }
    if (!mChunks[position]) {
        const String name = mSegmentName + "-" + String::valueOf(index);
        // When this throws, the place stays null and the next call tries again.
        mChunks[position] = SharedMemory::open(name, static_cast<std::size_t>(getChunkSize(index)));
    }
    return *mChunks[position];
}

} // namespace base::core
