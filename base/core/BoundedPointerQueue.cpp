/*
 * Passes pointers between threads through a ring of slots, each with a turn number that says whose
 * move it is. A thread compares the slot's turn with its position, claims the position by a
 * compare-exchange, touches the pointer, and then stores the next turn. The release store of the
 * turn pairs with the acquire load on the other side, so the pointer itself needs no atomic
 * access.
 */
#include "base/core/BoundedPointerQueue.h"

#include "base/core/Assert.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace base::core {

namespace {

static_assert(alignof(std::uint64_t) >= std::atomic_ref<std::uint64_t>::required_alignment,
              "a slot's turn can be reached atomically where the mapping puts it");

// A mapping of at least one byte, so that a bad capacity reaches the constructor's assertion.
std::size_t slotBytesOf(std::uint32_t capacity, std::size_t slotSize) noexcept
{
    return std::max<std::size_t>(capacity, 1) * slotSize;
}

std::uint64_t loadTurn(std::uint64_t& turn) noexcept
{
    return std::atomic_ref<std::uint64_t>(turn).load(std::memory_order_acquire);
}

void storeTurn(std::uint64_t& turn, std::uint64_t value) noexcept
{
    std::atomic_ref<std::uint64_t>(turn).store(value, std::memory_order_release);
}

} // namespace

BoundedPointerQueue::Slot* BoundedPointerQueue::mapSlots(std::uint32_t capacity)
{
    void* const slots = ::mmap(nullptr, slotBytesOf(capacity, sizeof(Slot)), PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (slots == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return static_cast<Slot*>(slots);
}

BoundedPointerQueue::BoundedPointerQueue(std::uint32_t capacity)
    : mMask(std::uint64_t{capacity} - 1), mSlots(mapSlots(capacity))
{
    // With one slot, the turn after a push (lap + 1) would equal the lap of the next push, which
    // would overwrite the unread pointer. The power of two lets masking split a position into slot
    // and lap.
    BASE_ASSERT(capacity >= 2 && (capacity & mMask) == 0, "the capacity must be a power of two");
}

BoundedPointerQueue::~BoundedPointerQueue()
{
    const int unmapped = ::munmap(mSlots, slotBytesOf(getCapacity(), sizeof(Slot)));
    BASE_ASSERT(unmapped == 0, "munmap of the queue's slots");
    static_cast<void>(unmapped);
}

bool BoundedPointerQueue::tryPush(void* pointer) noexcept
{
    std::uint64_t position = mWritePosition.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = mSlots[position & mMask];
        const std::uint64_t lap = position & ~mMask;
        const std::uint64_t turn = loadTurn(slot.turn);
        if (turn == lap) {
            // Winning makes the slot this producer's alone until it stores the turn. Relaxed order
            // suffices because the turn publishes the pointer. A failed exchange reloads position,
            // and the loop tries again.
            if (mWritePosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                slot.pointer = pointer;
                storeTurn(slot.turn, lap + 1);
                return true;
            }
        } else if (turn < lap) {
            // The slot still holds the pointer of one lap before: the queue is full.
            return false;
        } else {
            // Another producer has already filled this position, so the loaded one is stale.
            position = mWritePosition.load(std::memory_order_relaxed);
        }
    }
}

bool BoundedPointerQueue::tryPop(void*& pointer) noexcept
{
    std::uint64_t position = mReadPosition.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = mSlots[position & mMask];
        const std::uint64_t lap = position & ~mMask;
        const std::uint64_t turn = loadTurn(slot.turn);
        if (turn == lap + 1) {
            if (mReadPosition.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                pointer = slot.pointer;
                // Hands the slot to the push one lap later. With capacity 4, position 5 is slot 1
                // in lap 4: its push waits for turn 4 and stores 5, its pop waits for 5 and stores
                // 8, the lap of position 9.
                storeTurn(slot.turn, lap + mMask + 1);
                return true;
            }
        } else if (turn < lap + 1) {
            // The slot waits for its push: nothing is ready.
            return false;
        } else {
            position = mReadPosition.load(std::memory_order_relaxed);
        }
    }
}

} // namespace base::core
