/*
 * Turns pairs of first and last blocks into one bit per block, from which isBlockNeeded answers. A
 * list must pass rangesFault first, because applyBlockRanges sizes the bits from it unchecked.
 * mark sets or clears one run of blocks and reports whether a bit flipped, which decides whether
 * an attached stream gets an update.
 */
#include "engine/sampling/SampleReferencePrimeLocationLocation.h"

#include "engine/media/MediaManager.h"
#include "engine/media/MediaQueue.h"

#include <algorithm>

namespace kst::core {

bool SampleReferencePrimeLocationLocation::isBlockNeeded(std::int32_t index) const
{
    if (!mBlockBits || index < 0 || index >= mBitCount) {
        return false;
    }
    // Block 10 is byte 1 under mask 0x20: the highest bit of a byte stands for its lowest block.
    return (mBlockBits[static_cast<std::size_t>(index) / 8] & (0x80u >> (index % 8))) != 0;
}

const char* SampleReferencePrimeLocationLocation::rangesFault(const std::vector<std::int32_t>& ranges) noexcept
{
    if (ranges.size() % 2 != 0) {
        return "an odd number of block numbers";
    }
    for (std::size_t index = 0; index < ranges.size(); index += 2) {
        if (ranges[index] < 0 || ranges[index + 1] < 0) {
            return "a negative block number";
        }
        if (ranges[index] > ranges[index + 1]) {
            return "a range whose first block lies after its last";
        }
        // Testing the last block is enough, since the first is known to be no greater.
        if (ranges[index + 1] > MAX_BLOCK) {
            return "a block beyond 16777215";
        }
    }
    // An empty list passes too; applying it clears the marks.
    return "";
}

bool SampleReferencePrimeLocationLocation::mark(std::int64_t first, std::int64_t last, bool needed) noexcept
{
    bool changed = false;
    // Both ends are clamped to keep the loop inside the array; a last below first, as in mark(0,
    // -1), does nothing.
    last = std::min<std::int64_t>(last, mBitCount - 1);
    for (std::int64_t block = std::max<std::int64_t>(first, 0); block <= last; ++block) {
        std::uint8_t& byte = mBlockBits[static_cast<std::size_t>(block / 8)];
        const auto bit = static_cast<std::uint8_t>(0x80u >> (block % 8));
        if (((byte & bit) != 0) != needed) {
            byte = static_cast<std::uint8_t>(byte ^ bit);
            changed = true;
        }
    }
    return changed;
}

bool SampleReferencePrimeLocationLocation::applyBlockRanges(const std::vector<std::int32_t>& ranges)
{
    bool changed = false;
    std::int32_t largest = -1;
    for (std::size_t index = 1; index < ranges.size(); index += 2) {
        largest = std::max(largest, ranges[index]);
    }
    // The bits only grow, so a list with a smaller largest block keeps the count. A largest block
    // of 16 takes 16 / 8 + 1 = 3 bytes for 17 bits.
    if (largest >= mBitCount) {
        // Zeroed; every bit below the new count is marked below.
        mBlockBits = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(largest) / 8 + 1);
        mBitCount = largest + 1;
        changed = true;
    }
    // An empty list before any range: there is nothing to clear.
    if (!mBlockBits) {
        return false;
    }
    // The first block after the previous pair. With 12 bits, {2, 4, 8, 9} clears 0 to 1, marks 2
    // to 4, clears 5 to 7, marks 8 to 9, and the call after the loop clears 10 to 11.
    std::int64_t next = 0;
    for (std::size_t index = 0; index + 1 < ranges.size(); index += 2) {
        // mark stands left of the || because it must run even when changed is already true.
        changed = mark(next, std::int64_t{ranges[index]} - 1, false) || changed;
        changed = mark(ranges[index], ranges[index + 1], true) || changed;
        next = std::int64_t{ranges[index + 1]} + 1;
    }
    changed = mark(next, mBitCount - 1, false) || changed;
    // Without a stream the new marks stay, but no update is posted and the answer is false.
    if (!changed || getSampleStream() == nullptr) {
        return false;
    }
    postUpdate();
    return true;
}

void SampleReferencePrimeLocationLocation::deleteOnMediaQueue(SampleReferencePrimeLocationLocation* location)
{
    // The callback gets a void pointer, so it casts back to the exact type that was passed in.
    engine::MediaQueue::getInstance().postJob(std::make_unique<engine::MediaManager::DeleteAnythingJob>(
        location, [](void* object) { static_cast<SampleReferencePrimeLocationLocation*>(object)->decrementRefCount(); }));
}

} // namespace kst::core
