// engine/dsp/tests/AllocationCounter.h — counts the calls of the global operator new (plain, array and nothrow
// forms) made on the calling thread while a counter is alive, and the bytes they asked for, so a test can show
// that a process function allocates nothing and a benchmark what a step costs in heap. Aligned allocation that
// goes straight to the platform (posix_memalign) is not seen.
#pragma once

#include <cstddef>

namespace engine::tests {

class AllocationCounter {
public:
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
