// engine/model/core/KestrelDocument.h — the root of a project document, whose node is the root of the project's
// processing graph. Nine of its lists hold objects whose nodes hang in the document node's child lists, kept in
// step element for element while the node exists; a few of its values go to the node, and six are published for
// engine code that has no document at hand (DocumentSettings.h). It also sizes the process's cache of
// time-stretch instances from its track counts and names the front end's shared memory for the project.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/KestrelDocumentBase.h"

#include "engine/node/UserInputPool.h"

#include "base/core/Runnable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kst::core {

class ElastiqueInstanceCache;
enum class ElastiqueFlavour : std::uint8_t;

class KestrelDocument : public KestrelDocumentBase {
public:
    /// The document node's child lists, by the document's list that fills each.
    enum ChildList : std::uint32_t {
        ENGINE_HARDWARE_AUDIO_SOURCES = 0,
        ENGINE_HARDWARE_AUDIO_DESTINATIONS = 1,
        CONTROL_SCRIPT_NOTE_SOURCES = 2,
        DIRECT_MIDI_NOTE_DESTINATIONS = 3,
        PER_USER_ENGINE_SETTINGS = 4,
        RECORDED_FILE_NAME_PROVIDERS = 5,
        PORT_OBSERVERS = 6,
        MIDI_CLOCK_MASTER_COMPONENTS = 7,
        HARDWARE_CONTROLLERS = 8,
    };

    /// Messages to the document node: launch quantization (int32, the value's number), total processing
    /// delay (int32), the debug request to fail the audio thread and clearing all buffers (both without
    /// arguments), solo as cue (bool).
    static constexpr std::uint32_t LAUNCH_QUANTIZATION_MESSAGE = 0;
    static constexpr std::uint32_t TOTAL_PROCESSING_DELAY_MESSAGE = 1;
    static constexpr std::uint32_t CRASH_AUDIO_THREAD_MESSAGE = 2;
    static constexpr std::uint32_t CLEAR_ALL_BUFFERS_MESSAGE = 3;
    static constexpr std::uint32_t SOLO_AS_CUE_MESSAGE = 4;
    /// From the node: a warp marker of a real-time bounce (the rendering task as a document object, beats and
    /// seconds since the render's start as doubles).
    static constexpr std::uint32_t WARP_MARKER_MESSAGE = 5;
    /// To the document node: room for one user-input pool (the kind as int32, the chunks as a counted object).
    static constexpr std::uint32_t USER_INPUT_ROOM_MESSAGE = 6;
    /// From the node, without values: its start-up countdown has run out; every track of the root group hears of
    /// it, in the groups' order.
    static constexpr std::uint32_t DOCUMENT_NODE_READY_MESSAGE = 7;

    explicit KestrelDocument(orrery::core::ClassDefinition& classDefinition);
    /// Writes "Project deleted" (once the document made its node) and deletes the time-stretch cache, which the
    /// workers then no longer see.
    ~KestrelDocument() override;

    /// Run, then deleted, just after the document itself was deleted; replaces (and deletes) one set before.
    void setAfterDeletionRunnable(std::unique_ptr<base::core::Runnable> runnable) noexcept
    {
        mAfterDeletionRunnable = std::move(runnable);
    }

    /// A message from the document node: warp markers go to their rendering task; the node's start-up to the
    /// tracks; other ids are ignored.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    // Values from the front end: each stores a value that differs, then, whether it differed or not, sends its
    // message to the node or publishes it.
    void setProjectDirPath(const base::core::String& value) override;
    void setSoloAsCue(bool value) override;
    void setTotalProcessingDelay(std::int32_t value) override;
    void setCompensateLatencyForAudioRecording(bool value) override;
    void setLaunchQuantization(const orrery::core::EnumValue* value) override;
    void setClipLauncherPostRecordingActionTime(double value) override;
    void setClipLauncherPostRecordingAction(const orrery::core::EnumValue* value) override;
    void setIsAssigningPreset(bool value) override;
    void setIsAssigningPluginPreset(bool value) override;
    /// Fixed children of the document node: once the node exists, another object is refused (the node would
    /// keep a child whose deletion is queued) and the document stays as it was.
    void setTransport(orrery::core::ModelObject* value) override;
    void setCueMix(orrery::core::ModelObject* value) override;
    void setCueLevel(orrery::core::ModelObject* value) override;
    void setCpuLoadBuffer(orrery::core::ModelObject* value) override;
    /// Each stores the count and, once the time-stretch cache exists, resizes its flavour's pool to three
    /// instance pairs per track.
    void setElastiqueTrackCount(std::int32_t value) override;
    void setElastiqueEcoTrackCount(std::int32_t value) override;
    void setElastiqueProTrackCount(std::int32_t value) override;
    void setElastiqueSoloTrackCount(std::int32_t value) override;

    // The node-bearing lists: with a document node, an insertion queues the item's node (made on first use)
    // into the list's child list at the same index, a removal first queues its node's removal, and emptying the
    // list first queues the clearing of the child list. The port observers' record goes before the model's
    // announcement of the new item, the other insertions' after it.
    void insertIntoMidiClockMasterComponents(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromMidiClockMasterComponents(orrery::core::ModelObject* item, std::size_t index,
                                             bool deleted) override;
    void removeAllMidiClockMasterComponents() override;
    void insertIntoHardwareControllers(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromHardwareControllers(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllHardwareControllers() override;
    void insertIntoEngineHardwareAudioSources(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromEngineHardwareAudioSources(orrery::core::ModelObject* item, std::size_t index,
                                              bool deleted) override;
    void removeAllEngineHardwareAudioSources() override;
    void insertIntoEngineHardwareAudioDestinations(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromEngineHardwareAudioDestinations(orrery::core::ModelObject* item, std::size_t index,
                                                   bool deleted) override;
    void removeAllEngineHardwareAudioDestinations() override;
    void insertIntoDirectMidiNoteDestinations(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromDirectMidiNoteDestinations(orrery::core::ModelObject* item, std::size_t index,
                                              bool deleted) override;
    void removeAllDirectMidiNoteDestinations() override;
    void insertIntoControlScriptNoteSources(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromControlScriptNoteSources(orrery::core::ModelObject* item, std::size_t index,
                                            bool deleted) override;
    void removeAllControlScriptNoteSources() override;
    /// The new item's node is also initialised when this makes it.
    void insertIntoPerUserEngineSettings(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromPerUserEngineSettings(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllPerUserEngineSettings() override;
    void insertIntoRecordedFileNameProviders(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromRecordedFileNameProviders(orrery::core::ModelObject* item, std::size_t index,
                                             bool deleted) override;
    void removeAllRecordedFileNameProviders() override;
    void insertIntoPortObservers(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromPortObservers(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void removeAllPortObservers() override;

    /// What renders the queue of a document; the engine process installs it at start-up, and without one the
    /// queue is not processed.
    using RenderQueueHandler = void (*)(KestrelDocument& document);
    static void setRenderQueueHandler(RenderQueueHandler handler) noexcept;
    /// What renders a test into outputFile until the transport passes endBeatTime and then answers
    /// "engine_finished_test_rendering"; the engine process installs it at start-up. Without one nothing renders
    /// and the answer comes at once.
    using TestRenderHandler = void (*)(KestrelDocument& document, const base::core::String& outputFile,
                                       double endBeatTime);
    static void setTestRenderHandler(TestRenderHandler handler) noexcept;

    // Invocations from the front end.
    void askEngineToProcessRenderQueue() override;
    /// The test render's handler; "start_beat_time" is the front end's: it positions and starts the transport.
    void askEngineToRenderForTest(const base::core::String& outputFile, double startBeatTime,
                                  double endBeatTime) override;
    void applicationHasBecomeActive() override;
    void applicationWillBecomeInactive() override;
    void crashEngineAudioThread() override;
    void askEngineToClearAllBuffers() override;

    /// Makes the process-wide shared-memory client for the segment that the document names, replacing any
    /// earlier one; called when the project's object manager is made. A name that is not one file-name component,
    /// or a block size or initial block count that is not positive or too large to map, leaves no client (one
    /// line on the error stream), so that every slot resolves to none. Later changes of the three values are
    /// only stored.
    void openSharedMemory() const;

    /// Every object below the document hears when it enters or leaves the document's tree.
    bool observesDescendants() const override { return true; }
    /// A value atom of kind entered the document's tree. Once the node's pools are known and the node exists, a
    /// value beyond the pools' room sends the node new chunks in the running action's batch, so that the audio
    /// thread has a buffer for every value without making one.
    void valueAtomEntered(UserInputKind kind);
    /// A value atom of kind left the document's tree; the pools keep their room.
    void valueAtomLeft(UserInputKind kind) noexcept;
    /// The value atoms of kind in the document's tree.
    std::uint32_t getValueAtomCount(UserInputKind kind) const noexcept
    {
        return mValueAtoms[static_cast<std::uint32_t>(kind)];
    }
    /// The node's pools, which its refresh reserved for the document's value atoms (null: none from now on).
    /// Document thread, before the node runs.
    void setUserInputPools(UserInputPools* pools) noexcept;

    /// Null until the document's node was made with a time-stretch factory installed.
    ElastiqueInstanceCache* getElastiqueInstanceCache() const noexcept { return mElastiqueCache.get(); }

protected:
    /// The node from the installed factory; with it, the time-stretch cache when the document has none, the
    /// one the workers use from now on, each pool sized from its track count.
    EngineObjectNode* instantiateNode() override;
    /// Links every node of the document's tree to the nodes it refers to, once the whole tree has its nodes.
    void onNodeCreated(EngineObjectNode* node) override;
    /// Deletion in two steps, so that whoever waits for the project to go can go on: at a count of zero, the
    /// node's deletion is queued ("Scheduling project delete"); after the audio thread released it the
    /// document is deleted ("Deleting project") and the after-deletion runnable runs.
    bool prepareForDeletion() override;
    void deleteThis() override;

    /// Publishes the project directory, the latency compensation and the launcher's post-recording action and
    /// time as read.
    void onRead() override;

private:
    void resizePool(ElastiqueFlavour flavour, std::int32_t trackCount) const;
    /// Throws the refusal of Member's new value when the document node holds the current one's node.
    template <typename Member>
    void refuseFixedChildReplacement(const orrery::core::ModelObject* current,
                                     const orrery::core::ModelObject* value) const;
    /// A line of the project's deletion on the output stream, once the document made its node.
    void logProjectStep(const char* step) const;

    base::core::SmartPtr<ElastiqueInstanceCache> mElastiqueCache;
    std::unique_ptr<base::core::Runnable> mAfterDeletionRunnable;
    bool mMadeNode = false;
    std::array<std::uint32_t, USER_INPUT_KINDS> mValueAtoms{};
    UserInputPools* mUserInputPools = nullptr;   // the node's, while it may run
    /// Per pool, the chunks made on the document thread: reserved by the node's refresh, then sent.
    std::array<std::size_t, USER_INPUT_KINDS> mUserInputChunks{};
};

} // namespace kst::core
