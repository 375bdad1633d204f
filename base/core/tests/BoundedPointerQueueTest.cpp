#include "base/core/BoundedPointerQueue.h"

#include <gtest/gtest.h>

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
    BoundedPointerQueue queue;
    void* taken = pointerOf(7);
    EXPECT_FALSE(queue.tryPop(taken));
    EXPECT_EQ(taken, pointerOf(7));
    // Twice round the slots, so that a lap's positions are seen apart from the last one's.
    for (int lap = 0; lap < 2; ++lap) {
        for (std::uintptr_t value = 1; value <= BoundedPointerQueue::CAPACITY; ++value) {
            ASSERT_TRUE(queue.tryPush(pointerOf(value))) << value;
        }
        EXPECT_FALSE(queue.tryPush(pointerOf(0)));
        ASSERT_TRUE(queue.tryPop(taken));
        EXPECT_EQ(taken, pointerOf(1));
        EXPECT_TRUE(queue.tryPush(pointerOf(BoundedPointerQueue::CAPACITY + 1)));
        for (std::uintptr_t value = 2; value <= BoundedPointerQueue::CAPACITY + 1; ++value) {
            ASSERT_TRUE(queue.tryPop(taken));
            ASSERT_EQ(taken, pointerOf(value));
        }
        EXPECT_FALSE(queue.tryPop(taken));
    }
}

// Producers on several threads against one consumer: each pointer arrives once, each producer's in its order.
TEST(BoundedPointerQueueConcurrencyTest, ManyProducersDeliverEveryPointerOnceInEachProducersOrder)
{
    constexpr std::uintptr_t PRODUCERS = 4;
    constexpr std::uintptr_t EACH = 50'000;
    BoundedPointerQueue queue;
    std::vector<std::thread> producers;
    for (std::uintptr_t producer = 0; producer < PRODUCERS; ++producer) {
        producers.emplace_back([&queue, producer] {
            for (std::uintptr_t index = 1; index <= EACH; ++index) {
                while (!queue.tryPush(pointerOf(producer << 32 | index))) {
                    std::this_thread::yield();
                }
            }
        });
    }
    std::vector<std::uintptr_t> last(PRODUCERS, 0);
    for (std::uintptr_t received = 0; received < PRODUCERS * EACH;) {
        void* taken = nullptr;
        if (!queue.tryPop(taken)) {
            std::this_thread::yield();
            continue;
        }
        const auto value = reinterpret_cast<std::uintptr_t>(taken);
        const std::uintptr_t producer = value >> 32;
        ASSERT_LT(producer, PRODUCERS);
        ASSERT_EQ(value & 0xFFFFFFFFu, last[producer] + 1);
        last[producer] = value & 0xFFFFFFFFu;
        ++received;
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    EXPECT_EQ(last, std::vector<std::uintptr_t>(PRODUCERS, EACH));
}

} // namespace
} // namespace base::core
