// base/core/BoundedPointerQueue.h — a fixed queue of 65,536 pointer slots from any number of producer threads to
// one consumer, made whole when it is built: neither end allocates or locks, so a thread's first push and a full
// queue cost no heap call on the audio thread. A full queue refuses the pointer; the caller drops and counts it.
#pragma once

#include "base/core/Object.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace base::core {

class BoundedPointerQueue : private NonCopyable, private NonMovable {
public:
    static constexpr std::uint32_t CAPACITY = 65536;

    /// Allocates the slots. std::bad_alloc when they cannot be had.
    BoundedPointerQueue();
    /// Pointers still queued are dropped; what they point to is the owner's to free.
    ~BoundedPointerQueue();

    /// Appends pointer; false, with the queue unchanged, when it holds CAPACITY pointers.
    /// Thread-safe: yes. Realtime-safe: yes (lock-free).
    [[nodiscard]] bool tryPush(void* pointer) noexcept;
    /// Takes the oldest pointer into pointer; false, leaving pointer as it was, when none is ready.
    /// Thread-safe: one consumer at a time. Realtime-safe: yes.
    [[nodiscard]] bool tryPop(void*& pointer) noexcept;

private:
    struct Slot {
        // The position the slot waits for next: its push while equal to the write position, its pop while one
        // beyond the read position.
        std::atomic<std::uint64_t> sequence;
        void* pointer;
    };

    const std::unique_ptr<Slot[]> mSlots;
    alignas(64) std::atomic<std::uint64_t> mWritePosition{0}; // claimed by the producers
    alignas(64) std::uint64_t mReadPosition = 0;              // the consumer's alone
};

} // namespace base::core
