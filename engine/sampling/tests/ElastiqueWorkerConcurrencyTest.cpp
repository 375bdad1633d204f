// Élastique workers built and destroyed on many task threads while the document thread resizes their pools and
// finally closes the project: every instance made is destroyed exactly once, none while a worker holds it.
#include "engine/node/ElastiqueInstanceCache.h"
#include "engine/node/tests/CountingElastiqueInstances.h"
#include "engine/sampling/ElastiqueTimeStretchEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace kst::core {
namespace {

constexpr int WORKERS = 16;
constexpr int ROUNDS = 300;
constexpr int RESIZES = 300;

TEST(ElastiqueWorkerConcurrencyTest, TrackCountChangesAndTheProjectsCloseWhileWorkersTakeAndGiveBack)
{
    node_test::CountingElastiqueInstances instances;
    installElastiqueInstanceFactory(&instances);
    {
        base::core::SmartPtr<ElastiqueInstanceCache> document(new ElastiqueInstanceCache(instances));
        ElastiqueInstanceCache::setProcessCache(document.get());
        std::atomic<int> started{0};
        std::vector<std::thread> tasks;
        for (int task = 0; task < WORKERS; ++task) {
            tasks.emplace_back([task, &started] {
                started.fetch_add(1);
                for (int round = 0; round < ROUNDS; ++round) {
                    const std::int32_t channels = 1 + (round + task) % 2;
                    // Each round a worker of the next kit type, as restart tasks of different clips would.
                    const ElastiqueTimeStretchEngine worker(channels, 48000, 48000, round % 4, 128);
                    if (worker.getInstance() != nullptr) {
                        EXPECT_EQ(worker.getInstance()->getChannelCount(), channels);
                    }
                    std::this_thread::yield();
                }
            });
        }
        while (started.load() < WORKERS) {
            std::this_thread::yield();
        }
        for (int resize = 0; resize < RESIZES; ++resize) {
            for (const ElastiqueFlavour flavour :
                 {ElastiqueFlavour::DEFAULT, ElastiqueFlavour::PRO, ElastiqueFlavour::ECO, ElastiqueFlavour::SOLO}) {
                document->getPool(flavour).resize(ElastiqueInstanceCache::pairsForTrackCount(resize % 5));
            }
        }
        // The project closes while the tasks still build workers: the cache stays with them until the last
        // gives its instance back.
        ElastiqueInstanceCache::leaveProcess(document.get());
        document = nullptr;
        for (std::thread& task : tasks) {
            task.join();
        }
    }
    EXPECT_EQ(instances.alive.load(), 0) << instances.made.load() << " made";
    installElastiqueInstanceFactory(nullptr);
}

} // namespace
} // namespace kst::core
