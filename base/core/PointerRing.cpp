#include "base/core/PointerRing.h"

namespace base::core {

namespace {

constexpr std::uint32_t POSITION_MASK = PointerRing::CAPACITY - 1;
static_assert((PointerRing::CAPACITY & POSITION_MASK) == 0, "the positions wrap only at a power of two");

void** allocateSlots(AlignedMemoryBlock& block)
{
    // Zero from the block itself: fresh pages are left as the system gives them.
    block.resize(PointerRing::CAPACITY * sizeof(void*));
    return static_cast<void**>(block.data());
}

} // namespace

PointerRing::PointerRing() : mSlots(allocateSlots(mSlotBlock)) {}

PointerRing::~PointerRing() = default;

bool PointerRing::tryPush(void* pointer) noexcept
{
    const std::uint32_t write = mWritePosition.load(std::memory_order_relaxed); // only this end writes it
    // Pairs with the release in tryPop: the consumer is done with the slot before this end reuses it.
    if (write - mReadPosition.load(std::memory_order_acquire) == CAPACITY) {
        return false;
    }
    mSlots[write & POSITION_MASK] = pointer;
    mWritePosition.store(write + 1, std::memory_order_release); // pairs with the acquire in tryPop
    return true;
}

bool PointerRing::tryPop(void*& pointer) noexcept
{
    const std::uint32_t read = mReadPosition.load(std::memory_order_relaxed); // only this end writes it
    // Pairs with the release in tryPush: the slot, and what the pointer leads to, are visible once counted.
    if (read == mWritePosition.load(std::memory_order_acquire)) {
        return false;
    }
    void*& slot = mSlots[read & POSITION_MASK];
    pointer = slot;
    slot = nullptr;
    mReadPosition.store(read + 1, std::memory_order_release); // pairs with the acquire in tryPush
    return true;
}

} // namespace base::core
