// engine/media/WaveRawChunk.h — a chunk that the wave reader does not interpret ("JUNK", "LIST", "ZKBM" and any
// other id), held as its payload bytes so that it can be written back as it was. One thread at a time.
#pragma once

#include "engine/media/SampleFileMetaChunk.h"

#include <cstddef>
#include <memory>

namespace engine {

class WaveRawChunk final : public SampleFileMetaChunk {
public:
    /// A zeroed payload of size bytes; std::bad_alloc when memory runs out.
    WaveRawChunk(const ChunkId& id, std::uint64_t size);

    std::uint64_t getSize() const override { return mSize; }
    void copyData(void* destination) const override;

    std::uint8_t* data() noexcept { return mData.get(); }
    const std::uint8_t* data() const noexcept { return mData.get(); }

private:
    std::uint64_t mSize;
    std::unique_ptr<std::uint8_t[]> mData;
};

} // namespace engine
