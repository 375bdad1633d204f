// engine/routing/RoutingNodes.h — the nodes of the audio that enters and leaves the project through the device, the
// monitoring router and its destinations, and the observers the front end places on ports. The project's root
// node runs them in its block: the hardware sources read the device's inputs, the router and the destinations sum
// what is connected to them, and HardwareOutputs writes the hardware destinations' sums to the device.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/routing/AudioDestinationNode.h"
#include "engine/routing/AudioSourceNodes.h"

#include "engine/graph/Outport.h"
#include "engine/node/ComponentNode.h"
#include "engine/node/SharedMemorySlotHolder.h"

#include <cstddef>
#include <cstdint>

namespace engine {
class AudioBuffer;
struct Context;
class IoDevice;
} // namespace engine

namespace kst::core {

/// The device channels a hardware bus reads or writes: entry i is the device channel of the bus's channel i.
class ChannelRouting {
public:
    /// A bus names at most this many device channels.
    static constexpr std::uint32_t MAX_CHANNELS = 8;

    /// Takes one device channel per byte. A routing of more than MAX_CHANNELS bytes comes from a document this
    /// engine cannot play: it is logged and refused, leaving the routing as it was.
    bool assign(const std::uint8_t* bytes, std::size_t count);
    const std::int32_t* getChannels() const noexcept { return mChannels; }
    std::uint32_t getCount() const noexcept { return mCount; }

private:
    std::int32_t mChannels[MAX_CHANNELS] = {};
    std::uint32_t mCount = 0;
};

/// The node of "engine_hardware_audio_source": device inputs that feed the project, always as a stereo buffer.
/// The project's root node reads them at the start of each block; it has no process function of its own.
class EngineHardwareAudioSourceNode final : public AudioSourceNode {
public:
    static constexpr std::uint32_t MAX_CHANNELS = ChannelRouting::MAX_CHANNELS;
    static constexpr std::uint32_t CAPACITY_FRAMES = AudioDestinationNode::CAPACITY_FRAMES;

    /// channelCount 1 reads one device channel onto both sides, 2 a pair; any other count (a bus type the engine
    /// does not play) is reported (reportBusTypeNotPlayed), then the node stays a constant zero.
    explicit EngineHardwareAudioSourceNode(EngineObjectInterface* object, std::uint32_t channelCount = 2);

    /// The device channels to read (ChannelRouting::assign). Document thread, before the graph.
    bool setChannelRouting(const std::uint8_t* bytes, std::size_t count) { return mRouting.assign(bytes, count); }
    /// The device whose inputs the node reads; not owned, it must outlive the node's processing. None reads silence.
    void setDevice(engine::IoDevice* device) noexcept { mDevice = device; }
    /// The routing and the meter of the object's "channel_routing" and "vu_meter".
    void refresh() override;

    bool isLiveInput() const noexcept override { return true; }
    engine::AudioBuffer* getAudioBuffer() noexcept override { return mOutport.getBuffer(); }
    const engine::AudioOutport* getAudioOutport() const noexcept override { return &mOutport; }
    /// defaultDelay while the project does not compensate recordings for latency, or while the node reads no
    /// device channel; else the latency of the first channel it reads plus baseDelay, and plus defaultDelay and
    /// the buffer size where the device says the buffer adds to that channel. Audio thread.
    std::uint32_t getRecordingDelay(std::uint32_t defaultDelay, std::uint32_t baseDelay) const override;

    /// Index 0: the stereo input signal; any other index is an assertion, then null.
    engine::Outport* getOutport(std::uint32_t index) override;
    std::uint32_t getNumOutports() const override { return 1; }
    const engine::AudioBuffer* getOutputBuffer() const noexcept { return mOutport.getBuffer(); }

    /// Copies the node's device input channels into its output: silence without a device, without a valid
    /// routed channel or after the device's audio thread died; then the meter runs. Audio thread.
    void processf(const engine::Context* context);

private:
    /// The device channels for the left and right side, the first valid entries of the routing; false for none.
    bool chooseChannels(std::int32_t inputs, std::int32_t* pair) const noexcept;

    engine::AudioOutport mOutport;
    ChannelRouting mRouting;
    engine::IoDevice* mDevice = nullptr;
};

/// The node of "engine_hardware_audio_destination": device outputs the project feeds.
class EngineHardwareAudioDestinationNode final : public AudioDestinationNode {
public:
    static constexpr std::uint32_t MAX_CHANNELS = ChannelRouting::MAX_CHANNELS;
    /// One bool: "should_be_used_for_cue_and_preview".
    static constexpr std::uint32_t CUE_AND_PREVIEW_MESSAGE = 3;

    explicit EngineHardwareAudioDestinationNode(EngineObjectInterface* object, std::uint32_t channelCount = 2,
                                                bool usedForCueAndPreview = false)
        : AudioDestinationNode(object, channelCount), mUsedForCueAndPreview(usedForCueAndPreview)
    {
    }

    /// The device channels to write (ChannelRouting::assign). Document thread, before the graph.
    bool setChannelRouting(const std::uint8_t* bytes, std::size_t count) { return mRouting.assign(bytes, count); }
    /// The destination's sources and meter, then the routing of the object's "channel_routing".
    void refresh() override;

    /// Whether the destination runs and reaches the device: it is played and has a routing.
    bool isActive() const noexcept { return isPlayed() && mRouting.getCount() > 0; }
    /// "should_be_used_for_cue_and_preview".
    bool isUsedForCueAndPreview() const noexcept { return mUsedForCueAndPreview; }
    /// The device channel indices, getChannelCount() of them (at most MAX_CHANNELS); unchecked against the device.
    const std::int32_t* getDeviceChannels() const noexcept { return mRouting.getChannels(); }
    std::uint32_t getChannelCount() const noexcept { return mRouting.getCount(); }

    /// CUE_AND_PREVIEW_MESSAGE; other ids are the base's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    ChannelRouting mRouting;
    bool mUsedForCueAndPreview;
};

/// The node of "monitoring_router": sums its destination, whose sum becomes the router's output, which its cue
/// send carries on.
class MonitoringRouterNode final : public ComponentNode {
public:
    /// One bool each.
    static constexpr std::uint32_t MONO_PREVIEW_MESSAGE = 0;
    static constexpr std::uint32_t SOLO_AS_CUE_MESSAGE = 1;

    /// Owns destination and cueSend (either may be null) from now on: the cue send's outport becomes the
    /// router's output and the router its owner. The switches as stored until a message changes them.
    MonitoringRouterNode(EngineObjectInterface* object, AudioDestinationNode* destination, SendAudioSourceNode* cueSend,
                         bool monoPreview = false, bool soloAsCue = false);
    /// The destination and the cue send go with the node (EngineObjectNode::deleteHeldNode).
    ~MonitoringRouterNode() override;

    /// What the router sums; null for none.
    AudioDestinationNode* getDestination() const noexcept { return mDestination; }
    SendAudioSourceNode* getCueSend() const noexcept { return mCueSend; }
    bool isMonoPreview() const noexcept { return mMonoPreview; }
    bool isSoloAsCue() const noexcept { return mSoloAsCue; }

    /// Index 0: the cue signal; any other index is an assertion, then null.
    engine::Outport* getOutport(std::uint32_t index) override;
    std::uint32_t getNumOutports() const override { return 1; }
    const engine::AudioBuffer* getOutputBuffer() const noexcept { return mOutport.getBuffer(); }
    /// MONO_PREVIEW_MESSAGE and SOLO_AS_CUE_MESSAGE; other ids are the base's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// The router's block: its destination sums its sources, and the sum (folded to (L+R)/2 on both channels
    /// while mono preview is on) becomes the router's output. Audio thread.
    void processBlock(const engine::Context* context);

private:
    AudioDestinationNode* const mDestination;
    SendAudioSourceNode* const mCueSend;
    engine::AudioOutport mOutport;
    bool mMonoPreview;
    bool mSoloAsCue;
};

/// The node of a "port_observer": reports what passes one outport of another node to the front end, through the
/// slot of its shared-memory helper.
class PortObserverNode : public ComponentNode {
public:
    /// observedNode: the node whose outport portIndex is watched, not owned; it must outlive this node (the
    /// observer holds the observed object, whose node goes only with it). Null, or an index that is not one of
    /// that node's outports, observes nothing. helperNode: the node of the observer's shared-memory helper,
    /// owned from now on; null for none.
    PortObserverNode(EngineObjectInterface* object, EngineObjectNode* observedNode, std::int32_t portIndex,
                     EngineObjectNode* helperNode) noexcept;
    /// Deletes the helper's node, unless its object queued its deletion (EngineObjectNode::deleteHeldNode).
    ~PortObserverNode() override;

    /// The node watched; null when the observer observes nothing.
    EngineObjectNode* getObservedNode() const noexcept { return mObservedNode; }
    /// The outport of the observed node watched; below its outport count whenever there is an observed node.
    std::int32_t getPortIndex() const noexcept { return mPortIndex; }
    EngineObjectNode* getHelperNode() const noexcept { return mHelperNode; }
    /// Whether index names one of node's outports: node is a component node and index lies in 0 to its outport
    /// count - 1.
    static bool hasOutport(EngineObjectNode* node, std::int32_t index) noexcept;

    void printTree(int level) const override;

    /// The observation of one block, after the document's graph has run; each kind of observer publishes its own.
    /// Audio thread.
    virtual void observe(const engine::Context* context);

protected:
    /// The helper's record, sized for what the observer writes; null while there is none.
    void* getSlotAddress() const noexcept;
    /// The outport that holds the buffer readers of the observed outport use, at the end of its forwarding chain;
    /// null without an observed node, an outport at the index, or a chain that resolves.
    const engine::Outport* findObservedHolder() const noexcept;

private:
    EngineObjectNode* const mObservedNode;
    const std::int32_t mPortIndex;
    EngineObjectNode* const mHelperNode;
    const SharedMemorySlotHolder* const mSlotHolder;
};

/// Installs the node factories of the classes above; once at start-up.
void installRoutingNodeFactories();

} // namespace kst::core
