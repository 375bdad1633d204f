/*
 * Checks a pool of fixed-size blocks through single allocations, batches, the fatal exits on
 * exhaustion or a foreign pointer, and eight threads taking and giving back blocks at once. The
 * tests follow ownership from outside, by block address or by bytes written into the blocks, and
 * compare it with the pool's own used count. Each test builds its own pool, and outside the death
 * test every block goes back before the closing check for a count of zero.
 */
#include "engine/node/MemoryPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kst::node_test {
namespace {

constexpr std::size_t BLOCK_SIZE = 32;
constexpr std::uint32_t BLOCK_COUNT = 64;

TEST(MemoryPoolTest, HandsOutEveryBlockOnceAlignedAndZeroedAndReusesAReleasedOne)
{
    core::MemoryPool pool(BLOCK_SIZE, BLOCK_COUNT);
    std::set<std::uintptr_t> seen;
    std::vector<std::byte*> blocks;
    for (std::uint32_t i = 0; i < BLOCK_COUNT; ++i) {
        auto* block = static_cast<std::byte*>(pool.allocate());
        const auto address = reinterpret_cast<std::uintptr_t>(block);
        EXPECT_EQ(address % 16, 0u);
        EXPECT_TRUE(seen.insert(address).second) << "block " << i << " handed out twice";
        for (std::size_t b = 0; b < BLOCK_SIZE; ++b) {
            ASSERT_EQ(block[b], std::byte{0}) << "block " << i;
        }
        // Dirtied after the check, so a block handed out a second time would fail the zero check
        // as well as the address check.
        std::memset(block, 0xab, BLOCK_SIZE);
        blocks.push_back(block);
    }
    // From the lowest to the highest of the 64 addresses it is 63 * 32 = 2016 bytes.
    EXPECT_EQ(*seen.rbegin() - *seen.begin(), (BLOCK_COUNT - 1) * BLOCK_SIZE) << "one contiguous run";
    EXPECT_EQ(pool.getUsedCount(), BLOCK_COUNT);

    pool.release(blocks[17]);
    EXPECT_EQ(pool.getUsedCount(), BLOCK_COUNT - 1);
    // Taking block 17 again brings the count back to 64, so the loop below releases each entry of
    // the list exactly once.
    EXPECT_EQ(pool.allocate(), blocks[17]) << "the only free block";
    for (std::byte* block : blocks) {
        pool.release(block);
    }
    EXPECT_EQ(pool.getUsedCount(), 0u);
}

TEST(MemoryPoolTest, ABatchTakesWhatTheWordsHoldFreeAndComesShortOnlyWhenThePoolIsDry)
{
    core::MemoryPool pool(BLOCK_SIZE, BLOCK_COUNT);
    void* single = pool.allocate();
    std::set<void*> seen{single};
    std::vector<void*> taken;
    // One block is already out, so 20 and 32 bring the count to 53; the next request for 32 gets
    // the remaining 11 and the last gets 0. A short batch reports its count, whereas a single
    // allocation from a dry pool ends the process.
    const struct {
        std::uint32_t asked;
        std::uint32_t given;
    } batches[] = {{20, 20}, {32, 32}, {32, BLOCK_COUNT - 53}, {1, 0}};
    for (const auto& batch : batches) {
        void* blocks[32];
        EXPECT_EQ(pool.tryAllocate(blocks, batch.asked), batch.given) << "asked " << batch.asked;
        for (std::uint32_t i = 0; i < batch.given; ++i) {
            EXPECT_TRUE(seen.insert(blocks[i]).second) << "a block handed out twice";
            taken.push_back(blocks[i]);
        }
    }
    EXPECT_EQ(pool.getUsedCount(), BLOCK_COUNT);

    // Blocks of both words, the words taking turns: each run of one word is cleared on its own.
    std::vector<void*> mixed;
    // The 63 entries are reordered as 0, 2 up to 62, then 1, 3 up to 61.
    for (std::size_t i = 0; i < taken.size(); i += 2) {
        mixed.push_back(taken[i]);
    }
    for (std::size_t i = 1; i < taken.size(); i += 2) {
        mixed.push_back(taken[i]);
    }
    pool.release(mixed.data(), static_cast<std::uint32_t>(mixed.size()));
    EXPECT_EQ(pool.getUsedCount(), 1u);
    // With only the single block still out, 63 are free, so a full batch of 32 must succeed.
    void* again[32];
    EXPECT_EQ(pool.tryAllocate(again, 32), 32u) << "every released block is free again";
    pool.release(again, 32);
    pool.release(single);
    EXPECT_EQ(pool.getUsedCount(), 0u);
}

// The texts go to standard output; the dying child sends it to the error stream, where death tests look.
void withOutputOnErrorStream()
{
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

TEST(MemoryPoolDeathTest, AnExhaustedPoolOrAForeignBlockEndsTheProcess)
{
    core::MemoryPool pool(BLOCK_SIZE, BLOCK_COUNT);
    // The statement runs in a child process, so the blocks it takes stay free in this process. The
    // loop runs to i == 64, one allocation past the capacity, and the anchored pattern accepts no
    // other output around the message.
    EXPECT_DEATH(
        {
            withOutputOnErrorStream();
            for (std::uint32_t i = 0; i <= BLOCK_COUNT; ++i) {
                pool.allocate();
            }
        },
        "^MemoryPool ran out of blocks.\n$");

    // The first block of an untouched pool serves as the base address: first + 2048 is one past
    // the end, and first + 16 is aligned to 16 but lies halfway into a 32-byte block.
    auto* first = static_cast<std::byte*>(pool.allocate());
    std::byte outside[BLOCK_SIZE];
    const struct {
        const char* name;
        void* block;
    } foreign[] = {
        {"another object", outside},
        {"one past the last block", first + BLOCK_SIZE * BLOCK_COUNT},
        {"inside a block", first + 16},
        {"null", nullptr},
    };
    for (const auto& row : foreign) {
        SCOPED_TRACE(row.name);
        EXPECT_DEATH(
            {
                withOutputOnErrorStream();
                pool.release(row.block);
            },
            "^Tried to release chunk from MemoryPool with invalid pointer.\n$");
    }
}

TEST(MemoryPoolConcurrencyTest, ThreadsNeverShareABlock)
{
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 20000;
    constexpr int HELD = 4;
    // Eight threads holding 4 blocks each have at most 32 out, so 256 blocks cannot run dry and
    // each batch must come back complete.
    core::MemoryPool pool(BLOCK_SIZE, 256);
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        threads.emplace_back([&, t] {
            // Marks run from 1 to 8, distinct for each thread and never the zero of a fresh block.
            const auto mark = static_cast<std::uint8_t>(t + 1);
            // Half the threads take and give back in batches, racing the single claims on the same words.
            const bool batches = t % 2 == 1;
            for (int round = 0; round < ROUNDS; ++round) {
                void* blocks[HELD];
                if (batches) {
                    if (pool.tryAllocate(blocks, HELD) != HELD) {
                        overlaps.fetch_add(1000);
                        return;
                    }
                } else {
                    for (void*& block : blocks) {
                        block = pool.allocate();
                    }
                }
                // All four blocks are written before the first is read back, which leaves time for
                // another thread holding the same block to overwrite the mark.
                for (void* block : blocks) {
                    std::memset(block, mark, BLOCK_SIZE);
                }
                for (void* block : blocks) {
                    for (std::size_t b = 0; b < BLOCK_SIZE; ++b) {
                        if (static_cast<std::uint8_t*>(block)[b] != mark) {
                            overlaps.fetch_add(1);
                        }
                    }
                }
                if (batches) {
                    pool.release(blocks, HELD);
                } else {
                    for (void* block : blocks) {
                        pool.release(block);
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(pool.getUsedCount(), 0u);
}

} // namespace
} // namespace kst::node_test
