/*
 * Keeps a project's document and the node graph below it in step: edits are stored through the
 * base class and passed on as child-list edits, messages to the document node or process-wide
 * settings. Making the node also makes the time-stretch cache, and references between nodes are
 * resolved once the tree has its nodes. Messages from the node come back through one handler that
 * sorts them by id. Deletion runs in stages, from letting go of the node to the runnable that
 * waits for the document's end. Rendering and application activation go to handlers and a listener
 * that the process installs.
 */
#include "engine/model/core/KestrelDocument.h"

#include "engine/model/core/RenderingTask.h"
#include "engine/model/core/TrackOrTrackGroup.h"

#include "engine/node/ApplicationActivation.h"
#include "engine/node/DocumentSettings.h"
#include "engine/node/ElastiqueInstanceCache.h"
#include "engine/node/NodeManager.h"
#include "engine/node/ProcessSettings.h"
#include "engine/node/ProcessSharedMemory.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/EnumValue.h"
#include "orrery/core/PropertyException.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/SharedMemoryClient.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <vector>

namespace kst::core {

namespace {

void logLine(const base::core::String& line)
{
    base::core::System::getErrorStream()->println(line);
}

// Both callers hand the result straight to sendMessageToNode and keep no pointer to it.
engine::Arguments* oneInt32(std::int32_t value)
{
    auto* arguments = new engine::Arguments;
    arguments->addInt32(value);
    return arguments;
}

} // namespace

// Out of line: the cache's class is complete only here.
KestrelDocument::KestrelDocument(orrery::core::ClassDefinition& classDefinition)
    : KestrelDocumentBase(classDefinition)
{
}

// The cache must leave the process in this body, because the smart pointer that holds it lets go
// only after the body ends. A document that never made a cache passes null.
KestrelDocument::~KestrelDocument()
{
    // Workers still holding instances keep the cache until they give them back; none takes one from it now.
    ElastiqueInstanceCache::leaveProcess(mElastiqueCache.get());
    logProjectStep("Project deleted");
}

// mMadeNode is set in instantiateNode and never cleared, so the later deletion steps still print
// when the node itself is gone.
void KestrelDocument::logProjectStep(const char* step) const
{
    // Only an engine's project: the front end's tools hold documents too, and speak on their output stream.
    if (mMadeNode) {
        base::core::System::getOutputStream()->println(base::core::String(step));
    }
}

bool KestrelDocument::prepareForDeletion()
{
    // The pools go with the node, whose deletion is queued below.
    mUserInputPools = nullptr;
    // Everything below the document leaves its tree with it, deepest first.
    std::vector<orrery::core::ModelObject*> children;
    // Only the direct children are collected; the recursive notification below takes care of what
    // hangs under each of them.
    collectChildren(children);
    for (orrery::core::ModelObject* child : children) {
        notifyDetachedRecursively(child, this, true);
    }
    // Read before the base call, which may leave the object without its node. The check below
    // needs both the old pointer and the new state: a node that getNode() still returns is not
    // deleted here.
    EngineObjectNode* const node = getNode();
    const bool deleteNow = KestrelDocumentBase::prepareForDeletion();
    if (deleteNow && node != nullptr && getNode() == nullptr) {
        // No engine is left to take the graph's root through a delete record, and no list holds the root: the
        // nodes below it go with it.
        delete node;
    }
    // Printed on both paths, also when the node was deleted just above.
    logProjectStep("Scheduling project delete");
    return deleteNow;
}

void KestrelDocument::deleteThis()
{
    // Must come before the base call, since it reads a member.
    logProjectStep("Deleting project");
    // Whoever waits for the project to go may start the next one: only once the document is gone.
    std::unique_ptr<base::core::Runnable> afterDeletion = std::move(mAfterDeletionRunnable);
    // The document is gone after this call, so the lines below may touch locals only. That is why
    // the runnable was moved out of its member first; the local then deletes it after it has run.
    KestrelDocumentBase::deleteThis();
    if (afterDeletion) {
        afterDeletion->run();
    }
}

// Sends room only for what is missing. With 2 chunks held and 5 needed, the node gets 3 new chunks
// and a chunk list with room for 10, and the count of chunks made here rises by 3.
void KestrelDocument::valueAtomEntered(UserInputKind kind)
{
    const auto k = static_cast<std::uint32_t>(kind);
    // Counted before the early return, so that atoms that enter without pools, a node or an open
    // action are still in the total when a later atom is checked against the room.
    const std::uint32_t values = ++mValueAtoms[k];
    if (mUserInputPools == nullptr || getNode() == nullptr || NodeManager::current() == nullptr) {
        return;
    }
    // Two sources add up here: chunks made on the document thread, and those the audio thread has
    // made for itself.
    const std::size_t held = mUserInputChunks[k] + mUserInputPools->getAudioChunkCount(kind);
    const std::size_t needed = userInputChunksFor(values);
    if (needed <= held) {
        return;
    }
    // Twice the room in the chunk list, so that chunks the audio thread makes meanwhile fit in as well.
    auto* arguments = new engine::Arguments;
    arguments->addInt32(static_cast<std::int32_t>(k));
    arguments->addCountedObject(mUserInputPools->makeRoom(kind, needed - held, 2 * needed).get());
    sendMessageToNode(getNode(), USER_INPUT_ROOM_MESSAGE, arguments);
    // Booked as soon as the message is sent, not when the node takes the chunks in. Otherwise the
    // next atom of the same action would find the same shortage and send the same room again.
    mUserInputChunks[k] += needed - held;
}

void KestrelDocument::valueAtomLeft(UserInputKind kind) noexcept
{
    std::uint32_t& values = mValueAtoms[static_cast<std::uint32_t>(kind)];
    // Stops at zero: the count is unsigned, so one step below zero would wrap to 4294967295 and
    // the next room calculation would start from there.
    values -= values > 0 ? 1 : 0;
}

void KestrelDocument::setUserInputPools(UserInputPools* pools) noexcept
{
    mUserInputPools = pools;
    // The counts are replaced, not added to, as the new pools already contain their reserved
    // chunks. With null the loop does not run and the old counts stay; valueAtomEntered returns
    // before it reads them.
    for (std::uint32_t k = 0; k < USER_INPUT_KINDS && pools != nullptr; ++k) {
        mUserInputChunks[k] = pools->getChunkCount(static_cast<UserInputKind>(k));
    }
}

void KestrelDocument::handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == DOCUMENT_NODE_READY_MESSAGE) {
        // The cast also covers a document without a root group: null or another type of object
        // means that nobody is told.
        if (auto* group = dynamic_cast<TrackOrTrackGroup*>(getTrackGroup())) {
            group->onDocumentNodeReady();
        }
        return;
    }
    if (messageId != WARP_MARKER_MESSAGE) {
        handleUnknownNodeMessage(messageId, arguments);
        return;
    }
    // The values are read by position, so all three must be there before the first is touched.
    // Further arguments would be ignored.
    if (arguments == nullptr || arguments->getCount() < 3) {
        logLine("A warp marker without its task, beats and time is dropped");
        return;
    }
    // The argument carries an untyped pointer, and the cast cannot check it: the sender must have
    // stored the address as a RenderingTask. A null task drops the marker without a log line.
    auto* task = static_cast<RenderingTask*>(const_cast<void*>(arguments->getDocumentObject(0)));
    if (task != nullptr) {
        task->addWarpMarker(arguments->getDouble(1), arguments->getDouble(2));
    }
}

void KestrelDocument::setProjectDirPath(const base::core::String& value)
{
    KestrelDocumentBase::setProjectDirPath(value);
    // Read back from the document instead of using the parameter, so that the published path is
    // the one the document holds.
    gCurrentProjectDirPath.store(getProjectDirPath());
}

void KestrelDocument::setSoloAsCue(bool value)
{
    KestrelDocumentBase::setSoloAsCue(value);
    // Without a node the value is only stored in the document.
    if (getNode() != nullptr) {
        auto* arguments = new engine::Arguments;
        arguments->addBool(value);
        sendMessageToNode(getNode(), SOLO_AS_CUE_MESSAGE, arguments);
    }
}

void KestrelDocument::setTotalProcessingDelay(std::int32_t value)
{
    KestrelDocumentBase::setTotalProcessingDelay(value);
    if (getNode() != nullptr) {
        sendMessageToNode(getNode(), TOTAL_PROCESSING_DELAY_MESSAGE, oneInt32(value));
    }
}

void KestrelDocument::setCompensateLatencyForAudioRecording(bool value)
{
    KestrelDocumentBase::setCompensateLatencyForAudioRecording(value);
    // Needs no node check, unlike the values sent as messages: the setting belongs to the process,
    // not to this document's node.
    publishSetting(gCompensateLatencyForAudioRecording, value);
}

void KestrelDocument::setLaunchQuantization(const orrery::core::EnumValue* value)
{
    KestrelDocumentBase::setLaunchQuantization(value);
    // A null value is still stored by the base, but it has no number to send, so the node keeps
    // the quantization it had.
    if (value != nullptr && getNode() != nullptr) {
        sendMessageToNode(getNode(), LAUNCH_QUANTIZATION_MESSAGE, oneInt32(value->getValue()));
    }
}

void KestrelDocument::setClipLauncherPostRecordingActionTime(double value)
{
    KestrelDocumentBase::setClipLauncherPostRecordingActionTime(value);
    publishSetting(gClipLauncherPostRecordingActionTime, value);
}

void KestrelDocument::setClipLauncherPostRecordingAction(const orrery::core::EnumValue* value)
{
    KestrelDocumentBase::setClipLauncherPostRecordingAction(value);
    // Null publishes nothing, so engine code goes on reading the action published last.
    if (value != nullptr) {
        publishSetting(gClipLauncherPostRecordingAction, value->getValue());
    }
}

void KestrelDocument::setIsAssigningPreset(bool value)
{
    KestrelDocumentBase::setIsAssigningPreset(value);
    publishSetting(gIsAssigningPreset, value);
}

void KestrelDocument::setIsAssigningPluginPreset(bool value)
{
    KestrelDocumentBase::setIsAssigningPluginPreset(value);
    publishSetting(gIsAssigningPluginPreset, value);
}

// Member only selects the relationship named in the exception. Each setter calls this before its
// base, so a refusal leaves the document untouched.
template <typename Member>
void KestrelDocument::refuseFixedChildReplacement(const orrery::core::ModelObject* current,
                                                  const orrery::core::ModelObject* value) const
{
    // Setting the same object again passes. Null counts as a replacement like any other object, so
    // with a node the child cannot be cleared, nor can an empty place be filled.
    if (getNode() == nullptr || value == current) {
        return;
    }
    auto& member = Member::in(*getClassDefinition());
    throw orrery::core::PropertyException(base::core::String("Invalid value for relationship ") + member.getName() +
                                              " in class " + member.getQualifiedClassName() +
                                              ":\nThe running project's node holds its node; it cannot be replaced.",
                                          member);
}

void KestrelDocument::setTransport(orrery::core::ModelObject* value)
{
    refuseFixedChildReplacement<KestrelDocumentClass::TransportRelationshipDefinition>(getTransport(), value);
    KestrelDocumentBase::setTransport(value);
}

void KestrelDocument::setCueMix(orrery::core::ModelObject* value)
{
    refuseFixedChildReplacement<KestrelDocumentClass::CueMixRelationshipDefinition>(getCueMix(), value);
    KestrelDocumentBase::setCueMix(value);
}

void KestrelDocument::setCueLevel(orrery::core::ModelObject* value)
{
    refuseFixedChildReplacement<KestrelDocumentClass::CueLevelRelationshipDefinition>(getCueLevel(), value);
    KestrelDocumentBase::setCueLevel(value);
}

void KestrelDocument::setCpuLoadBuffer(orrery::core::ModelObject* value)
{
    refuseFixedChildReplacement<KestrelDocumentClass::CpuLoadBufferRelationshipDefinition>(getCpuLoadBuffer(),
                                                                                          value);
    KestrelDocumentBase::setCpuLoadBuffer(value);
}

void KestrelDocument::onRead()
{
    // The base goes first, so that the getters below return the values as read. The two
    // preset-assigning flags are not published here; only their setters do that.
    KestrelDocumentBase::onRead();
    gCurrentProjectDirPath.store(getProjectDirPath());
    publishSetting(gCompensateLatencyForAudioRecording, getCompensateLatencyForAudioRecording());
    publishSetting(gClipLauncherPostRecordingActionTime, getClipLauncherPostRecordingActionTime());
    // A document without an action leaves the published one as it was.
    if (const orrery::core::EnumValue* action = getClipLauncherPostRecordingAction()) {
        publishSetting(gClipLauncherPostRecordingAction, action->getValue());
    }
}

// Does nothing before the cache exists. No count is lost by that, because instantiateNode sizes
// all four pools from the stored counts when it makes the cache.
void KestrelDocument::resizePool(ElastiqueFlavour flavour, std::int32_t trackCount) const
{
    if (mElastiqueCache) {
        mElastiqueCache->getPool(flavour).resize(ElastiqueInstanceCache::pairsForTrackCount(trackCount));
    }
}

void KestrelDocument::setElastiqueTrackCount(std::int32_t value)
{
    KestrelDocumentBase::setElastiqueTrackCount(value);
    resizePool(ElastiqueFlavour::DEFAULT, value);
}

void KestrelDocument::setElastiqueEcoTrackCount(std::int32_t value)
{
    KestrelDocumentBase::setElastiqueEcoTrackCount(value);
    resizePool(ElastiqueFlavour::ECO, value);
}

void KestrelDocument::setElastiqueProTrackCount(std::int32_t value)
{
    KestrelDocumentBase::setElastiqueProTrackCount(value);
    resizePool(ElastiqueFlavour::PRO, value);
}

void KestrelDocument::setElastiqueSoloTrackCount(std::int32_t value)
{
    KestrelDocumentBase::setElastiqueSoloTrackCount(value);
    resizePool(ElastiqueFlavour::SOLO, value);
}

EngineObjectNode* KestrelDocument::instantiateNode()
{
    EngineObjectNode* node = KestrelDocumentBase::instantiateNode();
    // Stays true once set, even if a later call makes no node.
    mMadeNode = mMadeNode || node != nullptr;
    // A node made later for the same document keeps the existing cache, whose pools the
    // track-count setters have kept up to date.
    if (node == nullptr || mElastiqueCache) {
        return node;
    }
    // The node is returned with or without a factory. As the cache stays null without one, a later
    // call tries again.
    ElastiqueInstanceFactory* factory = getElastiqueInstanceFactory();
    if (factory == nullptr) {
        logLine("No time-stretch instances can be made: the kit's factory is not installed");
        return node;
    }
    mElastiqueCache = base::core::SmartPtr<ElastiqueInstanceCache>(new ElastiqueInstanceCache(*factory));
    // The process gets a plain pointer while this document's smart pointer keeps its own hold; the
    // destructor withdraws the pointer before that hold ends.
    ElastiqueInstanceCache::setProcessCache(mElastiqueCache.get());
    // Catches up with track counts that were set or read while there was no cache to resize.
    resizePool(ElastiqueFlavour::DEFAULT, getElastiqueTrackCount());
    resizePool(ElastiqueFlavour::PRO, getElastiqueProTrackCount());
    resizePool(ElastiqueFlavour::ECO, getElastiqueEcoTrackCount());
    resizePool(ElastiqueFlavour::SOLO, getElastiqueSoloTrackCount());
    return node;
}

void KestrelDocument::onNodeCreated(EngineObjectNode* node)
{
    KestrelDocumentBase::onNodeCreated(node);
    // A separate pass over the whole tree, because a node may refer to one in a distant branch,
    // which a parent-by-parent walk might not have reached yet.
    std::vector<orrery::core::ModelObject*> descendants;
    collectDescendants(descendants);
    for (orrery::core::ModelObject* descendant : descendants) {
        auto* engineObject = dynamic_cast<EngineObject*>(descendant);
        // Objects that are not engine objects, and engine objects without a node, have nothing to
        // link and are passed over.
        if (engineObject != nullptr && engineObject->getNode() != nullptr) {
            engineObject->getNode()->resolveReferences(engineObject);
        }
    }
}

// Each list's three edits; the element removed is the one at the index, which the protocol has checked.
#define KESTREL_DOCUMENT_CHILD_LIST(List, CHILD_LIST)                                                            \
    void KestrelDocument::insertInto##List(orrery::core::ModelObject* item, std::size_t index)                  \
    {                                                                                                             \
        KestrelDocumentBase::insertInto##List(item, index);                                                      \
        addChildNode(CHILD_LIST, item, index);                                                                    \
    }                                                                                                             \
    void KestrelDocument::removeFrom##List(orrery::core::ModelObject* item, std::size_t index, bool deleted)    \
    {                                                                                                             \
        removeChildNode(CHILD_LIST, index < get##List##Count() ? get##List##Item(index) : nullptr, index);        \
        KestrelDocumentBase::removeFrom##List(item, index, deleted);                                             \
    }                                                                                                             \
    void KestrelDocument::removeAll##List()                                                                       \
    {                                                                                                             \
        if (get##List##Count() > 0) {                                                                             \
            clearChildNodes(CHILD_LIST);                                                                          \
        }                                                                                                         \
        KestrelDocumentBase::removeAll##List();                                                                  \
    }

// In each expansion the removal looks up the item at the index before the base takes it out, as
// afterwards the index names its neighbour. With A, B, C and index 1, B's node is removed; after
// the base call, index 1 would give C. Insertion runs the other way round, base first. An index
// past the end passes null on, and an empty list queues no clearing, though its base call still
// runs.
KESTREL_DOCUMENT_CHILD_LIST(MidiClockMasterComponents, MIDI_CLOCK_MASTER_COMPONENTS)
KESTREL_DOCUMENT_CHILD_LIST(HardwareControllers, HARDWARE_CONTROLLERS)
KESTREL_DOCUMENT_CHILD_LIST(EngineHardwareAudioSources, ENGINE_HARDWARE_AUDIO_SOURCES)
KESTREL_DOCUMENT_CHILD_LIST(EngineHardwareAudioDestinations, ENGINE_HARDWARE_AUDIO_DESTINATIONS)
KESTREL_DOCUMENT_CHILD_LIST(DirectMidiNoteDestinations, DIRECT_MIDI_NOTE_DESTINATIONS)
KESTREL_DOCUMENT_CHILD_LIST(ControlScriptNoteSources, CONTROL_SCRIPT_NOTE_SOURCES)
KESTREL_DOCUMENT_CHILD_LIST(RecordedFileNameProviders, RECORDED_FILE_NAME_PROVIDERS)

#undef KESTREL_DOCUMENT_CHILD_LIST

void KestrelDocument::insertIntoPerUserEngineSettings(orrery::core::ModelObject* item, std::size_t index)
{
    KestrelDocumentBase::insertIntoPerUserEngineSettings(item, index);
    // The set-up argument is what sets this list apart from the ones made by the macro; its
    // removal and clearing follow the same order as theirs.
    addChildNode(PER_USER_ENGINE_SETTINGS, item, index, ChildNodeSetUp::INITIALIZE_NEW);
}

void KestrelDocument::removeFromPerUserEngineSettings(orrery::core::ModelObject* item, std::size_t index,
                                                      bool deleted)
{
    // The item is fetched from the list by index, not taken from the parameter, and that works
    // only while the base still has it.
    removeChildNode(PER_USER_ENGINE_SETTINGS,
                    index < getPerUserEngineSettingsCount() ? getPerUserEngineSettingsItem(index) : nullptr, index);
    KestrelDocumentBase::removeFromPerUserEngineSettings(item, index, deleted);
}

void KestrelDocument::removeAllPerUserEngineSettings()
{
    if (getPerUserEngineSettingsCount() > 0) {
        clearChildNodes(PER_USER_ENGINE_SETTINGS);
    }
    KestrelDocumentBase::removeAllPerUserEngineSettings();
}

void KestrelDocument::insertIntoPortObservers(orrery::core::ModelObject* item, std::size_t index)
{
    // The node's record goes first: the model's announcement of the new observer may already use its node.
    addChildNode(PORT_OBSERVERS, item, index);
    KestrelDocumentBase::insertIntoPortObservers(item, index);
}

void KestrelDocument::removeFromPortObservers(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    // Only the insertion differs for this list: a removal queues the node's edit before the base
    // call, as in the other lists.
    removeChildNode(PORT_OBSERVERS, index < getPortObserversCount() ? getPortObserversItem(index) : nullptr, index);
    KestrelDocumentBase::removeFromPortObservers(item, index, deleted);
}

void KestrelDocument::removeAllPortObservers()
{
    if (getPortObserversCount() > 0) {
        clearChildNodes(PORT_OBSERVERS);
    }
    KestrelDocumentBase::removeAllPortObservers();
}

namespace {

// One handler for the whole process, whichever document asks; the document is passed along with
// each call. A plain pointer without synchronisation, like the one below.
KestrelDocument::RenderQueueHandler renderQueueHandler = nullptr;
KestrelDocument::TestRenderHandler testRenderHandler = nullptr;

} // namespace

// Null takes the handler away again, after which a request only writes a log line.
void KestrelDocument::setRenderQueueHandler(RenderQueueHandler handler) noexcept
{
    renderQueueHandler = handler;
}

void KestrelDocument::setTestRenderHandler(TestRenderHandler handler) noexcept
{
    testRenderHandler = handler;
}

void KestrelDocument::askEngineToProcessRenderQueue()
{
    // Nothing is reported back to the caller here, unlike the test rendering below, which always
    // has to answer.
    if (renderQueueHandler == nullptr) {
        logLine("The render queue is not processed: no engine renders it");
        return;
    }
    renderQueueHandler(*this);
}

void KestrelDocument::askEngineToRenderForTest(const base::core::String& outputFile, double, double endBeatTime)
{
    if (testRenderHandler == nullptr) {
        logLine(base::core::String("No test rendering to ") + outputFile + ": no engine renders it");
        // Answers although nothing was rendered, since no handler is there to do it later; whoever
        // waits for the end of the test would otherwise wait on.
        engineFinishedTestRendering();
        return;
    }
    testRenderHandler(*this, outputFile, endBeatTime);
}

void KestrelDocument::applicationHasBecomeActive()
{
    // Looked up at each call, so a listener installed later is found too. Without one the change
    // of state is ignored.
    if (ApplicationActivationListener* listener = ApplicationActivationListener::installed()) {
        listener->applicationHasBecomeActive();
    }
}

void KestrelDocument::applicationWillBecomeInactive()
{
    if (ApplicationActivationListener* listener = ApplicationActivationListener::installed()) {
        listener->applicationWillBecomeInactive();
    }
}

void KestrelDocument::crashEngineAudioThread()
{
    sendMessageToNode(getNode(), CRASH_AUDIO_THREAD_MESSAGE, nullptr);
}

void KestrelDocument::askEngineToClearAllBuffers()
{
    sendMessageToNode(getNode(), CLEAR_ALL_BUFFERS_MESSAGE, nullptr);
}

void KestrelDocument::openSharedMemory() const
{
    const base::core::String& name = getEngineSharedMemoryName();
    const std::int32_t blockSize = getEngineSharedMemoryBlockSize();
    const std::int32_t blockCount = getEngineSharedMemoryNumInitialBlocks();
    // Clears the process's client as well as logging, so that a refused segment does not leave an
    // earlier project's memory in use under this one.
    const auto refuse = [](const base::core::String& why) {
        setSharedMemoryClient(nullptr);
        logLine(base::core::String("The front end's shared memory is not opened: ") + why);
    };
    // The name is checked before a client is built with it.
    if (!base::core::SharedMemoryClient::isValidSegmentName(name)) {
        refuse(base::core::String("the name \"") + name + "\" is not one name component");
        return;
    }
    base::core::SmartPtr<base::core::SharedMemoryClient> client(
        new base::core::SharedMemoryClient(name, blockSize, blockCount));
    // The result is dropped: the call is there for its exception, which brings bad block values to
    // light now instead of at the first use of a chunk.
    try {
        // Checks the block values: positive, and the first chunks small enough to map.
        client->getChunkSize(1);
    } catch (const base::core::IOException& exception) {
        // Both values are added to the message because either of them can be the cause.
        refuse(exception.getMessage() + " (block size " + base::core::String::valueOf(blockSize) +
               ", initial blocks " + base::core::String::valueOf(blockCount) + ")");
        return;
    }
    // Reached only after both checks, so the process never gets a client whose values were
    // refused. Until this line an earlier client stays in place.
    setSharedMemoryClient(client);
}

} // namespace kst::core
