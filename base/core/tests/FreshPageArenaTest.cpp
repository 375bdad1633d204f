/*
 * Checks that an arena hands out zeroed, aligned pieces and that the blocks behind them are
 * unmapped once nothing holds them. Each test first records how many blocks are mapped and
 * measures against that count, so blocks mapped earlier do not matter. The first two tests carve
 * and release pieces directly; the last two go through AlignedMemoryBlock, which draws on the
 * arena that a Scope has made current on its thread. Pieces are released with the size they were
 * carved with, and they may outlive their arena.
 */
#include "base/core/FreshPageArena.h"

#include "base/core/AlignedMemoryBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace base::core {
namespace {

std::ptrdiff_t countOfByte(const void* data, std::size_t size, unsigned char value)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    return std::count(bytes, bytes + size, value);
}

TEST(FreshPageArenaTest, PiecesAreZeroOnACacheLineAndNeverOverlapWhateverTheirSize)
{
    constexpr std::size_t QUARTER = FreshPageArena::BLOCK_BYTES / 4;
    // A piece of exactly QUARTER still shares a block, while QUARTER + 1 and 3 * QUARTER get one
    // each. The small sizes and the first three quarters go into one shared block; the fourth
    // quarter no longer fits there and opens a second, which also takes the final 16384 and 1.
    const std::vector<std::size_t> sizes{1,       64,          100,     16384,   QUARTER, QUARTER + 1,
                                         QUARTER, 3 * QUARTER, QUARTER, QUARTER, 16384,   1};
    const std::size_t mappedBefore = FreshPageArena::getMappedBlockCount();
    std::vector<FreshPageArena::Piece> pieces;
    {
        FreshPageArena arena;
        for (std::size_t index = 0; index < sizes.size(); ++index) {
            SCOPED_TRACE(sizes[index]);
            const FreshPageArena::Piece piece = arena.carve(sizes[index]);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(piece.data) % FreshPageArena::ALIGNMENT, 0u);
            EXPECT_EQ(countOfByte(piece.data, sizes[index], 0), static_cast<std::ptrdiff_t>(sizes[index]));
            // Each piece is filled with its own number, 1 to 12 and so never the zero of fresh
            // memory. An overlap then shows either as a non-zero byte in a later piece or as a
            // wrong count after the loop.
            std::memset(piece.data, static_cast<int>(index + 1), sizes[index]);
            pieces.push_back(piece);
        }
        // The shared pieces filled one block and began a second; the two above a quarter took one each.
        EXPECT_EQ(FreshPageArena::getMappedBlockCount(), mappedBefore + 4);
    }
    // The arena is gone here, so the pieces alone keep their blocks mapped. A piece has to be
    // checked before its release, which may unmap the memory it lies in.
    for (std::size_t index = 0; index < sizes.size(); ++index) {
        EXPECT_EQ(countOfByte(pieces[index].data, sizes[index], static_cast<unsigned char>(index + 1)),
                  static_cast<std::ptrdiff_t>(sizes[index]))
            << "piece " << index << " was written over";
        FreshPageArena::release(pieces[index], sizes[index]);
    }
    EXPECT_EQ(FreshPageArena::getMappedBlockCount(), mappedBefore);
}

TEST(FreshPageArenaTest, ABlockIsUnmappedOnceItsArenaAndEveryPieceLetGoOnWhicheverThread)
{
    const std::size_t mappedBefore = FreshPageArena::getMappedBlockCount();
    FreshPageArena::Piece first{};
    FreshPageArena::Piece second{};
    {
        FreshPageArena arena;
        first = arena.carve(4096);
        second = arena.carve(4096);
        FreshPageArena::release(first, 4096);
        EXPECT_EQ(FreshPageArena::getMappedBlockCount(), mappedBefore + 1) << "the arena still carves the block";
        // Whether this reuses the memory just released is left open; it only has to differ from
        // the piece still held.
        first = arena.carve(4096);
        EXPECT_NE(first.data, second.data);
    }
    EXPECT_EQ(FreshPageArena::getMappedBlockCount(), mappedBefore + 1) << "two pieces still hold the block";
    std::thread([&] { FreshPageArena::release(first, 4096); }).join();
    EXPECT_EQ(FreshPageArena::getMappedBlockCount(), mappedBefore + 1);
    std::thread([&] { FreshPageArena::release(second, 4096); }).join();
    EXPECT_EQ(FreshPageArena::getMappedBlockCount(), mappedBefore);
}

TEST(FreshPageArenaTest, BlocksResizedInAScopeTakeFreshPiecesZeroAlsoWhereAnEarlierScopesBlocksWereWritten)
{
    constexpr std::size_t SIZE = 16384;
    const std::size_t mappedBefore = FreshPageArena::getMappedBlockCount();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        FreshPageArena arena;
        // Declared after the arena and before the block, so at the end of a round the block goes
        // first, then the scope, then the arena.
        const FreshPageArena::Scope carving(arena);
        ASSERT_EQ(FreshPageArena::current(), &arena);
        AlignedMemoryBlock block;
        block.resize(SIZE);
        ASSERT_NE(block.data(), nullptr);
        EXPECT_EQ(countOfByte(block.data(), SIZE, 0), static_cast<std::ptrdiff_t>(SIZE));
        std::memset(block.data(), 0xAB, SIZE);
        // Growing has to carry over the 16384 bytes of 0xAB and give zeroes behind them.
        block.resize(2 * SIZE);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % AlignedMemoryBlock::ALIGNMENT, 0u);
        EXPECT_EQ(countOfByte(block.data(), SIZE, 0xAB), static_cast<std::ptrdiff_t>(SIZE));
        EXPECT_EQ(countOfByte(static_cast<const std::byte*>(block.data()) + SIZE, SIZE, 0),
                  static_cast<std::ptrdiff_t>(SIZE));
        // Leaves no zero behind, so a later round that was handed used memory would fail its first
        // count.
        std::memset(block.data(), 0xCD, 2 * SIZE);
        EXPECT_EQ(FreshPageArena::getMappedBlockCount(), mappedBefore + 1);
    }
    EXPECT_EQ(FreshPageArena::getMappedBlockCount(), mappedBefore) << "each round's block went with the round";
}

TEST(FreshPageArenaTest, AScopeReachesOnlyItsOwnThreadAndRestoresTheOneBefore)
{
    const std::size_t mappedBefore = FreshPageArena::getMappedBlockCount();
    FreshPageArena outer;
    FreshPageArena inner;
    AlignedMemoryBlock heapBlock;
    {
        const FreshPageArena::Scope outerScope(outer);
        {
            const FreshPageArena::Scope innerScope(inner);
            EXPECT_EQ(FreshPageArena::current(), &inner);
            // The current arena belongs to a thread: this one starts without any, although two
            // scopes are open on the thread that started it.
            std::thread([&] {
                EXPECT_EQ(FreshPageArena::current(), nullptr);
                heapBlock.resize(4096);
            }).join();
        }
        EXPECT_EQ(FreshPageArena::current(), &outer);
    }
    EXPECT_EQ(FreshPageArena::current(), nullptr);
    EXPECT_EQ(FreshPageArena::getMappedBlockCount(), mappedBefore) << "the other thread's block is the heap's";
    EXPECT_EQ(countOfByte(heapBlock.data(), 4096, 0), 4096);
}

} // namespace
} // namespace base::core
