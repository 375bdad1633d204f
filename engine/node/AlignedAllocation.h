// engine/node/AlignedAllocation.h — the allocation of every node, processor and node manager: blocks on a
// 64-byte boundary, so that no two of them share a cache line across the threads that touch them.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace kst::core {

/// A block of size bytes aligned to 64 bytes, given back with std::free; std::bad_alloc when none can be had.
/// Thread-safe: yes. Realtime-safe: no (the heap).
void* allocateAligned64(std::size_t size);

/// Gives back a block of allocateAligned64.
struct FreeAligned64 {
    void operator()(void* block) const noexcept;
};

template <typename T>
using UnclearedSlots = std::unique_ptr<T[], FreeAligned64>;

/// Room for count slots of T from allocateAligned64, not cleared: for a ring whose slots are written before they
/// are read, which then touches its pages only as it fills. std::bad_alloc when none can be had.
/// Thread-safe: yes. Realtime-safe: no (the heap).
template <typename T>
UnclearedSlots<T> allocateUnclearedSlots(std::size_t count)
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "the slots are raw memory that is assigned to and never destroyed element by element");
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
        throw std::bad_alloc();
    }
    return UnclearedSlots<T>(static_cast<T*>(allocateAligned64(count * sizeof(T))));
}

} // namespace kst::core
