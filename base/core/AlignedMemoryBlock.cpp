#include "base/core/AlignedMemoryBlock.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace base::core {

namespace {

// What calloc's blocks are aligned to at least; the block is that much short of ALIGNMENT at worst.
constexpr std::size_t CALLOC_ALIGNMENT = alignof(std::max_align_t);
static_assert(AlignedMemoryBlock::ALIGNMENT % CALLOC_ALIGNMENT == 0, "calloc's alignment divides the block's");

} // namespace

AlignedMemoryBlock::~AlignedMemoryBlock()
{
    std::free(mBlock);
}

void AlignedMemoryBlock::resize(std::size_t newSize)
{
    // calloc rather than an aligned allocation and a memset: pages fresh from the system are zero already, and
    // calloc leaves them untouched; only memory used before is cleared.
    const std::size_t slack = ALIGNMENT - CALLOC_ALIGNMENT;
    if (newSize > SIZE_MAX - slack) {
        throw std::bad_alloc();
    }
    void* const block = std::calloc(1, newSize + slack);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    void* const newData = reinterpret_cast<void*>((address + ALIGNMENT - 1) & ~(std::uintptr_t{ALIGNMENT} - 1));
    const std::size_t kept = std::min(mSize, newSize);
    if (kept != 0) {
        std::memcpy(newData, mData, kept);
    }
    std::free(mBlock);
    mBlock = block;
    mData = newData;
    mSize = newSize;
}

} // namespace base::core
