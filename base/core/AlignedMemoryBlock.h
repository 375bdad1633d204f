// base/core/AlignedMemoryBlock.h — a growable block of bytes on a 32-byte boundary, for the vector kernels that
// load whole AVX registers (event buffers and other aligned arrays). Its owner decides when to grow it; resizing
// moves the contents to a new block, carved from the calling thread's FreshPageArena while one is installed and
// from the heap otherwise. Used by one thread at a time.
#pragma once

#include "base/core/Object.h"

#include <cstddef>

namespace base::core {

struct FreshPageBlock;

class AlignedMemoryBlock : private NonCopyable, private NonMovable {
public:
    static constexpr std::size_t ALIGNMENT = 32;

    AlignedMemoryBlock() noexcept = default;
    ~AlignedMemoryBlock();

    /// Replaces the block by a new one of newSize bytes that keeps the first min(old size, newSize) bytes; the
    /// rest is zero. std::bad_alloc leaves the old block as it was.
    void resize(std::size_t newSize);

    /// Null before the first resize.
    void* data() const noexcept { return mData; }
    std::size_t size() const noexcept { return mSize; }

private:
    void adopt(void* block, FreshPageBlock* pieceOf, void* data, std::size_t newSize) noexcept;
    void releaseStorage() noexcept;

    // The heap's allocation, which mData lies a few bytes into: zeroed memory comes from calloc, whose blocks
    // are aligned to less than ALIGNMENT. Null for a piece of an arena's block, which mPieceOf names.
    void* mBlock = nullptr;
    FreshPageBlock* mPieceOf = nullptr;
    void* mData = nullptr;
    std::size_t mSize = 0;
};

} // namespace base::core
