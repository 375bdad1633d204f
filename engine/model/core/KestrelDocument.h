// engine/model/core/KestrelDocument.h — the root of a project document, whose node is the root of the project's
// processing graph. Nine of its lists hold objects whose nodes hang in the document node's child lists, kept in
// step element for element while the node exists; a few of its values go to the node, and six are published for
// engine code that has no document at hand (DocumentSettings.h). It also sizes the process's cache of
// time-stretch instances from its track counts and names the front end's shared memory for the project.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/KestrelDocumentBase.h"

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

    explicit KestrelDocument(orrery::core::ClassDefinition& classDefinition);
    ~KestrelDocument() override;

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

    // Invocations from the front end.
    void askEngineToProcessRenderQueue() override;
    /// Answers with "engine_finished_test_rendering".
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

    /// Null until the document's node was made with a time-stretch factory installed.
    ElastiqueInstanceCache* getElastiqueInstanceCache() const noexcept { return mElastiqueCache.get(); }

protected:
    /// Publishes the project directory, the latency compensation and the launcher's post-recording action and
    /// time as read.
    void onRead() override;
    /// Makes the time-stretch cache when the document has none, the one the workers use from now on, and sizes
    /// each pool from its track count.
    void onNodeCreated(EngineObjectNode* node) override;

private:
    void resizePool(ElastiqueFlavour flavour, std::int32_t trackCount) const;

    std::unique_ptr<ElastiqueInstanceCache> mElastiqueCache;
};

} // namespace kst::core
