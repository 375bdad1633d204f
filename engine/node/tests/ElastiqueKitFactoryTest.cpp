// The pools filled by the real kit: instances of their flavour and channel count, resized as the track counts
// of the project ask, with the instances out with workers settling the pairs removed meanwhile.
#include "engine/node/ElastiqueKitFactory.h"

#include "platform/elastique/CElastiqueProV3If.h"

#include <gtest/gtest.h>

#include <vector>

namespace kst::node_test {
namespace {

using core::ElastiqueFlavour;
using core::ElastiqueInstance;
using core::ElastiqueInstanceCache;

TEST(ElastiqueKitFactoryTest, InstancesHoldAKitInstanceOfTheirTypeAndChannels)
{
    core::ElastiqueKitFactory factory(48000.0f);
    for (const ElastiqueFlavour flavour :
         {ElastiqueFlavour::DEFAULT, ElastiqueFlavour::PRO, ElastiqueFlavour::ECO, ElastiqueFlavour::SOLO}) {
        for (const int channels : {1, 2}) {
            const std::unique_ptr<ElastiqueInstance> instance(factory.createInstance(flavour, channels));
            ASSERT_NE(instance, nullptr);
            ASSERT_NE(instance->getKit(), nullptr);
            EXPECT_EQ(instance->getChannelCount(), channels);
            EXPECT_EQ(instance->getFlavour(), flavour);
            EXPECT_EQ(instance->getKit()->inputConsumed(), 0);
        }
    }
    EXPECT_EQ(factory.createInstance(ElastiqueFlavour::DEFAULT, 3), nullptr);
    core::ElastiqueKitFactory noRate(0.0f);
    EXPECT_EQ(noRate.createInstance(ElastiqueFlavour::DEFAULT, 1), nullptr);
}

TEST(ElastiqueKitFactoryTest, TwoTracksGiveSixPairsAndShrinkingToOneWithFiveOutLeavesTwoMisses)
{
    core::ElastiqueKitFactory factory(48000.0f);
    ElastiqueInstanceCache cache(factory);
    ElastiqueInstanceCache::InstancePool& pool = cache.getPool(ElastiqueFlavour::DEFAULT);
    pool.resize(ElastiqueInstanceCache::pairsForTrackCount(2));
    EXPECT_EQ(pool.getReadyCount(1), 6u);
    EXPECT_EQ(pool.getReadyCount(2), 6u);

    std::vector<ElastiqueInstance*> out;
    for (int i = 0; i < 5; ++i) {
        out.push_back(pool.takeInstance(2));
        ASSERT_NE(out.back(), nullptr);
    }
    pool.resize(ElastiqueInstanceCache::pairsForTrackCount(1));
    EXPECT_EQ(pool.getReadyCount(1), 3u);
    EXPECT_EQ(pool.getReadyCount(2), 0u);   // the one queued stereo instance went; two removals are owed
    for (std::size_t i = 0; i < out.size(); ++i) {
        pool.returnInstance(out[i]);
        // The first two settle what is owed and are destroyed; the rest are queued again.
        EXPECT_EQ(pool.getReadyCount(2), i < 2 ? 0u : i - 1) << i;
    }
}

} // namespace
} // namespace kst::node_test
