#include "engine/node/RootGenericModuleNode.h"

#include "engine/node/AtomNode.h"
#include "engine/node/NodeMessageArguments.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/SharedConstants.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Engine.h"
#include "engine/graph/Processor.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kst::core {

namespace {

constexpr std::uint32_t STEREO = 2;

double engineSampleRate() noexcept
{
    const engine::Engine* engine = engine::Engine::getCurrent();
    return engine != nullptr ? engine->getContext().sampleRate : 0.0;
}

base::core::ThreadPool* audioPool() noexcept
{
    const engine::Engine* engine = engine::Engine::getCurrent();
    return engine != nullptr ? engine->getAudioPool() : nullptr;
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
    mSize = std::min(size, MAX_VOICES);
    std::fill(mStates.begin(), mStates.begin() + mSize, FREE);
    std::fill(mStartOffsets.begin(), mStartOffsets.begin() + mSize, 0);
    mHeld.reset();
    mActiveCount = 0;
}

std::uint8_t VoiceTable::store(std::uint32_t voice, std::uint8_t state) noexcept
{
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
    if (mActiveCount < mSize) {
        mActiveVoices[mActiveCount++] = voice;
    }
}

void VoiceTable::removeActive(std::uint32_t voice) noexcept
{
    const auto end = mActiveVoices.begin() + mActiveCount;
    const auto found = std::find(mActiveVoices.begin(), end, voice);
    if (found != end) {
        std::copy(found + 1, end, found);
        --mActiveCount;
    }
}

RootGenericModuleNode::RootGenericModuleNode(EngineObjectInterface* object)
    : GenericModuleNodeBase(object),
      mVoiceTable(this),
      mSleepTimeout(timeoutInSamples(DEFAULT_SLEEP_TIMEOUT_SECONDS, engineSampleRate()))
{
    setSleepThreshold(DEFAULT_SLEEP_THRESHOLD_DECIBELS);
    setStarted(false);
    mComponentsToExecute.reserve(FLAT_LIST_CAPACITY);
    mComponentsToExecuteNodes.reserve(FLAT_LIST_CAPACITY);
    mFlatList.reserve(FLAT_LIST_CAPACITY);
    mVoiceParallelEntries.reserve(FLAT_LIST_CAPACITY);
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

bool atSleepFloor(float threshold) noexcept
{
    return static_cast<double>(threshold) <= engine::SharedConstants::SLEEP_LEVEL_FLOOR;
}

} // namespace

void RootGenericModuleNode::setVoiceCount(std::uint32_t count)
{
    BASE_ASSERT(count <= MAX_VOICES, "More voices than a module's voice table holds");
    count = std::min(count, MAX_VOICES);
    GenericModuleNodeBase::setVoiceCount(count);
    mVoiceTable.reset(count);
    if (count == 1 && atSleepFloor(mSleepThreshold)) {
        requestWakeUp();
    }
}

std::int32_t RootGenericModuleNode::timeoutInSamples(double seconds, double sampleRate) noexcept
{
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
    engine::Outport* audio = mAudioOutProxyNode != nullptr ? mAudioOutProxyNode->getOutport(0) : nullptr;
    engine::Outport* notes = mNoteOutProxyNode != nullptr ? mNoteOutProxyNode->getOutport(0) : nullptr;
    mAudioOutport.setNext(audio != nullptr ? audio : engine::AudioOutport::getSilentOutport(STEREO));
    mNoteOutport.setNext(notes != nullptr ? notes : engine::EventOutport::getEmptyNoteOutport());
}

engine::Outport* RootGenericModuleNode::getOutport(std::uint32_t index)
{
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
    mFlatListDirty = true;
    // A module that had nothing to run must run the rebuild that this change asks for.
    refreshProcessFuncForOwner();
}

engine::ProcessableAndProcessFunc RootGenericModuleNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (isNativeContents()
        && (mAwakeState == ASLEEP || (mFlatList.empty() && !mLinksDirty && !mFlatListDirty))) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &RootGenericModuleNode::process);
}

void RootGenericModuleNode::initialize()
{
    GenericModuleNodeBase::initialize();
    buildFlatGraph();
    if ((atSleepFloor(mSleepThreshold) && getVoiceCount() == 1) || !isNativeContents()) {
        requestWakeUp();
    }
}

void RootGenericModuleNode::requestWakeUp()
{
    if (mAwakeState == ASLEEP) {
        wake();
    }
    GenericModuleNodeBase::requestWakeUp();
}

void RootGenericModuleNode::setInputActivity(std::uint32_t kind, bool active)
{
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
    if (child == mAudioOutProxyNode || child == mNoteOutProxyNode) {
        setOutPortProxies(child == mAudioOutProxyNode ? nullptr : mAudioOutProxyNode,
                          child == mNoteOutProxyNode ? nullptr : mNoteOutProxyNode);
    }
}

void RootGenericModuleNode::doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    if (childList != COMPONENTS_TO_EXECUTE_LIST) {
        GenericModuleNodeBase::doAddChildNode(childList, child, index);
        return;
    }
    if (child == nullptr || index > mComponentsToExecute.size()) {
        BASE_ASSERT(false, "A component to execute needs a node and a place in the list");
        return;
    }
    ComponentNode* component = child->asComponentNode();
    mComponentsToExecute.insert(mComponentsToExecute.begin() + static_cast<std::ptrdiff_t>(index),
                                ComponentEntry{{}, child, component});
    mComponentsToExecuteNodes.insert(child, index);
    if (component != nullptr) {
        component->setVoiceTable(&mVoiceTable);
    }
    child->refreshProcessFunc();
    child->setOwner(this);
    child->refreshProcessFunc();
    componentsChanged();
}

void RootGenericModuleNode::doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    if (childList != COMPONENTS_TO_EXECUTE_LIST) {
        if (childList < MODULE_LISTS) {
            noteProxyGone(child);
        }
        GenericModuleNodeBase::doRemoveChildNode(childList, child, index);
        return;
    }
    if (index >= mComponentsToExecute.size() || mComponentsToExecute[index].node != child) {
        BASE_ASSERT(false, "No such component to execute at the index");
        return;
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
        return;
    }
    mComponentsToExecute.clear();
    mComponentsToExecuteNodes.clear();
    componentsChanged();
}

void RootGenericModuleNode::refreshProcessFuncForOwner()
{
    const engine::ProcessableAndProcessFunc previous = getProcessFunc();
    refreshProcessFunc();
    if (!(getProcessFunc() == previous) && getOwner() != nullptr) {
        getOwner()->updateProcessFunc(this);
    }
}

void RootGenericModuleNode::componentsChanged()
{
    mLinksDirty = true;
    for (const ComponentEntry& entry : mComponentsToExecute) {
        if (entry.component != nullptr) {
            entry.component->resetInports();
        }
    }
    refreshProcessFuncForOwner();
    if (getProcessFunc().isNull()) {
        wake();
    }
}

void RootGenericModuleNode::wake()
{
    if (mAwakeState == AWAKE) {
        return;
    }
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
        if (function.isNull() && &node != mAudioInProxyNode) {
            continue;
        }
        if (!function.isNull()) {
            mFlatList.push_back(function);
            mVoiceParallelEntries.push_back(voiceParallelAtom(node, function) != nullptr);
        }
        for (const ConverterRecord& record : entry.converters) {
            record.converter->refreshProcessFunc();
            if (!record.converter->getProcessFunc().isNull()) {
                mFlatList.push_back(record.converter->getProcessFunc());
                mVoiceParallelEntries.push_back(false);
            }
        }
        keepAwake = keepAwake || (entry.component != nullptr && entry.component->keepsParentAwake());
    }
    if (keepAwake) {
        wake();
    }
    refreshProcessFuncForOwner();
}

void RootGenericModuleNode::relink()
{
    for (ComponentEntry& entry : mComponentsToExecute) {
        for (ConverterRecord& record : entry.converters) {
            record.used = false;
        }
    }
    // The constants made by the last relink stay alive until this one has connected everything anew.
    std::vector<std::unique_ptr<engine::Outport>> oldConstants;
    oldConstants.swap(mConstantOutports);
    if (mAudioInProxyNode != nullptr) {
        mAudioInProxyNode->connectInport(0, &mInnerAudioOutport);
    }
    if (mNoteInProxyNode != nullptr) {
        mNoteInProxyNode->connectInport(0, &mInnerNoteOutport);
    }
    for (ComponentEntry& entry : mComponentsToExecute) {
        entry.node->refreshProcessFunc();
    }
    for (ComponentEntry& entry : mComponentsToExecute) {
        std::erase_if(entry.converters, [](const ConverterRecord& record) { return !record.used; });
    }
    updateOutputProxies();
    oldConstants.clear();
    mFlatListDirty = true;
}

void RootGenericModuleNode::runStaticConverters(const engine::Context* context)
{
    // Converters of components that never run are not in the flat list: their outputs hold converted static
    // values, made once per relink.
    for (const ComponentEntry& entry : mComponentsToExecute) {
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
    mContext = context;
    if (context->reset) {
        stop();
        setStarted(true);
        startComponents();
    }
    if (mLinksDirty) {
        relink();
    }
    if (mFlatListDirty) {
        mFlatListDirty = false;
        buildFlatGraph();
    }
    if (mLinksDirty) {
        runStaticConverters(context);
        mLinksDirty = false;
    }
    switch (mProcessingStrategy) {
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
        const std::uint32_t voices = mVoiceTable.getActiveCount();
        if (runs < MAX_PARALLEL_RUNS && voices >= 2 && mVoiceParallelEntries[index]) {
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
    const std::uint32_t voice = mVoiceTable.getActiveVoices()[k];
    for (std::size_t index = mParallelStart; index < mFlatList.size() && mVoiceParallelEntries[index]; ++index) {
        const auto* atom = static_cast<const AbstractAtomNode*>(mFlatList[index].target);
        const ProcessorList& processors = atom->getProcessors();
        if (voice < processors.size()) {
            const auto shift = static_cast<std::uint32_t>(atom->getOversampling());
            runIfAny(processors[voice]->getProcessFunc(), mContext->atShift(shift));
        }
    }
}

bool RootGenericModuleNode::isOutputQuiet(const engine::Context* context) const noexcept
{
    const auto* buffer = static_cast<const engine::AudioBuffer*>(mAudioOutport.findBuffer());
    if (buffer == nullptr) {
        return false;
    }
    // Comparisons with a NaN threshold fail, so such a module never counts as quiet.
    const float threshold = mSleepThreshold;
    if (!(static_cast<double>(threshold) > engine::SharedConstants::SLEEP_LEVEL_FLOOR || getVoiceCount() >= 2)) {
        return false;
    }
    if (buffer->getSampleSize() != sizeof(float)) {
        return false;
    }
    const auto channels = static_cast<std::uint32_t>(std::max(buffer->getChannelCount(), 0));
    const auto capacity = static_cast<std::uint32_t>(std::max(buffer->getCapacity(), 0));
    const std::uint32_t frames = buffer->isConstant() ? 1 : std::min(context->blockFrames, capacity);
    const float* samples = buffer->getSamples();
    for (std::uint32_t i = 0; i < frames * channels; ++i) {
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
    if (!isNativeContents() || mNoteOutProxyNode != nullptr || mAudioInputActive || mNoteInputActive
        || mVoiceTable.getActiveCount() != 0) {
        return;
    }
    const bool quiet = isOutputQuiet(context);
    if (mAwakeState == AWAKE) {
        if (quiet) {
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
    if (anyComponentKeepsAwake()) {
        mSleepCountdown = 0;
        mAwakeState = AWAKE;
        refreshProcessFuncForOwner();
        return;
    }
    mAwakeState = ASLEEP;
    if (isStarted()) {
        stop();
    }
    refreshProcessFuncForOwner();
}

} // namespace kst::core
