// engine/routing/AudioDestinationNode.h — the node of an audio destination: a bus that any number of sources feed.
// Each block it sums the buffers of its started audio sources, in list order, into one buffer of its channel
// count, which the destination's owner reads and runs; a mono destination takes the mean of a stereo source's two
// channels, a stereo one takes a mono source on both. A destination whose every source is constant stays
// constant. Its meter measures the sum.
//
// Document thread while built; audio thread once in the graph (the source list changes between blocks).
#pragma once

#include "engine/routing/BusNodes.h"
#include "engine/routing/ChannelAdaptation.h"

#include "engine/graph/Outport.h"

#include <cstdint>

namespace engine {
struct Context;
}

namespace kst::core {

class AudioDestinationNode : public DestinationIoBusNode {
public:
    /// Frames the output holds; no block is longer.
    static constexpr std::uint32_t CAPACITY_FRAMES = 1024;

    /// The object's sources as they are now and a constant-zero output of channelCount channels: 1 (mono) or 2
    /// (stereo). Any other count (a bus type the engine does not play) is reported (reportBusTypeNotPlayed), then the node
    /// stays a constant zero that is never summed nor written.
    explicit AudioDestinationNode(EngineObjectInterface* object, std::uint32_t channelCount = 2);
    ~AudioDestinationNode() override;

    /// The output's channel count; 0 for a destination that is not played.
    std::uint32_t getOutputChannelCount() const noexcept { return mPlayed ? mChannelCount : 0; }
    bool isPlayed() const noexcept { return mPlayed; }
    /// The sum of the latest block.
    engine::AudioOutport& getOutput() noexcept { return mOutport; }
    const engine::AudioBuffer* getOutputBuffer() const noexcept { return mOutport.getBuffer(); }
    /// Index 0: the sum; any other index is an assertion, then null.
    engine::Outport* getOutport(std::uint32_t index) override;
    std::uint32_t getNumOutports() const override { return 1; }
    /// The meter of the object's "vu_meter", measuring the sum.
    void refresh() override;
    /// The output reads as silence until the next block.
    void stop() override;
    /// Always processf.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// Sums the started sources that give a buffer into the output; silence without any. Then the meter runs.
    /// Audio thread.
    void processf(const engine::Context* context);

private:
    const std::uint32_t mChannelCount;
    const bool mPlayed;
    engine::AudioOutport mOutport;
    // A source of another channel count, brought to the output's.
    OwnedAudioBuffer mAdapted;
};

/// The node of a "channel_audio_destination"; the kinds below exist so that owners can tell them apart.
class ChannelAudioDestinationNode : public AudioDestinationNode {
public:
    using AudioDestinationNode::AudioDestinationNode;
};

/// The node of a "track_audio_destination": a track's input.
class TrackAudioDestinationNode final : public ChannelAudioDestinationNode {
public:
    using ChannelAudioDestinationNode::ChannelAudioDestinationNode;
};

/// The node of a "monitoring_audio_destination": the preview or cue output.
class MonitoringAudioDestinationNode final : public AudioDestinationNode {
public:
    using AudioDestinationNode::AudioDestinationNode;
};

/// The node of a "monitoring_router_audio_destination": what the monitoring router sums.
class MonitoringRouterAudioDestinationNode final : public AudioDestinationNode {
public:
    using AudioDestinationNode::AudioDestinationNode;
};

/// The node of a "destination_selector": it only carries the user's choice, so it has no process function and
/// takes no message of its own.
class DestinationSelectorNode final : public ComponentNode {
public:
    explicit DestinationSelectorNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

} // namespace kst::core
