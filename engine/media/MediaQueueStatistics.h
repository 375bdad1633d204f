// engine/media/MediaQueueStatistics.h — the figures of sample streaming that the document publishes: disk
// throughput, decoded sample memory in use, and the countdowns that keep a read underrun or a write overrun
// visible for about a second. The media queue thread folds them every 200 ms. Written by the media queue, the
// audio thread and the sample writer, read by the document without locks; a stale value is acceptable, so every
// access is relaxed and nothing else is ordered by them.
#pragma once

#include <atomic>
#include <cstdint>

namespace engine {

/// Thread-safe: yes. Realtime-safe: yes.
class MediaQueueStatistics {
public:
    /// Frames a streaming block holds.
    static constexpr std::int64_t BLOCK_FRAMES = 65536;
    /// A statistics period lasts longer than this.
    static constexpr std::int64_t PERIOD_MS = 200;
    /// Periods an underrun or overrun stays visible.
    static constexpr std::int32_t COUNTDOWN_PERIODS = 5;

    /// Starts the first period at nowMs.
    explicit MediaQueueStatistics(std::int64_t nowMs) noexcept : mPeriodStartMs(nowMs) {}

    /// A block of the given channel count was read and decoded.
    void addLoadedBlock(std::uint32_t channelCount) noexcept;
    /// A block of the given channel count and capacity in frames was freed.
    void removeFreedBlock(std::uint32_t channelCount, std::uint32_t frameCapacity) noexcept;
    /// The audio thread missed a block.
    void reportReadUnderrun() noexcept;
    /// The sample writer could not keep up.
    void reportWriteOverrun() noexcept;

    /// Ends the period when more than PERIOD_MS passed since it began: publishes the throughput and counts the
    /// countdowns down. Called by the media queue thread only.
    void update(std::int64_t nowMs) noexcept;

    /// The throughput of the last period: the accumulated figure / 5.
    std::int64_t getThroughput() const noexcept { return mThroughput.load(std::memory_order_relaxed); }
    /// Bytes of decoded samples in memory.
    std::int64_t getMemoryInUse() const noexcept { return mMemoryInUse.load(std::memory_order_relaxed); }
    std::int32_t getReadUnderrunCountdown() const noexcept
    {
        return mReadUnderrunCountdown.load(std::memory_order_relaxed);
    }
    std::int32_t getWriteOverrunCountdown() const noexcept
    {
        return mWriteOverrunCountdown.load(std::memory_order_relaxed);
    }

private:
    static void countDown(std::atomic<std::int32_t>& countdown) noexcept;

    std::atomic<std::int64_t> mThroughput{0};
    std::atomic<std::int64_t> mThroughputAccumulator{0};
    std::atomic<std::int32_t> mReadUnderrunCountdown{0};
    std::atomic<std::int32_t> mWriteOverrunCountdown{0};
    std::atomic<std::int64_t> mMemoryInUse{0};
    std::int64_t mPeriodStartMs; // media queue thread only
};

} // namespace engine
