// The ready time-stretch instances: pools sized in pairs, instances out with workers counted as misses when
// their pairs go, and track counts from the front end clamped to what a queue holds.
#include "engine/node/ElastiqueInstanceCache.h"

#include "engine/node/tests/CountingElastiqueInstances.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace kst::node_test {
namespace {

using core::ElastiqueFlavour;
using core::ElastiqueInstance;
using core::ElastiqueInstanceCache;

using CountingFactory = CountingElastiqueInstances;

// Three pairs per track, clamped to 0 to 4095: 1365 tracks give exactly 4095, while 1366 would
// give 4098 and are cut back. A billion tracks would give 3,000,000,000, more than 32 signed bits
// hold, so the product must not wrap before it is clamped.
TEST(ElastiqueInstanceCacheTest, TrackCountsGiveThreePairsEachWithinWhatAQueueHolds)
{
    const struct {
        std::int32_t tracks;
        std::int64_t pairs;
    } cases[] = {
        {0, 0},
        {2, 6},
        {1365, 4095},
        {1366, 4095},
        {1'000'000'000, 4095},
        {std::numeric_limits<std::int32_t>::max(), 4095},
        {-5, 0},
        {std::numeric_limits<std::int32_t>::min(), 0},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ElastiqueInstanceCache::pairsForTrackCount(row.tracks), row.pairs) << row.tracks;
    }
}

TEST(ElastiqueInstanceCacheTest, APoolHoldsItsPairsOfItsFlavourAndResizesToATarget)
{
    // Declared outside the cache's scope because each instance lowers the factory's alive count
    // when destroyed, so the factory must outlive the cache.
    CountingFactory factory;
    {
        ElastiqueInstanceCache cache(factory);
        ElastiqueInstanceCache::InstancePool& pro = cache.getPool(ElastiqueFlavour::PRO);
        pro.resize(3);
        EXPECT_EQ(pro.getInstanceCount(), 3);
        // A pair is one mono and one stereo instance, so three pairs mean three ready in each
        // queue and six alive.
        EXPECT_EQ(pro.getReadyCount(1), 3u);
        EXPECT_EQ(pro.getReadyCount(2), 3u);
        EXPECT_EQ(factory.alive.load(), 6);
        EXPECT_EQ(cache.getPool(ElastiqueFlavour::DEFAULT).getInstanceCount(), 0);

        ElastiqueInstance* stereo = pro.takeInstance(2);
        ASSERT_NE(stereo, nullptr);
        EXPECT_EQ(stereo->getChannelCount(), 2);
        EXPECT_EQ(static_cast<CountingFactory::Instance*>(stereo)->getFlavour(), ElastiqueFlavour::PRO);
        pro.returnInstance(stereo);   // no pending miss: queued again
        EXPECT_EQ(pro.getReadyCount(2), 3u);

        pro.resize(3);
        // Checks made rather than alive, as destroying and remaking the instances would leave
        // alive at 6 too.
        EXPECT_EQ(factory.made.load(), 6) << "the same target makes nothing";
        pro.resize(1);
        EXPECT_EQ(pro.getInstanceCount(), 1);
        EXPECT_EQ(factory.alive.load(), 2);
        pro.resize(0);
        EXPECT_EQ(factory.alive.load(), 0);
        // Leaves two pairs queued, so the cache's end has something to destroy.
        pro.resize(2);
    }
    EXPECT_EQ(factory.alive.load(), 0) << "the queued instances go with the cache";
}

TEST(ElastiqueInstanceCacheTest, InstancesOutWithWorkersWhenTheirPairsGoAreDestroyedWhenGivenBack)
{
    CountingFactory factory;
    ElastiqueInstanceCache cache(factory);
    ElastiqueInstanceCache::InstancePool& pool = cache.getPool(ElastiqueFlavour::ECO);
    pool.addInstances(2);
    std::vector<ElastiqueInstance*> out{pool.takeInstance(1), pool.takeInstance(1), pool.takeInstance(2)};
    // An empty queue yields null; taking never makes an instance.
    EXPECT_EQ(pool.takeInstance(1), nullptr);

    pool.removeInstances(2);   // two mono misses, one stereo instance destroyed and one stereo miss
    EXPECT_EQ(pool.getInstanceCount(), 0);
    // Four were made and only the queued stereo one could go at once, which leaves the three that
    // are out.
    EXPECT_EQ(factory.alive.load(), 3);
    // Each return uses up one pending miss of its channel count, so the instance is destroyed
    // instead of queued.
    for (ElastiqueInstance* instance : out) {
        pool.returnInstance(instance);
    }
    EXPECT_EQ(factory.alive.load(), 0);

    // Misses consumed, the next instance given back is queued again.
    pool.addInstances(1);
    ElastiqueInstance* mono = pool.takeInstance(1);
    pool.returnInstance(mono);
    EXPECT_EQ(pool.getReadyCount(1), 1u);
    // The mono instance just queued again and its stereo partner, which never left.
    EXPECT_EQ(factory.alive.load(), 2);
}

TEST(ElastiqueInstanceCacheTest, PairsTheKitCannotMakeCountAsOutUntilTheyGo)
{
    CountingFactory factory;
    factory.failing = true;
    ElastiqueInstanceCache cache(factory);
    ElastiqueInstanceCache::InstancePool& pool = cache.getPool(ElastiqueFlavour::SOLO);
    pool.addInstances(2);
    // The count follows the pairs asked for, even though the factory returned null for every
    // instance.
    EXPECT_EQ(pool.getInstanceCount(), 2);
    EXPECT_EQ(pool.takeInstance(1), nullptr);
    factory.failing = false;
    // With nothing queued to destroy, both pairs turn into misses, just as if their instances were
    // out with workers.
    pool.removeInstances(2);
    pool.addInstances(1);
    // The two mono misses of the pairs never made take the next two mono instances given back.
    ElastiqueInstance* mono = pool.takeInstance(1);
    pool.returnInstance(mono);
    EXPECT_EQ(pool.getReadyCount(1), 0u);
    // The returned mono instance paid off one of the two misses and was destroyed; the new pair's
    // stereo instance is still queued.
    EXPECT_EQ(factory.alive.load(), 1);
}

// A cache that ends clears the process-wide pointer only if it is the registered one.
TEST(ElastiqueInstanceCacheTest, TheProcessCacheIsLeftWhenItGoes)
{
    CountingFactory factory;
    auto cache = std::make_unique<ElastiqueInstanceCache>(factory);
    ElastiqueInstanceCache other(factory);
    ElastiqueInstanceCache::setProcessCache(cache.get());
    EXPECT_EQ(ElastiqueInstanceCache::getProcessCache(), cache.get());
    {
        ElastiqueInstanceCache passing(factory);
    }
    EXPECT_EQ(ElastiqueInstanceCache::getProcessCache(), cache.get()) << "another cache's end changes nothing";
    // Ends the registered cache while another still lives: the pointer must become null, neither
    // dangling nor moving on to the other cache.
    cache.reset();
    EXPECT_EQ(ElastiqueInstanceCache::getProcessCache(), nullptr);
}

} // namespace
} // namespace kst::node_test
