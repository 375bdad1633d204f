/*
 * Checks the node that supplies recorders with a base name and a running take number. The first
 * test builds it through a model object and its factory and shows that it keeps its own copy of
 * the provider's values; the others construct it directly from a name and the last number used.
 * Each take adds one before it returns the number, wraps past the largest 32-bit value, and stays
 * unique when two threads draw from one node.
 */
#include "engine/recording/RecordingNodes.h"

#include "base/core/FixedBlockPool.h"
#include "engine/model/core/EngineObject.h"
#include "engine/model/core/EngineRecordedFileNameProviderBase.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/node/NodeManager.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/Model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace {

using kst::core::EngineRecordedFileNameProviderNode;

// Before main, as the engine makes them: the sample writer's thread, started by the writer tests of this binary,
// frees its tasks into these pools, and replacing a pool under it would be a race.
const bool POOLS_CREATED = (base::core::createFixedBlockPools(), true);

TEST(EngineRecordedFileNameProviderNodeTest, ANodeTakesTheProvidersNameAndNumberAsTheyWereWhenItWasMade)
{
    using Provider = kst::core::EngineRecordedFileNameProviderClass;
    // The comma expression yields true once the pools exist, and static initialisation has run
    // before a test body starts.
    ASSERT_TRUE(POOLS_CREATED);
    const base::core::SmartPtr<orrery::core::Model> model(new orrery::core::Model());
    kst::core::registerKestrelCoreModule(*model);
    kst::core::installRecordingNodeFactories();
    // No engine is running from here on; the release of the provider at the end of the test
    // depends on it.
    kst::core::NodeManager::setRunning(nullptr);
    base::core::SmartPtr<orrery::core::ModelObject> provider(
        model->getClass("kestrel_core.engine_recorded_file_name_provider")->newInstance());
    provider->initializeProperties();
    orrery::core::definitionIn<Provider::BaseNameAttributeDefinition>(*provider).setValueSilently(*provider,
                                                                                                 "Audio 1");
    orrery::core::definitionIn<Provider::RecordingNumberAttributeDefinition>(*provider).setValueSilently(*provider,
                                                                                                        5);
    auto* node =
        dynamic_cast<kst::core::EngineObject&>(*provider).createNode<EngineRecordedFileNameProviderNode>();
    // Both values change after the node was made. A node that read through to the provider would
    // now answer "Renamed" and 51 in place of "Audio 1" and 6.
    orrery::core::definitionIn<Provider::BaseNameAttributeDefinition>(*provider).setValueSilently(*provider,
                                                                                                 "Renamed");
    orrery::core::definitionIn<Provider::RecordingNumberAttributeDefinition>(*provider).setValueSilently(*provider,
                                                                                                        50);
    EXPECT_EQ(node->getBaseName().toUtf8(), "Audio 1");
    EXPECT_EQ(node->takeRecordingNumber(), 6);
    EXPECT_EQ(node->takeRecordingNumber(), 7);
    // Without a running engine the object goes at once and leaves its node to us.
    provider = nullptr;
    delete node;
}

TEST(EngineRecordedFileNameProviderNodeTest, NumbersFollowTheProvidersLastNumberAndWrap)
{
    // start is the last number already used, so the first take gives start + 1 and not start
    // itself.
    struct Case {
        std::int32_t start;
        std::int32_t first;
        std::int32_t second;
    };
    // The last case starts at 2147483647: the next number is -2147483648, then -2147483647.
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
    // Each thread appends to a vector of its own, which leaves the node as the one thing they both
    // change.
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
    // With a start of 0 and 40000 takes, the sorted numbers must be exactly 1 to 40000. A number
    // given twice or left out shifts the sequence and fails at the first index that is off.
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 2u * PER_THREAD);
    for (std::size_t index = 0; index < all.size(); ++index) {
        ASSERT_EQ(all[index], static_cast<std::int32_t>(index + 1));
    }
}

} // namespace
