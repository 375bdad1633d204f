// engine/routing/RoutingComponentNodes.h — the nodes of the routing components inside device chains, which the
// root module runs in its flat graph. Source components bring a selected source bus into the chain: an audio input,
// an audio sidechain (also a plug-in's) and a note sidechain, each through the selector it owns. Destination
// components publish what reaches them as a selectable source that other tracks and devices pick: audio out and
// MIDI out.
//
// Port kinds: 1 audio, 12 notes, 14 a port that carries nothing (it only orders processing), 25 the integer
// events of a MIDI-channel input. Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/routing/AudioSourceNodes.h"
#include "engine/routing/BusNodes.h"
#include "engine/routing/NoteStreams.h"

#include "engine/node/ComponentNode.h"

#include "engine/graph/ActiveNoteSet.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processable.h"

#include <cstdint>

namespace engine {
struct Context;
}

namespace kst::core {

class SourceSelectorNode;

/// Port kinds of the routing components' ports.
namespace routing_port_kind {
constexpr std::uint32_t AUDIO = 1;
constexpr std::uint32_t NOTES = 12;
constexpr std::uint32_t ORDER_ONLY = 14;
constexpr std::uint32_t MIDI_CHANNEL = 25;
} // namespace routing_port_kind

/// The selector a source component owns and its has-source flag, which the root module reads when it orders the
/// chain's components.
class SourceRoutingComponentNode : public ComponentNode {
public:
    /// One bool: "has_source".
    static constexpr std::uint32_t HAS_SOURCE_MESSAGE = 0;

    /// Deletes the selector's node, unless its object queued its deletion (EngineObjectNode::deleteHeldNode).
    ~SourceRoutingComponentNode() override;

    /// Null only for a node made without one.
    SourceSelectorNode* getSelector() const noexcept { return mSelector; }

    std::uint32_t getNumInports() const override { return 1; }
    std::uint32_t getNumOutports() const override { return 1; }
    /// HAS_SOURCE_MESSAGE; other ids are the base's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

protected:
    /// Owns selector (null for none) from now on.
    SourceRoutingComponentNode(EngineObjectInterface* object, SourceSelectorNode* selector, bool hasSource);

    /// Runs the selector's block, when there is one.
    void runSelector(const engine::Context* context);

private:
    SourceSelectorNode* const mSelector;
};

/// Audio from the selected source, or from what is connected, forwarded by retargeting a proxy: never copied.
class AudioSourceRoutingComponentNode : public SourceRoutingComponentNode {
public:
    std::uint32_t getOutportKind(std::uint32_t index) const override;
    /// Index 0: the proxy; any other index is null.
    engine::Outport* getOutport(std::uint32_t index) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// The proxy's target for this block: the selector's delayed outport while it delays an audio source, else
    /// that source's outport; without a selected audio source (or one without an outport) the connected input,
    /// else the shared silence. Audio thread.
    void processBlock(const engine::Context* context);

protected:
    /// The proxy forwards to the shared stereo silence until the first block.
    AudioSourceRoutingComponentNode(EngineObjectInterface* object, SourceSelectorNode* selector, bool hasSource);

    /// Not owned; null for none.
    const engine::Outport* mInput = nullptr;

private:
    engine::ProxyAudioOutport mOutput;
};

/// A chain's audio input: its inport only orders processing, so a connection to it is ignored.
class AudioInputSourceRoutingComponentNode final : public AudioSourceRoutingComponentNode {
public:
    AudioInputSourceRoutingComponentNode(EngineObjectInterface* object, SourceSelectorNode* selector, bool hasSource)
        : AudioSourceRoutingComponentNode(object, selector, hasSource)
    {
    }

    std::uint32_t getInportKind(std::uint32_t index) const override;
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
};

/// A device's audio sidechain (a plug-in's too): what is connected to inport 0 plays while no source is selected.
class SidechainAudioSourceRoutingComponentNode final : public AudioSourceRoutingComponentNode {
public:
    SidechainAudioSourceRoutingComponentNode(EngineObjectInterface* object, SourceSelectorNode* selector,
                                             bool hasSource)
        : AudioSourceRoutingComponentNode(object, selector, hasSource)
    {
    }

    std::uint32_t getInportKind(std::uint32_t index) const override;
    /// Index 0 becomes the input; others are ignored.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
};

/// A note sidechain: the selected note source, or what is connected to inport 0, into a note outport of its own,
/// releasing the notes it held when the stream it hears changes.
class NoteSourceRoutingComponentNode final : public SourceRoutingComponentNode {
public:
    /// Events the outport holds; a block with more drops and counts the rest, as the audio thread never grows it.
    static constexpr std::uint16_t OUTPUT_CAPACITY = 1024;

    NoteSourceRoutingComponentNode(EngineObjectInterface* object, SourceSelectorNode* selector, bool hasSource);

    const NoteStream& getOutput() const noexcept { return mNotes; }
    const engine::ActiveNoteSet& getHeldNotes() const noexcept { return mHeld; }

    std::uint32_t getInportKind(std::uint32_t index) const override;
    std::uint32_t getOutportKind(std::uint32_t index) const override;
    /// Index 0: the note outport; any other index is null.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// Index 0 becomes the input; others are ignored.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// The selector's block, then the stream heard (the selector's note stream when it resolves, else the
    /// input) into the outport. When the stream heard is another outport than in the last block, note offs at
    /// time 0 for every held note come first, and the block is sorted by time. Audio thread.
    void processBlock(const engine::Context* context);

private:
    /// The outport whose events the block takes; null for none.
    const engine::Outport* heardStream() const noexcept;

    engine::EventOutport mOutport;
    NoteStream& mNotes;
    engine::ActiveNoteSet mHeld;
    const engine::Outport* mInput = nullptr;
    const engine::Outport* mLastHeard = nullptr;
};

/// The selectable source a destination component publishes, which it holds for its life.
class DestinationRoutingComponentNode : public ComponentNode {
public:
    /// Deletes the pulled source's node, unless its object queued its deletion (EngineObjectNode::deleteHeldNode).
    ~DestinationRoutingComponentNode() override;

    /// Null only for a node made without one.
    SourceIoBusNode* getPulledSource() const noexcept { return mPulled; }

    std::uint32_t getNumInports() const override { return 1; }
    std::uint32_t getOutportKind(std::uint32_t index) const override;
    /// Index 0: the shared empty note outport, which only orders processing; any other index is null.
    engine::Outport* getOutport(std::uint32_t index) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// The pulled source's process function, when it has one. Audio thread.
    void processBlock(const engine::Context* context);

protected:
    /// Holds pulled (null for none) from now on and, unless its processing is disabled, lets it choose its process
    /// function.
    DestinationRoutingComponentNode(EngineObjectInterface* object, SourceIoBusNode* pulled);

private:
    SourceIoBusNode* const mPulled;
};

/// Audio out: what reaches inport 0 is the pulled source's audio.
class AudioOutDestinationRoutingComponentNode final : public DestinationRoutingComponentNode {
public:
    AudioOutDestinationRoutingComponentNode(EngineObjectInterface* object, SelectableAudioSourceNode* pulled)
        : DestinationRoutingComponentNode(object, pulled), mSource(pulled)
    {
    }

    std::uint32_t getInportKind(std::uint32_t index) const override;
    /// Index 0 becomes the pulled source's outport; others are ignored.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// The node's own state, then the pulled source's.
    void start() override;
    void stop() override;

private:
    SelectableAudioSourceNode* const mSource;
};

/// MIDI out: what reaches inport 0 is the pulled source's notes; inport 1 sets the channel it plays on.
class NoteOutDestinationRoutingComponentNode final : public DestinationRoutingComponentNode {
public:
    NoteOutDestinationRoutingComponentNode(EngineObjectInterface* object, NoteSourceNode* pulled)
        : DestinationRoutingComponentNode(object, pulled), mSource(pulled)
    {
    }

    std::uint32_t getNumInports() const override { return 2; }
    /// 12 and 25; any other index ends the process ("Unknown port index ").
    std::uint32_t getInportKind(std::uint32_t index) const override;
    /// Index 0 becomes the pulled source's outport, 1 the channel input; others are ignored.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// The channel input's first value of the block, when it is a MIDI channel (0 to 15, or −1 for every channel;
    /// another value keeps the channel), becomes the pulled source's channel; then the pulled source's process function. Audio thread.
    void processChannelBlock(const engine::Context* context);

private:
    NoteSourceNode* const mSource;
    const engine::Outport* mChannelInput = nullptr;
};

} // namespace kst::core
