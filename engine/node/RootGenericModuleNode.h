// engine/node/RootGenericModuleNode.h — the node of a device's outermost module (a native device's contents, a
// plug-in device's own module), which runs the device's components and voices. Besides the module's lists 0 to 2
// it keeps list 3, the components to execute in the front end's order, each with the converters of its outports;
// their nodes are owned by the lists of the modules that hold the components, but list 3 makes this node their
// owner in the graph, hands them the voice table and hears their process functions change.
//
// Per block the process function rebuilds, when something changed, the connections and a flat list of process
// functions (each component followed by its converters), runs the list in order or, with the "parallel_voices"
// strategy, spreads runs of per-voice atoms over the "audio" pool, one task per playing voice, and then decides
// whether device contents may sleep: after a timeout of output within the threshold, with idle inputs and no
// voice playing, the components stop and the process function becomes empty until something wakes the module.
//
// The module's messages: 0 rebuild the connections, 1 wake, 2 sleep threshold in decibels (double), 3 sleep
// timeout in seconds (double), 6 processing strategy by its number (int32); any other id is a programming error
// of the sender and ends the process.
//
// Document thread while the node is built (refresh, initialize); afterwards the thread that runs the module's
// process function (audio thread or a pool worker), edits and messages between its blocks. A block with unchanged
// connections and lists allocates nothing and takes no lock: the flat list has room for FLAT_LIST_CAPACITY
// entries, the voice table for MAX_VOICES voices, and the 16 voice tasks and their semaphore live in the node.
// List 3 and the flat list never grow past that room: what would is left out and counted.
//
// Relinking wires every inport of every component of list 3 from its settings node's connection records: to the
// source's outport when the formats agree, through a converter kept in the source's entry (shared by consumers
// that need the same conversion) when rate or channels differ, or to a constant for an unconnected inport. A
// connection that cannot be made (audio wired to events, a converter for a source outside list 3, an outport the
// source lacks, several voices into a one-voice inport) leaves the inport unconnected with one error line per
// relink, written on the document thread when the consumer's object hears of it (UnwiredInportReport); an inport
// without a record reads nothing. The connections of a module built with its components are made in initialize,
// on the document thread, with their converters and constants; a later relink keeps the converters and constants
// that still serve (a converter whose source outport was replaced by the same outport of new processors reads the
// new one; a constant of the same type takes a changed value in place) and builds only a conversion or constant
// of a kind it has not got.
#pragma once

#include "engine/node/GenericModuleNodeBase.h"
#include "engine/node/NodeChildContainer.h"
#include "engine/node/VoiceTable.h"

#include "engine/graph/Outport.h"
#include "engine/graph/OutportConverter.h"

#include "base/core/Semaphore.h"
#include "base/core/ThreadPool.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kst::core {

class RootGenericModuleNode : public GenericModuleNodeBase {
public:
    static constexpr std::uint32_t COMPONENTS_TO_EXECUTE_LIST = 3;
    static constexpr std::uint32_t REBUILD_GRAPH_MESSAGE = 0;
    static constexpr std::uint32_t WAKE_UP_MESSAGE = 1;
    /// One double: decibels.
    static constexpr std::uint32_t SLEEP_THRESHOLD_MESSAGE = 2;
    /// One double: seconds.
    static constexpr std::uint32_t SLEEP_TIMEOUT_MESSAGE = 3;
    /// One int32: the strategy's number.
    static constexpr std::uint32_t PROCESSING_STRATEGY_MESSAGE = 6;
    static constexpr double DEFAULT_SLEEP_THRESHOLD_DECIBELS = -96.0;
    static constexpr double DEFAULT_SLEEP_TIMEOUT_SECONDS = 0.05;

    static constexpr std::int32_t STRAIGHT = 0;
    static constexpr std::int32_t PARALLEL_VOICES = 1;
    static constexpr std::int32_t PARALLEL_COMPONENTS = 2;

    /// mAwakeState: asleep (no process function), awake, quiet (counting down to sleep).
    static constexpr std::uint8_t ASLEEP = 0;
    static constexpr std::uint8_t AWAKE = 1;
    static constexpr std::uint8_t QUIET = 2;

    static constexpr std::uint32_t MAX_VOICES = VoiceTable::MAX_VOICES;
    static constexpr std::uint8_t FREE_VOICE = VoiceTable::FREE;
    static constexpr std::size_t FLAT_LIST_CAPACITY = 512;
    static constexpr std::uint32_t MAX_PARALLEL_RUNS = 16;
    static constexpr std::uint32_t MAX_TASKS_PER_RUN = 128;

    /// A converter that adapts one of a component's outports (for one voice) to consumers of one rate and port
    /// type, and whether the last relink used it. Consumers that need the same conversion share it.
    struct ConverterRecord {
        std::unique_ptr<engine::OutportConverter> converter;
        /// The outport it reads (which names the outport and the voice) and that outport's rate and type when it
        /// was made: a source that replaced its processors or changed its rate needs a new converter.
        const engine::Outport* source = nullptr;
        std::uint32_t sourceShift = 0;
        std::int32_t sourceType = 0;
        std::uint32_t targetShift = 0;
        bool highQuality = false;
        std::int32_t targetType = 0;
        bool used = false;
        /// Which outport of the source, for which voice: a converter whose source was replaced by the same
        /// outport of new processors, of the same rate and type, is fed from the new one instead of built again.
        std::uint32_t outportIndex = 0;
        std::uint32_t voice = 0;
    };
    /// One item of list 3: the component's node (not owned), the same as a component node or null when it is
    /// none, and the converters of its outports (owned).
    struct ComponentEntry {
        std::vector<ConverterRecord> converters;
        EngineObjectNode* node = nullptr;
        ComponentNode* component = nullptr;
        /// The node's owner before list 3 made this module its owner: the module whose list holds it, which
        /// becomes its owner again when it leaves list 3.
        engine::Processable* previousOwner = nullptr;
    };

    ~RootGenericModuleNode() override;

    // The voice table.
    const VoiceTable& getVoiceTable() const noexcept { return mVoiceTable; }
    /// One state byte per voice of the table, FREE_VOICE for an inactive voice; getVoiceTableSize() of them.
    const std::uint8_t* getActiveVoiceFlags() const noexcept { return mVoiceTable.getStates(); }
    std::uint32_t getVoiceTableSize() const noexcept { return mVoiceTable.size(); }
    /// Voices outside the table are inactive.
    bool isVoiceActive(std::uint32_t voice) const noexcept { return mVoiceTable.isActive(voice); }
    /// The playing voices in the order they started; getActiveVoiceCount() of them.
    const std::uint32_t* getActiveVoices() const noexcept { return mVoiceTable.getActiveVoices(); }
    std::uint32_t getActiveVoiceCount() const noexcept { return mVoiceTable.getActiveCount(); }
    /// A voice that starts (from free) is started in every component of list 3 and appended to the active
    /// voices; one that ends (to free) is stopped in each and taken out; 3 sets its held bit, 1 clears it.
    /// Ignores a voice outside the table. Called by the voice allocation while the module processes.
    void setVoiceState(std::uint32_t voice, std::uint8_t state) noexcept;
    /// Where the voice's fade began, as minus its frame in the block; the voice combiners advance it. Ignores a
    /// voice outside the table.
    void setVoiceStartOffset(std::uint32_t voice, std::int32_t offset) noexcept
    {
        mVoiceTable.setStartOffset(voice, offset);
    }
    /// Drops what the module kept of node's voice connections, whose processors changed; nothing kept here.
    virtual void discardVoiceConnections(const ComponentNode*) {}
    /// A component's processors, and the outports they own, were replaced or retired (freed after the audio
    /// thread let go of them): the next process links everything again, and until then the module's outputs
    /// read as silence and no notes instead of through the old outports, also for the owner of a sleeping
    /// module. Audio thread, between blocks.
    void componentOutportsReplaced();

    /// A fresh table with every voice free; voices that played are dropped without being stopped. A count above
    /// MAX_VOICES is a programming error and keeps MAX_VOICES. One voice under the lowest threshold wakes the
    /// module, which then never sleeps.
    void setVoiceCount(std::uint32_t count) override;

    /// Whether stereo is processed as true mono; a plain module's node answers yes.
    virtual bool isTrueMono() const { return true; }
    /// Whether the node is a native device's contents, the only module that sleeps.
    virtual bool isNativeContents() const { return false; }

    // The sleep settings.
    /// The samples of timeout seconds at sampleRate, truncated toward zero; 0 for a negative or undefined
    /// product, and at most what an int32 holds.
    static std::int32_t timeoutInSamples(double seconds, double sampleRate) noexcept;
    /// The level within which the output counts as quiet: 10^(decibels / 20) in single precision. A threshold
    /// at or below the sleep floor with one voice wakes the module.
    void setSleepThreshold(double decibels) noexcept;
    /// Takes the engine's current rate; without an engine the timeout counts no samples.
    void setSleepTimeout(double seconds) noexcept;
    void setProcessingStrategy(std::int32_t strategy) noexcept { mProcessingStrategy = strategy; }
    float getSleepThreshold() const noexcept { return mSleepThreshold; }
    std::int32_t getSleepTimeoutSamples() const noexcept { return mSleepTimeout; }
    std::int32_t getProcessingStrategy() const noexcept { return mProcessingStrategy; }
    std::uint8_t getAwakeState() const noexcept { return mAwakeState; }
    bool isSleeping() const noexcept { return mAwakeState == ASLEEP; }
    std::int32_t getSleepCountdown() const noexcept { return mSleepCountdown; }
    /// Whether the connections are rebuilt before the next block.
    bool isGraphRebuildPending() const noexcept { return mLinksDirty; }

    // The wiring.
    /// The maker of converter stages, not owned; without one, a connection that needs a converter stays
    /// unconnected with an error line.
    void setConverterFactory(const engine::ConverterProcessorFactory* factory) noexcept
    {
        mConverterFactory = factory;
    }
    /// The outport of a constant for an unconnected inport of type: 0 to 3 constant audio of 1, 2, 4 or 8
    /// channels at value; 25 an int event of value truncated into an int32 (NaN 0), 26 and the generic one-byte
    /// discrete-parameter type a bool event of value != 0; null for any other type. The module keeps it until
    /// the next relink has ended; during a relink, one of the last relink's of the same type is given again, with
    /// the value written in place.
    const engine::Outport* makeConstantOutport(std::int32_t type, double value);
    /// Components and flat-list entries refused because their list was full, since the node was made: they
    /// would have made the processing thread allocate.
    std::uint32_t getRefusedEntryCount() const noexcept { return mRefusedComponents + mRefusedFlatEntries; }
    /// The connections the last relink could not make; each is reported to its consumer's object, which writes
    /// one error line on the document thread.
    std::uint32_t getUnwiredCount() const noexcept { return mUnwiredCount; }

    // The proxies: what the module's inputs feed and what its outputs read.
    /// The in-port proxies' nodes: audio (list 1 item 0) and notes (item 1); null where there is none.
    void setInPortProxies(ComponentNode* audio, ComponentNode* notes) noexcept;
    /// The out-port proxies' nodes, null where there is none; the module's outports follow them.
    void setOutPortProxies(ComponentNode* audio, ComponentNode* notes) noexcept;
    ComponentNode* getAudioInProxyNode() const noexcept { return mAudioInProxyNode; }
    ComponentNode* getNoteInProxyNode() const noexcept { return mNoteInProxyNode; }
    /// Points the module's outports at outport 0 of the out-port proxies, or at silence and no notes.
    void updateOutputProxies() noexcept;

    const std::vector<ComponentEntry>& getComponentsToExecute() const noexcept { return mComponentsToExecute; }
    const std::vector<engine::ProcessableAndProcessFunc>& getFlatList() const noexcept { return mFlatList; }
    bool isVoiceParallelEntry(std::size_t index) const noexcept
    {
        return index < mVoiceParallelEntries.size() && mVoiceParallelEntries[index];
    }

    /// The root module's process function.
    void process(const engine::Context* context);
    /// Rebuilds the flat list from list 3; wakes the module when a component keeps it awake.
    void buildFlatGraph();
    /// The current voice-parallel run for the k-th playing voice; on the thread of a pool worker or the owner's.
    void processVoice(std::uint32_t k);

    /// 0: the audio outport, while an audio out-port proxy exists; 1: the note outport, while a note one
    /// does; null otherwise.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// 0: the outer audio input, 1: the outer notes, both read by the in-port proxies. Another index is a
    /// programming error: an assertion, then nothing.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// Messages 0 to 3 and 6 and the component's.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// Clears and starts the components that are not started.
    void start() override;
    /// Ends every playing voice, then stops every component.
    void stop() override;
    void startVoice(std::uint32_t voice) override;
    void stopVoice(std::uint32_t voice) override;
    /// A child's process function changed: the flat list is rebuilt before the next block. The owner is not
    /// told.
    void updateProcessFunc(engine::Processable* child) override;
    /// The process function, or none for device contents asleep or with nothing to run.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// The lists' children, the connections (their converters and constants made here, on the document
    /// thread, so that the first block only runs them), then the flat list; a module that never sleeps wakes
    /// here.
    void initialize() override;
    /// Wakes a sleeping module; in any state the request goes on to the owner.
    void requestWakeUp() override;
    /// Index 0 audio, 1 notes; a flag turned on wakes the module.
    void setInputActivity(std::uint32_t kind, bool active) override;
    void clearAllBuffers() override;
    /// Lists 0 to 3.
    const NodeChildContainerBase* getChildContainer(std::uint32_t childList) const override;
    /// List 3 leaves the owners of its nodes alone.
    void clearChildNodes(std::uint32_t childList) override;

protected:
    explicit RootGenericModuleNode(EngineObjectInterface* object = nullptr);

    void doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void doClearChildNodes(std::uint32_t childList) override;
    /// List 1 or 2 changed: a module that knows the proxy nodes' classes takes its proxies from them anew.
    virtual void proxyListsChanged() {}

private:
    /// The connections must be rebuilt; a sleeping module wakes.
    void componentsChanged();
    /// Awake from any state; starts the components when the module was asleep and not started.
    void wake();
    /// Refreshes the process function and tells the owner when it changed.
    void refreshProcessFuncForOwner();
    void startComponents();
    void relink();
    /// Connects every inport of component from its settings node's connection records.
    void connectInports(ComponentNode& component);
    /// The outport that inport inportIndex of consumer reads for outport outportIndex of source: the source's
    /// own when the formats agree, else a converter's, shared through the source's entry or built there; null,
    /// with an error line, when no converter can be had.
    const engine::Outport* connectSource(ComponentNode& source, std::uint32_t outportIndex, std::uint32_t voice,
                                         ComponentNode& consumer, std::uint32_t inportIndex, bool highQuality);
    ComponentEntry* findEntry(const EngineObjectNode* node) noexcept;
    /// Counts a connection that stays unmade and sends its report, a reason of UnwiredInportReport.
    void reportUnwired(const EngineObjectNode& consumer, std::uint32_t inportIndex, std::int32_t reason) noexcept;
    /// Appends to the flat list within its reserved room; counts an entry refused beyond it.
    void appendToFlatList(const engine::ProcessableAndProcessFunc& function, bool voiceParallel) noexcept;
    void runStaticConverters(const engine::Context* context);
    void runStraight(const engine::Context* context) const;
    void runParallelVoices(const engine::Context* context);
    /// The flat-list index after the run of voice-parallel entries that begins at index.
    std::size_t endOfParallelRun(std::size_t index) const noexcept;
    void checkSleep(const engine::Context* context);
    bool isOutputQuiet(const engine::Context* context) const noexcept;
    bool anyComponentKeepsAwake() const noexcept;
    void noteProxyGone(const EngineObjectNode* child) noexcept;
    /// Takes back what the entry's node got from this module when it joined list 3: the voice table, and the
    /// ownership, which returns to the node's previous owner.
    void letGo(const ComponentEntry& entry) noexcept;
    /// Hands the record's converter to the document thread, which deletes it: the list changes on the audio
    /// thread, which frees nothing.
    static void retireConverter(ConverterRecord& record) noexcept;

    using VoiceTask = base::core::ThreadPool::ParallelFor<RootGenericModuleNode, &RootGenericModuleNode::processVoice>;

    std::vector<ComponentEntry> mComponentsToExecute;
    /// The nodes of mComponentsToExecute, in the same order, as list 3 shows them.
    SharedNodeChildContainer<EngineObjectNode> mComponentsToExecuteNodes;
    ComponentNode* mAudioInProxyNode = nullptr;
    ComponentNode* mNoteInProxyNode = nullptr;
    ComponentNode* mAudioOutProxyNode = nullptr;
    ComponentNode* mNoteOutProxyNode = nullptr;
    const engine::Outport* mNoteInputSource = nullptr;
    const engine::Outport* mAudioInputSource = nullptr;
    engine::ProxyAudioOutport mInnerAudioOutport;
    engine::ProxyEventOutport mInnerNoteOutport;
    engine::ProxyAudioOutport mAudioOutport;
    engine::ProxyEventOutport mNoteOutport;
    std::vector<engine::ProcessableAndProcessFunc> mFlatList;
    std::vector<bool> mVoiceParallelEntries;
    /// A constant outport and what it was made for.
    struct Constant {
        std::int32_t type = 0;
        double value = 0.0;
        std::unique_ptr<engine::Outport> outport;
    };
    std::vector<Constant> mConstantOutports;
    /// The constants of the last relink while one runs: those it asks for again serve on. The last relink's
    /// list also holds the spares that no reader took.
    std::vector<Constant> mPreviousConstants;
    const engine::ConverterProcessorFactory* mConverterFactory = nullptr;
    /// Components refused by list 3: the sender's places then run ahead of the list's.
    std::uint32_t mRefusedComponents = 0;
    std::uint32_t mRefusedFlatEntries = 0;
    std::uint32_t mUnwiredCount = 0;
    base::core::Semaphore mVoicesDone;
    std::array<VoiceTask, MAX_PARALLEL_RUNS> mVoiceTasks;
    bool mLinksDirty = false;
    /// A relink made connections whose static converters have not run yet (one in initialize, before any block).
    bool mStaticConvertersDue = false;
    bool mFlatListDirty = true;
    std::uint8_t mAwakeState = ASLEEP;
    std::int32_t mSleepCountdown = 0;
    VoiceTable mVoiceTable;
    bool mNoteInputActive = false;
    bool mAudioInputActive = false;
    std::int32_t mProcessingStrategy = STRAIGHT;
    const engine::Context* mContext = nullptr;
    std::int32_t mSleepTimeout;
    float mSleepThreshold;
    std::size_t mParallelStart = 0;
};

} // namespace kst::core
