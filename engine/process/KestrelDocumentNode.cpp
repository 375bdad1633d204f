/*
 * Runs the project's audio block and keeps the node tree that it needs. refresh builds the tree
 * from the document and then caches typed pointers to the nodes the block uses. Each block steps
 * the transport into the node's own context, takes live input or silences it, dispatches
 * controller events, runs the tracks, writes the device's audio and ends with notes, observers and
 * load figures. The later steps share that one context, so the transport must come first. Messages
 * change single settings, and the child list methods insert and detach nodes.
 */
#include "engine/process/KestrelDocumentNode.h"

#include "engine/process/KestrelEngine.h"
#include "engine/process/PerUserEngineSettingsNode.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/atoms/QuenchAtom.h"
#include "engine/midi/NoteEventRings.h"
#include "engine/notes/NoteNodes.h"
#include "engine/recording/WriterThread.h"
#include "engine/routing/RoutingNodes.h"
#include "engine/sequencer/TimelineNodes.h"
#include "engine/transport/TimeSignatureValueAtomNode.h"
#include "engine/transport/TransportNodes.h"

#include "engine/track/TrackGroupNode.h"

#include "engine/midi_mappings/HardwareMappingNodes.h"
#include "engine/model/core/EngineObject.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/TopLevelTimeline.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/model/engine_configuration/HardwareControllerEventRings.h"

#include "engine/node/DocumentSettings.h"
#include "engine/node/NodeManager.h"

#include "engine/processors/BoolProcessors.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Engine.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/media/MediaQueue.h"

#include "platform/host_time/HostTime.h"

#include "orrery/core/EnumValue.h"

#include "base/core/Assert.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kst::core {

namespace {

// The clock that the constructor gives to mClock. It answers nanoseconds because the load meter
// divides by 1000 to get µs.
std::int64_t hostTimeNs() noexcept
{
    return static_cast<std::int64_t>(platform::AudioConvertHostTimeToNanos(platform::AudioGetCurrentHostTime()));
}

/// Runs node's cached process function, when it has a node and the node a function.
void run(EngineObjectNode* node, const engine::Context* context)
{
    if (node != nullptr && !node->getProcessFunc().isNull()) {
        node->getProcessFunc()(context);
    }
}

/// Each node of list, as the node class that the list's objects make.
template <typename Node, typename Container, typename F>
void forEach(const Container& list, F&& f)
{
    // The cast is unchecked, so a list may only be walked with the class that its own objects
    // make.
    for (std::size_t index = 0; index < list.size(); ++index) {
        f(*static_cast<Node*>(list.at(index)));
    }
}

} // namespace

KestrelDocumentNode::KestrelDocumentNode(KestrelDocument& document)
    : ComponentNodeWithChildren(&document), mDocument(document), mClock(hostTimeNs)
{
}

KestrelDocumentNode::~KestrelDocumentNode()
{
    // The shared registry holds a bare pointer to a ring that is a member of this node, so the
    // pointer has to be gone before the members are destroyed.
    withdrawEventRing();
    // Children go in the reverse of slot order, and deleting an empty slot does nothing. Nodes in
    // the child lists are not deleted here.
    for (auto child = mFixedChildren.rbegin(); child != mFixedChildren.rend(); ++child) {
        delete *child;
    }
}

LauncherTimeSignature* KestrelDocumentNode::getLauncherTimeSignature() noexcept
{
    // Taken from the fixed child itself: the root group hands this node to its tracks once the transport is in.
    auto* transport = dynamic_cast<TransportNode*>(mFixedChildren[TRANSPORT]);
    // Null as long as the transport's slot is empty, which is why refresh fills that slot before
    // the root group builds its tracks.
    return transport != nullptr ? transport->getTimeSignatureNode() : nullptr;
}

engine::Processable* KestrelDocumentNode::getSoloAsCueProcessable() noexcept
{
    return mSoloAsCue.get();
}

// Takes the ring out of the registry only when the registered ring is this node's own. If another
// document node has registered its ring in the meantime, that one stays in place. Calling this
// twice is harmless, since the second call no longer finds this ring.
void KestrelDocumentNode::withdrawEventRing() noexcept
{
    auto* rings = engine_configuration::HardwareControllerEventRings::getCurrent();
    if (rings != nullptr && rings->getProjectRing() == &mHardwareControllerEvents) {
        rings->setProjectRing(nullptr);
    }
}

// Stops controller events from reaching this node ahead of its deletion. The destructor repeats
// the call for a node that was never prepared.
void KestrelDocumentNode::prepareForDelete()
{
    withdrawEventRing();
}

void KestrelDocumentNode::forEachOwnedChild(void (*visit)(EngineObjectNode& child) noexcept) noexcept
{
    ComponentNodeWithChildren::forEachOwnedChild(visit);
    // Walked here rather than through getChildContainer, which the block's own walk keeps empty.
    for (std::uint32_t list = 0; list < CHILD_LIST_COUNT; ++list) {
        if (const NodeChildContainerBase* nodes = childList(list)) {
            visitEach(*nodes, visit);
        }
    }
}

TrackGroupNode* KestrelDocumentNode::getRootTrackGroup() const noexcept
{
    return dynamic_cast<TrackGroupNode*>(mFixedChildren[ROOT_TRACK_GROUP]);
}

CueMarkerTimelineNode* KestrelDocumentNode::getCueMarkerTimeline() const noexcept
{
    return dynamic_cast<CueMarkerTimelineNode*>(mFixedChildren[CUE_MARKER_TIMELINE]);
}

// Walks from the document through its track group and that group's master arrangement to the
// marker timeline. The answer is null when the group is no TrackGroup or the arrangement is no
// TopLevelTimeline.
orrery::core::ModelObject* KestrelDocumentNode::arrangementCueMarkerTimeline() const
{
    const auto* group = dynamic_cast<const TrackGroup*>(mDocument.getTrackGroup());
    const auto* arrangement =
        group != nullptr ? dynamic_cast<const TopLevelTimeline*>(group->getMasterArrangement()) : nullptr;
    return arrangement != nullptr ? arrangement->getCueMarkerTimeline() : nullptr;
}

// At 48000 Hz the limit is 95999, so 100000 becomes 95999 and −5 becomes 0. At rate 0 the limit
// would be −1; the inner clamp lifts it to 0, which keeps the upper bound from falling below the
// lower one, as std::clamp requires.
std::int32_t KestrelDocumentNode::clampProcessingDelay(std::int32_t frames, double sampleRate) noexcept
{
    // Two seconds of frames less one; the front end's integer also sizes delay lines, so never below 0.
    const double limit = std::trunc(2.0 * std::max(sampleRate, 0.0)) - 1.0;
    const double bounded = std::clamp(static_cast<double>(frames), 0.0,
                                      std::clamp(limit, 0.0, double{std::numeric_limits<std::int32_t>::max()}));
    return static_cast<std::int32_t>(bounded);
}

// Without a current engine the rate counts as 0 and the delay becomes 0, whatever frames asks for.
// Both refresh and the delay message come through here, so the stored delay has passed the clamp.
void KestrelDocumentNode::setTotalProcessingDelay(std::int32_t frames) noexcept
{
    const engine::Engine* engine = engine::Engine::getCurrent();
    mTotalProcessingDelay = clampProcessingDelay(frames, engine != nullptr ? engine->getContext().sampleRate : 0.0);
}

// The one place that maps the document's list ids to containers. Adding, removing, clearing and
// walking go through it, so a new list needs its case here. Null means that the id names no list,
// and callers taking an id from outside must test for it.
NodeChildContainerBase* KestrelDocumentNode::childList(std::uint32_t childList) noexcept
{
    switch (childList) {
    case KestrelDocument::ENGINE_HARDWARE_AUDIO_SOURCES:
        return &mHardwareAudioSources;
    case KestrelDocument::ENGINE_HARDWARE_AUDIO_DESTINATIONS:
        return &mHardwareAudioDestinations;
    case KestrelDocument::CONTROL_SCRIPT_NOTE_SOURCES:
        return &mControlScriptNoteSources;
    case KestrelDocument::DIRECT_MIDI_NOTE_DESTINATIONS:
        return &mDirectMidiNoteDestinations;
    case KestrelDocument::PER_USER_ENGINE_SETTINGS:
        return &mPerUserEngineSettings;
    case KestrelDocument::RECORDED_FILE_NAME_PROVIDERS:
        return &mRecordedFileNameProviders;
    case KestrelDocument::PORT_OBSERVERS:
        return &mPortObservers;
    case KestrelDocument::MIDI_CLOCK_MASTER_COMPONENTS:
        return &mMidiClockMasters;
    case KestrelDocument::HARDWARE_CONTROLLERS:
        return &mHardwareControllers;
    default:
        return nullptr;
    }
}

const NodeChildContainerBase& KestrelDocumentNode::getChildList(std::uint32_t list) const
{
    const NodeChildContainerBase* container = const_cast<KestrelDocumentNode*>(this)->childList(list);
    BASE_ASSERT(container != nullptr, "The document node has nine child lists");
    // A reference cannot be null, so an unknown id falls back on the port observers if control
    // gets past the assertion.
    return container != nullptr ? *container : mPortObservers;
}

// Puts the node of object into slot and makes this node its owner. A different node that stood
// there is deleted, while the same node is kept, so taking an unchanged object again does not
// destroy a node in use. An object without a node leaves the slot empty. Pointers cached from the
// slot are not updated here.
void KestrelDocumentNode::takeFixedChild(FixedChild slot, orrery::core::ModelObject* object)
{
    EngineObjectNode* node = EngineObject::nodeOf(object);
    if (mFixedChildren[slot] != node) {
        delete mFixedChildren[slot];
        mFixedChildren[slot] = node;
    }
    if (node != nullptr) {
        node->setOwner(this);
    }
}

void KestrelDocumentNode::reserveUserInput()
{
    // The document counts its value atoms as they enter and leave its tree, so its counts need no walk of it.
    mUserInputPools.decimal.reserve(mDocument.getValueAtomCount(UserInputKind::DECIMAL));
    mUserInputPools.integer.reserve(mDocument.getValueAtomCount(UserInputKind::INTEGER));
    mUserInputPools.boolean.reserve(mDocument.getValueAtomCount(UserInputKind::BOOLEAN));
    // Values the document gains from now on get their room through the edit batches.
    mDocument.setUserInputPools(&mUserInputPools);
}

// Appends the nodes of count items to list, in the items' order. list must be an id that childList
// knows, since the answer is used without a test.
template <typename Count, typename Item>
void KestrelDocumentNode::addNodesOf(std::uint32_t list, Count count, Item item)
{
    for (std::size_t index = 0; index < count; ++index) {
        // An item whose class makes no node stands in no child list; the others keep their order.
        if (EngineObjectNode* node = EngineObject::nodeOf(item(index))) {
            // The list's present size is the insertion index, so skipped items leave no gap: of A,
            // B and C, where B has no node, A goes to 0 and C to 1.
            addChildNode(list, node, childList(list)->size());
        }
    }
}

// Builds the tree from the document, and the order carries dependencies. The root group learns of
// this node first, the marker timeline is in place before the transport takes it, and the
// transport is in place before the group builds its children. The group is initialised once the
// router, the settings and the destinations exist. Caching the block's pointers comes after the
// slots are filled, and the event ring is registered last, when the node can receive.
void KestrelDocumentNode::refresh()
{
    KestrelDocument& document = mDocument;
    takeFixedChild(SHARED_MEMORY_HELPER, document.getEngineSharedMemoryHelper());
    takeFixedChild(DOCUMENT_STATE, document.getDocumentState());
    takeFixedChild(PREVIEW_DOCUMENT_STATE, document.getPreviewDocumentState());
    // Without a quantization object the stored launch quantization stays as it is.
    if (const orrery::core::EnumValue* quantization = document.getLaunchQuantization()) {
        storeLaunchQuantization(quantization->getValue());
    }
    // Clock masters join their list directly: nothing of the list's own bookkeeping applies to them.
    for (std::size_t index = 0; index < document.getMidiClockMasterComponentsCount(); ++index) {
        if (EngineObjectNode* node = EngineObject::nodeOf(document.getMidiClockMasterComponentsItem(index))) {
            mMidiClockMasters.insert(node, mMidiClockMasters.size());
            node->setOwner(this);
        }
    }
    takeFixedChild(MIDI_TIMECODE, document.getMidiTimecodeComponent());
    takeFixedChild(METRONOME, document.getMetronome());
    takeFixedChild(OMNI_SOURCE, document.getMIDIOMNISource());
    takeFixedChild(COMPUTER_KEYBOARD_SOURCE, document.getComputerKeyboardSource());
    takeFixedChild(ONSCREEN_KEYBOARD_SOURCE, document.getOnscreenKeyboardSource());

    // The processor is made here rather than taken from a model object, so it has no fixed slot.
    // Its first value travels by the same message that handleMessage forwards for later changes,
    // which leaves a single way of setting it.
    mSoloAsCue.reset(engine::ProcessorCreatorSingleton<engine::BoolAttributeProcessor>::instance().create({}));
    mSoloAsCue->setOwner(this);
    engine::Arguments soloAsCue;
    soloAsCue.addBool(document.getSoloAsCue());
    mSoloAsCue->handleMessage(SOLO_AS_CUE_VALUE_MESSAGE, &soloAsCue);
    takeFixedChild(CUE_MIX, document.getCueMix());
    takeFixedChild(CUE_LEVEL, document.getCueLevel());

    addNodesOf(KestrelDocument::ENGINE_HARDWARE_AUDIO_SOURCES, document.getEngineHardwareAudioSourcesCount(),
               [&](std::size_t i) { return document.getEngineHardwareAudioSourcesItem(i); });
    addNodesOf(KestrelDocument::CONTROL_SCRIPT_NOTE_SOURCES, document.getControlScriptNoteSourcesCount(),
               [&](std::size_t i) { return document.getControlScriptNoteSourcesItem(i); });
    addNodesOf(KestrelDocument::RECORDED_FILE_NAME_PROVIDERS, document.getRecordedFileNameProvidersCount(),
               [&](std::size_t i) { return document.getRecordedFileNameProvidersItem(i); });

    takeFixedChild(ROOT_TRACK_GROUP, document.getTrackGroup());
    TrackGroupNode* group = getRootTrackGroup();
    if (group != nullptr) {
        group->setDocumentNode(this);
        group->refreshProcessFunc();
    }
    takeFixedChild(CUE_MARKER_TIMELINE, arrangementCueMarkerTimeline());
    takeFixedChild(TRANSPORT, document.getTransport());
    if (auto* transport = dynamic_cast<TransportNode*>(mFixedChildren[TRANSPORT])) {
        transport->setCueMarkerTimelineNode(getCueMarkerTimeline());
    }
    // By now the tracks can ask this node for the launcher's time signature, since the transport
    // stands in its slot. The group chooses its process function again because it now has its
    // child nodes.
    if (group != nullptr) {
        group->addChildNodesFromModel(false);
        group->refreshProcessFunc();
    }
    setTotalProcessingDelay(document.getTotalProcessingDelay());
    takeFixedChild(MONITORING_ROUTER, document.getMonitoringRouter());

    addNodesOf(KestrelDocument::PER_USER_ENGINE_SETTINGS, document.getPerUserEngineSettingsCount(),
               [&](std::size_t i) { return document.getPerUserEngineSettingsItem(i); });
    addNodesOf(KestrelDocument::ENGINE_HARDWARE_AUDIO_DESTINATIONS,
               document.getEngineHardwareAudioDestinationsCount(),
               [&](std::size_t i) { return document.getEngineHardwareAudioDestinationsItem(i); });
    addNodesOf(KestrelDocument::DIRECT_MIDI_NOTE_DESTINATIONS, document.getDirectMidiNoteDestinationsCount(),
               [&](std::size_t i) { return document.getDirectMidiNoteDestinationsItem(i); });
    if (group != nullptr) {
        group->initialize();
    }
    // Each user's preview players take their settings nodes and build their preview groups.
    for (std::size_t index = 0; index < mPerUserEngineSettings.size(); ++index) {
        mPerUserEngineSettings.at(index)->initialize();
    }

    takeFixedChild(PREVIEW_AUDIO_DESTINATION, document.getPreviewAudioDestination());
    takeFixedChild(CUE_AUDIO_DESTINATION, document.getCueAudioDestination());
    takeFixedChild(CPU_LOAD_BUFFER, document.getCpuLoadBuffer());
    addNodesOf(KestrelDocument::PORT_OBSERVERS, document.getPortObserversCount(),
               [&](std::size_t i) { return document.getPortObserversItem(i); });

    // The voice count, and room for the flat list so that the audio thread never grows it.
    ComponentNodeWithChildren::refresh();
    reserveUserInput();
    addNodesOf(KestrelDocument::HARDWARE_CONTROLLERS, document.getHardwareControllersCount(),
               [&](std::size_t i) { return document.getHardwareControllersItem(i); });
    // Must follow the last takeFixedChild call above, because it copies pointers out of the slots.
    prepareBlockNodes();
    // From now on controller events reach the node's ring.
    if (auto* rings = engine_configuration::HardwareControllerEventRings::getCurrent()) {
        rings->setProjectRing(&mHardwareControllerEvents);
    }
}

// Resolves the fixed slots to their concrete classes once, so that the block's steps need no casts
// for them. A slot that is empty or holds another class is cached as null, and the steps that use
// it test for that and skip it. The pointers own nothing: whoever replaces a fixed child
// afterwards has to run this again, or the block would use a deleted node.
void KestrelDocumentNode::prepareBlockNodes()
{
    mBlockNodes.transport = dynamic_cast<TransportNode*>(mFixedChildren[TRANSPORT]);
    mBlockNodes.router = dynamic_cast<MonitoringRouterNode*>(mFixedChildren[MONITORING_ROUTER]);
    mBlockNodes.preview = dynamic_cast<MonitoringAudioDestinationNode*>(mFixedChildren[PREVIEW_AUDIO_DESTINATION]);
    mBlockNodes.cue = dynamic_cast<MonitoringAudioDestinationNode*>(mFixedChildren[CUE_AUDIO_DESTINATION]);
    mBlockNodes.omni = dynamic_cast<OmniNoteSourceNode*>(mFixedChildren[OMNI_SOURCE]);
    mBlockNodes.computerKeyboard = dynamic_cast<ComputerKeyboardSourceNode*>(mFixedChildren[COMPUTER_KEYBOARD_SOURCE]);
    mBlockNodes.onscreenKeyboard = dynamic_cast<OnscreenKeyboardSourceNode*>(mFixedChildren[ONSCREEN_KEYBOARD_SOURCE]);
    mBlockNodes.sharedMemory = dynamic_cast<EngineSharedMemoryHelperNode*>(mFixedChildren[SHARED_MEMORY_HELPER]);
    mBlockNodes.cpuLoad = dynamic_cast<CyclicBufferAnalysisComponentNode*>(mFixedChildren[CPU_LOAD_BUFFER]);
    mBlockNodes.rootTrackGroup = getRootTrackGroup();
    // The sums of shared device channels get their room here, for the longest chunk an engine runs, so that the
    // audio thread allocates nothing; the media statistics exist before the first block reads them.
    const engine::Engine* engine = engine::Engine::getCurrent();
    const engine::IoDevice* device = engine != nullptr ? engine->findDevice() : nullptr;
    const std::int32_t channels = device != nullptr ? device->getOutputChannelCount() : 0;
    // A missing engine or device counts as 0 channels, and a device with more than
    // MAX_DEVICE_CHANNELS gets room for that many only.
    mOutputs.prepare(static_cast<std::uint32_t>(std::clamp<std::int32_t>(
                         channels, 0, static_cast<std::int32_t>(HardwareOutputs::MAX_DEVICE_CHANNELS))),
                     static_cast<std::uint32_t>(engine::Engine::MAX_BLOCK_FRAMES));
    engine::MediaQueue::getInstance();
}

// The options play no part, since live and offline blocks share one function that tells them apart
// by the engine's mode.
engine::ProcessableAndProcessFunc KestrelDocumentNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &KestrelDocumentNode::processf);
}

// One block from start to end. The clock is read before anything else so that the load covers the
// whole call. stepTransport fills mBlockContext, which the following steps read. Controller events
// and user values are applied ahead of the processors and tracks, so they take effect in this same
// block. Audio goes out after the tracks have run, and the load is measured last.
void KestrelDocumentNode::processf(const engine::Context* engineContext)
{
    const std::int64_t startNs = mClock();
    engine::Engine* engine = engine::Engine::getCurrent();
    // Without a current engine the block counts as live; the input and output steps then work
    // without a device.
    const bool offline = engine != nullptr && engine->getMode() == engine::Engine::MODE_OFFLINE;
    stepTransport(*engineContext);
    if (!offline) {
        readInputs(engine);
        readNotes();
    } else {
        silenceLiveNotes();
    }
    dispatchControllerEvents();
    mUserInputPools.apply();
    runProjectProcessors();
    processChildren(&mBlockContext);
    forEach<DirectMidiNoteDestinationNode>(mDirectMidiNoteDestinations, [this](DirectMidiNoteDestinationNode& node) {
        node.sendNotes(&mBlockContext);
    });
    writeAudio(*engineContext, engine, offline);
    if (mBlockNodes.rootTrackGroup != nullptr) {
        mBlockNodes.rootTrackGroup->processRecording(&mBlockContext);
    }
    finishNotesAndTransport();
    forEach<PortObserverNode>(mPortObservers, [this](PortObserverNode& node) { node.observe(&mBlockContext); });
    mUserInputPools.recycle();
    countDownStartUp();
    measureLoad(*engineContext, engine, startNs, offline);
}

// Called once per block until the document has been told that its node is ready. With a countdown
// of 3, two blocks return early, and the third marks the node as started and sends the message. If
// sending fails, mStartUpReported stays false while the countdown rests at 0, so the next block
// tries again.
void KestrelDocumentNode::countDownStartUp() noexcept
{
    if (mStartUpReported) {
        return;
    }
    if (mStartUpCountdown > 0 && --mStartUpCountdown > 0) {
        return;
    }
    // The release order lets a thread that reads this flag with acquire see what the audio thread
    // wrote before it.
    mStartedUp.store(true, std::memory_order_release);
    mStartUpReported =
        NodeManager::sendMessageToComponent(getObject(), KestrelDocument::DOCUMENT_NODE_READY_MESSAGE, nullptr);
}

// Prepares mBlockContext for the whole block: a copy of the engine's context, then the transport's
// position, time signatures and ticks, then the oversampled variants. Without a transport the
// copied values stand.
void KestrelDocumentNode::stepTransport(const engine::Context& engineContext) noexcept
{
    engine::Context& block = mBlockContext;
    block = engineContext;
    if (TransportNode* transport = mBlockNodes.transport) {
        transport->processBlock(&engineContext, mTotalProcessingDelay);
        transport->fillContext(&engineContext, &block, mTotalProcessingDelay);
        transport->fillTimeSignatures(block);
        // The block's own tick list, by the second tick tracker.
        transport->clearTicks();
        transport->collectTickEvents(&block, 1);
        block.timeSignatures = transport->getTimeSignatures();
        block.ticks = transport->getTicks();
        block.tickCount = transport->getTickCount();
    }
    // Runs after the ticks and time signatures are in, as each variant is derived from the
    // finished block context. Shift k is kept at index k − 1, because shift 0 is the block itself.
    for (std::uint32_t k = 1; k <= engine::Context::MAX_OVERSAMPLING_SHIFT; ++k) {
        mOversampled[k - 1].oversample(block, k);
    }
    // A second loop, so that no variant is derived from a context that already points at this
    // block's unfinished ones.
    for (std::uint32_t k = 1; k <= engine::Context::MAX_OVERSAMPLING_SHIFT; ++k) {
        block.oversampled[k - 1] = &mOversampled[k - 1];
    }
    // The master track's sequencers run right after the transport, before anything reads the block's clips.
    if (mBlockNodes.rootTrackGroup != nullptr) {
        if (TrackNode* master = mBlockNodes.rootTrackGroup->getMasterTrackNode()) {
            master->processSequencers(&block);
        }
    }
}

// Live blocks only. The device receives the block's context before the clock masters, the
// timecode, the metronome and the audio sources run.
void KestrelDocumentNode::readInputs(const engine::Engine* engine)
{
    const engine::Context* block = &mBlockContext;
    engine::IoDevice* device = engine != nullptr ? engine->findDevice() : nullptr;
    if (device != nullptr) {
        device->setBlockContext(block);
    }
    for (EngineObjectNode* master : mMidiClockMasters) {
        run(master, block);
    }
    run(mFixedChildren[MIDI_TIMECODE], block);
    run(mFixedChildren[METRONOME], block);
    forEach<EngineHardwareAudioSourceNode>(mHardwareAudioSources, [block, device](EngineHardwareAudioSourceNode& source) {
        // The device is looked up afresh and handed over in each live block, so a source follows a
        // changed device and gets null when there is none.
        source.setDevice(device);
        source.processf(block);
    });
}

// Gathers the live notes in three steps: both keyboards read their rings, the merge list is
// rebuilt from the outputs that count as live input, and the omni source merges that list. The
// keyboards must read first, or the list would carry notes of an earlier block.
void KestrelDocumentNode::readNotes()
{
    const engine::Context* block = &mBlockContext;
    if (OnscreenKeyboardSourceNode* keyboard = mBlockNodes.onscreenKeyboard) {
        keyboard->readExpressiveRing(engine::ExpressiveNoteEventRing::get(), block);
    }
    if (ComputerKeyboardSourceNode* keyboard = mBlockNodes.computerKeyboard) {
        keyboard->readDirectRing(engine::DirectNoteEventRing::get(), block);
    }
    mMergeList.clear();
    if (mBlockNodes.computerKeyboard != nullptr) {
        mMergeList.add(mBlockNodes.computerKeyboard->getOutput());
    }
    if (mBlockNodes.onscreenKeyboard != nullptr) {
        mMergeList.add(mBlockNodes.onscreenKeyboard->getOutput());
    }
    forEach<ControlScriptNoteSourceNode>(mControlScriptNoteSources, [&](ControlScriptNoteSourceNode& source) {
        // Set ahead of processf so that the source works with the delay now in force.
        source.setCompensationDelay(mTotalProcessingDelay);
        source.processf(block);
        // A source that is not merged has still run; only the omni source goes without its notes.
        if (source.isMerged()) {
            mMergeList.add(source.getOutput());
        }
    });
    if (mBlockNodes.omni != nullptr) {
        mBlockNodes.omni->merge(mMergeList.data(), mMergeList.size());
    }
}

// The offline counterpart of readNotes. The computer keyboard is left out because
// finishNotesAndTransport clears it at the end of each block, live or offline.
void KestrelDocumentNode::silenceLiveNotes() noexcept
{
    // A block that reads no live input must not hand the last live block's notes on again.
    if (mBlockNodes.onscreenKeyboard != nullptr) {
        mBlockNodes.onscreenKeyboard->clearNotes();
    }
    if (mBlockNodes.omni != nullptr) {
        mBlockNodes.omni->clearNotes();
    }
}

// Hands the controller events due in this block to the mapped controls, in the order in which they
// stand in the ring. Each pass copies up to CONTROLLER_EVENT_BATCH events to the stack, frees
// their places in the ring and then delivers them. A full batch may have left more behind, so
// another pass follows; a short one means that the ring is empty or that its next event belongs to
// a later block.
void KestrelDocumentNode::dispatchControllerEvents()
{
    struct Taken {
        std::int32_t kind;
        std::int32_t controllerId;
        std::int64_t controlId;
        std::int32_t time;
        double value;
    };
    Taken batch[CONTROLLER_EVENT_BATCH];
    const auto frames = static_cast<std::int64_t>(mBlockContext.blockFrames);
    std::uint32_t taken;
    do {
        taken = 0;
        while (taken < CONTROLLER_EVENT_BATCH) {
            const engine_configuration::HardwareControllerEvent* event = mHardwareControllerEvents.peek();
            if (event == nullptr) {
                break;
            }
            const std::int64_t frame = mBlockContext.frameOfHostTime(event->timeNs);
            // With 256 frames in the block, frame 255 is taken and frame 256 stays in the ring.
            // Events queued behind it wait as well, even if their own time has come, which keeps
            // the order.
            if (frame >= frames) {
                break;   // a later block's
            }
            // The frame is handed on multiplied by 256: frame 10 becomes 2560. An event from
            // before the block has a negative frame and is treated as falling on frame 0 rather
            // than being lost. The copy must be complete before drop gives the ring's place free.
            batch[taken++] = {event->kind, event->controllerId, event->controlId,
                              static_cast<std::int32_t>(std::max<std::int64_t>(frame, 0) * 256), event->value};
            mHardwareControllerEvents.drop();
        }
        for (std::uint32_t i = 0; i < taken; ++i) {
            const Taken& event = batch[i];
            // Kinds outside this range are counted and skipped, so the controls see only kinds
            // from BEGIN_TOUCH to RELATIVE_ADJUSTMENT.
            if (event.kind < engine_configuration::HardwareControllerEvent::BEGIN_TOUCH ||
                event.kind > engine_configuration::HardwareControllerEvent::RELATIVE_ADJUSTMENT) {
                ++mUnknownControllerEvents;
                continue;
            }
            for (std::size_t index = 0; index < mHardwareControllers.size(); ++index) {
                HardwareControllerMappingsNode* controller = mHardwareControllers.at(index);
                if (controller->getControllerId() != event.controllerId) {
                    continue;
                }
                if (HardwareControlMappingsNode* control = controller->findControl(event.controlId)) {
                    control->handleEvent(event.kind, event.time, event.value);
                }
                // The first controller with the event's id ends the search, even when it has no
                // such control.
                break;
            }
        }
    } while (taken == CONTROLLER_EVENT_BATCH);
}

// Runs the solo-as-cue value, the cue mix and the cue level. It has to come before writeAudio,
// which reads the buffers of the last two.
void KestrelDocumentNode::runProjectProcessors()
{
    const engine::Context* block = &mBlockContext;
    if (mSoloAsCue && !mSoloAsCue->getProcessFunc().isNull()) {
        mSoloAsCue->getProcessFunc()(block);
    }
    run(mFixedChildren[CUE_MIX], block);
    run(mFixedChildren[CUE_LEVEL], block);
}

// The buffer of the first outport of the node in slot, or null when the slot is empty, the node is
// no component, or it has no outport or buffer. The caller passes null on, so its receiver must
// expect it.
const engine::AudioBuffer* KestrelDocumentNode::valueOutput(FixedChild slot) const noexcept
{
    ComponentNode* node = mFixedChildren[slot] != nullptr ? mFixedChildren[slot]->asComponentNode() : nullptr;
    if (node == nullptr || node->getNumOutports() == 0) {
        return nullptr;
    }
    const engine::Outport* outport = node->getOutport(0);
    return outport != nullptr ? static_cast<const engine::AudioBuffer*>(outport->findBuffer()) : nullptr;
}

// Lets the monitoring router, the active destinations and the preview and cue destinations process
// the block, then has mOutputs write them to the device together with the cue mix and level.
void KestrelDocumentNode::writeAudio(const engine::Context& engineContext, const engine::Engine* engine,
                                     bool offline)
{
    const engine::Context* block = &mBlockContext;
    if (mBlockNodes.router != nullptr) {
        mBlockNodes.router->processBlock(block);
    }
    forEach<EngineHardwareAudioDestinationNode>(mHardwareAudioDestinations,
                                                [block](EngineHardwareAudioDestinationNode& destination) {
                                                    if (destination.isActive()) {
                                                        destination.processf(block);
                                                    }
                                                });
    if (mBlockNodes.preview != nullptr) {
        mBlockNodes.preview->processf(block);
    }
    if (mBlockNodes.cue != nullptr) {
        mBlockNodes.cue->processf(block);
    }
    engine::IoDevice* device = engine != nullptr ? engine->findDevice() : nullptr;
    // Only the write to the device is skipped. The destinations above have run in any case, so an
    // offline block goes through the same nodes as a live one.
    if (offline || device == nullptr || device->hasAudioThreadDied()) {
        return;
    }
    const HardwareOutputs::Monitoring monitoring{mBlockNodes.cue, mBlockNodes.preview, valueOutput(CUE_MIX),
                                                 valueOutput(CUE_LEVEL)};
    mOutputs.write(engineContext, *device, mHardwareAudioDestinations, monitoring);
}

// Closes the block for the notes and the transport. The computer keyboard's notes are cleared only
// after the omni source's note processor has run, and the transport finishes last.
void KestrelDocumentNode::finishNotesAndTransport()
{
    if (mBlockNodes.omni != nullptr) {
        mBlockNodes.omni->runNoteProcessor(&mBlockContext);
    }
    if (mBlockNodes.computerKeyboard != nullptr) {
        mBlockNodes.computerKeyboard->clearNotes();
    }
    if (mBlockNodes.transport != nullptr) {
        mBlockNodes.transport->finishBlock(&mBlockContext);
    }
}

// Records the block's time and passes the mean load to the engine in each block, whereas the front
// end's status block is written on display ticks of live blocks only, and only when there is a
// slot to write to.
void KestrelDocumentNode::measureLoad(const engine::Context& engineContext, engine::Engine* engine,
                                      std::int64_t startNs, bool offline)
{
    const std::int64_t elapsedUs =
        mLoad.record(startNs, mClock(), engineContext.blockFrames, engineContext.inverseSampleRate);
    if (mBlockNodes.cpuLoad != nullptr) {
        // The buffer takes 16-bit samples, so a block of 40000 µs is published as 32767 instead of
        // wrapping to a negative number.
        mBlockNodes.cpuLoad->publish(static_cast<std::int16_t>(std::clamp<std::int64_t>(elapsedUs, 0, 32767)));
    }
    const double averageLoad = mLoad.getAverageLoad();
    if (engine != nullptr) {
        engine->setAverageLoad(averageLoad);
    }
    void* block = mBlockNodes.sharedMemory != nullptr ? mBlockNodes.sharedMemory->getSlotAddress() : nullptr;
    if (offline || !engineContext.displayTick || block == nullptr) {
        return;
    }
    const engine::MediaQueueStatistics& media = engine::MediaQueue::getInstance().getStatistics();
    // Any other kind of engine, or none, yields null here and is reported as not busy.
    const auto* project = dynamic_cast<const KestrelEngine*>(engine);
    EngineStatus status;
    status.averageLoad = static_cast<float>(averageLoad);
    status.busy = project != nullptr && project->wasBusyAtDisplayTick();
    status.jitter = mLoad.getJitter();
    status.mediaReadFigure = media.getThroughput();
    status.mediaMemory = media.getMemoryInUse();
    status.mediaReadUnderrun = media.getReadUnderrunCountdown() > 0;
    status.sampleWriterPoolUse = static_cast<float>(WriteBufferStatistics::getFill());
    status.recordingUnderrun = media.getWriteOverrunCountdown() > 0;
    status.deviceTimestamps = engineContext.outputTimeValid;
    status.quenchCompileCount = common_atoms::QuenchAtom::getCompileCount();
    // The bytes are put together in a local array and copied in one call, which keeps the time
    // short in which the front end could meet a partly written block.
    unsigned char bytes[ENGINE_STATUS_BLOCK_SIZE];
    writeEngineStatusBlock(status, bytes);
    std::memcpy(block, bytes, sizeof bytes);
}

// Applies a message sent to the document's node. Messages that carry a value are ignored when it
// is missing, so the present setting stays.
void KestrelDocumentNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    const bool hasValue = arguments != nullptr && arguments->getCount() > 0;
    switch (messageId) {
    case KestrelDocument::LAUNCH_QUANTIZATION_MESSAGE:
        if (hasValue) {
            storeLaunchQuantization(arguments->getInt32(0));
        }
        return;
    case KestrelDocument::TOTAL_PROCESSING_DELAY_MESSAGE:
        if (hasValue) {
            setTotalProcessingDelay(arguments->getInt32(0));
        }
        return;
    case KestrelDocument::CRASH_AUDIO_THREAD_MESSAGE:
        // The front end's test of the fallback for an audio thread that died.
        __builtin_trap();
    case KestrelDocument::CLEAR_ALL_BUFFERS_MESSAGE:
        clearAllBuffers();
        return;
    case KestrelDocument::SOLO_AS_CUE_MESSAGE:
        if (hasValue && mSoloAsCue) {
            mSoloAsCue->handleMessage(SOLO_AS_CUE_VALUE_MESSAGE, arguments);
        }
        return;
    case KestrelDocument::USER_INPUT_ROOM_MESSAGE:
        // Both tags are checked before anything is read, as the object is handed to the pools on
        // the strength of its tag.
        if (arguments != nullptr && arguments->getCount() >= 2 && arguments->getTag(0) == engine::Arguments::INT32 &&
            arguments->getTag(1) == engine::Arguments::COUNTED_OBJECT) {
            // The unsigned cast lets one comparison refuse both ends: −1 becomes 4294967295 and
            // fails the test, just like a kind that is too large.
            const auto kind = static_cast<std::uint32_t>(arguments->getInt32(0));
            if (kind < USER_INPUT_KINDS) {
                mUserInputPools.adopt(static_cast<UserInputKind>(kind), arguments->getCountedObject(1));
            }
        }
        return;
    default:
        // Ids from VOICE_COUNT_MESSAGE upwards belong to the base class; lower ids without a case
        // above are dropped.
        if (messageId >= VOICE_COUNT_MESSAGE) {
            ComponentNodeWithChildren::handleMessage(messageId, arguments);
        }
        return;
    }
}

void KestrelDocumentNode::prepareBlock()
{
    // The edits come through the manager of the engine that runs the graph, whichever node it names.
    if (NodeManager* manager = NodeManager::running()) {
        manager->applyPublishedBatchesRtSafe();
    }
}

// Looks the group up in its slot rather than in the cached block nodes, so it also works before
// prepareBlockNodes has run.
void KestrelDocumentNode::clearAllBuffers()
{
    if (TrackGroupNode* group = getRootTrackGroup()) {
        group->clearAllBuffers();
    }
}

// Adds the root group's entries first and then those of each user's settings, in list order.
void KestrelDocumentNode::collectProcessingEntries(const engine::Context* context, ProcessingList& list)
{
    if (TrackGroupNode* group = getRootTrackGroup()) {
        group->collectProcessingEntries(context, list);
    }
    for (std::size_t index = 0; index < mPerUserEngineSettings.size(); ++index) {
        mPerUserEngineSettings.at(index)->collectProcessingEntries(context, list);
    }
}

// Inserts child at index and, for two of the lists, ties it to this node. child must be of the
// class that the list's objects make, because the casts are unchecked.
void KestrelDocumentNode::doAddChildNode(std::uint32_t list, EngineObjectNode* child, std::size_t index)
{
    NodeChildContainerBase* container = childList(list);
    if (container == nullptr) {
        BASE_ILLEGAL_STATE("Unknown track type");
    }
    container->insert(child, index);
    if (list == KestrelDocument::PER_USER_ENGINE_SETTINGS) {
        auto* settings = static_cast<PerUserEngineSettingsNode*>(child);
        // The settings node has to know its document node before it chooses its process function.
        settings->setDocumentNode(this);
        settings->refreshProcessFunc();
    } else if (list == KestrelDocument::HARDWARE_CONTROLLERS) {
        static_cast<HardwareControllerMappingsNode*>(child)->setDocumentNode(this);
    }
}

void KestrelDocumentNode::removeChildNode(std::uint32_t list, EngineObjectNode* child, std::size_t index)
{
    doRemoveChildNode(list, child, index);
}

// The index alone decides which node leaves; the child argument is not looked at, so the caller's
// index must match the list as it stands now.
void KestrelDocumentNode::doRemoveChildNode(std::uint32_t list, EngineObjectNode*, std::size_t index)
{
    NodeChildContainerBase* container = childList(list);
    if (container == nullptr) {
        BASE_ILLEGAL_STATE("verboten");
    }
    // The node leaves its list only; its own delete record deletes it.
    if (EngineObjectNode* removed = container->removeAt(index)) {
        removed->setOwner(nullptr);
    }
}

void KestrelDocumentNode::clearChildNodes(std::uint32_t list)
{
    doClearChildNodes(list);
}

// Detaches the nodes of a list without deleting them. Their owner is reset before the container is
// cleared, since afterwards the nodes could no longer be reached from it.
void KestrelDocumentNode::doClearChildNodes(std::uint32_t list)
{
    NodeChildContainerBase* container = childList(list);
    if (container == nullptr) {
        BASE_ILLEGAL_STATE("verboten");
    }
    for (EngineObjectNode* child : *container) {
        child->setOwner(nullptr);
    }
    container->clear();
}

// Prints this node, then its filled fixed slots and the child lists one level deeper.
void KestrelDocumentNode::printTree(int level) const
{
    EngineObjectNode::printTree(level);
    for (const EngineObjectNode* child : mFixedChildren) {
        if (child != nullptr) {
            child->printTree(level + 1);
        }
    }
    for (std::uint32_t list = 0; list < CHILD_LIST_COUNT; ++list) {
        getChildList(list).printTree(level + 1);
    }
}

} // namespace kst::core
