// engine/process/EngineStatus.h — how loaded the engine is, as the document node measures it every block, and the
// 56-byte status block the front end reads from shared memory on every display tick: the load and its jitter,
// the busy report, the media and recording figures, the clock values and the device's time-stamp flag, each
// little-endian at its fixed offset.
//
// Audio thread only (the document node's block).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kst::core {

/// The last 16 blocks' loads and the intervals between their starts, in µs of the host clock.
class EngineLoadMeter {
public:
    static constexpr std::uint32_t RING = 16;

    /// One block that began at startNs and ended at endNs (host clock) and holds frames frames of
    /// secondsPerFrame each; answers the µs it took. The interval to the block before is 0 for the first block.
    std::int64_t record(std::int64_t startNs, std::int64_t endNs, std::uint32_t frames,
                        double secondsPerFrame) noexcept;

    /// The mean of the 16 loads (those not yet measured count as 0).
    double getAverageLoad() const noexcept;
    /// max / min − 1 over the non-zero intervals, at most 1; 0 while it cannot be formed.
    float getJitter() const noexcept;

private:
    std::int32_t mIndex = 0;
    std::array<float, RING> mLoads{};
    std::array<std::int64_t, RING> mIntervals{};
    std::int64_t mPreviousStartUs = 0;
    bool mHasPrevious = false;
};

/// What the status block shows.
struct EngineStatus {
    float averageLoad = 0.0f;
    bool busy = false;
    float jitter = 0.0f;
    std::int64_t mediaReadFigure = 0;
    std::int64_t mediaMemory = 0;
    bool mediaReadUnderrun = false;
    float sampleWriterPoolUse = 0.0f;
    bool recordingUnderrun = false;
    float midiClockValue = 0.0f;
    float linkValue = 0.0f;
    std::int32_t quenchCompileCount = 0;
    bool deviceTimestamps = false;
};

constexpr std::size_t ENGINE_STATUS_BLOCK_SIZE = 56;

/// status into the block's bytes, little-endian at the block's offsets.
void writeEngineStatusBlock(const EngineStatus& status, unsigned char* block) noexcept;

} // namespace kst::core
