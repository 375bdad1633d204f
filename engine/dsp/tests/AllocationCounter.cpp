#include "engine/dsp/tests/AllocationCounter.h"

#include <cstdlib>
#include <new>

// Every unaligned form is replaced: a sanitizer runtime replaces each of them on its own.

namespace {

thread_local std::size_t allocations = 0;
thread_local std::size_t allocatedBytes = 0;
thread_local int armed = 0;

void* allocate(std::size_t size) noexcept
{
    if (armed != 0) {
        ++allocations;
        allocatedBytes += size;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(std::size_t size)
{
    if (void* block = allocate(size)) {
        return block;
    }
    throw std::bad_alloc();
}

} // namespace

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
