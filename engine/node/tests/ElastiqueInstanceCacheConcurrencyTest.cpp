// Time-stretch workers take and give back instances while the document thread resizes their pool: no instance
// is lost or destroyed twice, whichever side comes first.
#include "engine/node/ElastiqueInstanceCache.h"

#include "engine/node/tests/CountingElastiqueInstances.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kst::node_test {
namespace {

constexpr int WORKERS = 2;
constexpr int ROUNDS = 2000;
constexpr int RESIZES = 200;

TEST(ElastiqueInstanceCacheConcurrencyTest, WorkersAndResizingNeitherLoseNorDoubleFreeAnInstance)
{
    CountingElastiqueInstances factory;
    {
        core::ElastiqueInstanceCache cache(factory);
        core::ElastiqueInstanceCache::InstancePool& pool = cache.getPool(core::ElastiqueFlavour::PRO);
        pool.resize(4);
        std::vector<std::thread> workers;
        for (int worker = 0; worker < WORKERS; ++worker) {
            workers.emplace_back([&pool, worker] {
                for (int round = 0; round < ROUNDS; ++round) {
                    const int channels = 1 + (round + worker) % 2;
                    if (core::ElastiqueInstance* instance = pool.takeInstance(channels)) {
                        EXPECT_EQ(instance->getChannelCount(), channels);
                        std::this_thread::yield();
                        pool.returnInstance(instance);
                    }
                }
            });
        }
        for (int resize = 0; resize < RESIZES; ++resize) {
            pool.resize(resize % 7);
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
        // Every instance still alive is back in a queue.
        EXPECT_EQ(factory.alive.load(), static_cast<int>(pool.getReadyCount(1) + pool.getReadyCount(2)));
    }
    EXPECT_EQ(factory.alive.load(), 0);
}

} // namespace
} // namespace kst::node_test
