/*
 * Turns block timings into load and jitter figures and lays a status out as bytes. Each recorded
 * block overwrites the oldest slot of a ring of 16, and the two getters compute their figure from
 * the whole ring. The writer places each field by explicit offset and shifts, so the layout
 * depends neither on struct padding nor on byte order.
 */
#include "engine/process/EngineStatus.h"

#include "engine/model/core/EngineSharedMemoryHelper.h"

#include <algorithm>
#include <bit>
#include <type_traits>

namespace kst::core {

// The document's helper checks the front end's slot for this much room before its node may write the block.
static_assert(ENGINE_STATUS_BLOCK_SIZE <= EngineSharedMemoryHelper::SLOT_ACCESS_SIZE);

namespace {

/// value's bytes, least significant first, whatever the machine's order.
template <typename T>
void putLittleEndian(unsigned char* at, T value) noexcept
{
    using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    static_assert(sizeof(T) == sizeof(Bits));
    const auto bits = std::bit_cast<Bits>(value);
    for (std::size_t i = 0; i < sizeof bits; ++i) {
        at[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
}

std::int32_t flag(bool value) noexcept
{
    return value ? 1 : 0;
}

} // namespace

std::int64_t EngineLoadMeter::record(std::int64_t startNs, std::int64_t endNs, std::uint32_t frames,
                                     double secondsPerFrame) noexcept
{
    // Both ends are cut to whole µs before they are subtracted: 1999 ns to 2000 ns counts as 1 µs.
    const std::int64_t startUs = startNs / 1000;
    const std::int64_t elapsedUs = endNs / 1000 - startUs;
    // 256 frames at 48 kHz give about 5333 µs; a block that took 1333 µs then has a load of about
    // 0.25.
    const double budgetUs = static_cast<double>(frames) * 1.0e6 * secondsPerFrame;
    mLoads[mIndex] = budgetUs > 0.0 ? static_cast<float>(static_cast<double>(elapsedUs) / budgetUs) : 0.0f;
    mIntervals[mIndex] = mHasPrevious ? startUs - mPreviousStartUs : 0;
    mIndex = (mIndex + 1) % static_cast<std::int32_t>(RING);
    mPreviousStartUs = startUs;
    mHasPrevious = true;
    return elapsedUs;
}

double EngineLoadMeter::getAverageLoad() const noexcept
{
    double sum = 0.0;
    for (const float load : mLoads) {
        sum += load;
    }
    // 0.0625 is 1/16, so it must change together with RING.
    return sum * 0.0625;
}

float EngineLoadMeter::getJitter() const noexcept
{
    // With no non-zero interval yet, largest stays 0 below this start value and the answer is 0.
    // Intervals of 5000 and 6000 µs give 0.2.
    std::int64_t smallest = 100000000;
    std::int64_t largest = 0;
    for (const std::int64_t interval : mIntervals) {
        if (interval != 0) {
            smallest = std::min(smallest, interval);
            largest = std::max(largest, interval);
        }
    }
    if (largest <= smallest || smallest <= 0) {
        return 0.0f;
    }
    return std::min(static_cast<float>(static_cast<double>(largest) / static_cast<double>(smallest) - 1.0), 1.0f);
}

void writeEngineStatusBlock(const EngineStatus& status, unsigned char* block) noexcept
{
    putLittleEndian(block + 0, status.averageLoad);
    putLittleEndian(block + 4, flag(status.busy));
    putLittleEndian(block + 8, status.jitter);
    putLittleEndian(block + 12, status.mediaReadFigure);
    // The 64-bit fields at 12 and 20 are not 8-byte aligned, so they must go out byte by byte.
    putLittleEndian(block + 20, status.mediaMemory);
    putLittleEndian(block + 28, flag(status.mediaReadUnderrun));
    putLittleEndian(block + 32, status.sampleWriterPoolUse);
    putLittleEndian(block + 36, flag(status.recordingUnderrun));
    putLittleEndian(block + 40, status.midiClockValue);
    putLittleEndian(block + 44, status.linkValue);
    putLittleEndian(block + 48, status.quenchCompileCount);
    putLittleEndian(block + 52, flag(status.deviceTimestamps));
}

} // namespace kst::core
