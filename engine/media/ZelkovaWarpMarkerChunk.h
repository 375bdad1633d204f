// engine/media/ZelkovaWarpMarkerChunk.h — the "ZKBM" chunk in which a wave file carries its warp markers: pairs
// of a musical position in beats and a time in seconds since the start of the file, both strictly increasing.
// Payload, little-endian: int32 version 1, int32 count N, then N pairs of float64 beats and float64 seconds.
// One thread at a time.
#pragma once

#include "engine/media/SampleFileMetaChunk.h"

#include <cstdint>
#include <vector>

namespace engine {

struct WarpMarker {
    double beats;
    double seconds;

    bool operator==(const WarpMarker&) const = default;
};

using WarpMarkerList = std::vector<WarpMarker>;

class ZelkovaWarpMarkerChunk final : public SampleFileMetaChunk {
public:
    static constexpr ChunkId ID = makeChunkId("ZKBM");

    explicit ZelkovaWarpMarkerChunk(const WarpMarkerList& markers);

    std::uint64_t getSize() const override { return mPayload.size(); }
    void copyData(void* destination) const override;

    /// The markers of a "ZKBM" chunk as read from a file; base::core::IOException "Invalid warp marker chunk"
    /// when its version is not 1 or its size does not match its count.
    static WarpMarkerList decode(const SampleFileMetaChunk& chunk);

private:
    std::vector<std::uint8_t> mPayload;
};

} // namespace engine
