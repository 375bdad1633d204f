// engine/plugin/PluginDeviceContentsNode.h — the audio-thread node of a plug-in device's contents. Once per chunk it
// hands the device's audio (main input and side chain), its notes (as MIDI records), the parameter changes and a
// transport record, delayed by the device's alignment delay, to the plug-in through its audio context; stamps the
// contents' hang stamp around the plug-in call; fades the result in and out over 20 ms; takes back the main stereo
// output (or the output chains' sum) and the plug-in's notes; and suspends the plug-in after two seconds of silent
// output. A context that fails (the host died) leaves the node silent until the contents attach a new one.
//
// Settings arrive as messages between chunks; the node answers the contents with READY_TO_RESTART, UNLOADED and
// BATCH_APPLIED through the node manager's queue. Every line the restart handshake owes is written by the contents
// when READY_TO_RESTART arrives: its one value says which path the node took.
//
// Document thread while built; the audio thread that processes it once in the graph, where it allocates nothing and
// writes no line. The hang stamp is the one value another thread reads.
#pragma once

#include "engine/plugin/NoteToMidiConverter.h"

#include "engine/node/ComponentNodeWithChildren.h"
#include "engine/node/NodeChildContainer.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/MidiNoteEventConverter.h"
#include "engine/graph/Outport.h"

#include "base/core/Object.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace pluginhost {
class PluginAudioContext;
class PluginHostProxy;
} // namespace pluginhost

namespace kst::core {

class PluginMultioutDeviceChainContainerNode;
class TrackNodeLink;

/// Parameter values the plug-in reported, as the contents hand them to the node (BATCH) and take them back
/// (BATCH_APPLIED): the reference travels with the messages, so the batch is freed on the document thread.
class PluginParameterBatch final : public base::core::Object {
public:
    struct Entry {
        std::int32_t pluginParameterIndex;
        float normalizedValue;
    };
    static_assert(sizeof(Entry) == 8);

    std::vector<Entry> entries;
};

/// The note-expression state the converter needs once the plug-in takes note expressions: made on the document
/// thread and handed over with SUPPORTS_NOTE_EXPRESSIONS; what the node does not keep stays here, to be freed with
/// the message's record.
class PluginNoteExpressionBlocks final : public base::core::Object {
public:
    std::unique_ptr<engine::NoteToMidiConverter::NoteExpressionBlocks> blocks;
};

class alignas(64) PluginDeviceContentsNode final : public ComponentNodeWithChildren {
public:
    /// Messages from the contents.
    enum Message : std::uint32_t {
        /// {counted host proxy, counted audio context, bool has note output}: the node takes both references and
        /// gives back the ones it held, to be released with the record.
        ATTACH_MESSAGE = 0,
        /// {int32, int32}: the plug-in's input channels that take the device's audio input, −1 for none.
        MAIN_INPUT_CHANNELS_MESSAGE = 1,
        /// {int32, int32}: the same for the side chain, which wins where both name a channel.
        SIDE_CHAIN_CHANNELS_MESSAGE = 2,
        /// {pointer host proxy}: the host died; ignored for another proxy than the node's.
        HOST_DIED_MESSAGE = 3,
        /// {int32}: the transport alignment delay in samples.
        ALIGNMENT_DELAY_MESSAGE = 4,
        /// {node pointer}: the note destination, also the converter's.
        NOTE_DESTINATION_MESSAGE = 5,
        /// {bool} each: "supports_mpe", "supports_vst3_note_expressions", "force_mpe". The second may carry a
        /// counted PluginNoteExpressionBlocks after its bool, which switching the mode on first needs.
        SUPPORTS_MPE_MESSAGE = 6,
        SUPPORTS_NOTE_EXPRESSIONS_MESSAGE = 7,
        FORCE_MPE_MESSAGE = 8,
        /// {int32}: "mpe_pitch_bend_range".
        PITCH_BEND_RANGE_MESSAGE = 9,
        /// {int32}: "auto_suspend"; 0 keeps the plug-in from being suspended and wakes the node.
        AUTO_SUSPEND_MESSAGE = 10,
        /// No values: stop processing, then answer READY_TO_RESTART.
        RESTART_MESSAGE = 11,
        /// {int32 request id}: stop, let go of the context and proxy, answer UNLOADED with the id.
        UNLOAD_MESSAGE = 13,
        /// {counted PluginParameterBatch}.
        BATCH_MESSAGE = 15,
        /// {bool}: the plug-in's window is open; true wakes the node.
        KEEP_AWAKE_MESSAGE = 17,
        /// {node pointer}: the node of the enclosing track, null for none.
        TRANSPORT_OWNER_MESSAGE = 18,
    };
    /// Messages to the contents.
    enum ModelMessage : std::uint32_t {
        /// {int32 path}: processing has stopped after a restart request.
        READY_TO_RESTART_MESSAGE = 12,
        /// {int32 request id}.
        UNLOADED_MESSAGE = 14,
        /// {counted PluginParameterBatch}: applied; the contents let go of it.
        BATCH_APPLIED_MESSAGE = 16,
        /// No values: the plug-in's context failed in a block, and the node stays silent until a new one comes;
        /// sent once per context, so that the document thread can say so.
        PROCESSING_FAILED_MESSAGE = 19,
    };
    /// READY_TO_RESTART's value: how the node got there, for the handshake's lines.
    enum RestartPath : std::int32_t {
        /// The plug-in was not processing (or the node slept): answered at once.
        NOT_PROCESSING = 0,
        /// Stopped at once: the output was already faded out.
        STOPPED = 1,
        /// Faded out, then stopped.
        FADED_OUT = 2,
    };
    static constexpr std::uint32_t AUDIO_PORT = 0;
    static constexpr std::uint32_t NOTE_PORT = 1;
    static constexpr std::uint32_t PARAMETERS_LIST = 0;
    static constexpr std::uint32_t MAX_FRAMES = 1024;
    static constexpr std::uint32_t NOTE_OUTPUT_CAPACITY = 256;
    /// Output peaks below this count as silence.
    static constexpr float SILENCE = 1.1920929e-7F;
    /// Batches waiting for the next chunk; one more is handed back unapplied.
    static constexpr std::uint32_t MAX_PENDING_BATCHES = 16;
    /// Transport flag bits 7 and 8: the enclosing track is armed for recording, it monitors its input.
    static constexpr std::int32_t TRACK_ARMED_FLAG = 1 << 7;
    static constexpr std::int32_t TRACK_MONITORING_FLAG = 1 << 8;

    /// object: the contents (a PluginDeviceContents for the hang stamp), may be null in tests. Document thread.
    PluginDeviceContentsNode(EngineObjectInterface* object, std::int32_t alignmentDelay, std::int32_t autoSuspend);
    ~PluginDeviceContentsNode() override;

    /// 0 audio, 1 notes: proxies of the output FX chain's outputs, or of the plug-in's own without that chain.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// The plug-in's own outputs, before the output FX chain.
    engine::Outport* getPluginOutport(std::uint32_t index) noexcept;
    /// 0 the audio input (the same outport again re-reads its buffer), 1 the note source, also the output FX
    /// chain's note input while the plug-in makes no notes; null disconnects.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// The voice count, then the nodes of the contents' side chain, output chains and output FX chain, held and
    /// owned by this node (a different earlier one deleted); the FX chain takes the plug-in's outputs. The root
    /// module's node is made here, once, as its object's node; the parameters' nodes become child list 0 in the
    /// model's order. Document thread, before the graph.
    void refresh() override;
    /// The component node's own, the children's and the output chains', then the note destination's node (held,
    /// owned, the converter's), and the node of the nearest owner that is a track, for the transport flags.
    /// Document thread.
    void initialize() override;
    void start() override;
    void stop() override;
    /// A child changed its choice: a sleeping node wakes when the child now has something to run.
    void updateProcessFunc(engine::Processable* child) override;
    /// process, or none while sleeping.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// kind 0 audio, 1 notes.
    void setInputActivity(std::uint32_t kind, bool active) override;
    NodeChildContainerBase* getEditedChildList(std::uint32_t childList) noexcept override;
    const NodeChildContainerBase* getChildContainer(std::uint32_t index) const override;

    /// The output chains' node; null for none. What refresh takes from the contents; not held here.
    void setOutputChains(PluginMultioutDeviceChainContainerNode* chains) noexcept { mOutputChains = chains; }
    /// The side chain's node, run before its audio output (outport 0) is read; null zeroes its channels. What
    /// refresh takes from the contents; not held here.
    void setSideChain(EngineObjectNode* sideChain) noexcept { mSideChain = sideChain; }
    /// The output FX chain's node (a nested chain slot), wired at once; null for none. What refresh takes from the
    /// contents (then held); a node given here is not held. Document thread while built.
    void setOutputFxChain(EngineObjectNode* chain) noexcept
    {
        mOutputFxChain = chain;
        wireOutputFxChain();
    }
    /// Written by the enclosing device before each block: the device is switched on.
    void setDeviceActive(bool active) noexcept { mDeviceActive = active; }

    // Where the node stands, for its owner and for tests.
    bool isSleeping() const noexcept { return mSleeping; }
    /// Null while the contents have no root module.
    EngineObjectNode* getRootModule() const noexcept { return mRootModule; }
    bool isDetached() const noexcept { return mDetached; }
    bool isProcessingStarted() const noexcept { return mProcessingStarted; }
    bool isRestartPending() const noexcept { return mRestartPending; }
    std::int64_t getSilentSamples() const noexcept { return mSilentSamples; }
    std::int32_t getAlignmentDelay() const noexcept { return mAlignmentDelay; }
    std::int32_t getAutoSuspend() const noexcept { return mAutoSuspend; }
    float getFadePosition() const noexcept { return mFadePosition; }
    const pluginhost::PluginAudioContext* getAudioContext() const noexcept { return mAudioContext; }
    const engine::NoteToMidiConverter& getConverter() const noexcept { return mConverter; }
    /// Note records of the plug-in dropped because they named no channel or key.
    std::uint64_t getDroppedNoteCount() const noexcept { return mDroppedNotes; }
    /// The hang stamp while the node has no contents record.
    std::int64_t getOwnHangStamp() const noexcept { return mOwnHangStamp.load(std::memory_order_relaxed); }

protected:
    void doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doClearChildNodes(std::uint32_t childList) override;

private:
    void process(const engine::Context* context);
    /// Steps that need a bound context; an IOException leaves them.
    void processPlugin(const engine::Context* context, std::uint32_t frames);
    void applyParameterBatches();
    void writeInput(const engine::AudioBuffer* input, std::int32_t first, std::int32_t second, std::uint32_t frames);
    void fillTransport(const engine::Context* context, std::uint32_t frames);
    void applyFade(std::uint32_t frames);
    void takeOutput(const engine::Context* context, std::uint32_t frames);
    void takeNoteOutput(std::uint32_t frames);
    /// Step 18: whether the plug-in is to be suspended, and the suspension.
    void suspendIfIdle(std::int32_t result, const engine::Context* context);
    void stopPlugin();
    void finishRestart(std::int32_t path);
    /// Lets go of the context (and the proxy with it): the references move into record, to be released with it
    /// on the thread that frees records, so that nothing is freed on the audio thread. A failed context is not
    /// let go of (the node detaches): the next attach's record or the destructor releases it.
    void releaseContext(engine::Arguments& record, bool withProxy) noexcept;
    void wake();
    void goToSleep();
    void fadeTo(float target);
    void updateMpeMode() noexcept;
    void sendToModel(std::uint32_t messageId, engine::Arguments* arguments) noexcept;
    /// Makes next the part held in slot: held, owned and its choice refreshed; a different earlier one deleted.
    void replacePart(EngineObjectNode*& slot, EngineObjectNode* next);
    /// The output FX chain's inputs (the main output; the note output, or the note input without plug-in notes)
    /// and the proxies' targets.
    void wireOutputFxChain() noexcept;
    std::atomic<std::int64_t>& hangStamp() noexcept;

    engine::AudioOutport mMainOutput;
    engine::EventOutport mNoteOutport;
    engine::ProxyAudioOutport mAudioProxy;
    engine::ProxyEventOutport mNoteProxy;
    engine::EventBuffer<engine::NoteEvent>* mNoteOutput;
    const engine::Outport* mAudioInput = nullptr;
    const engine::AudioBuffer* mAudioInputBuffer = nullptr;
    EngineObjectNode* mSideChain = nullptr;
    const engine::Outport* mNoteSource = nullptr;
    PluginMultioutDeviceChainContainerNode* mOutputChains = nullptr;
    TrackNodeLink* mTransportOwner = nullptr;
    EngineObjectNode* mNoteDestination = nullptr;
    /// The parts refresh and initialize took from the contents, held by this node.
    EngineObjectNode* mHeldSideChain = nullptr;
    EngineObjectNode* mHeldOutputChains = nullptr;
    EngineObjectNode* mHeldNoteDestination = nullptr;
    EngineObjectNode* mHeldOutputFxChain = nullptr;
    /// The node of the contents' own components ("plugin_root_generic_module"), made here and held.
    EngineObjectNode* mRootModule = nullptr;
    EngineObjectNode* mOutputFxChain = nullptr;
    std::atomic<std::int64_t>* mHangStamp;
    std::atomic<std::int64_t> mOwnHangStamp{0};

    pluginhost::PluginHostProxy* mHostProxy = nullptr;
    pluginhost::PluginAudioContext* mAudioContext = nullptr;

    NodeChildContainerBase mParameters;
    std::array<PluginParameterBatch*, MAX_PENDING_BATCHES> mPendingBatches{};
    std::uint32_t mPendingBatchCount = 0;
    /// Batches whose BATCH_APPLIED the queue could not take yet; sent again each chunk.
    std::array<PluginParameterBatch*, MAX_PENDING_BATCHES> mUnsentBatches{};
    std::uint32_t mUnsentBatchCount = 0;

    /// The plug-in's notes, MIDI bytes and key pressures as note events, with the keys the plug-in holds.
    engine::MidiNoteEventConverter mMidiToNote;
    std::uint64_t mDroppedNotes = 0;

    std::int32_t mAlignmentDelay;
    std::int32_t mAutoSuspend;
    std::int32_t mMainInputChannels[2] = {-1, -1};
    std::int32_t mSideChainChannels[2] = {-1, -1};
    std::int64_t mSilentSamples = 0;
    double mHeldPosition = 0.0;
    double mHeldSeconds = 0.0;
    std::uint64_t mHeldSamplePosition = 0;
    double mFadeRateFor = 0.0;
    float mFadeRate = 0.0F;
    float mFadeTarget = 1.0F;
    float mFadeStep = 0.0F;
    float mFadePosition = 1.0F;
    bool mSleeping = false;
    bool mDetached = false;
    bool mDeviceActive = false;
    bool mProcessingStarted = false;
    bool mHasNoteOutput = false;
    bool mInputActive[2] = {false, false};
    bool mSupportsMpe = false;
    bool mForceMpe = false;
    bool mSupportsNoteExpressions = false;
    /// The converter keeps the first blocks it was given for good: later switches need none.
    bool mHadNoteExpressionBlocks = false;
    bool mRestartPending = false;
    bool mKeepAwake = false;

    // Last: about 1.7 MB of preallocated ramps.
    engine::NoteToMidiConverter mConverter;
};

class EngineObject;

/// The node factory of "plugin_device_contents" and its leaves: the node with the contents' alignment delay, auto
/// suspend, MPE settings and, when the plug-in takes note expressions, their state. Document thread.
EngineObjectNode* newPluginDeviceContentsNode(EngineObject& object);

} // namespace kst::core
