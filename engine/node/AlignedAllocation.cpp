/*
 * Pairs posix_memalign with std::free, which accepts its blocks.
 */
#include "engine/node/AlignedAllocation.h"

#include <cstdlib>
#include <new>

namespace kst::core {

void* allocateAligned64(std::size_t size)
{
    void* block = nullptr;
    // Size 0 asks for one byte: posix_memalign may give null for 0, which would throw here.
    if (posix_memalign(&block, 64, size == 0 ? 1 : size) != 0 || block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void FreeAligned64::operator()(void* block) const noexcept
{
    std::free(block);
}

} // namespace kst::core
