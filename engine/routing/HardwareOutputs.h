// engine/routing/HardwareOutputs.h — what the project's hardware audio destinations write to the device each
// block: the cue and preview signals mixed into the destinations used for them, one call per destination where
// it is alone on its channels, and a sum per device channel where several destinations share one. The sums'
// buffers are made on the document thread, so that the audio thread allocates nothing.
#pragma once

#include "engine/node/NodeChildContainer.h"

#include <cstdint>
#include <memory>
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
        /// The cue-mix node's audio-rate output, 0 … 1.
        const engine::AudioBuffer* cueMix = nullptr;
        /// The cue-level node's audio-rate output.
        const engine::AudioBuffer* cueLevel = nullptr;
    };

    HardwareOutputs();
    ~HardwareOutputs();

    /// Document thread, before the audio thread uses the outputs: a sum buffer for each of deviceChannels
    /// (at most MAX_DEVICE_CHANNELS) with room for blocks of maxFrames.
    void prepare(std::uint32_t deviceChannels, std::uint32_t maxFrames);

    /// Writes every active destination of the list to device for the block of context, summing shared
    /// channels; nothing reaches a device whose audio thread died. Audio thread.
    void write(const engine::Context& context, engine::IoDevice& device,
               const NodeChildContainer<EngineObjectNode>& destinations, const Monitoring& monitoring);
    /// One active destination's output, with the cue and preview mixed in where it is used for them.
    void writeHardwareAudioDestination(const engine::Context& context, engine::IoDevice& device,
                                       const EngineHardwareAudioDestinationNode& destination,
                                       const Monitoring& monitoring);
    /// One channel of a destination (stride 0: the constant first value) to device channel, or into its sum.
    void writeOutputChannel(const engine::Context& context, engine::IoDevice& device, const float* samples,
                            std::int32_t stride, std::int32_t deviceChannel);

private:
    std::vector<std::uint8_t> mUseCounts;
    std::vector<std::unique_ptr<engine::AudioBuffer>> mSums;
};

} // namespace kst::core
