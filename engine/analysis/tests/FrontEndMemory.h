// engine/analysis/tests/FrontEndMemory.h — a segment made as the front end makes it, opened as the process's shared
// memory while it lives, with records placed in it and read back through the front end's own mapping.
#pragma once

#include "engine/node/ProcessSharedMemory.h"

#include "base/core/SharedMemory.h"
#include "base/core/SharedMemoryClient.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace kst::core::tests {

class FrontEndMemory {
public:
    static constexpr std::int32_t BLOCK_SIZE = 4096;
    static constexpr std::size_t CHUNK_HEADER = base::core::SharedMemoryClient::CHUNK_HEADER_SIZE;
    /// Bits of the front end's own above the record's size in the header word.
    static constexpr std::uint64_t HEADER_BITS = 0xA5A5A5A5A5000000u;

    /// Chunk 1 of blocks blocks.
    explicit FrontEndMemory(std::int32_t blocks = 2)
        : mName(("analysis-nodes-test-" + std::to_string(::getpid())).c_str()),
          mChunk(base::core::SharedMemory::create(mName + "-1", static_cast<std::size_t>(BLOCK_SIZE * blocks)))
    {
        setSharedMemoryClient(base::core::SmartPtr<base::core::SharedMemoryClient>(
            new base::core::SharedMemoryClient(mName, BLOCK_SIZE, blocks)));
    }
    ~FrontEndMemory() { setSharedMemoryClient(nullptr); }
    FrontEndMemory(const FrontEndMemory&) = delete;
    FrontEndMemory& operator=(const FrontEndMemory&) = delete;

    static std::int32_t handleOf(std::int32_t offset) { return (1 << 24) | offset; }
    /// The header word the front end writes before a record of size bytes.
    static std::uint64_t headerWordOf(std::size_t size) { return HEADER_BITS | size; }

    /// A record of size bytes in chunk 1 at offset, its header word written; the address the engine resolves.
    void* placeRecord(std::int32_t offset, std::size_t size)
    {
        const std::uint64_t word = headerWordOf(size);
        std::memcpy(bytes(offset) - 8, &word, 8);
        return resolveSharedMemoryHandle(handleOf(offset), size);
    }
    std::uint64_t headerWord(std::int32_t offset) const
    {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes(offset) - 8, 8);
        return word;
    }
    /// The record's bytes as the front end sees them, through its own mapping.
    unsigned char* bytes(std::int32_t offset) const
    {
        return static_cast<unsigned char*>(mChunk->getAddress()) + CHUNK_HEADER + offset;
    }
    template <typename T>
    T read(std::int32_t offset) const
    {
        T value{};
        std::memcpy(&value, bytes(offset), sizeof value);
        return value;
    }
    template <typename T>
    void write(std::int32_t offset, T value)
    {
        std::memcpy(bytes(offset), &value, sizeof value);
    }

private:
    base::core::String mName;
    base::core::SmartPtr<base::core::SharedMemory> mChunk;
};

} // namespace kst::core::tests
