// engine/devices/DeviceChainNode.h — the node of a device chain: list 0 holds the nodes of the chain's playback
// devices in the model's order (built from the model when the node is refreshed, edited after that by the chain's
// records), and it holds, and deletes with itself, the nodes its input meter, preview note player and pre-effects
// source had when it was made. It keeps the two settings the chain sends (observing input events, the position
// of the first instrument) and, while observing, tells its chain of the loudest note-on of each block that reaches
// its note input.
//
// Each block it runs its input stages (the preview notes merged with the note input, the input delays, the input
// meter), then every active device in list order. Two proxy outports are the cursors every device reads: after
// each device they are re-pointed at that device's outputs (straight at the outport that holds their buffer, so
// a device reads its predecessor's output through no more proxies than when wired to it by hand), so no signal is
// copied and the next device reads its predecessor's. The audio cursor is outport 0; the notes leave through an output note mute, which releases what
// the last note-producing device left held. An instrument-output switcher, made when a selector is first
// connected to inport 2, picks between the chain's audio and the alternative audio of inport 3 before the first
// device (position -1) or after the first instrument. A chain with nothing to run chooses no process function,
// and outport 0 then forwards the audio input itself.
//
// The devices the chain owns that do not play have nodes too: this node holds them outside list 0, so that each
// goes with it (prepared by its delete record, deleted with it) unless its own record comes first. A list 0 that
// plays one, this chain's or another's, takes it from the hold, and the chain that owns it holds it again once it
// plays nowhere, or once the chain that played it goes (that chain's list 0 lets go of it first).
//
// Document thread while built; audio thread once it is in the graph, where it allocates nothing but the growth
// of the merged note buffer.
#pragma once

#include "engine/devices/OwnedListZeroNode.h"

#include "engine/processors/FixedDelayProcessor.h"
#include "engine/processors/GenericPdcDelayProcessor.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace engine {
class Arguments;
class AudioSwitcherProcessor;
class NoteMuteProcessor;
template <typename Event>
class NoteMergeProcessor;
}

namespace kst::core {

class DeviceNode;
class DeviceChainMeterNode;

/// What a chain's new node starts from: the nodes it holds (each null when the member is empty or its class makes
/// no node) and the settings as they are stored.
struct DeviceChainNodeParts {
    EngineObjectNode* inputMeter = nullptr;
    EngineObjectNode* previewNotePlayer = nullptr;
    EngineObjectNode* preFxSource = nullptr;
    bool observeInputEvents = false;
    std::int32_t positionOfFirstInstrument = -1;
};

/// The most playback devices a chain holds.
inline constexpr std::size_t MAX_PLAYBACK_DEVICES = 256;

class DeviceChainNode final : public OwnedListZeroNode<ComponentNodeWithChildren, MAX_PLAYBACK_DEVICES> {
public:
    static constexpr std::uint32_t PLAYBACK_LIST = LIST;
    static constexpr std::uint32_t AUDIO_INPORT = 0;
    static constexpr std::uint32_t NOTE_INPORT = 1;
    /// A discrete-parameter stream that selects the alternative audio.
    static constexpr std::uint32_t SWITCH_SELECTOR_INPORT = 2;
    static constexpr std::uint32_t ALTERNATIVE_AUDIO_INPORT = 3;
    static constexpr std::uint32_t AUDIO_OUTPORT = 0;
    static constexpr std::uint32_t NOTE_OUTPORT = 1;
    // From the chain: one bool, one int32. To the chain: one float, the block's loudest note-on velocity.
    static constexpr std::uint32_t OBSERVE_INPUT_EVENTS_MESSAGE = 1;
    static constexpr std::uint32_t POSITION_OF_FIRST_INSTRUMENT_MESSAGE = 2;
    static constexpr std::uint32_t PLAYED_NOTE_MESSAGE = 0;
    // From the chain, one engine object each: the node of a device of "devices" that plays in no list of this
    // node, which this node then holds, prepares and deletes with itself; the node of one that leaves
    // "devices" or plays, which it lets go of.
    static constexpr std::uint32_t HOLD_DEVICE_MESSAGE = 3;
    static constexpr std::uint32_t LET_GO_OF_DEVICE_MESSAGE = 4;

    /// The held nodes of parts become this node's, owned by it from now on.
    DeviceChainNode(EngineObjectInterface* object, const DeviceChainNodeParts& parts);
    /// Deletes the held nodes (the devices that do not play among them), unless their objects have queued their
    /// deletion.
    ~DeviceChainNode() override;

    EngineObjectNode* getInputMeterNode() const noexcept { return mInputMeterNode; }
    EngineObjectNode* getPreviewNotePlayerNode() const noexcept { return mPreviewNotePlayerNode; }
    EngineObjectNode* getPreFxSourceNode() const noexcept { return mPreFxSourceNode; }
    bool isObservingInputEvents() const noexcept { return mObserveInputEvents; }
    std::int32_t getPositionOfFirstInstrument() const noexcept { return mPositionOfFirstInstrument; }
    const NodeChildContainer<EngineObjectNode>& getPlaybackDevices() const noexcept { return getListZero(); }

    /// The voice count, then list 0: the nodes of the chain's playback devices, made and initialised where
    /// missing, in order; a node that another list holds already stays there. The nodes of the other devices
    /// the chain owns, made and initialised where missing, are held unless another node owns them.
    void refresh() override;
    /// Messages 1 to 4 (2 rewires; 3 holds a device's node that no node owns, 4 lets go of one this node holds);
    /// the rest as a component node's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// Inports 0 to 3 (null disconnects); other indices are ignored. Every call rewires.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// 0 the audio cursor, 1 the output note mute's outport; null for other indices.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// process while a device, a meter, the preview player, an active input, a delay or a held or just-sent
    /// output note still has something to do; none otherwise.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// Asleep, outport 0 forwards the audio input (or silence without one).
    void onProcessFuncChanged(const engine::ProcessableAndProcessFunc& chosen) override;
    /// Whether the audio (0) or note (1) input carries signal, as the chain's owner sees it.
    void setInputActivity(std::uint32_t kind, bool active) override;
    /// Every device releases its held notes at its next block.
    void clearAllBuffers() override;
    void start() override;
    void stop() override;

    /// Points every device, and the meters, at the cursors and re-chooses, telling the owner of a change.
    void connectDevices();

    /// The record that sets both input delays to frames, their lines built here. Document thread. Throws
    /// base::core::RuntimeException beyond 2^20 frames, std::bad_alloc.
    std::unique_ptr<engine::Arguments> makeInputDelayMessage(std::int32_t frames) const;
    /// Swaps in the lines of a record from makeInputDelayMessage and re-chooses; any other record is ignored, as
    /// its lines would be allocated here. Allocates nothing.
    void applyInputDelayMessage(engine::Arguments* arguments);
    std::int32_t getInputDelay() const noexcept { return mInputNoteDelay.getDelay(); }

    // What the input stages stand at, for the owner and tests.
    const engine::NoteMuteProcessor& getNoteOutputMute() const noexcept { return *mNoteOutputMute; }
    const engine::NoteMergeProcessor<engine::NoteEvent>& getNoteMerge() const noexcept { return *mNoteMerge; }
    const engine::AudioSwitcherProcessor* getInstrumentOutputSwitcher() const noexcept
    {
        return mInstrumentOutputSwitcher.get();
    }
    /// The input delays, which take the owner track's compensation latency through their delay messages.
    engine::FixedDelayProcessor& getInputAudioDelay() noexcept { return mInputAudioDelay; }
    engine::GenericPdcDelayProcessor<engine::NoteEvent, engine::EventOutport>& getInputNoteDelay() noexcept
    {
        return mInputNoteDelay;
    }
    /// What the pre-effects source reads.
    const engine::Outport& getPreFxAudio() const noexcept { return mPreFxAudio; }

    /// While observing: message 0 to the chain with the highest velocity among the note-ons of the note input's
    /// block, when it is above 0; nothing otherwise. At most once a block; no heap call.
    void reportPlayedNoteRtSafe() const noexcept;

protected:
    void doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doClearChildNodes(std::uint32_t childList) override;

private:
    void process(const engine::Context* context);
    /// Holds device, a node of the chain's devices, unless it is null or owned otherwise than by another chain's
    /// hold (a list that plays it, or another holder).
    void holdDevice(EngineObjectNode* device) noexcept;
    /// The audio input, or the shared silence.
    const engine::Outport* audioIn() const noexcept;
    /// Connects the switcher's chain input to where the audio cursor leads, runs it and moves the cursor there.
    void runSwitcher(const engine::Context* context);
    /// Whether the input audio delay can run: without an engine it has no channels and the input passes.
    bool hasInputAudioDelay() const noexcept { return mHasInputAudioDelay; }

    EngineObjectNode* const mInputMeterNode;
    EngineObjectNode* const mPreviewNotePlayerNode;
    EngineObjectNode* const mPreFxSourceNode;
    DeviceChainMeterNode* const mInputMeter;
    const engine::Outport* mAudioInput = nullptr;
    const engine::Outport* mAlternativeAudioInput = nullptr;
    const engine::Outport* mNoteInput = nullptr;
    const engine::Outport* mSwitchSelectorInput = nullptr;
    /// List 0's entries as devices, null for a node of another class (held, never run).
    std::vector<DeviceNode*> mDevices;
    std::unique_ptr<engine::NoteMergeProcessor<engine::NoteEvent>> mNoteMerge;
    std::unique_ptr<engine::NoteMuteProcessor> mNoteOutputMute;
    std::unique_ptr<engine::AudioSwitcherProcessor> mInstrumentOutputSwitcher;
    engine::FixedDelayProcessor mInputAudioDelay;
    engine::GenericPdcDelayProcessor<engine::NoteEvent, engine::EventOutport> mInputNoteDelay;
    const bool mHasInputAudioDelay;
    engine::ProxyAudioOutport mCurrentAudio;
    engine::ProxyAudioOutport mPreFxAudio;
    engine::ProxyEventOutport mCurrentNotes;
    /// What the output note mute's inport was last connected to; only this node connects it.
    const engine::Outport* mNoteOutputSource = nullptr;
    bool mObserveInputEvents;
    std::int32_t mPositionOfFirstInstrument;
    bool mNoteInputActive = false;
    bool mAudioInputActive = false;
    bool mReleaseNotesRequested = false;
};

} // namespace kst::core
