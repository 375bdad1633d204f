// base/core/BoundedPointerQueue.h — a fixed queue of pointer slots (65,536 unless its maker chooses another power
// of two) from any number of producer threads to any number of consumers, made whole when it is built: neither end
// allocates or locks, so a thread's first push and a full queue cost no heap call on the audio thread. A full queue
// refuses the pointer; the caller drops and counts it. The slots are a mapping of their own: a page is supplied by
// the kernel at the first push into it (a minor fault, no system call), so building a queue touches none.
#pragma once

#include "base/core/Object.h"

#include <atomic>
#include <cstdint>

namespace base::core {

class BoundedPointerQueue : private NonCopyable, private NonMovable {
public:
    static constexpr std::uint32_t CAPACITY = 65536;

    /// Allocates capacity slots: a power of two, at least 2. std::bad_alloc when they cannot be had.
    explicit BoundedPointerQueue(std::uint32_t capacity = CAPACITY);
    /// Pointers still queued are dropped; what they point to is the owner's to free.
    ~BoundedPointerQueue();

    std::uint32_t getCapacity() const noexcept { return static_cast<std::uint32_t>(mMask + 1); }

    /// Appends pointer; false, with the queue unchanged, when it holds getCapacity() pointers.
    /// Thread-safe: yes. Realtime-safe: yes (lock-free).
    [[nodiscard]] bool tryPush(void* pointer) noexcept;
    /// Takes the oldest pointer into pointer; false, leaving pointer as it was, when none is ready (one still
    /// being pushed is not). Thread-safe: yes. Realtime-safe: yes (lock-free).
    [[nodiscard]] bool tryPop(void*& pointer) noexcept;
    /// The pushes and the pops claimed so far: a pointer pushed before getPushCount() returned n is popped once
    /// getPopCount() reaches n. Thread-safe: yes. Realtime-safe: yes.
    std::uint64_t getPushCount() const noexcept { return mWritePosition.load(std::memory_order_acquire); }
    std::uint64_t getPopCount() const noexcept { return mReadPosition.load(std::memory_order_acquire); }

private:
    // Plain words, reached through std::atomic_ref: zeroed memory is a queue's first state, so fresh pages need no
    // pass over them.
    struct Slot {
        // The position the slot waits for next, less the slot's index: its push while equal to the lap of the
        // write position (the position less its slot's index), its pop while one beyond the lap of the read
        // position.
        std::uint64_t turn;
        void* pointer;
    };

    /// capacity slots, zero and untouched. std::bad_alloc when they cannot be mapped.
    static Slot* mapSlots(std::uint32_t capacity);

    const std::uint64_t mMask;   // capacity - 1: a position's slot is found by masking
    Slot* const mSlots;          // the mapping's first byte
    alignas(64) std::atomic<std::uint64_t> mWritePosition{0}; // claimed by the producers
    alignas(64) std::atomic<std::uint64_t> mReadPosition{0};  // claimed by the consumers
};

} // namespace base::core
