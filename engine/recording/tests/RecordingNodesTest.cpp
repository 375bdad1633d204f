#include "engine/recording/RecordingNodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace {

using kst::core::EngineRecordedFileNameProviderNode;

TEST(EngineRecordedFileNameProviderNodeTest, NumbersFollowTheProvidersLastNumberAndWrap)
{
    struct Case {
        std::int32_t start;
        std::int32_t first;
        std::int32_t second;
    };
    const Case cases[] = {
        {5, 6, 7},
        {-1, 0, 1},
        {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min(),
         std::numeric_limits<std::int32_t>::min() + 1},
    };
    for (const Case& test : cases) {
        EngineRecordedFileNameProviderNode node(nullptr, "Audio 1", test.start);
        EXPECT_EQ(node.takeRecordingNumber(), test.first);
        EXPECT_EQ(node.takeRecordingNumber(), test.second);
        EXPECT_EQ(node.getBaseName().toUtf8(), "Audio 1");
    }
}

TEST(EngineRecordedFileNameProviderNodeConcurrencyTest, RecordersSharingTheProviderNeverGetTheSameNumber)
{
    constexpr int PER_THREAD = 20000;
    EngineRecordedFileNameProviderNode node(nullptr, "take", 0);
    std::vector<std::int32_t> numbers[2];
    std::thread threads[2];
    for (int index = 0; index < 2; ++index) {
        threads[index] = std::thread([&node, &numbers, index] {
            for (int take = 0; take < PER_THREAD; ++take) {
                numbers[index].push_back(node.takeRecordingNumber());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<std::int32_t> all = numbers[0];
    all.insert(all.end(), numbers[1].begin(), numbers[1].end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 2u * PER_THREAD);
    for (std::size_t index = 0; index < all.size(); ++index) {
        ASSERT_EQ(all[index], static_cast<std::int32_t>(index + 1));
    }
}

} // namespace
