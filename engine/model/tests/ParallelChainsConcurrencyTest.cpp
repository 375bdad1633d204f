// A parallel container of 200 chains on a pool of eight workers, block after block with workers held up at random
// so that they take a pass's queue entries late, while the document thread inserts and removes chains and
// changes their latencies: the same edits reach a twin container whose chains all run one after another on the
// audio thread, and after every block both sum to the same samples, bit for bit, and every chain of the parallel
// one ran once. A chain run twice, or not at all, in a block would move its delay line and part the twins.
#include "engine/devices/NestedDeviceChainContainerNodes.h"
#include "engine/model/core/MultiNestedDeviceChainContainer.h"
#include "engine/model/tests/ParallelChainsRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using core::ParallelNestedDeviceChainContainerNode;

class TwinContainers {
public:
    explicit TwinContainers(ParallelChainsRig& rig) : mRig(rig)
    {
        for (bool serial : {false, true}) {
            objects.push_back(newCoreObject<core::MultiNestedDeviceChainContainer>(
                schemaModel(), "parallel_nested_device_chain_container", serial ? 41 : 40));
            nodes.push_back(&dynamic_cast<ParallelNestedDeviceChainContainerNode&>(
                *core::EngineObject::initializedNodeOf(objects.back().get())));
            nodes.back()->connectInport(0, &rig.audio);
        }
    }

    /// The same new chain, with latency, into both at index; the serial twin's runs after the others.
    void insert(std::size_t index, std::int32_t latency)
    {
        for (std::size_t twin = 0; twin < 2; ++twin) {
            SmartPtr<core::NestedDeviceChain> chain = mRig.chain(mNextId++);
            chain->setHasDependencies(twin == 1);
            chain->setCompensationLatencyInSamples(latency);
            objects[twin]->insertIntoNestedDeviceChains(chain.get(), index);
        }
    }
    void remove(std::size_t index)
    {
        for (const auto& object : objects) {
            object->removeFromNestedDeviceChains(object->getNestedDeviceChainsItem(index), index, true);
        }
    }
    void setLatency(std::size_t index, std::int32_t latency)
    {
        for (const auto& object : objects) {
            dynamic_cast<core::NestedDeviceChain&>(*object->getNestedDeviceChainsItem(index))
                .setCompensationLatencyInSamples(latency);
        }
    }
    std::size_t count() const { return objects[0]->getNestedDeviceChainsCount(); }

    std::vector<SmartPtr<core::MultiNestedDeviceChainContainer>> objects;
    std::vector<ParallelNestedDeviceChainContainerNode*> nodes;

private:
    ParallelChainsRig& mRig;
    std::int32_t mNextId = 1000;
};

TEST(ParallelChainsConcurrencyTest, TwoHundredChainsRunOncePerBlockAndSumAsTheSerialTwinWhileTheirListIsEdited)
{
    ParallelChainsRig rig(8);
    auto& manager = rig.running.manager;
    std::mt19937 random(122);
    const auto pick = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    {
        TwinContainers twins(rig);
        for (std::size_t index = 0; index < 200; ++index) {
            twins.insert(index, static_cast<std::int32_t>(1 + pick(64)));
        }
        manager.publish();
        manager.applyPublishedBatchesRtSafe();

        BusyPoolTask busy(rig.pool());
        std::atomic<std::uint64_t> mismatches{0};
        std::atomic<std::uint64_t> missedRuns{0};
        std::uint64_t runs = 0;
        std::uint64_t chainBlocks = 0;
        std::mt19937 audioRandom(123);
        runTwinBlocks(
            rig,
            [&] {
                rig.fillAudio(audioRandom);
                busy.occupy(audioRandom() % 8);
                for (ParallelNestedDeviceChainContainerNode* node : twins.nodes) {
                    node->process(rig.context());
                }
                if (samplesOf(*twins.nodes[0]->getOutport(0)) != samplesOf(*twins.nodes[1]->getOutport(0))) {
                    mismatches.fetch_add(1, std::memory_order_relaxed);
                }
                const ParallelNestedDeviceChainContainerNode& parallel = *twins.nodes[0];
                for (std::size_t index = 0; index < parallel.getChainCount(); ++index) {
                    runs += parallel.getChain(index)->hasRunThisBlock() ? 1 : 0;
                }
                chainBlocks += parallel.getChainCount();
                if (runs != chainBlocks) {
                    missedRuns.fetch_add(1, std::memory_order_relaxed);
                    runs = chainBlocks;
                }
            },
            [&] {
                const std::size_t count = twins.count();
                switch (pick(3)) {
                case 0:
                    if (count < 220) {
                        twins.insert(pick(count + 1), static_cast<std::int32_t>(1 + pick(64)));
                    }
                    break;
                case 1:
                    if (count > 180) {
                        twins.remove(pick(count));
                    }
                    break;
                default: twins.setLatency(pick(count), static_cast<std::int32_t>(1 + pick(64)));
                }
            });
        EXPECT_EQ(mismatches.load(), 0u);
        EXPECT_EQ(missedRuns.load(), 0u);
        EXPECT_GE(twins.nodes[0]->getPassCount(), TWIN_RUN_BLOCKS);
        EXPECT_EQ(twins.nodes[1]->getPassCount(), 0u);
        manager.deliverComponentMessages();
    }
}

} // namespace
} // namespace kst::model_test
