// engine/sampling/SamplerResourceData.h — what the audio thread reads of a sampler resource: the records that a
// sampler's resource component publishes to its players, and that answer a note with the samples it sounds. A
// single-sample record holds one sample's file (its media-cache hold), range, loop, tuning and gain as the
// document gives them; the player decides their units. A multisample's record selects among its zones.
//
// Built on the document thread with the resource's node; from then on written only by that node's messages on the
// audio thread, between chunks, and read by the players on the audio thread.
#pragma once

#include "base/core/Object.h"

#include <cstdint>
#include <functional>

namespace kst::core {

class MultiSampleResourceNode;
class SampleItemReference;
class SingleSampleResourceData;
class SingleSampleResourceNode;

class SamplerResourceData : public base::core::Object {
public:
    /// One sample to sound: its record, its gain, the three zone parameters and the zone's index.
    using PlayFunction = std::function<void(SingleSampleResourceData* sample, float gain, double zoneParameter1,
                                            double zoneParameter2, double zoneParameter3, std::int32_t zoneIndex)>;

    /// Calls play once for every sample that sounds for the note. Realtime-safe: allocates nothing; an empty
    /// play throws std::bad_function_call.
    virtual void selectSamples(std::int32_t key, std::int32_t velocity, std::int32_t select,
                               bool keepRoundRobinState, const PlayFunction& play) = 0;

protected:
    SamplerResourceData() = default;
};

class SingleSampleResourceData final : public SamplerResourceData {
public:
    /// Every value zero, not reversed, no sample, no node.
    SingleSampleResourceData() = default;
    /// Gives back the sample's hold, if it still has one.
    ~SingleSampleResourceData() override;

    /// The one sample, at gain 1 and zone parameters 0 in zone 0, whatever the note.
    void selectSamples(std::int32_t key, std::int32_t velocity, std::int32_t select, bool keepRoundRobinState,
                       const PlayFunction& play) override;

    /// The sample's media-cache hold; null for none (an empty path, or the hold already given back).
    SampleItemReference* getMediaItemReference() const noexcept { return mMediaItemReference; }
    /// Takes reference, with the one count the caller held on it, and answers the hold it replaces with its
    /// count, for the caller to give back where holds may be given back (the document thread). No count changes.
    SampleItemReference* exchangeMediaItemReference(SampleItemReference* reference) noexcept;
    /// Gives back the hold: a record that outlives its node never gives one back on the audio thread. Document
    /// thread.
    void releaseMediaItemReference() noexcept;

    double mSampleStart = 0.0;
    double mSampleEnd = 0.0;
    double mLoopStart = 0.0;
    double mLoopEnd = 0.0;
    double mLoopCrossfadeLength = 0.0;
    double mKeytrack = 0.0;
    std::int32_t mRootKey = 0;
    float mFineTune = 0.0f;
    float mGainDb = 0.0f;
    /// The number of "loop_mode": 0 off, 1 loop, 2 ping-pong.
    std::int32_t mLoopMode = 0;
    bool mReverse = false;
    /// The resource's node, through which players count their voices; null once that node is gone, while a
    /// player may still hold the record.
    SingleSampleResourceNode* mNode = nullptr;

private:
    SampleItemReference* mMediaItemReference = nullptr;   // one count held
};

/// The record of a multisample: the zones it selects from live in its node, which owns the record outright (never
/// counted, never shared) and deletes it with itself.
class MultisampleResourceData final : public SamplerResourceData {
public:
    explicit MultisampleResourceData(MultiSampleResourceNode& node) noexcept : mNode(&node) {}

    /// The node's selection (MultiSampleResourceNode::selectSamples).
    void selectSamples(std::int32_t key, std::int32_t velocity, std::int32_t select, bool keepRoundRobinState,
                       const PlayFunction& play) override;

    MultiSampleResourceNode* const mNode;
};

} // namespace kst::core
