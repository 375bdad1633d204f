// engine/dsp/tests/AllocationCounter.h — counts the heap allocations made on the calling thread while a counter
// is alive, and the bytes they asked for, so a test can show that a process function allocates nothing and a
// benchmark what a step costs in heap. Seen: every form of the global operator new, and the C allocation calls
// (malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign), which the executable takes over from the C
// library. Under a sanitizer, whose runtime owns the C allocation calls, only operator new is seen.
#pragma once

#include <cstddef>

namespace engine::tests {

class AllocationCounter {
public:
    /// Whether the C allocation calls are counted in this build.
    static const bool COUNTS_C_ALLOCATION;

    AllocationCounter() noexcept;
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    std::size_t getCount() const noexcept;
    std::size_t getBytes() const noexcept;

private:
    std::size_t mStart;
    std::size_t mStartBytes;
};

} // namespace engine::tests
