// engine/node/ElastiqueKitFactory.h — the instance factory over the time-stretch kit itself, which the engine
// process installs at start-up: each instance is a kit instance for the worker's chunk at the engine's rate,
// set to the kit's initial mode.
#pragma once

#include "engine/node/ElastiqueInstanceCache.h"

namespace kst::core {

class ElastiqueKitFactory final : public ElastiqueInstanceFactory {
public:
    /// sampleRate: the engine's, rounded.
    explicit ElastiqueKitFactory(float sampleRate) noexcept : mSampleRate(sampleRate) {}
    ~ElastiqueKitFactory() = default;

    /// Null when the kit makes none. Thread-safe: yes.
    ElastiqueInstance* createInstance(ElastiqueFlavour flavour, int channelCount) override;

private:
    const float mSampleRate;
};

} // namespace kst::core
