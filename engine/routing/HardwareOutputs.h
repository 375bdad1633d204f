// engine/routing/HardwareOutputs.h — what the project's hardware audio destinations write to the device each
// block: the cue and preview signals mixed into the destinations used for them, one call per destination where
// it is alone on its channels, and a sum per device channel where several destinations share one. Every buffer
// is made on the document thread, so that the audio thread allocates nothing; constant signals stay constant
// through the mixing. Nothing reaches a device whose audio thread died.
#pragma once

#include "engine/routing/ChannelAdaptation.h"

#include "engine/node/NodeChildContainer.h"

#include <cstdint>
#include <vector>

namespace engine {
class AudioBuffer;
struct Context;
class IoDevice;
} // namespace engine

namespace kst::core {

class EngineHardwareAudioDestinationNode;
class MonitoringAudioDestinationNode;

class HardwareOutputs {
public:
    /// Device output channels beyond this are never written.
    static constexpr std::uint32_t MAX_DEVICE_CHANNELS = 512;

    /// What the destinations used for cue and preview mix in; any pointer may be null (no cue, no preview, a cue
    /// mix of 0, a cue level of 1).
    struct Monitoring {
        const MonitoringAudioDestinationNode* cue = nullptr;
        const MonitoringAudioDestinationNode* preview = nullptr;
        /// The cue-mix node's audio-rate output, 0 … 1, one channel.
        const engine::AudioBuffer* cueMix = nullptr;
        /// The cue-level node's audio-rate output, one channel.
        const engine::AudioBuffer* cueLevel = nullptr;
    };

    HardwareOutputs();
    ~HardwareOutputs();

    /// Document thread, before the audio thread uses the outputs: a sum buffer for each of deviceChannels
    /// (at most MAX_DEVICE_CHANNELS) and the mixing buffers, all with room for blocks of maxFrames. Device
    /// channels beyond deviceChannels are never written.
    void prepare(std::uint32_t deviceChannels, std::uint32_t maxFrames);

    /// Writes every active destination of the list (EngineHardwareAudioDestinationNode; others are skipped) to
    /// device for the block of context, summing shared channels. A block longer than prepared writes nothing (an
    /// assertion). Audio thread.
    void write(const engine::Context& context, engine::IoDevice& device,
               const NodeChildContainer<EngineObjectNode>& destinations, const Monitoring& monitoring);
    /// One active destination's output, with the cue and preview mixed in where it is used for them; in write
    /// after the channels' use counts are known.
    void writeHardwareAudioDestination(const engine::Context& context, engine::IoDevice& device,
                                       const EngineHardwareAudioDestinationNode& destination,
                                       const Monitoring& monitoring);
    /// One channel of a destination (stride 0: the constant first value) to device channel, or into its sum
    /// when other destinations write that channel too. A channel outside the device is skipped.
    void writeOutputChannel(const engine::Context& context, engine::IoDevice& device, const float* samples,
                            std::int32_t stride, std::int32_t deviceChannel);

private:
    /// The mixing buffers of one channel count.
    struct Mixing {
        OwnedAudioBuffer signal;
        OwnedAudioBuffer adapted;
        OwnedAudioBuffer product;
    };

    /// Whether blocks of frames fit the prepared buffers; an assertion when they do not.
    bool fits(std::uint32_t frames) const noexcept;
    /// The device's output channels that may be written.
    std::int32_t writableChannels(const engine::IoDevice& device) const;
    /// The destination's output, or the mixing buffer holding it with the cue and preview mixed in.
    const engine::AudioBuffer& mixMonitoring(const EngineHardwareAudioDestinationNode& destination,
                                             const engine::AudioBuffer& output, const Monitoring& monitoring,
                                             std::uint32_t frames);
    /// target := source × level (level null: 1), source brought to target's channel count first.
    void scaleInto(engine::AudioBuffer& target, const engine::AudioBuffer& source, const engine::AudioBuffer* level,
                   Mixing& mixing, std::uint32_t frames);
    void toDevice(const engine::Context& context, engine::IoDevice& device, const engine::AudioBuffer& buffer,
                  const std::int32_t* channels, std::uint32_t channelCount);

    std::vector<std::uint8_t> mUseCounts;
    std::vector<OwnedAudioBuffer> mSums;
    /// For mono and stereo destinations.
    Mixing mMixing[2];
    OwnedAudioBuffer mChannel;
    std::uint32_t mMaxFrames = 0;
};

} // namespace kst::core
