// engine/process/KestrelDocumentNode.h — the root node of a project's processing graph, the node of its document
// root. It owns the project-wide nodes that are not tracks (its fixed children, one per one-to-one relationship of
// the document that carries a node) and nine child lists that follow nine lists of the document element for
// element. Before each chunk its prepareBlock applies every edit batch the document thread published; then its
// process function runs the whole project's block in a fixed order: the transport and the block's contexts,
// what arrived from outside (device inputs, notes, controller events, user values), the tracks, the note and
// audio outputs, the recorders, and the load measurement with the status block the front end reads.
//
// Built on the document thread (constructor, refresh) before the engine runs it; from then on changed only on the
// audio thread, by the records its prepareBlock applies. Destroyed on the document thread after the audio thread
// let it go.
#pragma once

#include "engine/process/EngineStatus.h"

#include "engine/notes/NoteBufferList.h"
#include "engine/routing/HardwareOutputs.h"

#include "engine/model/engine_configuration/HardwareControllerEvents.h"

#include "engine/node/ComponentNodeWithChildren.h"
#include "engine/node/DocumentNodeServices.h"
#include "engine/node/NodeChildContainer.h"
#include "engine/node/UserInputPool.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace engine {
class Engine;
class Processor;
} // namespace engine

namespace orrery::core {
class ModelObject;
}

namespace kst::core {

class ComputerKeyboardSourceNode;
class CueMarkerTimelineNode;
class CyclicBufferAnalysisComponentNode;
class EngineSharedMemoryHelperNode;
class HardwareControllerMappingsNode;
class KestrelDocument;
class MonitoringAudioDestinationNode;
class MonitoringRouterNode;
class OmniNoteSourceNode;
class OnscreenKeyboardSourceNode;
class PerUserEngineSettingsNode;
class TrackGroupNode;
class TransportNode;

class KestrelDocumentNode final : public ComponentNodeWithChildren, public DocumentNodeServices {
public:
    static constexpr std::uint32_t CHILD_LIST_COUNT = 9;

    /// The fixed children, in the order the node keeps them; each from the document's one-to-one relationship of
    /// the same meaning.
    enum FixedChild : std::uint32_t {
        TRANSPORT,
        /// The root track group's arrangement's, which the transport node also holds.
        CUE_MARKER_TIMELINE,
        METRONOME,
        MIDI_TIMECODE,
        PREVIEW_AUDIO_DESTINATION,
        CUE_AUDIO_DESTINATION,
        MONITORING_ROUTER,
        OMNI_SOURCE,
        COMPUTER_KEYBOARD_SOURCE,
        ONSCREEN_KEYBOARD_SOURCE,
        ROOT_TRACK_GROUP,
        DOCUMENT_STATE,
        PREVIEW_DOCUMENT_STATE,
        SHARED_MEMORY_HELPER,
        CPU_LOAD_BUFFER,
        /// The two decimal value atoms of the cue mixing; null while their class makes no node.
        CUE_MIX,
        CUE_LEVEL,
        FIXED_CHILD_COUNT,
    };

    /// The solo-as-cue processor's own message that carries its value.
    static constexpr std::uint32_t SOLO_AS_CUE_VALUE_MESSAGE = 1;
    /// Control-surface note buffers merged in one block; the two keyboards take the first two places.
    /// Controller events taken from the ring before they are dispatched.
    static constexpr std::uint32_t CONTROLLER_EVENT_BATCH = 16;
    /// Blocks the node runs before it has started up: the first block runs the graph the login built.
    static constexpr std::int32_t START_UP_BLOCKS = 1;

    /// ns on the host clock; the load measurement's, replaceable by tests.
    using Clock = std::int64_t (*)() noexcept;

    /// Empty until refresh; the node of document.
    explicit KestrelDocumentNode(KestrelDocument& document);
    /// The fixed children and the nodes of the lists go with the node, in the reverse of the order it keeps them.
    ~KestrelDocumentNode() override;

    /// Builds the node from its document: fixed children, list contents, values.
    void refresh() override;
    /// Always processf.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// The whole project's block for the engine's context. Audio thread, once per chunk after prepareBlock.
    void processf(const engine::Context* engineContext);
    /// Messages 0 to 4 of the document root, and the room its document sends for a user-input pool; other small
    /// ids are ignored.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// Applies every batch the document thread published, in order. Audio thread, before each chunk.
    void prepareBlock() override;
    /// Controller events stop reaching the node's ring before the node goes.
    void prepareForDelete() override;
    /// The nodes of the nine lists, which go with the node, so that its delete record prepares them as well.
    void forEachOwnedChild(void (*visit)(EngineObjectNode& child) noexcept) noexcept override;
    /// The root track group's.
    void clearAllBuffers() override;
    /// The root track group's entries, then those of every file preview player of list 4, in order.
    void collectProcessingEntries(const engine::Context* context, ProcessingList& list) override;
    bool processesChildrenAsList() const override { return true; }
    /// The node's lists are walked by the document node's own block, not by processChildren.
    const NodeChildContainerBase* getChildContainer(std::uint32_t) const override { return nullptr; }
    /// The node's own line, its fixed children, then the nine lists by number, one level deeper.
    void printTree(int level) const override;
    /// Takes out the entry at index whichever node it is: the index is what the document's list removed.
    void removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    /// Empties the list, telling each node it has no owner; the nodes go through their own delete records.
    void clearChildNodes(std::uint32_t childList) override;
    /// Lists 0 to 8: the node manager grows them on the document thread, never the insert on the audio thread.
    NodeChildContainerBase* getEditedChildList(std::uint32_t list) noexcept override { return childList(list); }

    /// The child list childList (0 to 8).
    const NodeChildContainerBase& getChildList(std::uint32_t childList) const;
    /// Null while the document's relationship holds no object whose class makes a node.
    EngineObjectNode* getFixedChild(FixedChild child) const noexcept { return mFixedChildren[child]; }
    /// Null while the document holds no track group.
    TrackGroupNode* getRootTrackGroup() const noexcept;
    /// Null while the root track group holds no arrangement whose cue-marker timeline makes one.
    CueMarkerTimelineNode* getCueMarkerTimeline() const noexcept;
    /// The transport the block steps; null when the document's transport makes no transport node. Set by
    /// refresh, before the engine runs the node.
    TransportNode* getTransportNode() const noexcept { return mBlockNodes.transport; }
    /// Frames of processing delay the front end asks for, 0 to two seconds less one frame.
    std::int32_t getTotalProcessingDelay() const noexcept { return mTotalProcessingDelay; }
    const engine::Processor& getSoloAsCueProcessor() const noexcept { return *mSoloAsCue; }
    engine::Processable* getSoloAsCueProcessable() noexcept override;
    /// The transport's time-signature node; null without a transport or its atom's node.
    LauncherTimeSignature* getLauncherTimeSignature() noexcept override;
    /// The ring that the engine configuration's controller events fill once refresh has hooked the node up.
    engine_configuration::HardwareControllerEventRing& getHardwareControllerEvents() noexcept
    {
        return mHardwareControllerEvents;
    }
    UserInputPools& getUserInputPools() noexcept override { return mUserInputPools; }
    /// Set once the start-up countdown has run out; track nodes built later take their lanes' ready flags from
    /// it. Any thread.
    bool hasStartedUp() const noexcept override { return mStartedUp.load(std::memory_order_acquire); }
    /// The last block's context, which the transport filled and the project's nodes ran with.
    const engine::Context& getBlockContext() const noexcept { return mBlockContext; }
    /// Control-surface note sources left out of a block's merge because its list was full.
    std::uint64_t getDroppedNoteSourceCount() const noexcept { return mMergeList.getLeftOutCount(); }
    /// Controller events of a kind no control knows, dropped.
    std::uint64_t getUnknownControllerEventCount() const noexcept { return mUnknownControllerEvents; }
    /// Replaces the clock of the load measurement; before the node processes.
    void setClock(Clock clock) noexcept { mClock = clock; }

    /// The processing delay a requested frame count gives at sampleRate: never below 0 nor above two seconds
    /// less one frame.
    static std::int32_t clampProcessingDelay(std::int32_t frames, double sampleRate) noexcept;

protected:
    void doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doClearChildNodes(std::uint32_t childList) override;

private:
    NodeChildContainerBase* childList(std::uint32_t childList) noexcept;
    /// The node of object (made on first use) as fixed child slot; the node held there before, if another, is
    /// deleted first.
    void takeFixedChild(FixedChild slot, orrery::core::ModelObject* object);
    /// The cue-marker timeline of the root track group's arrangement; null where a link of the chain is missing.
    orrery::core::ModelObject* arrangementCueMarkerTimeline() const;
    /// Appends to childList the nodes of the objects of a document list, as the records of the document would.
    template <typename Count, typename Item>
    void addNodesOf(std::uint32_t childList, Count count, Item item);
    void setTotalProcessingDelay(std::int32_t frames) noexcept;
    /// Room in the user-input pools for every value atom of the document, so that a block in which the user
    /// changes each of them lends buffers without allocating.
    void reserveUserInput();
    /// No longer the ring that controller events reach, when it is.
    void withdrawEventRing() noexcept;
    /// The typed fixed children the block calls, and room for the device's outputs. Document thread.
    void prepareBlockNodes();

    // The steps of the block, in order.
    void stepTransport(const engine::Context& engineContext) noexcept;
    void readInputs(const engine::Engine* engine);
    void readNotes();
    void silenceLiveNotes() noexcept;
    void dispatchControllerEvents();
    void runProjectProcessors();
    void writeAudio(const engine::Context& engineContext, const engine::Engine* engine, bool offline);
    void finishNotesAndTransport();
    /// Counts the block down to the start-up and tells the document once, again in a later block when its
    /// message could not be queued.
    void countDownStartUp() noexcept;
    void measureLoad(const engine::Context& engineContext, engine::Engine* engine, std::int64_t startNs,
                     bool offline);
    /// The cue mix's or cue level's audio-rate output; null without a node that has one.
    const engine::AudioBuffer* valueOutput(FixedChild slot) const noexcept;

    KestrelDocument& mDocument;   // document thread only
    std::array<EngineObjectNode*, FIXED_CHILD_COUNT> mFixedChildren{};
    // The lists in the order the node keeps them: 7, 8, 0, 1, 3, 2, 4, 5, 6.
    NodeChildContainer<EngineObjectNode> mMidiClockMasters;
    NodeChildContainer<HardwareControllerMappingsNode> mHardwareControllers;
    NodeChildContainer<EngineObjectNode> mHardwareAudioSources;
    NodeChildContainer<EngineObjectNode> mHardwareAudioDestinations;
    NodeChildContainer<EngineObjectNode> mDirectMidiNoteDestinations;
    NodeChildContainer<EngineObjectNode> mControlScriptNoteSources;
    NodeChildContainer<PerUserEngineSettingsNode> mPerUserEngineSettings;
    NodeChildContainer<EngineObjectNode> mRecordedFileNameProviders;
    NodeChildContainer<EngineObjectNode> mPortObservers;
    std::unique_ptr<engine::Processor> mSoloAsCue;
    std::int32_t mTotalProcessingDelay = 0;
    /// Blocks still to run before the start-up; then whether the document has been told. Audio thread.
    std::int32_t mStartUpCountdown = START_UP_BLOCKS;
    bool mStartUpReported = false;
    std::atomic<bool> mStartedUp{false};   // written by the audio thread; pairs with hasStartedUp's acquire
    engine_configuration::HardwareControllerEventRing mHardwareControllerEvents;
    UserInputPools mUserInputPools;

    /// The fixed children the block calls, by their classes; null where the slot's node is of another class.
    struct BlockNodes {
        TransportNode* transport = nullptr;
        MonitoringRouterNode* router = nullptr;
        MonitoringAudioDestinationNode* preview = nullptr;
        MonitoringAudioDestinationNode* cue = nullptr;
        OmniNoteSourceNode* omni = nullptr;
        ComputerKeyboardSourceNode* computerKeyboard = nullptr;
        OnscreenKeyboardSourceNode* onscreenKeyboard = nullptr;
        EngineSharedMemoryHelperNode* sharedMemory = nullptr;
        CyclicBufferAnalysisComponentNode* cpuLoad = nullptr;
        TrackGroupNode* rootTrackGroup = nullptr;
    };
    // Audio thread while processing; the document thread sets them up before.
    BlockNodes mBlockNodes;
    engine::Context mBlockContext;
    engine::Context mOversampled[engine::Context::MAX_OVERSAMPLING_SHIFT];
    HardwareOutputs mOutputs;
    NoteBufferList mMergeList;
    EngineLoadMeter mLoad;
    Clock mClock;
    std::uint64_t mUnknownControllerEvents = 0;
};

} // namespace kst::core
