// engine/node/tests/CountingElastiqueInstances.h — a time-stretch instance factory for tests: it counts the
// instances it made and those still alive, and can be told to make none.
#pragma once

#include "engine/node/ElastiqueInstanceCache.h"

namespace kst::node_test {

class CountingElastiqueInstances final : public core::ElastiqueInstanceFactory {
public:
    class Instance final : public core::ElastiqueInstance {
    public:
        Instance(CountingElastiqueInstances& factory, core::ElastiqueFlavour flavour, int channelCount)
            : mFactory(factory), mFlavour(flavour), mChannelCount(channelCount)
        {
            ++mFactory.alive;
        }
        ~Instance() override { --mFactory.alive; }
        int getChannelCount() const noexcept override { return mChannelCount; }
        core::ElastiqueFlavour getFlavour() const noexcept { return mFlavour; }

    private:
        CountingElastiqueInstances& mFactory;
        const core::ElastiqueFlavour mFlavour;
        const int mChannelCount;
    };

    core::ElastiqueInstance* createInstance(core::ElastiqueFlavour flavour, int channelCount) override
    {
        ++made;
        return failing ? nullptr : new Instance(*this, flavour, channelCount);
    }

    int made = 0;
    int alive = 0;
    bool failing = false;
};

} // namespace kst::node_test
