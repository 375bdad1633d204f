#include "base/core/BoundedPointerQueue.h"

#include "base/core/Assert.h"

namespace base::core {

BoundedPointerQueue::BoundedPointerQueue(std::uint32_t capacity)
    : mMask(std::uint64_t{capacity} - 1), mSlots(new Slot[capacity])
{
    BASE_ASSERT(capacity >= 2 && (capacity & mMask) == 0, "the capacity must be a power of two");
    for (std::uint64_t index = 0; index < capacity; ++index) {
        mSlots[index].sequence.store(index, std::memory_order_relaxed);
        mSlots[index].pointer = nullptr;
    }
}

BoundedPointerQueue::~BoundedPointerQueue() = default;

bool BoundedPointerQueue::tryPush(void* pointer) noexcept
{
    std::uint64_t position = mWritePosition.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = mSlots[position & mMask];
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
    std::uint64_t position = mReadPosition.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = mSlots[position & mMask];
        const std::uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (sequence == position + 1) {
            if (mReadPosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                pointer = slot.pointer;
                slot.sequence.store(position + mMask + 1, std::memory_order_release);
                return true;
            }
        } else if (sequence < position + 1) {
            // The slot waits for its push: nothing is ready.
            return false;
        } else {
            position = mReadPosition.load(std::memory_order_relaxed);
        }
    }
}

} // namespace base::core
