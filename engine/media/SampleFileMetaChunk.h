// engine/media/SampleFileMetaChunk.h — a chunk of an audio file that travels beside the samples: its 4-character
// id and its payload. The wave file keeps these in file order and writes them back unchanged. Owned by one
// file object and used by its thread.
#pragma once

#include "base/core/Object.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace engine {

using ChunkId = std::array<char, 4>;

/// The id of a literal such as "fmt " (the terminating 0 is not part of it).
constexpr ChunkId makeChunkId(const char (&text)[5]) noexcept
{
    return {text[0], text[1], text[2], text[3]};
}

class SampleFileMetaChunk : private base::core::NonCopyable {
public:
    virtual ~SampleFileMetaChunk() = default;

    const ChunkId& getId() const noexcept { return mId; }
    /// The payload size in bytes, without the pad byte that follows an odd payload in the file.
    virtual std::uint64_t getSize() const = 0;
    /// Copies the getSize() payload bytes to destination.
    virtual void copyData(void* destination) const = 0;

protected:
    explicit SampleFileMetaChunk(const ChunkId& id) noexcept : mId(id) {}

private:
    ChunkId mId;
};

} // namespace engine
