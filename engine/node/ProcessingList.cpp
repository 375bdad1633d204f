/*
 * Stores entries up to the reserved room; a second collection then runs the remainder directly,
 * matched by position alone, so both must offer the same nodes in the same order.
 */
#include "engine/node/ProcessingList.h"

#include "engine/node/EngineObjectNode.h"

#include <algorithm>

namespace kst::core {

void ProcessingList::reserve()
{
    if (mEntries.capacity() < CAPACITY) {
        mEntries.reserve(CAPACITY);
    }
}

void ProcessingList::clear() noexcept
{
    mEntries.clear();
    mCollected = 0;
    mStored = 0;
    mOverflowWalk = false;
}

void ProcessingList::append(EngineObjectNode* node, const engine::Context* context) noexcept
{
    const std::size_t index = mCollected++;
    if (mOverflowWalk) {
        const engine::ProcessableAndProcessFunc& function = node->getProcessFunc();
        // With 1024 stored of 1030 offered, indexes 0 to 1023 are skipped and 1024 to 1029 run.
        if (index >= mStored && !function.isNull()) {
            function(context);
        }
        return;
    }
    // Never beyond the reserved room, so that the audio thread never allocates here.
    if (mEntries.size() < std::min(mEntries.capacity(), CAPACITY)) {
        mEntries.push_back({node, context});
    }
}

void ProcessingList::beginOverflowWalk() noexcept
{
    mStored = mEntries.size();
    // getOverflowCount subtracts from this count, so it must be read before the restart.
    mCollected = 0;
    mOverflowWalk = true;
}

} // namespace kst::core
