/*
 * Replaces the global unaligned operator new and, outside sanitizer builds, the C allocation
 * calls, so that requests pass through count() before they reach the C library. Two per-thread
 * running totals grow while at least one AllocationCounter is alive on the thread; a counter
 * remembers the totals at its construction and reports the difference. A counter must therefore be
 * created, read and destroyed on the thread it measures. The replaced operator new bypasses the
 * replaced malloc, which keeps one request from being counted twice.
 */
#include "engine/dsp/tests/AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <new>

// Every unaligned form of operator new is replaced: a sanitizer runtime replaces each of them on its own.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ENGINE_COUNTS_C_ALLOCATION 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ENGINE_COUNTS_C_ALLOCATION 0
#endif
#endif
#ifndef ENGINE_COUNTS_C_ALLOCATION
#define ENGINE_COUNTS_C_ALLOCATION 1
#endif

#if ENGINE_COUNTS_C_ALLOCATION
// The C library's own entry points (glibc), which the definitions below forward to; free stays the library's.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}
#endif

namespace {

// Plain words in thread-local storage of the executable: reading them never allocates, so the C allocation
// calls may count from the first one a thread makes.
thread_local std::size_t allocations = 0;
thread_local std::size_t allocatedBytes = 0;
// Number of live counters on this thread, not a flag: with two nested counters it goes 1, 2, 1, 0,
// so the outer one keeps counting after the inner one ends.
thread_local int armed = 0;

void count(std::size_t size) noexcept
{
    if (armed != 0) {
        ++allocations;
        allocatedBytes += size;
    }
}

// Asks for one byte when size is 0, because malloc may answer a zero request with null, which
// allocateOrThrow would take for a failure. The count still sees the requested 0 bytes.
void* allocate(std::size_t size) noexcept
{
    count(size);
#if ENGINE_COUNTS_C_ALLOCATION
    return __libc_malloc(size == 0 ? 1 : size);
#else
    return std::malloc(size == 0 ? 1 : size);
#endif
}

void* allocateOrThrow(std::size_t size)
{
    if (void* block = allocate(size)) {
        return block;
    }
    throw std::bad_alloc();
}

} // namespace

#if ENGINE_COUNTS_C_ALLOCATION
extern "C" {

void* malloc(std::size_t size)
{
    count(size);
    return __libc_malloc(size);
}

void* calloc(std::size_t number, std::size_t size)
{
    count(number * size);
    return __libc_calloc(number, size);
}

void* realloc(void* block, std::size_t size)
{
    count(size);
    return __libc_realloc(block, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    count(size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    count(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size)
{
    // Zero needs its own test because it passes the other two: 0 % 8 is 0 and 0 & (0 - 1) is 0. An
    // alignment of 24 is a multiple of 8 but is refused, as 24 & 23 is 16. Refused requests are
    // not counted.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0) {
        return EINVAL;
    }
    count(size);
    void* memory = __libc_memalign(alignment, size);
    if (memory == nullptr) {
        return ENOMEM;
    }
    *block = memory;
    return 0;
}

} // extern "C"
#endif

void* operator new(std::size_t size)
{
    return allocateOrThrow(size);
}

void* operator new[](std::size_t size)
{
    return allocateOrThrow(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}

namespace engine::tests {

const bool AllocationCounter::COUNTS_C_ALLOCATION = ENGINE_COUNTS_C_ALLOCATION != 0;

// The totals are not reset here, since an enclosing counter may still be measuring from its own
// start.
AllocationCounter::AllocationCounter() noexcept : mStart(allocations), mStartBytes(allocatedBytes)
{
    ++armed;
}

AllocationCounter::~AllocationCounter()
{
    --armed;
}

std::size_t AllocationCounter::getCount() const noexcept
{
    return allocations - mStart;
}

std::size_t AllocationCounter::getBytes() const noexcept
{
    return allocatedBytes - mStartBytes;
}

} // namespace engine::tests
