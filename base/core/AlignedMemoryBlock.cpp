#include "base/core/AlignedMemoryBlock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace base::core {

AlignedMemoryBlock::~AlignedMemoryBlock()
{
    std::free(mData);
}

void AlignedMemoryBlock::resize(std::size_t newSize)
{
    void* newData = nullptr;
    if (posix_memalign(&newData, ALIGNMENT, newSize) != 0 || !newData) {
        throw std::bad_alloc();
    }
    const std::size_t kept = std::min(mSize, newSize);
    if (kept != 0) {
        std::memcpy(newData, mData, kept);
    }
    std::free(mData);
    mData = newData;
    mSize = newSize;
}

} // namespace base::core
