// engine/node/tests/CountingElastiqueInstances.h — a time-stretch instance factory for tests: it counts the
// instances it made and those still alive, also when workers destroy them, and can be told to make none.
#pragma once

#include "engine/node/ElastiqueInstanceCache.h"

#include <atomic>

namespace kst::node_test {

class CountingElastiqueInstances final : public core::ElastiqueInstanceFactory {
public:
    class Instance final : public core::ElastiqueInstance {
    public:
        Instance(CountingElastiqueInstances& factory, core::ElastiqueFlavour flavour, int channelCount)
            : core::ElastiqueInstance(nullptr, channelCount, flavour), mFactory(factory)
        {
            mFactory.alive.fetch_add(1, std::memory_order_relaxed);   // a count on its own; joins order the reads
        }
        ~Instance() override { mFactory.alive.fetch_sub(1, std::memory_order_relaxed); }

    private:
        CountingElastiqueInstances& mFactory;
    };

    core::ElastiqueInstance* createInstance(core::ElastiqueFlavour flavour, int channelCount) override
    {
        made.fetch_add(1, std::memory_order_relaxed);
        return failing ? nullptr : new Instance(*this, flavour, channelCount);
    }

    std::atomic<int> made{0};
    std::atomic<int> alive{0};
    bool failing = false;   // set before the instances are made
};

} // namespace kst::node_test
