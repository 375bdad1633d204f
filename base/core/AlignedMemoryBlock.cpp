#include "base/core/AlignedMemoryBlock.h"

#include "base/core/FreshPageArena.h"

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
static_assert(FreshPageArena::ALIGNMENT % AlignedMemoryBlock::ALIGNMENT == 0, "pieces are aligned as blocks are");

} // namespace

AlignedMemoryBlock::~AlignedMemoryBlock()
{
    releaseStorage();
}

void AlignedMemoryBlock::resize(std::size_t newSize)
{
    if (FreshPageArena* const arena = FreshPageArena::current()) {
        const FreshPageArena::Piece piece = arena->carve(newSize);
        adopt(nullptr, piece.block, piece.data, newSize);
        return;
    }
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
    adopt(block, nullptr, reinterpret_cast<void*>((address + ALIGNMENT - 1) & ~(std::uintptr_t{ALIGNMENT} - 1)),
          newSize);
}

void AlignedMemoryBlock::adopt(void* block, FreshPageBlock* pieceOf, void* data, std::size_t newSize) noexcept
{
    const std::size_t kept = std::min(mSize, newSize);
    if (kept != 0) {
        std::memcpy(data, mData, kept);
    }
    releaseStorage();
    mBlock = block;
    mPieceOf = pieceOf;
    mData = data;
    mSize = newSize;
}

void AlignedMemoryBlock::releaseStorage() noexcept
{
    if (mPieceOf != nullptr) {
        FreshPageArena::release({mData, mPieceOf}, mSize);
    } else {
        std::free(mBlock);
    }
}

} // namespace base::core
