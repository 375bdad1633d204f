#include "base/core/BoundedPointerQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace base::core {
namespace {

void* pointerOf(std::uintptr_t value)
{
    return reinterpret_cast<void*>(value);
}

TEST(BoundedPointerQueueTest, HoldsItsCapacityInOrderAndRefusesOneMoreUntilOneIsTaken)
{
    // The default and the smallest, where a lap's positions and the full mark lie next to each other.
    for (const std::uint32_t capacity : {BoundedPointerQueue::CAPACITY, 2u, 4096u}) {
        SCOPED_TRACE(capacity);
        BoundedPointerQueue queue(capacity);
        EXPECT_EQ(queue.getCapacity(), capacity);
        void* taken = pointerOf(7);
        EXPECT_FALSE(queue.tryPop(taken));
        EXPECT_EQ(taken, pointerOf(7));
        // Twice round the slots, so that a lap's positions are seen apart from the last one's.
        for (int lap = 0; lap < 2; ++lap) {
            for (std::uintptr_t value = 1; value <= capacity; ++value) {
                ASSERT_TRUE(queue.tryPush(pointerOf(value))) << value;
            }
            EXPECT_FALSE(queue.tryPush(pointerOf(0)));
            ASSERT_TRUE(queue.tryPop(taken));
            EXPECT_EQ(taken, pointerOf(1));
            EXPECT_TRUE(queue.tryPush(pointerOf(capacity + 1)));
            for (std::uintptr_t value = 2; value <= capacity + 1; ++value) {
                ASSERT_TRUE(queue.tryPop(taken));
                ASSERT_EQ(taken, pointerOf(value));
            }
            EXPECT_FALSE(queue.tryPop(taken));
        }
    }
}

TEST(BoundedPointerQueueTest, AQueueMadeWhereAnEarlierQueuesSlotsWereUsedStartsEmpty)
{
    constexpr std::uint32_t CAPACITY = 4096;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        BoundedPointerQueue queue(CAPACITY); // most likely where the last round's queue was
        void* taken = nullptr;
        EXPECT_FALSE(queue.tryPop(taken));
        // Fills and empties the slots one and a half laps round, leaving each with another lap than the first.
        for (std::uintptr_t value = 1; value <= CAPACITY * 3 / 2; ++value) {
            ASSERT_TRUE(queue.tryPush(pointerOf(value)));
            ASSERT_TRUE(queue.tryPop(taken));
        }
        for (std::uintptr_t value = 1; value <= CAPACITY; ++value) {
            ASSERT_TRUE(queue.tryPush(pointerOf(value))) << value;
        }
        EXPECT_FALSE(queue.tryPush(pointerOf(0)));
    }
}

// Producers on several threads against one consumer and against several: each pointer arrives once, and each
// consumer sees each producer's pointers in the order they were pushed.
TEST(BoundedPointerQueueConcurrencyTest, ManyProducersDeliverEveryPointerOnceInEachProducersOrder)
{
    constexpr std::uintptr_t PRODUCERS = 4;
    constexpr std::uintptr_t EACH = 50'000;
    for (const std::size_t consumers : {1u, 3u}) {
        SCOPED_TRACE(consumers);
        // Small enough that the producers wait for room as well.
        BoundedPointerQueue queue(1024);
        std::vector<std::atomic<int>> arrivals(PRODUCERS * EACH);
        std::atomic<std::uintptr_t> received{0};
        std::atomic<int> disorders{0};
        std::vector<std::thread> threads;
        for (std::uintptr_t producer = 0; producer < PRODUCERS; ++producer) {
            threads.emplace_back([&queue, producer] {
                for (std::uintptr_t index = 1; index <= EACH; ++index) {
                    while (!queue.tryPush(pointerOf(producer << 32 | index))) {
                        std::this_thread::yield();
                    }
                }
            });
        }
        for (std::size_t consumer = 0; consumer < consumers; ++consumer) {
            threads.emplace_back([&] {
                std::vector<std::uintptr_t> last(PRODUCERS, 0);
                while (received.load() < PRODUCERS * EACH) {
                    void* taken = nullptr;
                    if (!queue.tryPop(taken)) {
                        std::this_thread::yield();
                        continue;
                    }
                    const auto value = reinterpret_cast<std::uintptr_t>(taken);
                    const std::uintptr_t producer = value >> 32;
                    const std::uintptr_t index = value & 0xFFFFFFFFu;
                    if (producer >= PRODUCERS || index == 0 || index > EACH || index <= last[producer]) {
                        disorders.fetch_add(1);
                        received.fetch_add(1);
                        continue;
                    }
                    last[producer] = index;
                    arrivals[producer * EACH + index - 1].fetch_add(1);
                    received.fetch_add(1);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(disorders.load(), 0);
        EXPECT_EQ(std::count_if(arrivals.begin(), arrivals.end(),
                                [](const std::atomic<int>& count) { return count.load() != 1; }),
                  0);
    }
}

} // namespace
} // namespace base::core
