#include "base/core/FixedBlockPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace base::core {
namespace {

constexpr std::array<std::size_t, 6> CLASS_SIZES = {8, 16, 32, 64, 128, 256};

/// Installs a small pool in each of the six slots and empties the slots again afterwards.
class PoolSlots {
public:
    explicit PoolSlots(std::int32_t blockCount)
    {
        for (std::size_t i = 0; i < CLASS_SIZES.size(); ++i) {
            auto pool = std::make_unique<FixedBlockPool>(CLASS_SIZES[i], blockCount);
            mPools[i] = pool.get();
            setFixedBlockPool(CLASS_SIZES[i], std::move(pool));
        }
    }
    ~PoolSlots()
    {
        for (std::size_t size : CLASS_SIZES) {
            setFixedBlockPool(size, nullptr);
        }
    }

    FixedBlockPool& pool(std::size_t sizeClass) const { return *mPools[sizeClass]; }

    /// The class whose pool holds the block, or -1 for a heap block.
    int classHolding(const void* block) const
    {
        for (std::size_t i = 0; i < CLASS_SIZES.size(); ++i) {
            if (mPools[i]->blockIndexOf(block) >= 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

private:
    std::array<FixedBlockPool*, CLASS_SIZES.size()> mPools{};
};

TEST(FixedBlockPoolTest, sizesMapToTheSmallestClassThatHoldsThem)
{
    const PoolSlots slots(32);
    const struct {
        std::size_t size;
        int sizeClass;
    } cases[] = {{0, 0}, {1, 0}, {8, 0}, {9, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3},
                 {64, 3}, {65, 4}, {128, 4}, {129, 5}, {256, 5}, {257, -1}, {4096, -1}};
    for (const auto& c : cases) {
        void* block = poolAllocate(c.size);
        EXPECT_EQ(slots.classHolding(block), c.sizeClass) << "size " << c.size;
        std::memset(block, 0xab, c.size);
        poolFree(c.size, block);
    }
    for (std::size_t i = 0; i < CLASS_SIZES.size(); ++i) {
        EXPECT_EQ(slots.pool(i).getUsedCount(), 0);
    }
}

TEST(FixedBlockPoolTest, aFreedBlockIsTheNextOneHandedOut)
{
    FixedBlockPool pool(16, 64);
    void* first = pool.allocate();
    void* second = pool.allocate();
    EXPECT_EQ(pool.blockIndexOf(first), 0);
    EXPECT_EQ(pool.blockIndexOf(second), 1);
    EXPECT_EQ(pool.blockIndexOf(static_cast<char*>(second) + 15), 1);
    pool.free(first);
    EXPECT_EQ(pool.allocate(), first);
    EXPECT_EQ(pool.getUsedCount(), 2);
}

TEST(FixedBlockPoolTest, theLowestFreeBlockComesFirstAcrossWords)
{
    // Blocks freed in several words of the bitmap, lower and higher than where the last claim found room.
    FixedBlockPool pool(8, 256);
    std::vector<void*> blocks;
    for (int index = 0; index < 200; ++index) {
        blocks.push_back(pool.allocate());
    }
    for (const int index : {150, 37, 100, 3}) {
        pool.free(blocks[static_cast<std::size_t>(index)]);
    }
    for (const int index : {3, 37, 100, 150, 200, 201}) {
        EXPECT_EQ(pool.blockIndexOf(pool.allocate()), index);
    }
}

TEST(FixedBlockPoolTest, aFullPoolSpillsToTheHeapAndTakesItsBlocksBack)
{
    const PoolSlots slots(64);
    FixedBlockPool& pool = slots.pool(5);
    std::vector<void*> blocks;
    for (int i = 0; i < 64; ++i) {
        blocks.push_back(poolAllocate(200));
        ASSERT_EQ(pool.blockIndexOf(blocks.back()), i);
    }
    void* spilled = poolAllocate(200);
    ASSERT_NE(spilled, nullptr);
    EXPECT_EQ(pool.blockIndexOf(spilled), -1);
    std::memset(spilled, 0, 256); // the heap block has the class size, not the requested one
    EXPECT_EQ(pool.getUsedCount(), 64);
    poolFree(200, spilled); // AddressSanitizer reports a leak or a bad free here if it went elsewhere
    for (void* block : blocks) {
        poolFree(200, block);
    }
    EXPECT_EQ(pool.getUsedCount(), 0);
    EXPECT_EQ(pool.blockIndexOf(poolAllocate(200)), 0);
}

TEST(FixedBlockPoolTest, blocksFreedTogetherAreFreeAgainWhateverTheirOrderAndWords)
{
    // Runs within a word, runs across words, blocks out of order and blocks that spilled to the heap, in one
    // call; then the pool hands out its lowest blocks again and can be filled to the last one.
    const PoolSlots slots(128);
    FixedBlockPool& pool = slots.pool(3);
    std::vector<void*> blocks;
    for (int index = 0; index < 130; ++index) {
        blocks.push_back(poolAllocate(64));
    }
    ASSERT_EQ(pool.getUsedCount(), 128);
    ASSERT_EQ(pool.blockIndexOf(blocks[128]), -1);
    std::swap(blocks[5], blocks[100]);
    std::swap(blocks[31], blocks[129]);
    poolFreeMany(64, blocks.data() + 1, blocks.size() - 1);
    EXPECT_EQ(pool.getUsedCount(), 1);
    EXPECT_EQ(pool.blockIndexOf(poolAllocate(64)), 1);
    for (int index = 2; index < 128; ++index) {
        EXPECT_EQ(pool.blockIndexOf(poolAllocate(64)), index);
    }
    EXPECT_EQ(pool.getUsedCount(), 128);

    // A pool's own call, an empty one included; and sizes beyond every class, which go back to the heap.
    FixedBlockPool lone(16, 32);
    std::array<void*, 3> alone = {lone.allocate(), lone.allocate(), lone.allocate()};
    lone.freeMany(alone.data(), 0);
    EXPECT_EQ(lone.getUsedCount(), 3);
    lone.freeMany(alone.data(), alone.size());
    EXPECT_EQ(lone.getUsedCount(), 0);
    std::array<void*, 2> heap = {std::malloc(300), std::malloc(300)};
    poolFreeMany(300, heap.data(), heap.size()); // AddressSanitizer reports a leak if they went elsewhere
}

TEST(FixedBlockPoolTest, emptySlotsServeFromTheHeap)
{
    for (std::size_t size : {std::size_t{0}, std::size_t{24}, std::size_t{256}, std::size_t{300}}) {
        void* block = poolAllocate(size);
        ASSERT_NE(block, nullptr);
        std::memset(block, 0, size);
        poolFree(size, block);
    }
}

/// Eight threads allocate and free blocks of every size class in pools small enough to fill, so claims race
/// on the same bitmap words and spill to the heap. Every pool block has an owner slot that a thread must find
/// empty when it gets the block and holding its own id when it gives it back; the block's bytes carry the
/// owner's stamp and are checked before the release. The threads give their blocks back one at a time, then
/// again in a second pass a size class at a time with poolFreeMany.
TEST(FixedBlockPoolConcurrencyTest, noBlockEverHasTwoOwners)
{
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 300;
    constexpr int BLOCKS_PER_ROUND = 24;
    constexpr std::int32_t POOL_BLOCKS = 64;
    const PoolSlots slots(POOL_BLOCKS);
    std::vector<std::atomic<int>> owners(CLASS_SIZES.size() * POOL_BLOCKS);
    for (auto& owner : owners) {
        owner.store(-1);
    }
    std::atomic<int> doubleOwners{0};
    // A latch per pass: a latch counts down once.
    std::optional<std::latch> start;

    auto ownerSlot = [&](const void* block) -> std::atomic<int>* {
        const int sizeClass = slots.classHolding(block);
        if (sizeClass < 0) {
            return nullptr;
        }
        const auto index = static_cast<std::size_t>(slots.pool(static_cast<std::size_t>(sizeClass)).blockIndexOf(block));
        return &owners[static_cast<std::size_t>(sizeClass) * POOL_BLOCKS + index];
    };
    auto worker = [&](int id, bool inBulk) {
        std::mt19937 random(static_cast<std::uint32_t>(id));
        // Per size class (and one for the heap's sizes), the blocks to give back together.
        std::array<std::vector<void*>, CLASS_SIZES.size() + 1> bulk;
        std::uniform_int_distribution<std::size_t> sizes(1, 300);
        std::vector<std::pair<std::size_t, unsigned char*>> held;
        start->arrive_and_wait();
        for (int round = 0; round < ROUNDS; ++round) {
            for (int i = 0; i < BLOCKS_PER_ROUND; ++i) {
                const std::size_t size = sizes(random);
                auto* block = static_cast<unsigned char*>(poolAllocate(size));
                if (std::atomic<int>* owner = ownerSlot(block); owner && owner->exchange(id) != -1) {
                    ++doubleOwners;
                }
                std::memset(block, id, size);
                held.emplace_back(size, block);
            }
            for (auto [size, block] : held) {
                for (std::size_t b = 0; b < size; ++b) {
                    if (block[b] != id) {
                        ++doubleOwners;
                        break;
                    }
                }
                if (std::atomic<int>* owner = ownerSlot(block); owner && owner->exchange(-1) != id) {
                    ++doubleOwners;
                }
                if (!inBulk) {
                    poolFree(size, block);
                    continue;
                }
                // A copy: clang 14 captures no structured binding.
                const std::size_t bytes = size;
                const auto sizeClass = static_cast<std::size_t>(
                    std::find_if(CLASS_SIZES.begin(), CLASS_SIZES.end(), [bytes](std::size_t c) { return bytes <= c; }) -
                    CLASS_SIZES.begin());
                bulk[sizeClass].push_back(block);
            }
            for (std::size_t sizeClass = 0; sizeClass < bulk.size(); ++sizeClass) {
                const std::size_t size = sizeClass < CLASS_SIZES.size() ? CLASS_SIZES[sizeClass] : 300;
                poolFreeMany(size, bulk[sizeClass].data(), bulk[sizeClass].size());
                bulk[sizeClass].clear();
            }
            held.clear();
        }
    };
    for (const bool inBulk : {false, true}) {
        start.emplace(THREADS);
        std::vector<std::thread> threads;
        for (int id = 0; id < THREADS; ++id) {
            threads.emplace_back(worker, id, inBulk);
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    EXPECT_EQ(doubleOwners.load(), 0);
    for (std::size_t i = 0; i < CLASS_SIZES.size(); ++i) {
        EXPECT_EQ(slots.pool(i).getUsedCount(), 0) << "a reservation leaked in the " << CLASS_SIZES[i] << "-byte pool";
    }
}

} // namespace
} // namespace base::core
