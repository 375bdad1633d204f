/*
 * Runs the components of a module as one processable: it keeps them in an ordered list, wires
 * their inports, flattens them into a list of functions and calls that list for each vector.
 * Changes arrive as messages or list edits and mostly just set dirty flags; process then works
 * them off in a fixed order, links first, then the flat list, then static converters, before it
 * runs anything. A voice table tells which voices play, and a sleep state (AWAKE, QUIET, ASLEEP)
 * takes the module out of its owner's run once its output has stayed quiet long enough.
 */
#include "engine/node/RootGenericModuleNode.h"

#include "engine/node/AtomNode.h"
#include "engine/node/ComponentSettingsNode.h"
#include "engine/node/EngineObjectInterface.h"
#include "engine/node/NodeMessageArguments.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/UnwiredInportReport.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/SharedConstants.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Engine.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/Processor.h"


#include "base/core/Assert.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace kst::core {

namespace {

constexpr std::uint32_t STEREO = 2;
/// A constant's buffer: one vector of frames, enough for a constant of any channel count.
constexpr std::uint32_t CONSTANT_FRAMES = 8;
/// A constant's stream: its one event, and room to spare.
constexpr std::uint16_t CONSTANT_EVENTS = 2;
/// The constants a relink keeps without growing its lists.
constexpr std::size_t CONSTANTS_ROOM = 64;

double engineSampleRate() noexcept
{
    // Without a current engine the rate is 0, which timeoutInSamples turns into a timeout of 0
    // samples.
    const engine::Engine* engine = engine::Engine::getCurrent();
    return engine != nullptr ? engine->getContext().sampleRate : 0.0;
}

/// The pool a run's voices share; null, so the caller runs them all, while the engine's parallel switch is off.
base::core::ThreadPool* audioPool() noexcept
{
    const engine::Engine* engine = engine::Engine::getCurrent();
    return engine != nullptr && engine->isParallelProcessing() ? engine->getAudioPool() : nullptr;
}

void runIfAny(const engine::ProcessableAndProcessFunc& function, const engine::Context* context)
{
    if (!function.isNull()) {
        function(context);
    }
}

/// An atom node whose voices the module may run on separate threads: several processors and voices, run by the
/// voice table. One that runs every voice whatever plays keeps its own loop, or its output would depend on the
/// strategy.
const AbstractAtomNode* voiceParallelAtom(EngineObjectNode& node, const engine::ProcessableAndProcessFunc& function)
{
    // processVoice later casts the function's target to an atom without a check, so an entry
    // counts as parallel only if the node is an atom and is itself the target. With fewer than two
    // voices or processors there is nothing to split.
    const auto* atom = dynamic_cast<const AbstractAtomNode*>(&node);
    if (atom == nullptr || function.target != &node || !atom->allowsParallelVoices() || atom->runsAllVoices()
        || atom->getVoiceCount() < 2 || atom->getProcessors().size() < 2) {
        return nullptr;
    }
    return atom;
}

} // namespace

void VoiceTable::reset(std::uint32_t size) noexcept
{
    // States and start offsets past the new size keep old values; mSize is what bounds the use of
    // the table, and a later, larger reset clears them.
    mSize = std::min(size, MAX_VOICES);
    std::fill(mStates.begin(), mStates.begin() + mSize, FREE);
    std::fill(mStartOffsets.begin(), mStartOffsets.begin() + mSize, 0);
    mHeld.reset();
    mActiveCount = 0;
}

std::uint8_t VoiceTable::store(std::uint32_t voice, std::uint8_t state) noexcept
{
    // The old state goes back to setVoiceState, which compares it with the new one to find starts
    // and stops. The voice is not checked here: the caller must keep it below size(). Only
    // RELEASED and HELD touch the held bit.
    const std::uint8_t old = mStates[voice];
    mStates[voice] = state;
    if (state == RELEASED) {
        mHeld.reset(voice);
    } else if (state == HELD) {
        mHeld.set(voice);
    }
    return old;
}

void VoiceTable::appendActive(std::uint32_t voice) noexcept
{
    // Voices stand in the order they were started. The bound keeps the list within the table's
    // size; that no voice stands in it twice is up to the caller, which appends only on the way
    // out of the free state.
    if (mActiveCount < mSize) {
        mActiveVoices[mActiveCount++] = voice;
    }
}

void VoiceTable::removeActive(std::uint32_t voice) noexcept
{
    const auto end = mActiveVoices.begin() + mActiveCount;
    const auto found = std::find(mActiveVoices.begin(), end, voice);
    if (found != end) {
        // Closes the gap by shifting the later voices down, so the order of starting survives: 3,
        // 1, 5 without 1 becomes 3, 5. A voice that is not in the list changes nothing.
        std::copy(found + 1, end, found);
        --mActiveCount;
    }
}

RootGenericModuleNode::RootGenericModuleNode(EngineObjectInterface* object)
    : GenericModuleNodeBase(object),
      mVoiceTable(this),
      mSleepTimeout(timeoutInSamples(DEFAULT_SLEEP_TIMEOUT_SECONDS, engineSampleRate()))
{
    // The timeout above was worked out with the sample rate of the engine current at construction;
    // it is a count of samples, and only setSleepTimeout works it out again.
    setSleepThreshold(DEFAULT_SLEEP_THRESHOLD_DECIBELS);
    setStarted(false);
    // These lists are later filled on the processing thread, where growing them would allocate.
    // doAddChildNode and appendToFlatList refuse entries past FLAT_LIST_CAPACITY, so the room
    // reserved here is never outgrown.
    mComponentsToExecute.reserve(FLAT_LIST_CAPACITY);
    mComponentsToExecuteNodes.reserve(FLAT_LIST_CAPACITY);
    mFlatList.reserve(FLAT_LIST_CAPACITY);
    mVoiceParallelEntries.reserve(FLAT_LIST_CAPACITY);
    mConstantOutports.reserve(CONSTANTS_ROOM);
    mPreviousConstants.reserve(CONSTANTS_ROOM);
    for (VoiceTask& task : mVoiceTasks) {
        task.setOwner(this, &mVoicesDone);
    }
    // Readers find silence and no notes until the module is connected and its proxies are known.
    mInnerAudioOutport.setNext(engine::AudioOutport::getSilentOutport(STEREO));
    mInnerNoteOutport.setNext(engine::EventOutport::getEmptyNoteOutport());
    updateOutputProxies();
}

RootGenericModuleNode::~RootGenericModuleNode() = default;

void RootGenericModuleNode::setVoiceState(std::uint32_t voice, std::uint8_t state) noexcept
{
    // A voice beyond the current count is ignored, as one may still be named after the count went
    // down. Only the edges of the free state reach the components: free to held starts the voice,
    // held to released just stores the state, released to free stops it.
    if (voice >= mVoiceTable.size()) {
        return;
    }
    const std::uint8_t old = mVoiceTable.store(voice, state);
    if (old != FREE_VOICE && state == FREE_VOICE) {
        stopVoice(voice);
        mVoiceTable.removeActive(voice);
    } else if (old == FREE_VOICE && state != FREE_VOICE) {
        startVoice(voice);
        mVoiceTable.appendActive(voice);
    }
}

namespace {

bool isProxyList(std::uint32_t childList) noexcept
{
    return childList == GenericModuleNodeBase::PROXY_IN_PORTS_LIST
           || childList == GenericModuleNodeBase::PROXY_OUT_PORTS_LIST;
}

bool atSleepFloor(float threshold) noexcept
{
    // A single-voice module with such a threshold never counts as quiet in isOutputQuiet, so it
    // can never fall asleep by itself. Callers therefore wake a module that gets such a threshold:
    // if it was asleep before, it must not stay so.
    return static_cast<double>(threshold) <= engine::SharedConstants::SLEEP_LEVEL_FLOOR;
}

} // namespace

void RootGenericModuleNode::setVoiceCount(std::uint32_t count)
{
    BASE_ASSERT(count <= MAX_VOICES, "More voices than a module's voice table holds");
    // Clamped as well as asserted, so that the table, which holds MAX_VOICES at most, and the base
    // class keep the same count even where the assertion does not stop the program.
    count = std::min(count, MAX_VOICES);
    GenericModuleNodeBase::setVoiceCount(count);
    mVoiceTable.reset(count);
    if (count == 1 && atSleepFloor(mSleepThreshold)) {
        requestWakeUp();
    }
}

std::int32_t RootGenericModuleNode::timeoutInSamples(double seconds, double sampleRate) noexcept
{
    // Written as a negated comparison so that NaN ends up at 0 too, along with zero and negative
    // timeouts. The upper limit is tested before the cast, because casting a double outside the
    // int32 range is undefined. At 44100 Hz, 0.5 seconds give 22050 samples; a million seconds
    // give 2147483647.
    const double samples = std::trunc(seconds * sampleRate);
    if (!(samples > 0.0)) {
        return 0;
    }
    return samples < static_cast<double>(std::numeric_limits<std::int32_t>::max())
               ? static_cast<std::int32_t>(samples)
               : std::numeric_limits<std::int32_t>::max();
}

void RootGenericModuleNode::setSleepThreshold(double decibels) noexcept
{
    // Decibels to a linear level, 10^(dB / 20): −60 dB gives 0.001, 0 dB gives 1, and minus
    // infinity gives 0.
    mSleepThreshold = static_cast<float>(std::pow(10.0, 0.05 * decibels));
}

void RootGenericModuleNode::setSleepTimeout(double seconds) noexcept
{
    mSleepTimeout = timeoutInSamples(seconds, engineSampleRate());
}

void RootGenericModuleNode::setInPortProxies(ComponentNode* audio, ComponentNode* notes) noexcept
{
    mAudioInProxyNode = audio;
    mNoteInProxyNode = notes;
    // The proxies are tied to the module's inner outports by relink, so new ones read nothing of
    // the module's input before the next process or initialize has linked.
    mLinksDirty = true;
}

void RootGenericModuleNode::setOutPortProxies(ComponentNode* audio, ComponentNode* notes) noexcept
{
    mAudioOutProxyNode = audio;
    mNoteOutProxyNode = notes;
    updateOutputProxies();
}

void RootGenericModuleNode::updateOutputProxies() noexcept
{
    // Asked anew on every call, since a component may have replaced its outports. A missing proxy,
    // or one without an outport 0, reads as silence or as no notes, so whoever holds the module's
    // outports has something valid to follow.
    engine::Outport* audio = mAudioOutProxyNode != nullptr ? mAudioOutProxyNode->getOutport(0) : nullptr;
    engine::Outport* notes = mNoteOutProxyNode != nullptr ? mNoteOutProxyNode->getOutport(0) : nullptr;
    mAudioOutport.setNext(audio != nullptr ? audio : engine::AudioOutport::getSilentOutport(STEREO));
    mNoteOutport.setNext(notes != nullptr ? notes : engine::EventOutport::getEmptyNoteOutport());
}

engine::Outport* RootGenericModuleNode::getOutport(std::uint32_t index)
{
    // The outport members exist and are readable from construction on, but the module only admits
    // to having one while the matching proxy is there. Index 0 is audio, 1 is notes.
    if (index == 0) {
        return mAudioOutProxyNode != nullptr ? &mAudioOutport : nullptr;
    }
    if (index == 1) {
        return mNoteOutProxyNode != nullptr ? &mNoteOutport : nullptr;
    }
    return nullptr;
}

void RootGenericModuleNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    // The proxies only read through their forward pointers; nothing writes through them.
    auto* source = const_cast<engine::Outport*>(outport);
    // The input proxies stay connected to the inner outports, and only the forward pointer of
    // these moves. A new source for the module therefore needs no relink of its components, and a
    // null source reads as silence or as no notes.
    if (index == 0) {
        mAudioInputSource = outport;
        mInnerAudioOutport.setNext(source != nullptr ? source : engine::AudioOutport::getSilentOutport(STEREO));
    } else if (index == 1) {
        mNoteInputSource = outport;
        mInnerNoteOutport.setNext(source != nullptr ? source : engine::EventOutport::getEmptyNoteOutport());
    } else {
        BASE_ASSERT(false, "Not implemented");
    }
}

void RootGenericModuleNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case REBUILD_GRAPH_MESSAGE: componentsChanged(); return;
    case WAKE_UP_MESSAGE: requestWakeUp(); return;
    case SLEEP_THRESHOLD_MESSAGE:
        // A message whose first argument is missing or of another type is dropped, and the old
        // setting stays.
        if (hasFirstArgument(arguments, engine::Arguments::DOUBLE)) {
            setSleepThreshold(arguments->getDouble(0));
            if (atSleepFloor(mSleepThreshold)) {
                requestWakeUp();
            }
        }
        return;
    case SLEEP_TIMEOUT_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::DOUBLE)) {
            setSleepTimeout(arguments->getDouble(0));
        }
        return;
    case PROCESSING_STRATEGY_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::INT32)) {
            setProcessingStrategy(arguments->getInt32(0));
        }
        return;
    case VOICE_COUNT_MESSAGE:
    case SETTINGS_NODE_MESSAGE: GenericModuleNodeBase::handleMessage(messageId, arguments); return;
    default: BASE_ILLEGAL_STATE("bad message id");
    }
}

void RootGenericModuleNode::startComponents()
{
    // A pass of its own: when the first node starts, no component holds output from before the
    // stop any more. Nodes that are started already are left alone, though their buffers are
    // cleared too.
    for (const ComponentEntry& entry : mComponentsToExecute) {
        if (entry.component != nullptr) {
            entry.component->clearAllBuffers();
        }
    }
    for (const ComponentEntry& entry : mComponentsToExecute) {
        if (!entry.node->isStarted()) {
            entry.node->start();
        }
    }
    // Starting can change what a node has to run, so the functions copied into the flat list are
    // collected again.
    mFlatListDirty = true;
}

void RootGenericModuleNode::start()
{
    setStarted(true);
    startComponents();
}

void RootGenericModuleNode::stop()
{
    setStarted(false);
    // Goes by voice number, not through the active list, because setVoiceState takes each freed
    // voice out of that list. Voices are freed before the nodes stop, so every node gets stopVoice
    // for a playing voice ahead of its own stop.
    for (std::uint32_t voice = 0; voice < mVoiceTable.size(); ++voice) {
        if (mVoiceTable.isActive(voice)) {
            setVoiceState(voice, FREE_VOICE);
        }
    }
    for (const ComponentEntry& entry : mComponentsToExecute) {
        entry.node->stop();
    }
    mFlatListDirty = true;
}

void RootGenericModuleNode::startVoice(std::uint32_t voice)
{
    for (const ComponentEntry& entry : mComponentsToExecute) {
        entry.node->startVoice(voice);
    }
}

void RootGenericModuleNode::stopVoice(std::uint32_t voice)
{
    for (const ComponentEntry& entry : mComponentsToExecute) {
        entry.node->stopVoice(voice);
    }
}

void RootGenericModuleNode::updateProcessFunc(engine::Processable*)
{
    // Called by the nodes this module owns when their function changed. The flat list holds copies
    // of the functions, so it would go on calling the old one; which node changed does not matter,
    // as the whole list is rebuilt.
    mFlatListDirty = true;
    // A module that had nothing to run must run the rebuild that this change asks for.
    refreshProcessFuncForOwner();
}

engine::ProcessableAndProcessFunc RootGenericModuleNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    // A null function makes the owner leave the module out of its run. That happens when it is
    // asleep, or when the list is empty and no pending work needs process to run once more. A
    // sleeping module gets null even with dirty flags set, so whoever sets a flag that must be
    // worked off soon has to wake it. Contents that are not native always get process.
    if (isNativeContents()
        && (mAwakeState == ASLEEP
            || (mFlatList.empty() && !mLinksDirty && !mFlatListDirty && !mStaticConvertersDue))) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &RootGenericModuleNode::process);
}

void RootGenericModuleNode::initialize()
{
    GenericModuleNodeBase::initialize();
    // Not in the graph yet: the connections are made here, where making converters and constants may use the
    // heap; a later relink finds them and only links.
    if (mLinksDirty) {
        relink();
        mLinksDirty = false;
    }
    // relink has left mFlatListDirty set, and this call does not clear it, so the first process
    // collects the functions once more, after the nodes had their chance to start.
    buildFlatGraph();
    // These are the modules that checkSleep never puts to sleep: one voice with a threshold at the
    // floor, or contents that are not native. They must not begin asleep, since their output would
    // never be looked at.
    if ((atSleepFloor(mSleepThreshold) && getVoiceCount() == 1) || !isNativeContents()) {
        requestWakeUp();
    }
}

void RootGenericModuleNode::requestWakeUp()
{
    // Only a sleeping module is woken. One that is QUIET still runs and goes on counting down, and
    // checkSleep takes it back to AWAKE by itself as soon as the output is loud again.
    if (mAwakeState == ASLEEP) {
        wake();
    }
    GenericModuleNodeBase::requestWakeUp();
}

void RootGenericModuleNode::setInputActivity(std::uint32_t kind, bool active)
{
    // Kind 0 is audio and 1 is notes; another kind, or a flag that already has this value, does
    // nothing. An active input wakes the module from QUIET as well as from sleep. When both inputs
    // fall silent nothing happens here: checkSleep begins to judge the output again.
    bool* flag = kind == 0 ? &mAudioInputActive : kind == 1 ? &mNoteInputActive : nullptr;
    if (flag == nullptr || *flag == active) {
        return;
    }
    *flag = active;
    if (mAudioInputActive || mNoteInputActive) {
        wake();
    }
}

void RootGenericModuleNode::clearAllBuffers()
{
    for (const ComponentEntry& entry : mComponentsToExecute) {
        if (entry.component != nullptr) {
            entry.component->clearAllBuffers();
        }
    }
}

const NodeChildContainerBase* RootGenericModuleNode::getChildContainer(std::uint32_t childList) const
{
    return childList == COMPONENTS_TO_EXECUTE_LIST ? &mComponentsToExecuteNodes
                                                   : GenericModuleNodeBase::getChildContainer(childList);
}

void RootGenericModuleNode::clearChildNodes(std::uint32_t childList)
{
    if (childList == COMPONENTS_TO_EXECUTE_LIST) {
        doClearChildNodes(childList);
        return;
    }
    GenericModuleNodeBase::clearChildNodes(childList);
}

void RootGenericModuleNode::noteProxyGone(const EngineObjectNode* child) noexcept
{
    // A proxy's node goes after its removal: the module must not keep reading through it.
    if (child == mAudioInProxyNode) {
        mAudioInProxyNode = nullptr;
    }
    if (child == mNoteInProxyNode) {
        mNoteInProxyNode = nullptr;
    }
    // Unlike the input side, the outputs have readers outside the module, so their forward
    // pointers must move to silence at once and not at the next relink. The proxy that stays is
    // passed through unchanged.
    if (child == mAudioOutProxyNode || child == mNoteOutProxyNode) {
        setOutPortProxies(child == mAudioOutProxyNode ? nullptr : mAudioOutProxyNode,
                          child == mNoteOutProxyNode ? nullptr : mNoteOutProxyNode);
    }
}

void RootGenericModuleNode::doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    if (childList != COMPONENTS_TO_EXECUTE_LIST) {
        GenericModuleNodeBase::doAddChildNode(childList, child, index);
        if (isProxyList(childList)) {
            proxyListsChanged();
        }
        return;
    }
    if (child != nullptr && mComponentsToExecute.size() >= FLAT_LIST_CAPACITY) {
        // Beyond the reserved room the insertion would allocate on the processing thread.
        ++mRefusedComponents;
        return;
    }
    if (index > mComponentsToExecute.size() && mRefusedComponents != 0) {
        // Example: with three entries in the list and one refused before, the sender counts four
        // and asks for place 4; the node goes to the end, place 3.
        index = mComponentsToExecute.size();   // the sender counts the entries refused before
    }
    if (child == nullptr || index > mComponentsToExecute.size()) {
        BASE_ASSERT(false, "A component to execute needs a node and a place in the list");
        return;
    }
    ComponentNode* component = child->asComponentNode();
    // The owner is noted before setOwner below replaces it, so that letGo can give the node back.
    // mComponentsToExecuteNodes mirrors this list for the base class's child interface; each
    // insertion, removal or clearing must be made in both at the same index.
    mComponentsToExecute.insert(mComponentsToExecute.begin() + static_cast<std::ptrdiff_t>(index),
                                ComponentEntry{{}, child, component, child->getOwner()});
    mComponentsToExecuteNodes.insert(child, index);
    if (component != nullptr) {
        component->setVoiceTable(&mVoiceTable);
    }
    child->refreshProcessFunc();
    child->setOwner(this);
    child->refreshProcessFunc();
    componentsChanged();
}

void RootGenericModuleNode::letGo(const ComponentEntry& entry) noexcept
{
    // The node lives on in its module's list, perhaps to join another root module: nothing of this one stays.
    if (entry.component != nullptr && entry.component->getVoiceTable() == &mVoiceTable) {
        entry.component->setVoiceTable(nullptr);
    }
    if (entry.node->getOwner() == this) {
        entry.node->setOwner(entry.previousOwner);
    }
}

void RootGenericModuleNode::retireConverter(ConverterRecord& record) noexcept
{
    // release empties the record, so erasing it afterwards destroys nothing on the processing
    // thread. The cast to Processable comes before the ring stores a plain void pointer, as the
    // ring deletes it through exactly that type.
    RetiredProcessors::instance().retire(static_cast<engine::Processable*>(record.converter.release()));
}

void RootGenericModuleNode::doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    if (childList != COMPONENTS_TO_EXECUTE_LIST) {
        // Done before the base class removes the child, while the pointer can still be compared
        // with the four proxies.
        if (childList < MODULE_LISTS) {
            noteProxyGone(child);
        }
        GenericModuleNodeBase::doRemoveChildNode(childList, child, index);
        if (isProxyList(childList)) {
            proxyListsChanged();
        }
        return;
    }
    // Example: the sender added A, B, C and D and C was refused, so D is place 3 for the sender
    // and 2 here. The index does not fit and D is found by its pointer; for C nothing is found and
    // nothing is done. Without any refusal a mismatch is a mistake of the sender and asserts.
    if (index >= mComponentsToExecute.size() || mComponentsToExecute[index].node != child) {
        // After a refusal the sender's places run ahead of the list's: the node is found by itself, or was
        // refused.
        const auto found = std::find_if(mComponentsToExecute.begin(), mComponentsToExecute.end(),
                                        [child](const ComponentEntry& entry) { return entry.node == child; });
        if (mRefusedComponents == 0 || found == mComponentsToExecute.end()) {
            BASE_ASSERT(mRefusedComponents != 0, "No such component to execute at the index");
            return;
        }
        index = static_cast<std::size_t>(found - mComponentsToExecute.begin());
    }
    letGo(mComponentsToExecute[index]);
    // The converters belong to the entry of their source and go with it. They must be retired
    // before the erase, which would otherwise run their destructors here.
    for (ConverterRecord& record : mComponentsToExecute[index].converters) {
        retireConverter(record);
    }
    mComponentsToExecute.erase(mComponentsToExecute.begin() + static_cast<std::ptrdiff_t>(index));
    mComponentsToExecuteNodes.removeAt(index);
    componentsChanged();
}

void RootGenericModuleNode::doClearChildNodes(std::uint32_t childList)
{
    if (childList != COMPONENTS_TO_EXECUTE_LIST) {
        if (const NodeChildContainerBase* container = getChildContainer(childList)) {
            for (const EngineObjectNode* child : *container) {
                noteProxyGone(child);
            }
        }
        GenericModuleNodeBase::doClearChildNodes(childList);
        if (isProxyList(childList)) {
            proxyListsChanged();
        }
        return;
    }
    // The same steps as for a single removal, for every entry: undo the links, retire the
    // converters, and only then clear both lists.
    for (ComponentEntry& entry : mComponentsToExecute) {
        letGo(entry);
        for (ConverterRecord& record : entry.converters) {
            retireConverter(record);
        }
    }
    mComponentsToExecute.clear();
    mComponentsToExecuteNodes.clear();
    componentsChanged();
}

void RootGenericModuleNode::refreshProcessFuncForOwner()
{
    const engine::ProcessableAndProcessFunc previous = getProcessFunc();
    refreshProcessFunc();
    // The owner copied the old function into its own list, so it must hear of a change; telling it
    // when nothing changed would cost it a rebuild for nothing.
    if (!(getProcessFunc() == previous) && getOwner() != nullptr) {
        getOwner()->updateProcessFunc(this);
    }
}

void RootGenericModuleNode::componentOutportsReplaced()
{
    // The proxies may forward to the replaced outports until the next process links again; the module's own
    // outputs read as silence and no notes meanwhile, which is what a sleeping module's owner reads.
    mAudioOutport.setNext(engine::AudioOutport::getSilentOutport(STEREO));
    mNoteOutport.setNext(engine::EventOutport::getEmptyNoteOutport());
    mLinksDirty = true;
    updateProcessFunc(nullptr);
}

void RootGenericModuleNode::componentsChanged()
{
    // Set before the function is chosen again below, since a dirty link is one of the things that
    // make an empty module run.
    mLinksDirty = true;
    for (const ComponentEntry& entry : mComponentsToExecute) {
        if (entry.component != nullptr) {
            // Inports may still point to outports of a component that has just left, or to its
            // retired converters. They are reset now, and relink connects them anew.
            entry.component->resetInports();
        }
    }
    refreshProcessFuncForOwner();
    // With the links dirty, only sleep can leave the function null. The module has to wake, or the
    // changed list would never be linked.
    if (getProcessFunc().isNull()) {
        wake();
    }
}

void RootGenericModuleNode::wake()
{
    if (mAwakeState == AWAKE) {
        return;
    }
    // From QUIET only the state changes, as the components never stopped. From sleep they were
    // stopped by checkSleep, so they are started again with cleared buffers. The owner is told
    // last, when the module can really be run.
    const bool wasAsleep = mAwakeState == ASLEEP;
    mAwakeState = AWAKE;
    if (wasAsleep && !isStarted()) {
        setStarted(true);
        startComponents();
    }
    refreshProcessFuncForOwner();
}

void RootGenericModuleNode::buildFlatGraph()
{
    mFlatList.clear();
    mVoiceParallelEntries.clear();
    bool keepAwake = false;
    for (const ComponentEntry& entry : mComponentsToExecute) {
        EngineObjectNode& node = *entry.node;
        node.refreshProcessFunc();
        const engine::ProcessableAndProcessFunc& function = node.getProcessFunc();
        // A node with nothing to run is skipped together with its converters, which
        // runStaticConverters serves once. The audio input proxy is the exception: it may have no
        // function itself, but what it forwards changes with every vector, so its converters must
        // run each time.
        if (function.isNull() && &node != mAudioInProxyNode) {
            continue;
        }
        if (!function.isNull()) {
            appendToFlatList(function, voiceParallelAtom(node, function) != nullptr);
        }
        // The converters follow their source directly: a consumer later in the list reads values
        // converted in the same vector.
        for (const ConverterRecord& record : entry.converters) {
            record.converter->refreshProcessFunc();
            if (!record.converter->getProcessFunc().isNull()) {
                appendToFlatList(record.converter->getProcessFunc(), false);
            }
        }
        keepAwake = keepAwake || (entry.component != nullptr && entry.component->keepsParentAwake());
    }
    if (keepAwake) {
        wake();
    }
    refreshProcessFuncForOwner();
}

void RootGenericModuleNode::appendToFlatList(const engine::ProcessableAndProcessFunc& function,
                                             bool voiceParallel) noexcept
{
    // Both lists grow together or not at all, because an index into one is used for the other.
    // Past the reserved room the entry is left out and counted, instead of allocating on the
    // processing thread.
    if (mFlatList.size() >= FLAT_LIST_CAPACITY) {
        ++mRefusedFlatEntries;
        return;
    }
    mFlatList.push_back(function);
    mVoiceParallelEntries.push_back(voiceParallel);
}

void RootGenericModuleNode::relink()
{
    // Relinking works by mark and sweep: every converter is first marked unused, connectSource
    // marks those it hands out, and the rest are retired at the end. Constants pass through two
    // lists in the same spirit. A relink that changes nothing therefore finds its converters and
    // constants again and makes none.
    mUnwiredCount = 0;
    for (ComponentEntry& entry : mComponentsToExecute) {
        for (ConverterRecord& record : entry.converters) {
            record.used = false;
        }
    }
    // The constants made by the last relink stay alive until this one has connected everything anew.
    mPreviousConstants.clear();
    mPreviousConstants.swap(mConstantOutports);
    if (mAudioInProxyNode != nullptr) {
        mAudioInProxyNode->connectInport(0, &mInnerAudioOutport);
    }
    if (mNoteInProxyNode != nullptr) {
        mNoteInProxyNode->connectInport(0, &mInnerNoteOutport);
    }
    // By index: connecting a consumer adds converter records to its sources' entries, never entries.
    for (std::size_t index = 0; index < mComponentsToExecute.size(); ++index) {
        if (ComponentNode* component = mComponentsToExecute[index].component) {
            connectInports(*component);
        }
        // New connections can change what the node has to run; this holds for nodes that are no
        // components too.
        mComponentsToExecute[index].node->refreshProcessFunc();
    }
    for (ComponentEntry& entry : mComponentsToExecute) {
        for (ConverterRecord& record : entry.converters) {
            if (!record.used) {
                retireConverter(record);
            }
        }
        // The unused records were emptied by retireConverter just before, so erasing them frees no
        // converter.
        std::erase_if(entry.converters, [](const ConverterRecord& record) { return !record.used; });
    }
    updateOutputProxies();
    // Constants no reader took stay as spares, freed with the module on the document thread, never here; the
    // list that the next relink fills has the same room.
    for (Constant& left : mPreviousConstants) {
        // A null outport marks a constant that makeConstantOutport has moved to the new list
        // during this relink.
        if (left.outport != nullptr) {
            mConstantOutports.push_back(std::move(left));
        }
    }
    mPreviousConstants.clear();
    // The two lists swap roles at each relink, so both need the larger capacity, or the next one
    // could have to grow while it is filled.
    mPreviousConstants.reserve(mConstantOutports.capacity());
    mFlatListDirty = true;
    // Connections to nodes that never run may be new or changed, and their converted values have
    // to be made once more.
    mStaticConvertersDue = true;
}

namespace {

/// An inport the relink leaves as it is.
constexpr auto UNTOUCHED_INPORT = static_cast<std::uint32_t>(engine::NO_CONSUMER_PORT_CODE);
constexpr std::int32_t INT_PARAMETER = 25;
constexpr std::int32_t BOOL_PARAMETER = 26;
/// A generic discrete-parameter stream of one-byte records: a bool.
constexpr std::int32_t GENERIC_BOOL_PARAMETER = engine::GENERIC_DISCRETE_PARAMETER_BIT | engine::GENERIC_EVENT_BIT | 1;

bool hasEventFlag(std::uint32_t type) noexcept
{
    return engine::isGenericEventCode(static_cast<std::int32_t>(type));
}

bool isEventOrParameter(std::uint32_t type) noexcept
{
    return !hasEventFlag(type) && engine::isConvertibleEventCode(static_cast<std::int32_t>(type));
}

bool isAudio(std::uint32_t type) noexcept
{
    const engine::PortKind kind = engine::portKindOfCode(static_cast<std::int32_t>(type));
    return kind == engine::PortKind::AUDIO || kind == engine::PortKind::AUDIO64;
}

/// Whether an outport of type source feeds an inport of type consumer of the same rate as it is.
bool connectsDirectly(std::uint32_t source, std::uint32_t consumer) noexcept
{
    // Beyond equal types, a generic event code goes with any event or parameter code in either
    // direction. The numbered cases hold one way only: 14 feeds 9 here, but this line does not let
    // 9 feed 14.
    return source == consumer || (hasEventFlag(consumer) && (isEventOrParameter(source) || hasEventFlag(source)))
           || (isEventOrParameter(consumer) && hasEventFlag(source)) || (consumer == 8 && isEventOrParameter(source))
           || (source == 14 && consumer == 9) || (source == 25 && consumer == 13);
}

bool takesConstant(std::uint32_t type) noexcept
{
    // Both bits have to be present, so a generic event without the parameter bit takes no
    // constant. Audio means the AUDIO kind alone, as writeConstant writes floats; an AUDIO64
    // inport without a source reads nothing.
    const auto both = static_cast<std::uint32_t>(engine::GENERIC_EVENT_BIT | engine::GENERIC_DISCRETE_PARAMETER_BIT);
    return engine::portKindOfCode(static_cast<std::int32_t>(type)) == engine::PortKind::AUDIO || type == INT_PARAMETER || type == BOOL_PARAMETER || (type & both) == both;
}

/// value truncated toward zero into an int32, saturating; NaN gives 0.
std::int32_t saturatingInt32(double value) noexcept
{
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

/// Gives a constant's outport of type (one that takes a constant) the value: audio at the value, an int event of
/// it truncated, a bool event of value != 0.
void writeConstant(engine::Outport& outport, std::int32_t type, double value) noexcept
{
    if (engine::portKindOfCode(type) == engine::PortKind::AUDIO) {
        // Adding zero turns -0.0 into +0.0.
        static_cast<engine::AudioOutport&>(outport).getBuffer()->setConstant(static_cast<float>(value) + 0.0f);
    } else if (type == INT_PARAMETER) {
        engine::EventBuffer<engine::IntEvent>* events =
            static_cast<engine::EventOutport&>(outport).getEvents<engine::IntEvent>();
        // The outport may be a kept one that carries the event of its earlier value; after
        // clearing, the new value is the only event in the stream.
        events->clear();
        events->add({engine::CARRIED_VALUE_TIME, saturatingInt32(value)});
    } else {
        engine::EventBuffer<engine::BoolEvent>* events =
            static_cast<engine::EventOutport&>(outport).getEvents<engine::BoolEvent>();
        events->clear();
        events->add({engine::CARRIED_VALUE_TIME, static_cast<std::uint8_t>(value != 0.0 ? 1 : 0)});
    }
}

} // namespace

void RootGenericModuleNode::reportUnwired(const EngineObjectNode& consumer, std::uint32_t inportIndex,
                                          std::int32_t reason) noexcept
{
    ++mUnwiredCount;
    UnwiredInportReport::send(consumer, inportIndex, static_cast<UnwiredInportReport::Reason>(reason));
}

const engine::Outport* RootGenericModuleNode::makeConstantOutport(std::int32_t type, double value)
{
    // One the last relink made for the same type serves on, for the same value (equal values read alike in
    // every type) or, failing that, taking the new value in place: this relink links every reader anew.
    Constant* kept = nullptr;
    // Looks for an equal value first and remembers the first outport of the same type as second
    // choice. With ints 3 and 7 left over, a request for 7 passes over the 3 and takes the 7; a
    // request for 5 takes the 3 and rewrites it. Those already taken have a null outport and are
    // skipped, so two inports never share one.
    for (Constant& candidate : mPreviousConstants) {
        if (candidate.outport == nullptr || candidate.type != type) {
            continue;
        }
        if (candidate.value == value || (std::isnan(candidate.value) && std::isnan(value))) {
            kept = &candidate;
            break;
        }
        kept = kept != nullptr ? kept : &candidate;
    }
    if (kept != nullptr) {
        writeConstant(*kept->outport, type, value);
        kept->value = value;
        // Moving the record leaves its outport null in the old list, which marks it as taken. The
        // outport itself stays at its address, so the pointer returned remains good when either
        // list grows or is swapped.
        mConstantOutports.push_back(std::move(*kept));
        return mConstantOutports.back().outport.get();
    }
    std::unique_ptr<engine::Outport> outport;
    if (engine::portKindOfCode(type) == engine::PortKind::AUDIO) {
        outport = std::make_unique<engine::AudioOutport>(CONSTANT_FRAMES, engine::channelCountOfCode(type));
    } else if (type == INT_PARAMETER) {
        outport = std::make_unique<engine::DiscreteParameterOutport>(
            std::make_unique<engine::EventBuffer<engine::IntEvent>>(CONSTANT_EVENTS));
    } else if (type == BOOL_PARAMETER || type == GENERIC_BOOL_PARAMETER) {
        outport = std::make_unique<engine::DiscreteParameterOutport>(
            std::make_unique<engine::EventBuffer<engine::BoolEvent>>(CONSTANT_EVENTS));
    } else {
        // takesConstant also lets through generic parameter codes other than the bool one; for
        // these there is no constant, and the inport reads nothing.
        return nullptr;
    }
    writeConstant(*outport, type, value);
    mConstantOutports.push_back({type, value, std::move(outport)});
    return mConstantOutports.back().outport.get();
}

RootGenericModuleNode::ComponentEntry* RootGenericModuleNode::findEntry(const EngineObjectNode* node) noexcept
{
    // The result points into the list and holds only until an entry is added or removed, which
    // does not happen during a relink.
    const auto found = std::find_if(mComponentsToExecute.begin(), mComponentsToExecute.end(),
                                    [node](const ComponentEntry& entry) { return entry.node == node; });
    return found != mComponentsToExecute.end() ? &*found : nullptr;
}

void RootGenericModuleNode::connectInports(ComponentNode& component)
{
    const auto* settings = dynamic_cast<const ComponentSettingsNode*>(component.getSettingsNode());
    // With three inports and one record, inport 0 is wired from its record, and 1 and 2 are
    // connected to null below.
    const std::size_t records = settings != nullptr ? settings->getEntryCount() : 0;
    // An inport without a record may still read a converter or constant this relink frees: it reads nothing.
    for (auto index = static_cast<std::uint32_t>(std::min<std::size_t>(records, component.getNumInports()));
         index < component.getNumInports(); ++index) {
        if (component.getInportKind(index) != UNTOUCHED_INPORT) {
            component.connectInport(index, nullptr);
        }
    }
    if (settings == nullptr) {
        return;
    }
    const std::uint32_t voices = getVoiceCount();
    // The counts are read again for every record: connecting never changes them, but nothing here relies on that.
    // A document may hold more records than the component has inports; those name no inport and are left alone
    // (a component asked for a port it does not have stops the engine).
    for (std::uint32_t index = 0; index < settings->getEntryCount() && index < component.getNumInports(); ++index) {
        const ComponentSettingsNode::Entry record = settings->getEntry(index);
        const std::uint32_t type = component.getInportKind(index);
        if (type == UNTOUCHED_INPORT) {
            continue;
        }
        const bool highQuality = record.highQuality != 0;
        const auto outportIndex = static_cast<std::uint32_t>(record.outportIndex);
        if (record.source == nullptr) {
            // No source means the stored value is fed in as a constant, where the type takes one.
            component.connectInport(index, takesConstant(type) ? makeConstantOutport(static_cast<std::int32_t>(type),
                                                                                     record.unconnectedValue)
                                                               : nullptr);
            continue;
        }
        ComponentNode* source = record.source->asComponentNode();
        // A negative outport index is caught here, before its unsigned copy, by now a huge number,
        // could be used.
        if (source == nullptr || record.outportIndex < 0) {
            reportUnwired(component, index, UnwiredInportReport::SOURCE_IS_NO_COMPONENT);
            component.connectInport(index, nullptr);
        } else if (voices >= 2 && component.hasVoiceInports()) {
            // Every voice gets its own connection. If the source has only one set of outports,
            // connectSource returns the same outport, or the same converter's, for each voice, so
            // the voices share it.
            for (std::uint32_t voice = 0; voice < voices; ++voice) {
                component.connectVoiceInport(
                    index, voice, connectSource(*source, outportIndex, voice, component, index, highQuality));
            }
        } else if (voices >= 2 && source->hasVoiceOutports()) {
            // The consumer has one inport for all voices while the source has one outport per
            // voice; no mixing is done here, so the inport is left unconnected and reported.
            reportUnwired(component, index, UnwiredInportReport::SEVERAL_VOICES_INTO_ONE);
            component.connectInport(index, nullptr);
        } else {
            component.connectInport(index, connectSource(*source, outportIndex, 0, component, index, highQuality));
        }
    }
}

const engine::Outport* RootGenericModuleNode::connectSource(ComponentNode& source, std::uint32_t outportIndex,
                                                            std::uint32_t voice, ComponentNode& consumer,
                                                            std::uint32_t inportIndex, bool highQuality)
{
    if (outportIndex >= source.getNumOutports()) {
        reportUnwired(consumer, inportIndex, UnwiredInportReport::SOURCE_LACKS_OUTPORT);
        return nullptr;
    }
    // A source without voice outports is asked for its voice 0, whichever voice the consumer
    // connects.
    const std::uint32_t voiceUsed = source.hasVoiceOutports() ? voice : 0;
    engine::Outport* input = source.getVoiceOutport(outportIndex, voiceUsed);
    if (input == nullptr) {
        reportUnwired(consumer, inportIndex, UnwiredInportReport::SOURCE_LACKS_OUTPORT);
        return nullptr;
    }
    const std::uint32_t sourceType = source.getOutportKind(outportIndex);
    const std::uint32_t consumerType = consumer.getInportKind(inportIndex);
    // Negative oversampling counts as 0, so the cast cannot turn it into a huge shift.
    const auto sourceShift = static_cast<std::uint32_t>(std::max(source.getOversampling(), 0));
    const auto consumerShift = static_cast<std::uint32_t>(std::max(consumer.getOversampling(), 0));
    // The cheap case: same shift and matching types, so the consumer reads the source's own
    // outport. Everything below needs a converter in between.
    if (sourceShift == consumerShift && connectsDirectly(sourceType, consumerType)) {
        return input;
    }
    // A converter is kept in its source's entry and runs right after it. A source outside this
    // list has no entry, so nothing would ever run the converter, and the inport stays
    // unconnected.
    ComponentEntry* entry = findEntry(&source);
    if (entry == nullptr) {
        reportUnwired(consumer, inportIndex, UnwiredInportReport::SOURCE_NOT_EXECUTED);
        return nullptr;
    }
    // A converter fits if shifts, types and quality agree and it reads this very outport, in which
    // case several consumers share it. Failing that, one not yet used in this relink is taken over
    // if it served the same outport index and voice; one already in use must not be turned to
    // another source, as its consumer would follow.
    for (ConverterRecord& record : entry->converters) {
        if (record.sourceShift == sourceShift && record.sourceType == static_cast<std::int32_t>(sourceType)
            && record.targetShift == consumerShift && record.targetType == static_cast<std::int32_t>(consumerType)
            && record.highQuality == highQuality
            && (record.source == input
                || (!record.used && record.outportIndex == outportIndex && record.voice == voiceUsed))) {
            if (record.source != input) {
                // The source's processors were replaced: the same outport of the new ones feeds the converter.
                record.converter->setSource(input);
                record.source = input;
            }
            record.outportIndex = outportIndex;
            record.voice = voiceUsed;
            record.used = true;
            return record.converter->getOutport(0);
        }
    }
    const bool sourceAudio = isAudio(sourceType);
    const bool consumerAudio = isAudio(consumerType);
    const auto isFloatAudio = [](std::uint32_t type) {
        return engine::portKindOfCode(static_cast<std::int32_t>(type)) == engine::PortKind::AUDIO;
    };
    // Audio converts to audio only if both sides are float, and events only to events. A mix of
    // the two, or 64-bit audio, has no converter, and the report tells these cases apart.
    const bool convertible = sourceAudio && consumerAudio
                             ? isFloatAudio(sourceType) && isFloatAudio(consumerType)
                             : engine::isConvertibleEventCode(static_cast<std::int32_t>(sourceType))
                                   && engine::isConvertibleEventCode(static_cast<std::int32_t>(consumerType));
    if (!convertible) {
        reportUnwired(consumer, inportIndex,
                      sourceAudio != consumerAudio ? UnwiredInportReport::AUDIO_AND_EVENTS : UnwiredInportReport::NO_CONVERTER_FOR_TYPES);
        return nullptr;
    }
    if (mConverterFactory == nullptr) {
        reportUnwired(consumer, inportIndex, UnwiredInportReport::NO_CONVERTER_MAKER);
        return nullptr;
    }
    std::unique_ptr<engine::OutportConverter> converter;
    // A converter that cannot be made costs only this inport: the exception ends here and the
    // relink goes on with the others.
    try {
        converter = engine::createOutportConverter(*mConverterFactory, input, static_cast<std::int32_t>(sourceType),
                                                   sourceShift, static_cast<std::int32_t>(consumerType),
                                                   consumerShift, highQuality);
    } catch (const std::exception&) {
        reportUnwired(consumer, inportIndex, UnwiredInportReport::CONVERTER_NOT_MADE);
        return nullptr;
    }
    if (converter == nullptr) {
        return nullptr;
    }
    // Stored as used, so the sweep at the end of relink keeps it. The record owns the converter,
    // and the outport returned below lives in it; the consumer may read it only until the
    // converter is retired.
    entry->converters.push_back({std::move(converter), input, sourceShift, static_cast<std::int32_t>(sourceType),
                                 consumerShift, highQuality, static_cast<std::int32_t>(consumerType), true,
                                 outportIndex, voiceUsed});
    return entry->converters.back().converter->getOutport(0);
}

void RootGenericModuleNode::runStaticConverters(const engine::Context* context)
{
    // Converters of components that never run are not in the flat list: their outputs hold converted static
    // values, made once per relink.
    for (const ComponentEntry& entry : mComponentsToExecute) {
        // The audio input proxy is left out because its converters stand in the flat list and run
        // with every vector.
        if (!entry.node->getProcessFunc().isNull() || entry.node == mAudioInProxyNode) {
            continue;
        }
        for (const ConverterRecord& record : entry.converters) {
            record.converter->refreshProcessFunc();
            runIfAny(record.converter->getProcessFunc(), context);
        }
    }
}

void RootGenericModuleNode::process(const engine::Context* context)
{
    // Kept for processVoice, which is given only a position in the active list. It is valid during
    // this call alone and cleared at the end.
    mContext = context;
    if (context->reset) {
        // A reset frees the voices, stops the nodes and starts them with cleared buffers. It comes
        // before the linking, so the flat list collected below already has the functions of the
        // restarted nodes.
        stop();
        setStarted(true);
        startComponents();
    }
    if (mLinksDirty) {
        relink();
        mLinksDirty = false;
    }
    if (mFlatListDirty) {
        // Cleared before the rebuild: a change reported while it runs sets the flag again and is
        // picked up by the next process, and chooseProcessFunc can see that an empty list is
        // final.
        mFlatListDirty = false;
        buildFlatGraph();
    }
    if (mStaticConvertersDue) {
        runStaticConverters(context);
        mStaticConvertersDue = false;
    }
    switch (mProcessingStrategy) {
    // Both strategies run the list in order on the calling thread. A strategy value that is not
    // listed here runs no node at all.
    case STRAIGHT:
    case PARALLEL_COMPONENTS: runStraight(context); break;
    case PARALLEL_VOICES: runParallelVoices(context); break;
    default: break;
    }
    checkSleep(context);
    mContext = nullptr;
}

void RootGenericModuleNode::runStraight(const engine::Context* context) const
{
    for (const engine::ProcessableAndProcessFunc& function : mFlatList) {
        runIfAny(function, context);
    }
}

std::size_t RootGenericModuleNode::endOfParallelRun(std::size_t index) const noexcept
{
    // For the flags no, yes, yes, no, a start at 1 gives 3, the first entry after the run.
    while (index < mFlatList.size() && mVoiceParallelEntries[index]) {
        ++index;
    }
    return index;
}

void RootGenericModuleNode::runParallelVoices(const engine::Context* context)
{
    base::core::ThreadPool* pool = audioPool();
    const std::uint32_t workers = pool != nullptr ? static_cast<std::uint32_t>(pool->getThreadCount()) : 0;
    std::uint32_t runs = 0;
    for (std::size_t index = 0; index < mFlatList.size();) {
        // Read again at every step, so a voice started or freed by an entry that has just run
        // counts for the next one.
        const std::uint32_t voices = mVoiceTable.getActiveCount();
        // Each stretch of neighbouring parallel entries is run voice by voice, and the others one
        // at a time. With flags no, yes, yes, no and three active voices, entry 0 runs alone,
        // entries 1 and 2 run as one stretch split over three voices, then entry 3 alone. Each
        // stretch uses up one of the module's tasks; once MAX_PARALLEL_RUNS are used, or with
        // fewer than two voices, an entry runs through its ordinary function.
        if (runs < MAX_PARALLEL_RUNS && voices >= 2 && mVoiceParallelEntries[index]) {
            // processVoice reads this to find its stretch, so it must be set before the task runs
            // and stay untouched until every voice of the task is done.
            mParallelStart = index;
            const std::uint32_t threads = std::min({voices, MAX_TASKS_PER_RUN, workers});
            mVoiceTasks[runs++].runAll(pool, voices, threads);
            index = endOfParallelRun(index);
            continue;
        }
        runIfAny(mFlatList[index], context);
        ++index;
    }
}

void RootGenericModuleNode::processVoice(std::uint32_t k)
{
    // k is a position in the active list, not a voice number: with voices 5 and 2 active, k = 1
    // means voice 2.
    const std::uint32_t voice = mVoiceTable.getActiveVoices()[k];
    // One voice goes through the whole stretch in list order, so each atom finds the output its
    // predecessor made for the same voice, whatever the other voices are doing. The same end test
    // as in endOfParallelRun keeps both on the same entries.
    for (std::size_t index = mParallelStart; index < mFlatList.size() && mVoiceParallelEntries[index]; ++index) {
        const auto* atom = static_cast<const AbstractAtomNode*>(mFlatList[index].target);
        const ProcessorList& processors = atom->getProcessors();
        // Atoms can have fewer processors than the module has voices; a voice without one is
        // skipped in that atom.
        if (voice < processors.size()) {
            const auto shift = static_cast<std::uint32_t>(atom->getOversampling());
            runIfAny(processors[voice]->getProcessFunc(), mContext->atShift(shift));
        }
    }
}

bool RootGenericModuleNode::isOutputQuiet(const engine::Context* context) const noexcept
{
    // Without a buffer there is nothing to measure, and the output counts as not quiet, so the
    // module goes on running.
    const auto* buffer = static_cast<const engine::AudioBuffer*>(mAudioOutport.findBuffer());
    if (buffer == nullptr) {
        return false;
    }
    // Comparisons with a NaN threshold fail, so such a module never counts as quiet.
    const float threshold = mSleepThreshold;
    if (!(static_cast<double>(threshold) > engine::SharedConstants::SLEEP_LEVEL_FLOOR || getVoiceCount() >= 2)) {
        return false;
    }
    // The loop below reads floats, so a buffer of another sample size is never called quiet.
    if (buffer->getSampleSize() != sizeof(float)) {
        return false;
    }
    const auto channels = static_cast<std::uint32_t>(std::max(buffer->getChannelCount(), 0));
    const auto capacity = static_cast<std::uint32_t>(std::max(buffer->getCapacity(), 0));
    // In a constant buffer the first frame stands for all of them. Otherwise the block is cut to
    // the buffer's capacity, so 64 frames of two channels make 128 samples to look at.
    const std::uint32_t frames = buffer->isConstant() ? 1 : std::min(context->blockFrames, capacity);
    const float* samples = buffer->getSamples();
    for (std::uint32_t i = 0; i < frames * channels; ++i) {
        // Asks whether the sample lies inside the range, not whether it lies outside, so a NaN
        // sample fails and keeps the module running.
        if (!(samples[i] >= -threshold && samples[i] <= threshold)) {
            return false;
        }
    }
    return true;
}

bool RootGenericModuleNode::anyComponentKeepsAwake() const noexcept
{
    return std::any_of(mComponentsToExecute.begin(), mComponentsToExecute.end(),
                       [](const ComponentEntry& entry) {
                           return entry.component != nullptr && entry.component->keepsParentAwake();
                       });
}

void RootGenericModuleNode::checkSleep(const engine::Context* context)
{
    // A module with a note output, an active input or a playing voice is not judged at all. Its
    // state and countdown stay as they are, so a countdown already begun goes on from there once
    // these conditions end.
    if (!isNativeContents() || mNoteOutProxyNode != nullptr || mAudioInputActive || mNoteInputActive
        || mVoiceTable.getActiveCount() != 0) {
        return;
    }
    const bool quiet = isOutputQuiet(context);
    if (mAwakeState == AWAKE) {
        if (quiet) {
            // The first quiet vector only starts the countdown; its own frames are not taken off.
            // With a timeout of 100 samples and blocks of 64, the next quiet vectors leave 36 and
            // then −28, and the module sleeps after the third.
            mAwakeState = QUIET;
            refreshProcessFuncForOwner();
            mSleepCountdown = mSleepTimeout;
        }
        return;
    }
    if (mAwakeState != QUIET) {
        return;
    }
    if (!quiet) {
        // Any loud vector ends the countdown; the next quiet one starts it again from the full
        // timeout.
        mSleepCountdown = 0;
        mAwakeState = AWAKE;
        refreshProcessFuncForOwner();
        return;
    }
    // Saturates rather than wrap: a countdown near the int32 floor stays there.
    const auto frames = static_cast<std::int64_t>(context->blockFrames);
    mSleepCountdown = static_cast<std::int32_t>(
        std::max<std::int64_t>(mSleepCountdown - frames, std::numeric_limits<std::int32_t>::min()));
    if (mSleepCountdown > 0) {
        return;
    }
    // Asked only when the time is up. A component that objects sends the module back to AWAKE, so
    // the full timeout has to pass before it is asked again.
    if (anyComponentKeepsAwake()) {
        mSleepCountdown = 0;
        mAwakeState = AWAKE;
        refreshProcessFuncForOwner();
        return;
    }
    // Set before the function is chosen again: stop leaves the flat list dirty, which would keep
    // process in place, but ASLEEP overrides it. The function becomes null, and the owner drops
    // the module from its run until wake.
    mAwakeState = ASLEEP;
    if (isStarted()) {
        stop();
    }
    refreshProcessFuncForOwner();
}

} // namespace kst::core
