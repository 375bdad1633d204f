// engine/node/AlignedAllocation.h — the allocation of every node, processor and node manager: blocks on a
// 64-byte boundary, so that no two of them share a cache line across the threads that touch them.
#pragma once

#include <cstddef>

namespace kst::core {

/// A block of size bytes aligned to 64 bytes, given back with std::free; std::bad_alloc when none can be had.
/// Thread-safe: yes. Realtime-safe: no (the heap).
void* allocateAligned64(std::size_t size);

} // namespace kst::core
