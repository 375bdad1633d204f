// engine/devices/NestedDeviceChainNode.h — the node of a nested device chain: it builds the node of its chain's
// device chain inside itself (that chain's node from then on, deleted with this node and never on its own), holds,
// and deletes with itself, the nodes its mixer and input summation point had when it was made, and keeps every
// setting the nested chain sends (messages 0 to 8).
//
// Its container runs it directly: each block the container reports whether the chain's inputs carry signal
// (setChainState) and may route notes into the chain's dedicated note input (addInputEvent), then calls process,
// which runs the summation point, the device chain and the mixer. Outports 0 (audio) and 1 (notes) are proxies
// that follow what runs: the mixer's output, the device chain's, or, while nothing in the chain runs, the chain's
// own inputs, so that an empty, inactive or sleeping chain is transparent. A chain with nothing to do puts itself
// to sleep (disabled, no process function); input activity, a child that gains work, or "active" wake it. When
// the note-channel filter or override changes while notes sound, the next block ends them on the dedicated input.
//
// Document thread while built; audio thread once it is in the graph, where it allocates nothing.
#pragma once

#include "engine/devices/DeviceChainNode.h"

#include "engine/model/core/DelayMessageMaker.h"
#include "engine/model/core/NestedDeviceChain.h"

#include "engine/node/ComponentNode.h"

#include "engine/graph/Outport.h"

#include <cstdint>
#include <memory>

namespace engine {
class AudioBuffer;
struct Context;
struct NoteEvent;
}

namespace kst::core {

class AudioDestinationNode;
class MixerModuleNode;

/// A sample whose magnitude exceeds this counts as signal: 2^-23.
inline constexpr float AUDIO_ACTIVITY_THRESHOLD = 1.1920929e-7f;

/// Whether the buffer holds a sample beyond AUDIO_ACTIVITY_THRESHOLD on any channel: one frame of a constant
/// buffer, frames frames otherwise. Stops at the first such sample; a NaN is no signal.
bool carriesSignal(const engine::AudioBuffer& buffer, std::uint32_t frames) noexcept;

/// The kind of port index of a nested chain and of its containers: 0 stereo audio (1), 1 notes (12), others none
/// (30).
std::uint32_t nestedChainPortKind(std::uint32_t index) noexcept;

class NestedDeviceChainNode : public ComponentNode, public DelayMessageMaker {
public:
    static constexpr std::uint32_t AUDIO_PORT = 0;
    static constexpr std::uint32_t NOTE_PORT = 1;
    /// Events the dedicated note input holds; a full input drops what follows and counts it.
    static constexpr std::uint16_t DEDICATED_NOTE_INPUT_CAPACITY = 64;
    /// Frames of the extra audio outport that multi-output plug-in containers write.
    static constexpr std::uint32_t EXTRA_AUDIO_FRAMES = 1024;

    /// The held nodes of parts become this node's; the device chain's node is built here for deviceChain from
    /// chainParts, whose held nodes become that node's. The dedicated note input is made here, also for a chain
    /// that has none yet, so that switching it on allocates nothing. Throws std::bad_alloc.
    NestedDeviceChainNode(EngineObjectInterface* object, const NestedDeviceChainNodeParts& parts,
                          EngineObjectInterface* deviceChain, const DeviceChainNodeParts& chainParts);
    /// Deletes the held nodes, unless their objects have queued their deletion; the device chain's node goes
    /// with this one.
    ~NestedDeviceChainNode() override;

    DeviceChainNode& getDeviceChainNode() noexcept { return mDeviceChainNode; }
    const DeviceChainNode& getDeviceChainNode() const noexcept { return mDeviceChainNode; }
    /// Null for a chain without a mixer, or one whose mixer makes no node.
    EngineObjectNode* getMixerNode() const noexcept { return mMixerNode; }
    EngineObjectNode* getInputSummationPointNode() const noexcept { return mInputSummationPointNode; }
    /// The settings as the messages left them.
    const NestedDeviceChainNodeParts& getSettings() const noexcept { return mSettings; }
    /// The notes containers route to this chain; what the device chain reads while "has_dedicated_note_input".
    engine::EventOutport& getDedicatedNoteInput() noexcept { return *mDedicatedNoteInput; }
    engine::AudioOutport& getExtraAudioOutport() noexcept { return *mExtraAudioOutport; }
    /// Inport 0 and 1 as connected: the shared silence and empty note outport for none; null before any.
    const engine::Outport* getAudioInput() const noexcept { return mAudioInput; }
    const engine::Outport* getNoteInput() const noexcept { return mNoteInput; }
    bool isAudioActive() const noexcept { return mAudioActive; }
    bool areNotesActive() const noexcept { return mNotesActive; }
    /// Kept for containers that run chains in parallel: whether the chain ran in the current block.
    bool hasRunThisBlock() const noexcept { return mRanThisBlock; }
    void setRanThisBlock(bool ran) noexcept { mRanThisBlock = ran; }

    /// 0 the audio proxy, 1 the note proxy; null for other indices.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// Inport 0 audio (null: the shared silence), 1 notes (null: the empty note outport); others are ignored.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// The voice count, the input delays of the stored latency, the held nodes' choices and the wiring.
    /// Document thread.
    void refresh() override;
    /// Messages 0 to 8 from the nested chain (a record without its value is ignored); the rest as a component
    /// node's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// Message 5 for frames: the device chain's input delay lines, built here. Document thread. Throws
    /// base::core::RuntimeException beyond MAX_DELAY, std::bad_alloc.
    std::unique_ptr<engine::Arguments> makeDelayMessage(std::int32_t frames) const override;
    /// Takes the chain's settings node, then initialises the device chain's node. The mixer's and summation
    /// point's nodes came initialised. Document thread.
    void initialize() override;
    /// While active, the mixer and the summation point start too.
    void start() override;
    void stop() override;
    /// Re-points the outputs, re-chooses; a child that gains work wakes an active chain.
    void updateProcessFunc(engine::Processable* child) override;
    /// Always process (nothing while disabled).
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void onProcessFuncChanged(const engine::ProcessableAndProcessFunc& chosen) override;
    /// The summation point's output becomes silence; the device chain and the mixer clear theirs.
    void clearAllBuffers() override;
    std::uint32_t getNumInports() const override { return 2; }
    std::uint32_t getNumOutports() const override { return 2; }
    /// 0 stereo audio (1), 1 notes (12), others none (30).
    std::uint32_t getInportKind(std::uint32_t index) const override;
    std::uint32_t getOutportKind(std::uint32_t index) const override;

    /// The block: asleep when nothing can run; the channel-change clean-up; the summation point; the device chain
    /// with the inputs' activity; the mixer. Audio thread.
    void process(const engine::Context* context);
    /// Once a block before process, from the container: whether the inputs carry signal. An active chain stores
    /// a change and wakes on activity; an inactive one takes nothing.
    void setChainState(bool audioActive, bool notesActive);
    /// A note routed by the container: refused (false) when the channel filter does not pass it, else stored on
    /// the dedicated input with the channel override applied (also to a wrapped MIDI event's status byte); false
    /// too when the input is full.
    bool addInputEvent(const engine::NoteEvent& event);
    /// Connects the device chain's inputs (the summation point's audio for an effect chain; the dedicated or the
    /// given notes) and the mixer behind it.
    void reconnectChain();

protected:
    /// The embedded device chain's node, which goes with this one: prepared with it, its devices with it.
    void forEachOwnedChild(void (*visit)(EngineObjectNode& child) noexcept) noexcept override
    {
        visit(mDeviceChainNode);
    }

private:
    /// Whether the mixer or the summation point has work, or the active device chain has.
    bool canRun() const noexcept;
    /// The proxies follow the mixer, the device chain or the inputs.
    void pointOutputs() noexcept;
    /// Chooses again and tells the owner of a change, without the child rule of updateProcessFunc.
    void updateOwnChoice();
    /// Writes the note-offs and pedal releases that a channel change asks for, at the block's last frame.
    void endNotesOfChannelChange(std::uint32_t frames);
    void silenceSummationPoint() noexcept;

    DeviceChainNode mDeviceChainNode;
    EngineObjectNode* const mMixerNode;
    EngineObjectNode* const mInputSummationPointNode;
    // The held nodes as the kinds they are run as; null for nodes of other classes.
    MixerModuleNode* const mMixer;
    AudioDestinationNode* const mInputSummationPoint;
    std::unique_ptr<engine::EventOutport> mDedicatedNoteInput;
    std::unique_ptr<engine::AudioOutport> mExtraAudioOutport;
    engine::ProxyAudioOutport mAudioOutput;
    engine::ProxyEventOutport mNoteOutput;
    const engine::Outport* mAudioInput = nullptr;
    const engine::Outport* mNoteInput = nullptr;
    // The held nodes' places in parts stay null: they are the members above.
    NestedDeviceChainNodeParts mSettings;
    bool mAudioActive = false;
    bool mNotesActive = false;
    bool mRanThisBlock = false;
    bool mFilterNoteChannelChanged = false;
    bool mOverrideNoteChannelChanged = false;
};

} // namespace kst::core
