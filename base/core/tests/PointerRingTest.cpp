#include "base/core/PointerRing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace base::core {
namespace {

void* pointerTo(std::uintptr_t number)
{
    return reinterpret_cast<void*>(number);
}

std::uintptr_t numberOf(void* pointer)
{
    return reinterpret_cast<std::uintptr_t>(pointer);
}

/// Pushes and pops in uneven batches for three laps of the ring, so that both positions pass the end of the
/// slot array at every offset of the batch pattern.
TEST(PointerRingTest, pointersComeOutInTheOrderTheyWentInAcrossWrapArounds)
{
    PointerRing ring;
    std::uintptr_t pushed = 0;
    std::uintptr_t popped = 0;
    while (popped < 3 * PointerRing::CAPACITY) {
        for (int i = 0; i < 1021; ++i) {
            ASSERT_TRUE(ring.tryPush(pointerTo(++pushed)));
        }
        for (int i = 0; i < 1019; ++i) {
            void* pointer = nullptr;
            ASSERT_TRUE(ring.tryPop(pointer));
            ASSERT_EQ(numberOf(pointer), ++popped);
        }
    }
    for (void* pointer = nullptr; ring.tryPop(pointer);) {
        ASSERT_EQ(numberOf(pointer), ++popped);
    }
    EXPECT_EQ(popped, pushed);
}

TEST(PointerRingTest, aFullRingRefusesAPointerAndKeepsTheOnesItHolds)
{
    PointerRing ring;
    void* pointer = pointerTo(0xdead);
    EXPECT_FALSE(ring.tryPop(pointer));
    EXPECT_EQ(numberOf(pointer), 0xdeadu) << "an empty ring must leave the output alone";

    for (std::uintptr_t i = 1; i <= PointerRing::CAPACITY; ++i) {
        ASSERT_TRUE(ring.tryPush(pointerTo(i)));
    }
    EXPECT_FALSE(ring.tryPush(pointerTo(0xbad)));

    ASSERT_TRUE(ring.tryPop(pointer));
    EXPECT_EQ(numberOf(pointer), 1u);
    ASSERT_TRUE(ring.tryPush(pointerTo(PointerRing::CAPACITY + 1))) << "a taken slot is free again";
    EXPECT_FALSE(ring.tryPush(pointerTo(0xbad)));
    for (std::uintptr_t expected = 2; expected <= PointerRing::CAPACITY + 1; ++expected) {
        ASSERT_TRUE(ring.tryPop(pointer));
        ASSERT_EQ(numberOf(pointer), expected);
    }
    EXPECT_FALSE(ring.tryPop(pointer));
}

/// One producer hands records to one consumer through the ring, as the document thread hands edit batches to
/// the audio thread. The producer fills each record before pushing it, so the consumer must see the filled
/// record (ThreadSanitizer reports a missing release or acquire), in sequence and exactly once. Far more records
/// than slots make the ring wrap and fill while the consumer lags.
TEST(PointerRingConcurrencyTest, oneProducerAndOneConsumerPassFilledRecordsInOrder)
{
    struct Record {
        std::uint64_t sequence = 0;
        std::uint64_t check = 0;
    };
    constexpr std::uint64_t COUNT = 4 * PointerRing::CAPACITY + 12345;
    const auto records = std::make_unique<Record[]>(COUNT);
    PointerRing ring;

    std::thread producer([&] {
        for (std::uint64_t i = 0; i < COUNT; ++i) {
            records[i] = {i, ~i};
            while (!ring.tryPush(&records[i])) {
                std::this_thread::yield();
            }
        }
    });
    std::uint64_t received = 0;
    std::uint64_t faults = 0;
    while (received < COUNT) {
        void* pointer = nullptr;
        if (!ring.tryPop(pointer)) {
            std::this_thread::yield();
            continue;
        }
        const Record& record = *static_cast<Record*>(pointer);
        if (&record != &records[received] || record.sequence != received || record.check != ~received) {
            ++faults;
        }
        ++received;
    }
    producer.join();

    EXPECT_EQ(faults, 0u);
    void* extra = nullptr;
    EXPECT_FALSE(ring.tryPop(extra));
}

} // namespace
} // namespace base::core
