#include "base/core/BoundedPointerQueue.h"

namespace base::core {

namespace {

constexpr std::uint64_t POSITION_MASK = BoundedPointerQueue::CAPACITY - 1;
static_assert((BoundedPointerQueue::CAPACITY & POSITION_MASK) == 0, "slots are found by masking the position");

} // namespace

BoundedPointerQueue::BoundedPointerQueue() : mSlots(new Slot[CAPACITY])
{
    for (std::uint64_t index = 0; index < CAPACITY; ++index) {
        mSlots[index].sequence.store(index, std::memory_order_relaxed);
        mSlots[index].pointer = nullptr;
    }
}

BoundedPointerQueue::~BoundedPointerQueue() = default;

bool BoundedPointerQueue::tryPush(void* pointer) noexcept
{
    std::uint64_t position = mWritePosition.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = mSlots[position & POSITION_MASK];
        const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (sequence == position) {
            if (mWritePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                slot.pointer = pointer;
                slot.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        } else if (sequence < position) {
            // The slot still holds the pointer of one lap before: the queue is full.
            return false;
        } else {
            position = mWritePosition.load(std::memory_order_relaxed);
        }
    }
}

bool BoundedPointerQueue::tryPop(void*& pointer) noexcept
{
    Slot& slot = mSlots[mReadPosition & POSITION_MASK];
    if (slot.sequence.load(std::memory_order_acquire) != mReadPosition + 1) {
        return false;
    }
    pointer = slot.pointer;
    slot.sequence.store(mReadPosition + CAPACITY, std::memory_order_release);
    ++mReadPosition;
    return true;
}

} // namespace base::core
