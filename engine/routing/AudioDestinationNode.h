// engine/routing/AudioDestinationNode.h — the node of an audio destination: a bus that any number of sources feed.
// Each block it sums the audio of the outports connected to it, in list order, into one buffer of its channel
// count, which the destination's owner reads and runs; a mono destination takes the mean of a stereo source's two
// channels, a stereo one takes a mono source on both. A destination whose every source is constant stays
// constant.
//
// Document thread while built; audio thread once in the graph (the source list changes between blocks).
#pragma once

#include "engine/routing/ChannelAdaptation.h"

#include "engine/graph/Outport.h"
#include "engine/node/ComponentNode.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {
struct Context;
}

namespace kst::core {

class AudioDestinationNode : public ComponentNode {
public:
    /// Frames the output holds; no block is longer.
    static constexpr std::uint32_t CAPACITY_FRAMES = 1024;
    /// Sources a destination takes without allocating.
    static constexpr std::size_t RESERVED_SOURCES = 64;

    /// A constant-zero output of channelCount channels: 1 (mono) or 2 (stereo); any other count is a programming
    /// error and gives stereo.
    explicit AudioDestinationNode(EngineObjectInterface* object, std::uint32_t channelCount = 2);
    ~AudioDestinationNode() override;

    /// Connects source before index (0 to the source count). A null source or an index beyond the list is a
    /// programming error: an assertion, then false with the list unchanged.
    bool insertSource(std::size_t index, const engine::AudioOutport* source);
    /// Disconnects the source at index; an index beyond the list is an assertion, then false.
    bool removeSource(std::size_t index);
    void clearSources() noexcept { mSources.clear(); }
    bool hasSource() const noexcept { return !mSources.empty(); }
    std::size_t getSourceCount() const noexcept { return mSources.size(); }

    std::uint32_t getOutputChannelCount() const noexcept;
    /// The sum of the latest block.
    const engine::AudioBuffer* getOutputBuffer() const noexcept { return mOutport.getBuffer(); }
    /// Index 0: the sum; any other index is an assertion, then null.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// The output reads as silence until the next block.
    void stop() override;

    /// Sums the sources whose outports resolve to a buffer into the output; silence without any. Audio thread.
    void processf(const engine::Context* context);

private:
    std::vector<const engine::AudioOutport*> mSources;
    engine::AudioOutport mOutport;
    // A source of another channel count, brought to the output's.
    OwnedAudioBuffer mAdapted;
};

} // namespace kst::core
