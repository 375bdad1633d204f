// The history ring: the newest value at the write index, older ones behind it with wrap-around, and a bulk
// push that leaves the ring exactly as single pushes would, across the wrap and beyond the capacity.
#include "engine/graph/HistoryRing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace engine {
namespace {

TEST(HistoryRingTest, BulkPushesEqualSinglePushesAcrossTheWrapAndBeyondTheCapacity)
{
    for (const std::int32_t count : {0, 1, 3, 6, 7, 8, 9, 20}) {
        HistoryRing<std::int64_t> single(7);
        HistoryRing<std::int64_t> bulk(7);
        std::int64_t next = 100;
        // Three rounds move the start of each bulk push around the ring.
        for (int round = 0; round < 3; ++round) {
            std::vector<std::int64_t> values(static_cast<std::size_t>(count));
            std::iota(values.begin(), values.end(), next);
            next += count;
            for (const std::int64_t value : values) {
                single.push(value);
            }
            bulk.pushAll(values.data(), count);
            ASSERT_EQ(bulk.getWriteIndex(), single.getWriteIndex()) << count << " in round " << round;
            for (std::int32_t ago = 0; ago < 7; ++ago) {
                ASSERT_EQ(bulk.getAgo(ago), single.getAgo(ago)) << count << " in round " << round << ", " << ago << " ago";
            }
        }
    }
}

TEST(HistoryRingTest, TheNewestIsAtTheWriteIndexAndOlderValuesWrapBehindIt)
{
    HistoryRing<double> ring(4);
    EXPECT_EQ(ring.getWriteIndex(), -1);
    ring.fill(0.5);
    for (const double value : {1.0, 2.0, 3.0, 4.0, 5.0}) {
        ring.push(value);
    }
    EXPECT_EQ(ring.getWriteIndex(), 0);
    EXPECT_EQ(ring.getAgo(0), 5.0);
    EXPECT_EQ(ring.getAgo(1), 4.0);
    EXPECT_EQ(ring.getAgo(3), 2.0);
    EXPECT_EQ(ring.getAgo(9), 2.0) << "held at the oldest kept";
    HistoryRing<double> none(0);
    none.push(1.0);
    EXPECT_EQ(none.getAgo(0), 0.0);
}

} // namespace
} // namespace engine
