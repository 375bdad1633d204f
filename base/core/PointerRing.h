// base/core/PointerRing.h — a fixed ring of 65,536 pointer slots from one producer thread to one consumer thread,
// with the audio thread on either end (edit batches published toward it, released nodes coming back). Neither
// end locks or allocates. A full ring refuses the pointer rather than overwrite one the consumer has not taken
// yet. Shared with the audio thread.
#pragma once

#include "base/core/AlignedMemoryBlock.h"
#include "base/core/Object.h"

#include <atomic>
#include <cstdint>

namespace base::core {

class PointerRing : private NonCopyable, private NonMovable {
public:
    static constexpr std::uint32_t CAPACITY = 65536;

    /// Allocates the slots: 512 KiB on a 32-byte boundary, cleared. std::bad_alloc when they cannot be had.
    PointerRing();
    /// Pointers still in the ring are dropped; what they point to is the owner's to free.
    ~PointerRing();

    /// Appends pointer; false, with the ring unchanged, when it already holds CAPACITY pointers.
    /// Thread-safe: one producer at a time. Realtime-safe: yes.
    [[nodiscard]] bool tryPush(void* pointer) noexcept;
    /// Takes the oldest pointer out of the ring into pointer; false, leaving pointer as it was, when the ring
    /// is empty. Thread-safe: one consumer at a time. Realtime-safe: yes.
    [[nodiscard]] bool tryPop(void*& pointer) noexcept;

private:
    AlignedMemoryBlock mSlotBlock;
    void** const mSlots;
    // Positions count up without wrapping to the capacity (2^32 is a multiple of it), so that a full ring
    // (write - read == CAPACITY) differs from an empty one and every slot can be used. Each end writes its own
    // position on a cache line of its own.
    alignas(64) std::atomic<std::uint32_t> mReadPosition{0};  // written by the consumer
    alignas(64) std::atomic<std::uint32_t> mWritePosition{0}; // written by the producer
};

} // namespace base::core
