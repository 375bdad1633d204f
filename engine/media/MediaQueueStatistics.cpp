/*
 * Keeps totals with relaxed atomic adds and publishes figures from them at the end of a period.
 * Loading a block raises both the throughput accumulator and the memory figure, while freeing one
 * lowers only the memory. A report sets its countdown back to full, and update() lowers both
 * countdowns by one per period.
 */
#include "engine/media/MediaQueueStatistics.h"

namespace engine {

namespace {

/// The throughput figure counts two units per loaded frame of each channel.
constexpr std::int64_t THROUGHPUT_PER_CHANNEL = 2 * MediaQueueStatistics::BLOCK_FRAMES;
constexpr std::int64_t THROUGHPUT_DIVISOR = 5;
constexpr std::int64_t BYTES_PER_SAMPLE = sizeof(float);

} // namespace

void MediaQueueStatistics::addLoadedBlock(std::uint32_t channelCount) noexcept
{
    // A stereo block adds 2 * 131072 = 262144, which update() publishes as 52428 when it is the
    // period's only one.
    mThroughputAccumulator.fetch_add(channelCount * THROUGHPUT_PER_CHANNEL, std::memory_order_relaxed);
    mMemoryInUse.fetch_add(channelCount * BLOCK_FRAMES * BYTES_PER_SAMPLE, std::memory_order_relaxed);
}

void MediaQueueStatistics::removeFreedBlock(std::uint32_t channelCount, std::uint32_t frameCapacity) noexcept
{
    const std::int64_t bytes = static_cast<std::int64_t>(channelCount) * frameCapacity * BYTES_PER_SAMPLE;
    mMemoryInUse.fetch_sub(bytes, std::memory_order_relaxed);
}

void MediaQueueStatistics::reportReadUnderrun() noexcept
{
    mReadUnderrunCountdown.store(COUNTDOWN_PERIODS, std::memory_order_relaxed);
}

void MediaQueueStatistics::reportWriteOverrun() noexcept
{
    mWriteOverrunCountdown.store(COUNTDOWN_PERIODS, std::memory_order_relaxed);
}

void MediaQueueStatistics::update(std::int64_t nowMs) noexcept
{
    if (nowMs - mPeriodStartMs <= PERIOD_MS) {
        return;
    }
    // The exchange reads and zeroes in one step, so a block added meanwhile counts in the next
    // period instead of being lost.
    mThroughput.store(mThroughputAccumulator.exchange(0, std::memory_order_relaxed) / THROUGHPUT_DIVISOR,
                      std::memory_order_relaxed);
    mPeriodStartMs = nowMs;
    countDown(mReadUnderrunCountdown);
    countDown(mWriteOverrunCountdown);
}

void MediaQueueStatistics::countDown(std::atomic<std::int32_t>& countdown) noexcept
{
    std::int32_t value = countdown.load(std::memory_order_relaxed);
    // A failed exchange reloads value, so a report of 5 arriving meanwhile is lowered to 4, not
    // overwritten.
    while (value > 0 && !countdown.compare_exchange_weak(value, value - 1, std::memory_order_relaxed)) {
    }
}

} // namespace engine
