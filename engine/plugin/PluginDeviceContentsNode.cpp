/*
 * Runs one hosted plug-in as a node of the engine's graph. For each block, process fills the
 * plug-in's audio context with parameter changes, audio, notes and transport, lets the plug-in
 * run, then fades and takes its output. The model steers the node through handleMessage, and the
 * answers carry counted references away with them, so that the last release need not happen while
 * audio is processed. refresh and initialize collect the child nodes, which have to be in place
 * before start begins the fade-in. A broken host leaves the node detached and silent until a new
 * context is attached, and long silence puts it to sleep until something wakes it.
 */
#include "engine/plugin/PluginDeviceContentsNode.h"

#include "engine/plugin/PluginDeviceOperations.h"
#include "engine/plugin/PluginMultioutDeviceChainContainerNode.h"

#include "engine/model/core/EngineObject.h"
#include "engine/model/core/PluginDeviceContents.h"
#include "engine/devices/ModuleNodes.h"
#include "engine/notes/NoteDestinationNodes.h"

#include "orrery/core/EnumValue.h"

#include "engine/node/NodeManager.h"
#include "engine/node/NodeMessageArguments.h"
#include "engine/node/TrackNodeLink.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/HistoryRing.h"
#include "engine/graph/TimeSignature.h"

#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginHostProxy.h"
#include "pluginhost/PluginRecords.h"

#include "base/core/Exception.h"
#include "base/core/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

namespace kst::core {

namespace {

using pluginhost::PluginMidiEvent;
using pluginhost::PluginParameterChange;
using pluginhost::PluginTransportInfo;

// Raw beat positions are 64-bit fixed point with 32 fraction bits, so this factor turns them into
// beats: raw 6442450944 becomes 1.5.
constexpr double BEAT_SCALE = 1.0 / 4294967296.0;
// Length of a full fade between silence and full level, about 960 samples at 48000 Hz.
// takeNoteOutput uses the same time as the ramp for note expressions.
constexpr float FADE_SECONDS = 0.02F;
/// Seconds of silent output after which an idle plug-in is suspended.
constexpr double SUSPEND_SECONDS = 2.0;

/// The block of the plug-in audio area that the calling thread uses: 0 on the engine's audio thread, 1 + the
/// worker's index on a pool worker (which runs device contents while parallel processing is on), so that no two
/// threads that run at once share a block.
std::int32_t audioThreadIndex() noexcept
{
    return base::core::ThreadPool::getCurrentWorkerIndex() + 1;
}

// Reads the monotonic clock, so a change of the wall clock cannot make a stamp jump. Parts of a
// millisecond are cut off: 5 s and 7999999 ns give 5007.
std::int64_t monotonicMilliseconds() noexcept
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Maps a linear fade position to a gain whose slope is zero at both ends, so the fade starts and
// stops without a kink. 0 and 1 map to themselves, 0.25 gives 0.15625. The position must already
// lie between 0 and 1.
float smoothStep(float p) noexcept
{
    return p * p * (3.0F - 2.0F * p);
}

// Copies the bytes instead of casting the pointer, because a field inside an event's byte data
// need not be aligned. The value is read in the machine's own byte order.
std::uint16_t readUint16(const std::uint8_t* data) noexcept
{
    std::uint16_t value = 0;
    std::memcpy(&value, data, sizeof(value));
    return value;
}

// Whatever bits the record holds come back, NaN and infinity included, so callers test with
// std::isfinite before they clamp; std::clamp would let a NaN through.
float readFloat(const std::uint8_t* data) noexcept
{
    float value = 0.0F;
    std::memcpy(&value, data, sizeof(value));
    return value;
}

} // namespace

// mNoteOutput points into the buffer owned by mNoteOutport, which therefore has to be constructed
// first. The hang stamp lives in the contents where the object is one and in the node otherwise,
// so mHangStamp is not null once the constructor ends. The output begins as constant silence, and
// the proxies get their targets here, before a caller can ask for a port.
PluginDeviceContentsNode::PluginDeviceContentsNode(EngineObjectInterface* object, std::int32_t alignmentDelay,
                                                   std::int32_t autoSuspend)
    : ComponentNodeWithChildren(object), mMainOutput(MAX_FRAMES, 2),
      mNoteOutport(std::make_unique<engine::EventBuffer<engine::NoteEvent>>(NOTE_OUTPUT_CAPACITY)),
      mNoteOutput(mNoteOutport.getEvents<engine::NoteEvent>()),
      mHangStamp(nullptr), mAlignmentDelay(alignmentDelay), mAutoSuspend(autoSuspend)
{
    auto* contents = dynamic_cast<PluginDeviceContents*>(object);
    mHangStamp = contents != nullptr ? &contents->getProcessingStartTimeMs() : &mOwnHangStamp;
    mMainOutput.getBuffer()->setConstant(0.0F);
    mParameters.reserve(256);
    wireOutputFxChain();
}

PluginDeviceContentsNode::~PluginDeviceContentsNode()
{
    // The document thread: the last references may go here, and the parts go with the node.
    for (EngineObjectNode* part : {mHeldSideChain, mHeldOutputChains, mHeldNoteDestination, mHeldOutputFxChain, mRootModule}) {
        // Only the held slots own their nodes. mSideChain, mOutputChains and mNoteDestination are
        // plain pointers without a hold, so deleting through them as well would delete a node
        // twice.
        if (part != nullptr) {
            deleteHeldNode(part);
        }
    }
    if (mAudioContext != nullptr) {
        mAudioContext->decrementRefCount();
    }
    if (mHostProxy != nullptr) {
        mHostProxy->decrementRefCount();
    }
    // Each batch in either list stands for one reference. A batch that moves from the pending to
    // the unsent list takes its reference along, so it is in one list at a time and is released
    // once.
    for (std::uint32_t index = 0; index < mPendingBatchCount; ++index) {
        mPendingBatches[index]->decrementRefCount();
    }
    for (std::uint32_t index = 0; index < mUnsentBatchCount; ++index) {
        mUnsentBatches[index]->decrementRefCount();
    }
}

std::atomic<std::int64_t>& PluginDeviceContentsNode::hangStamp() noexcept
{
    return *mHangStamp;
}

// Hands out the proxies instead of the real ports. Their addresses stay the same while
// wireOutputFxChain changes what they lead to, so a consumer need not be reconnected when the
// effect chain or the note output changes.
engine::Outport* PluginDeviceContentsNode::getOutport(std::uint32_t index)
{
    if (index == AUDIO_PORT) {
        return &mAudioProxy;
    }
    return index == NOTE_PORT ? &mNoteProxy : nullptr;
}

// The plug-in's own ports, ahead of the output effect chain; getOutport gives what comes out after
// it.
engine::Outport* PluginDeviceContentsNode::getPluginOutport(std::uint32_t index) noexcept
{
    if (index == AUDIO_PORT) {
        return &mMainOutput;
    }
    return index == NOTE_PORT ? &mNoteOutport : nullptr;
}

// Chooses what the two proxies lead to. A plug-in with note output supplies the notes itself,
// otherwise the incoming notes are passed on. With an effect chain, the plug-in's audio and those
// notes become the chain's inputs and the proxies show the chain's outputs. It has to run again
// whenever mHasNoteOutput, mNoteSource or the chain changes.
void PluginDeviceContentsNode::wireOutputFxChain() noexcept
{
    const engine::Outport* notes = mHasNoteOutput ? &mNoteOutport : mNoteSource;
    engine::Outport* audioOut = &mMainOutput;
    engine::Outport* notesOut = mHasNoteOutput ? &mNoteOutport : const_cast<engine::Outport*>(mNoteSource);
    if (mOutputFxChain != nullptr) {
        mOutputFxChain->connectInport(AUDIO_PORT, &mMainOutput);
        mOutputFxChain->connectInport(NOTE_PORT, notes);
        mOutputFxChain->refreshProcessFunc();
        audioOut = mOutputFxChain->getOutport(AUDIO_PORT);
        notesOut = mOutputFxChain->getOutport(NOTE_PORT);
    }
    mAudioProxy.setNext(audioOut);
    // The note proxy gets an empty port when there is no source, so that its readers find no
    // events instead of a null target.
    mNoteProxy.setNext(notesOut != nullptr ? notesOut : engine::EventOutport::getEmptyNoteOutport());
}

// Stores the source and passes it on to the root module as well. The casts are unchecked: the
// caller must connect a port with an audio buffer to AUDIO_PORT and an event port with notes to
// NOTE_PORT. Null disconnects either one.
void PluginDeviceContentsNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index == AUDIO_PORT) {
        mAudioInput = outport;
        mAudioInputBuffer =
            outport != nullptr ? static_cast<const engine::AudioBuffer*>(outport->findBuffer()) : nullptr;
    } else if (index == NOTE_PORT) {
        mNoteSource = outport;
        const auto* events = outport != nullptr ? static_cast<const engine::EventOutport*>(outport) : nullptr;
        mConverter.setNoteSource(events != nullptr ? static_cast<const engine::NoteToMidiConverter::NoteEventBuffer*>(
                                                         events->findBuffer())
                                                   : nullptr);
        // The source shows on the note proxy only while the plug-in has no notes of its own, so
        // only then does a new source call for rewiring.
        if (!mHasNoteOutput) {
            wireOutputFxChain();
        }
    }
    if (mRootModule != nullptr && index <= NOTE_PORT) {
        mRootModule->connectInport(index, outport);
    }
}

NodeChildContainerBase* PluginDeviceContentsNode::getEditedChildList(std::uint32_t childList) noexcept
{
    return childList == PARAMETERS_LIST ? &mParameters : nullptr;
}

const NodeChildContainerBase* PluginDeviceContentsNode::getChildContainer(std::uint32_t index) const
{
    return index == PARAMETERS_LIST ? &mParameters : nullptr;
}

// A child that the list refuses gets no owner and has no effect. An accepted one that already has
// a process function wakes the node, since a sleeping node would not run it.
void PluginDeviceContentsNode::doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    if (childList != PARAMETERS_LIST || child == nullptr || !mParameters.insert(child, index)) {
        return;
    }
    child->setOwner(this);
    updateProcessFunc(child);
}

void PluginDeviceContentsNode::doRemoveChildNode(std::uint32_t childList, EngineObjectNode*, std::size_t index)
{
    if (childList == PARAMETERS_LIST && index < mParameters.size()) {
        mParameters.removeAt(index);
    }
}

void PluginDeviceContentsNode::doClearChildNodes(std::uint32_t childList)
{
    if (childList == PARAMETERS_LIST) {
        mParameters.clear();
    }
}

// Returns an empty function while the node sleeps, which takes its work out of the graph. wake and
// goToSleep therefore set mSleeping first and ask for the new choice afterwards.
engine::ProcessableAndProcessFunc PluginDeviceContentsNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (mSleeping) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &PluginDeviceContentsNode::process);
}

void PluginDeviceContentsNode::wake()
{
    if (mSleeping) {
        mSleeping = false;
        // The call is qualified on purpose: the node's own updateProcessFunc ignores a call that
        // names the node itself.
        engine::Processable::updateProcessFunc(this);
    }
}

void PluginDeviceContentsNode::goToSleep()
{
    if (!mSleeping) {
        mSleeping = true;
        engine::Processable::updateProcessFunc(this);
    }
}

// A child that gains a process function wakes the node. One that loses it does not send the node
// to sleep, because that decision belongs to suspendIfIdle, which also weighs silence and the
// settings.
void PluginDeviceContentsNode::updateProcessFunc(engine::Processable* child)
{
    if (child != nullptr && child != this && !child->getProcessFunc().isNull()) {
        wake();
    }
}

// Tracks two kinds of input, 0 and 1; other kinds and repeated states are ignored. The node is
// woken when either kind is active after the change, while the last one going quiet leaves
// sleeping to suspendIfIdle.
void PluginDeviceContentsNode::setInputActivity(std::uint32_t kind, bool active)
{
    if (kind > 1 || mInputActive[kind] == active) {
        return;
    }
    mInputActive[kind] = active;
    if (active || mInputActive[1 - kind]) {
        wake();
    }
}

// Note expressions take precedence: MPE is used only when it is forced and the plug-in does not
// support them. The configuration is invalidated even if the mode stays as it was.
void PluginDeviceContentsNode::updateMpeMode() noexcept
{
    mConverter.setMpeMode(mForceMpe && !mSupportsNoteExpressions);
    mConverter.invalidateMpeConfiguration();
}

void PluginDeviceContentsNode::sendToModel(std::uint32_t messageId, engine::Arguments* arguments) noexcept
{
    NodeManager::sendMessageToComponent(getObject(), messageId, arguments);
}

// Moves the node's references into the record. Adding the object comes before the decrement, so
// the count cannot reach zero here and the object is freed with the record at the earliest. A
// restart passes false for withProxy, to keep the host while its context goes.
void PluginDeviceContentsNode::releaseContext(engine::Arguments& record, bool withProxy) noexcept
{
    if (mAudioContext != nullptr) {
        record.addCountedObject(mAudioContext);
        mAudioContext->decrementRefCount();
        mAudioContext = nullptr;
    }
    if (withProxy && mHostProxy != nullptr) {
        record.addCountedObject(mHostProxy);
        mHostProxy->decrementRefCount();
        mHostProxy = nullptr;
    }
}

// Sets only the target and the direction; applyFade scales the step to the sample rate. A fade
// that is reversed midway goes on from its present position, so the level does not jump.
void PluginDeviceContentsNode::fadeTo(float target)
{
    if (mFadeTarget == target) {
        return;
    }
    mFadeTarget = target;
    mFadeStep = mFadePosition < target ? 1.0F : mFadePosition > target ? -1.0F : 0.0F;
}

// Checks the number of arguments before reading them and leaves the state alone when there are too
// few. UNLOAD_MESSAGE and RESTART_MESSAGE work without arguments.
void PluginDeviceContentsNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    const std::int32_t count = arguments != nullptr ? arguments->getCount() : 0;
    switch (messageId) {
    case ATTACH_MESSAGE: {
        if (count < 3 || arguments->getTag(0) != engine::Arguments::COUNTED_OBJECT ||
            arguments->getTag(1) != engine::Arguments::COUNTED_OBJECT) {
            return;
        }
        // Both objects are checked before anything is exchanged, so a record with one wrong type
        // does not leave the node with a new proxy and an old context.
        auto* proxy = dynamic_cast<pluginhost::PluginHostProxy*>(arguments->getCountedObject(0));
        auto* context = dynamic_cast<pluginhost::PluginAudioContext*>(arguments->getCountedObject(1));
        if (proxy == nullptr || context == nullptr) {
            return;
        }
        // The record takes the earlier ones, to release them where it is freed.
        arguments->exchangeCountedObject(0, mHostProxy);
        arguments->exchangeCountedObject(1, mAudioContext);
        mHostProxy = proxy;
        mAudioContext = context;
        const bool hadNoteOutput = mHasNoteOutput;
        mHasNoteOutput = arguments->getBool(2);
        if (mHasNoteOutput != hadNoteOutput) {
            wireOutputFxChain();
        }
        mDetached = false;
        // Makes processPlugin call startProcessing on the new context in the first block in which
        // the device is active. If the node itself has not started yet, start begins the fade
        // later.
        mProcessingStarted = false;
        mConverter.setTargetContext(mAudioContext);
        if (isStarted()) {
            fadeTo(1.0F);
        }
        wake();
        return;
    }
    case MAIN_INPUT_CHANNELS_MESSAGE:
    case SIDE_CHAIN_CHANNELS_MESSAGE:
        // The pair holds the indices of the first and second plug-in input channel. With -1 as the
        // first index, processPlugin does not write that input at all.
        if (count >= 2) {
            std::int32_t* channels = messageId == MAIN_INPUT_CHANNELS_MESSAGE ? mMainInputChannels : mSideChainChannels;
            channels[0] = arguments->getInt32(0);
            channels[1] = arguments->getInt32(1);
        }
        return;
    case HOST_DIED_MESSAGE:
        // Comparing the pointer drops a late notice about a host that has been replaced since. For
        // the current host, the references go into the very record that brought the news.
        if (count >= 1 && mHostProxy != nullptr && arguments->getPointer(0) == mHostProxy) {
            releaseContext(*arguments, true);
            mConverter.setTargetContext(nullptr);
            mDetached = true;
            mProcessingStarted = false;
        }
        return;
    case ALIGNMENT_DELAY_MESSAGE:
        if (count >= 1) {
            mAlignmentDelay = std::max(arguments->getInt32(0), 0);
        }
        return;
    case NOTE_DESTINATION_MESSAGE:
        if (count >= 1) {
            mNoteDestination = static_cast<EngineObjectNode*>(arguments->getEngineObject(0));
            mConverter.setNoteDestination(dynamic_cast<EngineDeviceMidiNoteDestinationNode*>(mNoteDestination));
            if (mNoteDestination != nullptr) {
                mNoteDestination->setOwner(this);
            }
        }
        return;
    case SUPPORTS_MPE_MESSAGE:
    case SUPPORTS_NOTE_EXPRESSIONS_MESSAGE:
    case FORCE_MPE_MESSAGE:
        if (count >= 1) {
            const bool value = arguments->getBool(0);
            (messageId == SUPPORTS_MPE_MESSAGE               ? mSupportsMpe
             : messageId == SUPPORTS_NOTE_EXPRESSIONS_MESSAGE ? mSupportsNoteExpressions
                                                              : mForceMpe) = value;
            if (messageId == SUPPORTS_NOTE_EXPRESSIONS_MESSAGE) {
                auto* handed = count >= 2 && arguments->getTag(1) == engine::Arguments::COUNTED_OBJECT
                                   ? dynamic_cast<PluginNoteExpressionBlocks*>(arguments->getCountedObject(1))
                                   : nullptr;
                std::unique_ptr<engine::NoteToMidiConverter::NoteExpressionBlocks> blocks;
                if (handed != nullptr) {
                    // Takes the blocks out of the holder while the converter decides about them;
                    // what comes back is put into the holder again below.
                    blocks = std::move(handed->blocks);
                }
                const bool given = blocks != nullptr;
                // Without blocks given or kept the mode stays off. What the converter does not keep goes back to
                // the record's holder, freed where the record is.
                blocks = mConverter.setNoteExpressionsEnabled(value && (given || mHadNoteExpressionBlocks),
                                                              std::move(blocks));
                // Stays true once the converter has kept a set of blocks, so a later message with
                // nothing but the flag can turn the mode on again.
                mHadNoteExpressionBlocks = mHadNoteExpressionBlocks || (given && blocks == nullptr);
                if (handed != nullptr) {
                    handed->blocks = std::move(blocks);
                }
            }
            updateMpeMode();
        }
        return;
    case PITCH_BEND_RANGE_MESSAGE:
        if (count >= 1) {
            mConverter.setPitchBendRange(arguments->getInt32(0));
            mConverter.invalidateMpeConfiguration();
        }
        return;
    case AUTO_SUSPEND_MESSAGE:
        if (count >= 1) {
            mAutoSuspend = arguments->getInt32(0);
            // Zero turns suspension off. A sleeping node has to be woken here, because it looks at
            // the setting only at the end of a processed block.
            if (mAutoSuspend == 0) {
                wake();
            }
        }
        return;
    case RESTART_MESSAGE:
        // A restart is answered in one of three ways: at once if the plug-in is not running, at
        // once after stopping it if the level is already zero, or later, when processPlugin sees
        // the fade reach zero. If the node is stopped during the fade, stop gives the answer.
        if (!mProcessingStarted || mSleeping) {
            finishRestart(NOT_PROCESSING);
            return;
        }
        mRestartPending = true;
        if (mFadePosition == 0.0F) {
            stopPlugin();
            finishRestart(STOPPED);
        } else {
            fadeTo(0.0F);
        }
        return;
    case UNLOAD_MESSAGE: {
        const std::int32_t requestId = count >= 1 ? arguments->getInt32(0) : -1;
        // Stopping comes first because stopPlugin needs the context, which releaseContext sets to
        // null.
        if (mProcessingStarted) {
            stopPlugin();
        }
        mConverter.setTargetContext(nullptr);
        engine::Arguments* answer = engine::Arguments::tryCreate();
        if (answer == nullptr) {
            // No record to carry them: the unload's own record takes them, or they wait for the next attach.
            if (arguments != nullptr) {
                releaseContext(*arguments, true);
            } else {
                mDetached = true;
            }
            return;
        }
        answer->addInt32(requestId);
        releaseContext(*answer, true);
        sendToModel(UNLOADED_MESSAGE, answer);
        return;
    }
    case BATCH_MESSAGE: {
        if (count < 1 || arguments->getTag(0) != engine::Arguments::COUNTED_OBJECT) {
            return;
        }
        auto* batch = dynamic_cast<PluginParameterBatch*>(arguments->getCountedObject(0));
        if (batch == nullptr || mPendingBatchCount == MAX_PENDING_BATCHES) {
            // Left in the record: released with it, as the contents would release an applied one.
            return;
        }
        // Takes over the record's reference and leaves null in its place, so freeing the record
        // does not release a batch that still waits in the list.
        arguments->exchangeCountedObject(0, nullptr);
        mPendingBatches[mPendingBatchCount++] = batch;
        return;
    }
    case KEEP_AWAKE_MESSAGE:
        if (count >= 1) {
            mKeepAwake = arguments->getBool(0);
            if (mKeepAwake) {
                wake();
            }
        }
        return;
    case TRANSPORT_OWNER_MESSAGE:
        if (count >= 1) {
            mTransportOwner = dynamic_cast<TrackNodeLink*>(static_cast<EngineObjectNode*>(arguments->getEngineObject(0)));
        }
        return;
    default: return;
    }
}

// Swaps the node held in a slot. The same node again is left alone, since deleting it first would
// destroy the one to be kept. Null empties the slot. The old node may be gone afterwards, so
// callers with a second pointer to it must set that pointer anew right after the call.
void PluginDeviceContentsNode::replacePart(EngineObjectNode*& slot, EngineObjectNode* next)
{
    if (next == slot) {
        return;
    }
    if (slot != nullptr) {
        deleteHeldNode(slot);
    }
    slot = next;
    if (next != nullptr) {
        holdNode(next);
        next->setOwner(this);
        next->refreshProcessFunc();
    }
}

void PluginDeviceContentsNode::refresh()
{
    ComponentNodeWithChildren::refresh();
    auto* contents = dynamic_cast<PluginDeviceContents*>(getObject());
    if (contents == nullptr) {
        return;
    }
    // The root module's node from its factory where one is installed, else made here as its object's node.
    auto* root = dynamic_cast<EngineObject*>(contents->getPluginRootGenericModule());
    // Null without a module, or when its object has no node yet; the fallback below makes a node
    // only in the second case.
    EngineObjectNode* rootNode = EngineObject::initializedNodeOf(root);
    if (rootNode == nullptr && root != nullptr) {
        rootNode = new PluginRootGenericModuleNode(root);
        root->adoptEmbeddedNode(rootNode);
    }
    replacePart(mRootModule, rootNode);
    replacePart(mHeldSideChain, EngineObject::initializedNodeOf(contents->getAudioSidechainRoutingComponent()));
    mSideChain = mHeldSideChain;
    replacePart(mHeldOutputChains, EngineObject::initializedNodeOf(contents->getOutputChains()));
    mOutputChains = dynamic_cast<PluginMultioutDeviceChainContainerNode*>(mHeldOutputChains);
    replacePart(mHeldOutputFxChain, EngineObject::initializedNodeOf(contents->getOutputFxChain()));
    setOutputFxChain(mHeldOutputFxChain);
    // The parameters the model holds already, in its order; initialize initialises them.
    doClearChildNodes(PARAMETERS_LIST);
    for (std::size_t index = 0; index < contents->getParametersCount(); ++index) {
        if (EngineObjectNode* parameter = EngineObject::nodeOf(contents->getParametersItem(index))) {
            doAddChildNode(PARAMETERS_LIST, parameter, mParameters.size());
        }
    }
}

// Initializes the children that refresh collected, so refresh has to come first. The note
// destination and the enclosing track are looked up here as well.
void PluginDeviceContentsNode::initialize()
{
    ComponentNodeWithChildren::initialize();
    for (EngineObjectNode* child : mParameters) {
        child->initialize();
    }
    if (mOutputChains != nullptr) {
        mOutputChains->initialize();
    }
    if (mRootModule != nullptr) {
        mRootModule->initialize();
    }
    auto* contents = dynamic_cast<PluginDeviceContents*>(getObject());
    if (contents == nullptr) {
        return;
    }
    replacePart(mHeldNoteDestination, EngineObject::initializedNodeOf(contents->getMidiNoteDestination()));
    mNoteDestination = mHeldNoteDestination;
    mConverter.setNoteDestination(dynamic_cast<EngineDeviceMidiNoteDestinationNode*>(mNoteDestination));
    auto* track = dynamic_cast<EngineObject*>(enclosingTrackOf(*contents));
    // Null when there is no enclosing track or its node is no TrackNodeLink; fillTransport then
    // leaves the armed and monitoring flags unset.
    mTransportOwner = track != nullptr ? dynamic_cast<TrackNodeLink*>(track->getNode()) : nullptr;
}

void PluginDeviceContentsNode::start()
{
    ComponentNodeWithChildren::start();
    if (mRootModule != nullptr) {
        mRootModule->start();
    }
    fadeTo(1.0F);
}

// Ends the output at once, without a fade.
void PluginDeviceContentsNode::stop()
{
    ComponentNodeWithChildren::stop();
    mMainOutput.getBuffer()->setConstant(0.0F);
    if (mRootModule != nullptr) {
        mRootModule->stop();
    }
    if (mAudioContext != nullptr && !mDetached && mProcessingStarted) {
        stopPlugin();
    }
    // With the node stopped, no further block may come to finish the fade, so a waiting restart is
    // answered here.
    if (mRestartPending) {
        finishRestart(FADED_OUT);
    }
}

// Binds the context to the calling thread itself, so it must be called while the context is not
// bound, as processPlugin does after its own unbind. The flag is cleared before the calls, which
// keeps it right even if the host's pipe breaks; the node is then detached and the context waits
// to be released.
void PluginDeviceContentsNode::stopPlugin()
{
    mProcessingStarted = false;
    if (mAudioContext == nullptr || mDetached) {
        return;
    }
    try {
        mAudioContext->bindToAudioThread(audioThreadIndex());
        mAudioContext->stopProcessing();
        mAudioContext->unbindFromAudioThread();
    } catch (const base::core::IOException&) {
        mDetached = true;
    }
}

// Ends a restart and tells the model which path led here. The fade is reset to zero so that the
// next attached context fades in from silence. The converter lets go of the context before
// releaseContext gives it away, and the host proxy stays for the context to come.
void PluginDeviceContentsNode::finishRestart(std::int32_t path)
{
    engine::Arguments* answer = engine::Arguments::tryCreate();
    mRestartPending = false;
    mFadeTarget = 0.0F;
    mFadeStep = 0.0F;
    mFadePosition = 0.0F;
    mConverter.setTargetContext(nullptr);
    if (answer == nullptr) {
        // Nothing may be freed here: the context stays, unused, until the next attach.
        mDetached = true;
        return;
    }
    answer->addInt32(path);
    releaseContext(*answer, false);
    sendToModel(READY_TO_RESTART_MESSAGE, answer);
}

void PluginDeviceContentsNode::process(const engine::Context* context)
{
    // The node's output buffer was made for MAX_FRAMES, so a longer block is cut to that.
    const std::uint32_t frames = std::min(context->blockFrames, MAX_FRAMES);
    if (mRootModule != nullptr) {
        mRootModule->runIfChosen(context);
    }
    // Sends answers that found no record in an earlier block. The last batch moves into the freed
    // place, so index does not advance: of three batches the first goes out, the third takes its
    // place and is next. The loop gives up at the first missing record and tries again in the next
    // block.
    for (std::uint32_t index = 0; index < mUnsentBatchCount;) {
        engine::Arguments* answer = engine::Arguments::tryCreate();
        if (answer == nullptr) {
            break;
        }
        answer->addCountedObject(mUnsentBatches[index]);
        mUnsentBatches[index]->decrementRefCount();
        sendToModel(BATCH_APPLIED_MESSAGE, answer);
        mUnsentBatches[index] = mUnsentBatches[--mUnsentBatchCount];
    }
    if (mAudioContext != nullptr && !mDetached) {
        try {
            processPlugin(context, frames);
            return;
        } catch (const base::core::IOException&) {
            // The host died or its pipe broke: silent until the contents attach a new context.
            hangStamp().store(0, std::memory_order_relaxed);
            mProcessingStarted = false;
            mDetached = true;
            mConverter.setTargetContext(nullptr);
            sendToModel(PROCESSING_FAILED_MESSAGE, nullptr);
        }
    }
    // Reached without a usable context and also after a failure. Both outputs are emptied before
    // the node sleeps, so that readers do not meet the last block again; an attach wakes it.
    mMainOutput.getBuffer()->setConstant(0.0F);
    mNoteOutput->clear();
    goToSleep();
}

// Carries one block through the plug-in: queues, parameters, audio input, notes and transport
// first, then the call, then fade and output. An IOException from any host call ends it and is
// handled in process.
void PluginDeviceContentsNode::processPlugin(const engine::Context* context, std::uint32_t frames)
{
    pluginhost::PluginAudioContext& audio = *mAudioContext;
    audio.bindToAudioThread(audioThreadIndex());
    if (mDeviceActive != mProcessingStarted) {
        mProcessingStarted = mDeviceActive;
        if (mProcessingStarted) {
            audio.startProcessing();
            // Gives a plug-in that has just started, or has been woken from suspension, the full
            // idle time before it can be suspended again.
            mSilentSamples = 0;
        }
    }
    *audio.getParameterChangeCount() = 0;
    // The note queues can be absent, while the parameter queue is taken to exist. The counts must
    // be zero before the batches and the converter add this block's entries, or old ones would be
    // delivered twice.
    if (audio.getNoteInputCount() != nullptr) {
        *audio.getNoteInputCount() = 0;
    }
    if (audio.getNoteOutputCount() != nullptr) {
        *audio.getNoteOutputCount() = 0;
    }
    for (EngineObjectNode* child : mParameters) {
        child->runIfChosen(context);
    }
    applyParameterBatches();

    // The context's channels hold getBlockSize frames, so no more than that may be written or
    // read.
    const std::uint32_t frameCount = std::min<std::uint32_t>(frames, static_cast<std::uint32_t>(audio.getBlockSize()));
    if (mMainInputChannels[0] != -1) {
        const engine::AudioBuffer* input =
            mAudioInput != nullptr ? static_cast<const engine::AudioBuffer*>(mAudioInput->findBuffer()) : nullptr;
        writeInput(input, mMainInputChannels[0], mMainInputChannels[1], frameCount);
    }
    if (mSideChainChannels[0] != -1) {
        const engine::Outport* sideChain = nullptr;
        if (mSideChain != nullptr) {
            // The side chain is run here, just before its buffer is read, so that the plug-in gets
            // the audio of this block.
            mSideChain->runIfChosen(context);
            sideChain = mSideChain->getOutport(0);
        }
        const engine::AudioBuffer* input =
            sideChain != nullptr ? static_cast<const engine::AudioBuffer*>(sideChain->findBuffer()) : nullptr;
        writeInput(input, mSideChainChannels[0], mSideChainChannels[1], frameCount);
    }
    if (audio.getNoteInputCapacity() > 0 && mNoteSource != nullptr) {
        mConverter.setBlockContext(context);
        mConverter.convert();
        // The block's context is valid only during this call, so the converter must not keep the
        // pointer.
        mConverter.setBlockContext(nullptr);
    }
    fillTransport(context, frameCount);

    const bool inputActive = mInputActive[0] || mInputActive[1];
    if (inputActive) {
        mSilentSamples = 0;
    }
    std::int32_t result = 0;
    if (mProcessingStarted) {
        // A stamp other than zero means that a call into the plug-in is under way since that time;
        // zero means none is. Relaxed order is enough, as the stamp guards no other data.
        hangStamp().store(monotonicMilliseconds(), std::memory_order_relaxed);
        // The last argument is true unless a running node manager is rendering offline.
        result = audio.process(static_cast<std::int32_t>(frameCount), inputActive,
                               NodeManager::running() == nullptr || !NodeManager::running()->isOfflineRendering());
        hangStamp().store(0, std::memory_order_relaxed);
    }
    // The step per sample is worked out only when the sample rate changes: 48000 Hz gives about
    // 1/960. A rate of zero gives 1, a fade within a single sample.
    if (mFadeRateFor != context->sampleRate) {
        mFadeRateFor = context->sampleRate;
        const double rate = std::round(context->sampleRate) * FADE_SECONDS;
        mFadeRate = rate > 0.0 ? static_cast<float>(1.0 / rate) : 1.0F;
    }
    applyFade(frameCount);
    if (result == 1) {
        mSilentSamples = 0;
    }
    takeOutput(context, frameCount);
    takeNoteOutput(frameCount);
    // Runs after the plug-in's audio and notes have been taken, because those are the chain's
    // inputs.
    if (mOutputFxChain != nullptr) {
        mOutputFxChain->runIfChosen(context);
    }
    suspendIfIdle(result, context);
    audio.unbindFromAudioThread();
    // Comes after the unbind because stopPlugin binds again. Testing the target too keeps a fade
    // that has just turned upwards from ending the restart. Comparing with exact zero works
    // because applyFade clamps to it.
    if (mRestartPending && mFadePosition == 0.0F && mFadeTarget == 0.0F) {
        stopPlugin();
        finishRestart(FADED_OUT);
    }
}

void PluginDeviceContentsNode::applyParameterBatches()
{
    pluginhost::PluginAudioContext& audio = *mAudioContext;
    std::int32_t& count = *audio.getParameterChangeCount();
    PluginParameterChange* changes = audio.getParameterChanges();
    const std::int32_t capacity = audio.getParameterChangeCapacity();
    std::uint32_t b = 0;
    // A batch is applied only when its answer has a place, sent or waiting to be.
    for (; b < mPendingBatchCount && mUnsentBatchCount < MAX_PENDING_BATCHES; ++b) {
        PluginParameterBatch& batch = *mPendingBatches[b];
        for (const PluginParameterBatch::Entry& entry : batch.entries) {
            // The queue's index is 16 bits wide.
            if (entry.pluginParameterIndex < 0 || entry.pluginParameterIndex > 0xFFFF) {
                continue;
            }
            bool superseded = false;
            for (std::uint32_t later = b + 1; later < mPendingBatchCount && !superseded; ++later) {
                for (const PluginParameterBatch::Entry& other : mPendingBatches[later]->entries) {
                    if (other.pluginParameterIndex == entry.pluginParameterIndex) {
                        superseded = true;
                        break;
                    }
                }
            }
            if (superseded) {
                continue;
            }
            const auto index = static_cast<std::uint16_t>(entry.pluginParameterIndex);
            const float value = std::clamp(entry.normalizedValue, 0.0F, 1.0F);
            // Merges with the last queued change of the same parameter. At sample offset 0 the
            // batch's value replaces it; at a later offset the queued change stands and the entry
            // is dropped, so the block still ends on the queued value. An entry that needs a new
            // place is dropped when the queue is full.
            if (count > 0 && changes[count - 1].pluginParameterIndex == index) {
                PluginParameterChange& last = changes[count - 1];
                if ((last.sampleOffsetAndFlag & PluginParameterChange::SAMPLE_OFFSET_MASK) == 0) {
                    last.normalizedValue = value;
                    last.sampleOffsetAndFlag |= PluginParameterChange::FROM_PLUGIN;
                }
            } else if (count < capacity) {
                changes[count++] = {value, index, PluginParameterChange::FROM_PLUGIN};
            }
        }
        engine::Arguments* answer = engine::Arguments::tryCreate();
        if (answer == nullptr) {
            // The values are queued already and must not be applied again, so only the answer
            // waits. The batch's reference moves along with the pointer.
            mUnsentBatches[mUnsentBatchCount++] = &batch;
            continue;
        }
        answer->addCountedObject(&batch);
        batch.decrementRefCount();
        sendToModel(BATCH_APPLIED_MESSAGE, answer);
    }
    // Moves the batches not reached to the front in their old order, which matters because a later
    // batch overrides an earlier one.
    std::copy(mPendingBatches.begin() + b, mPendingBatches.begin() + mPendingBatchCount, mPendingBatches.begin());
    mPendingBatchCount -= b;
}

// Writes one stereo or mono source into the plug-in's input channels. Indices outside the
// context's channels are skipped. Without a source the channels are zeroed, since they would
// otherwise still hold the audio of an earlier block.
void PluginDeviceContentsNode::writeInput(const engine::AudioBuffer* input, std::int32_t first, std::int32_t second,
                                          std::uint32_t frames)
{
    const std::vector<float*>& channels = mAudioContext->getInputChannels();
    const auto channelCount = static_cast<std::int32_t>(channels.size());
    const bool firstValid = first >= 0 && first < channelCount;
    const bool secondValid = second >= 0 && second < channelCount;
    if (input == nullptr) {
        if (firstValid) {
            std::fill_n(channels[first], frames, 0.0F);
        }
        if (secondValid) {
            std::fill_n(channels[second], frames, 0.0F);
        }
        return;
    }
    if (second != -1 && channelCount >= 2 && firstValid && secondValid) {
        float* const targets[2] = {channels[first], channels[second]};
        // A mono source ends up on the first channel alone, with silence on the second.
        if (input->getChannelCount() == 1) {
            input->toChannelArraysStereo(targets, frames);
            std::fill_n(channels[second], frames, 0.0F);
        } else {
            input->toChannelArraysStereo(targets, frames);
        }
    } else if (firstValid && (input->getChannelCount() == 1 || input->getChannelCount() == 2)) {
        input->toChannelArrayMono(channels[first], frames);
    }
}

// Describes the block to the plug-in as it was mAlignmentDelay samples ago, reading the histories
// where they exist and the context's current values where they do not.
void PluginDeviceContentsNode::fillTransport(const engine::Context* context, std::uint32_t frames)
{
    PluginTransportInfo* info = mAudioContext->getTransportInfo();
    if (info == nullptr) {
        return;
    }
    const std::int32_t delay = std::max(mAlignmentDelay, 0);
    // How many samples ago the block's first frame lies: with 512 frames and a delay of 64 it is
    // 575 samples back and the last frame 64.
    const std::int32_t startAgo = static_cast<std::int32_t>(frames) + delay - 1;
    const auto* flagsHistory = context->mTransportFlagsHistory;
    const bool playingAtStart = flagsHistory != nullptr ? (flagsHistory->getAgo(startAgo) & 1) != 0 : context->playing;
    const bool playingNow = flagsHistory != nullptr ? (flagsHistory->getAgo(delay) & 1) != 0 : context->playing;
    const std::int64_t position = context->mBeatTimeHistory != nullptr ? context->mBeatTimeHistory->getAgo(startAgo)
                                                                       : context->beatPositions[0].getRaw();
    const double tempo = context->mTempoHistory != nullptr ? context->mTempoHistory->getAgo(startAgo)
                         : context->secondsPerBeat > 0.0 ? 60.0 / context->secondsPerBeat
                                                         : 0.0;
    const double rate = context->sampleRate;
    info->sampleRate = rate;
    info->tempo = tempo;
    // The held values move only while the transport plays in this block. When it is stopped, the
    // plug-in keeps seeing the last position instead of one that runs on.
    if (playingAtStart || playingNow) {
        mHeldPosition = static_cast<double>(position) * BEAT_SCALE;
        mHeldSeconds = std::max(context->mTimeInSeconds - (rate > 0.0 ? delay / rate : 0.0), 0.0);
        mHeldSamplePosition = static_cast<std::uint64_t>(std::max<std::int64_t>(context->samplePosition - delay, 0));
    }
    info->positionInBeats = mHeldPosition;
    info->timeInSeconds = mHeldSeconds;
    info->samplePosition = mHeldSamplePosition;
    info->systemTime = static_cast<double>(context->hostTimeNs) * 1e-9;

    const engine::TimeSignature& signature =
        context->timeSignature != nullptr ? *context->timeSignature : engine::TimeSignature::getDefault();
    // The signature is packed in 32 bits. The numerator is the sum of four 6-bit groups, so 3 + 2
    // + 2 gives 7, and the denominator is a power of two whose exponent sits in bits 4 to 7, so 3
    // gives 8.
    const std::uint32_t w = signature.value;
    const std::int32_t numerator =
        static_cast<std::int32_t>((w >> 26) + ((w >> 20) & 63) + ((w >> 14) & 63) + ((w >> 8) & 63));
    const std::int32_t denominator = 1 << ((w & 0xff) >> 4);
    const std::int64_t origin = signature.startTime;
    // Bar length in raw beats, where a beat is a quarter note: 7/8 gives 3.5 beats. Counting from
    // the signature's start at 0, position 8 lies in the third bar, which starts at beat 7.
    // Positions before that start count as the start itself, and the check for a positive length
    // avoids dividing by zero.
    const std::int64_t barLength = (static_cast<std::int64_t>(numerator) * 4 << 32) / denominator;
    const std::int64_t heldPosition = static_cast<std::int64_t>(mHeldPosition / BEAT_SCALE);
    const std::int64_t since = std::max(heldPosition, origin) - origin;
    const std::int64_t barStart = barLength > 0 ? origin + since / barLength * barLength : origin;
    info->barStartInBeats = static_cast<double>(barStart) * BEAT_SCALE;
    info->loopStartInBeats = static_cast<double>(context->mLoopStart) * BEAT_SCALE;
    info->loopEndInBeats = static_cast<double>(context->mLoopEnd) * BEAT_SCALE;
    info->alignmentDelay = delay;
    info->sampleCounts = std::max(context->processingDelay - delay, 0) +
                         std::max(context->outputLatency - static_cast<std::int32_t>(frames), 0);
    std::int32_t flags = playingAtStart || playingNow ? 1 : 0;
    // Looks at every sample of the block, so that a mark set somewhere in the middle is not
    // missed. Bit 1 of a mark becomes flag bit 2, and bit 2 becomes flag bit 3.
    if (flagsHistory != nullptr) {
        for (std::int32_t ago = delay; ago <= startAgo; ++ago) {
            const std::uint8_t mark = flagsHistory->getAgo(ago);
            flags |= (mark & 2) != 0 ? 1 << 2 : 0;
            flags |= (mark & 4) != 0 ? 1 << 3 : 0;
        }
    }
    flags |= context->mIsLoopEnabled ? 1 << 4 : 0;
    flags |= context->mIsRecording ? 1 << 5 : 0;
    flags |= context->mIsInPreRoll ? 1 << 6 : 0;
    if (mTransportOwner != nullptr) {
        flags |= mTransportOwner->isRecordArmed() ? TRACK_ARMED_FLAG : 0;
        flags |= mTransportOwner->isMonitoring() ? TRACK_MONITORING_FLAG : 0;
    }
    info->flags = flags;
    info->timeSignatureNumerator = static_cast<std::int16_t>(numerator);
    info->timeSignatureDenominator = static_cast<std::int16_t>(denominator);
    // The low three bits are an exponent and bit 3 multiplies by one and a half: exponent 3 gives
    // 8, or 12 with the bit set.
    const std::int32_t noteValue = (1 << (w & 7)) * ((w & 8) != 0 ? 3 : 2) / 2;
    info->timeSignatureNoteValue = static_cast<std::int16_t>(noteValue);
    info->firstRequestValue = -1;
    info->secondRequestValue = -1;
}

// Multiplies the plug-in's output by the fade in progress. Every channel starts again from the
// block's first position, so all get the same gain in the same frame. At 48000 Hz a 480-frame
// block moves the position by about 0.5. The clamp makes a fade end on exactly 0 or 1.
void PluginDeviceContentsNode::applyFade(std::uint32_t frames)
{
    if (mFadePosition == mFadeTarget) {
        return;
    }
    const float step = mFadeStep * mFadeRate;
    float position = mFadePosition;
    for (float* channel : mAudioContext->getOutputChannels()) {
        position = mFadePosition;
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            position = std::clamp(position + step, 0.0F, 1.0F);
            channel[frame] *= smoothStep(position);
        }
    }
    // Without channels the loop above moves nothing, yet the position still has to advance, or a
    // restart waiting for zero would not finish.
    if (mAudioContext->getOutputChannels().empty()) {
        position = std::clamp(mFadePosition + step * static_cast<float>(frames), 0.0F, 1.0F);
    }
    mFadePosition = position;
    if ((mFadeStep < 0.0F && position <= 0.0F) || (mFadeStep > 0.0F && position >= 1.0F)) {
        mFadeStep = 0.0F;
    }
}

// Fills the main output from the output chains if there are any, else from the plug-in's first two
// channels, else from the node's own audio input. The first two ways also count silent frames in
// mSilentSamples, which suspendIfIdle reads.
void PluginDeviceContentsNode::takeOutput(const engine::Context* context, std::uint32_t frames)
{
    engine::AudioBuffer& main = *mMainOutput.getBuffer();
    const std::vector<float*>& outputs = mAudioContext->getOutputChannels();
    if (mOutputChains != nullptr && mOutputChains->getChainCount() > 0) {
        mOutputChains->processOutputs(context, outputs.data(), static_cast<std::int32_t>(outputs.size()), main);
        if (mOutputChains->areAllOutputsSilent()) {
            mSilentSamples += frames;
            main.setConstant(0.0F);
        } else {
            mSilentSamples = 0;
        }
        return;
    }
    if (!outputs.empty()) {
        const float* left = outputs[0];
        // A plug-in with one output channel is heard on both sides.
        const float* right = outputs.size() > 1 ? outputs[1] : outputs[0];
        float* samples = main.getSamples();
        float peak = 0.0F;
        for (std::uint32_t frame = 0; frame < frames; ++frame) {
            samples[2 * frame] = left[frame];
            samples[2 * frame + 1] = right[frame];
            peak = std::max({peak, std::fabs(left[frame]), std::fabs(right[frame])});
        }
        main.setStride(2);
        // A block whose peak stays below SILENCE counts as silent and is replaced by constant
        // zero; any louder block starts the count afresh.
        if (peak < SILENCE) {
            mSilentSamples += frames;
            main.setConstant(0.0F);
        } else {
            mSilentSamples = 0;
        }
        return;
    }
    // A plug-in without audio outputs lets the input pass. This path adds nothing to
    // mSilentSamples, so it brings the node no nearer to suspension.
    const engine::AudioBuffer* input =
        mAudioInput != nullptr ? static_cast<const engine::AudioBuffer*>(mAudioInput->findBuffer()) : nullptr;
    if (input == nullptr || input->isConstant() || input->getChannelCount() != 2) {
        main.setConstant(input != nullptr ? input->getSamples()[0] : 0.0F);
        return;
    }
    std::copy_n(input->getSamples(), 2 * frames, main.getSamples());
    main.setStride(2);
}

// Turns the records the plug-in wrote into note events, through the MIDI converter so that it can
// track held notes. It leaves early when there is no note output or no queue.
void PluginDeviceContentsNode::takeNoteOutput(std::uint32_t frames)
{
    if (!mHasNoteOutput || mAudioContext->getNoteOutputCapacity() <= 0 ||
        mAudioContext->getNoteOutputCount() == nullptr) {
        return;
    }
    mNoteOutput->clear();
    // A host process writes the count: never past what the queue holds.
    const std::int32_t count =
        std::clamp(*mAudioContext->getNoteOutputCount(), 0, mAudioContext->getNoteOutputCapacity());
    const PluginMidiEvent* events = mAudioContext->getNoteOutputEvents();
    std::int32_t lastOffset = 0;
    const auto lastFrame = static_cast<std::int32_t>(frames) - 1;
    engine::NoteExpressionQueue& expressions = mMidiToNote.getExpressionQueue();
    expressions.setTarget(mNoteOutput);
    expressions.setRampFrames(mFadeRateFor > 0.0 ? static_cast<std::int32_t>(mFadeRateFor * FADE_SECONDS) : 0);
    for (std::int32_t index = 0; index < count; ++index) {
        const PluginMidiEvent& event = events[index];
        // Offsets are kept inside the block and never step back: 10 followed by 5 becomes 10 and
        // 10. The events therefore stay in time order; the converter gets the offset multiplied by
        // 256.
        lastOffset = std::max(std::clamp<std::int32_t>(event.sampleOffset, 0, std::max(lastFrame, 0)), lastOffset);
        if (event.kind == PluginMidiEvent::MIDI_MESSAGE) {
            // Only a status byte starts a message the converter reads; data bytes keep their 7 bits.
            if ((event.data[0] & 0x80) != 0 && event.data[0] < 0xF0) {
                // Packs the status into the lowest byte and the data bytes above it: 0x90, 60 and
                // 100 become 0x643C90.
                mMidiToNote.addMidiMessage(*mNoteOutput, lastOffset * 256,
                                           event.data[0] | (event.data[1] & 0x7Fu) << 8 | (event.data[2] & 0x7Fu) << 16);
            }
            continue;
        }
        if (event.kind != PluginMidiEvent::NOTE_ON && event.kind != PluginMidiEvent::NOTE_OFF &&
            event.kind != PluginMidiEvent::NOTE_EXPRESSION) {
            continue;
        }
        const std::uint16_t channel = readUint16(event.data + PluginMidiEvent::NOTE_CHANNEL);
        const std::uint16_t key = readUint16(event.data + PluginMidiEvent::NOTE_KEY);
        const float velocity = readFloat(event.data + PluginMidiEvent::NOTE_VALUE);
        // Both values go into MIDI bytes, where the channel has 4 bits and the key 7. A larger one
        // would spill into neighbouring bits, so the record is counted and dropped.
        if (channel > 15 || key > 127) {
            ++mDroppedNotes;
            continue;
        }
        if (event.kind == PluginMidiEvent::NOTE_EXPRESSION) {
            // Only pressure has a MIDI form: polyphonic key pressure.
            if (event.data[PluginMidiEvent::EXPRESSION_TYPE] == 4 && std::isfinite(velocity)) {
                const auto pressure = static_cast<std::uint32_t>(std::lround(std::clamp(velocity, 0.0F, 1.0F) * 127.0F));
                mMidiToNote.addMidiMessage(*mNoteOutput, lastOffset * 256, (0xA0u | channel) | key << 8 | pressure << 16);
            }
            continue;
        }
        const bool on = event.kind == PluginMidiEvent::NOTE_ON;
        // A note off ends only a note the plug-in started.
        if (!on && !mMidiToNote.isHeld(channel, key)) {
            continue;
        }
        const float exact = std::isfinite(velocity) ? std::clamp(velocity, 0.0F, 1.0F) : 0.0F;
        const std::uint32_t before = mNoteOutput->getCount();
        // The converter may add more than one event, so the count taken before tells which are
        // new, and only those of the matching note type get the exact value.
        mMidiToNote.addMidiMessage(*mNoteOutput, lastOffset * 256,
                                   (on ? 0x90u : 0x80u) | channel | std::uint32_t{key} << 8 |
                                       std::uint32_t{engine::velocityByte(exact)} << 16);
        // The record's own velocity, not its 7-bit form.
        for (std::uint32_t added = before; added < mNoteOutput->getCount(); ++added) {
            engine::NoteEvent& note = (*mNoteOutput)[added];
            if (note.eventType == (on ? engine::NoteEvent::NOTE_ON : engine::NoteEvent::NOTE_OFF)) {
                note.value = exact;
            }
        }
    }
    expressions.drain(static_cast<std::int32_t>(frames));
    expressions.advance(static_cast<std::int32_t>(frames));
    // The queue is pointed at the output only during this call, after its events for the block
    // have been drained.
    expressions.setTarget(nullptr);
}

// Puts the node to sleep once the silence has lasted beyond the limit and nothing asks to stay
// awake: not the plug-in's result, the settings, a parameter node or a note output. At 48000 Hz
// the limit is 96000 samples, which 512-frame blocks first pass with the 188th.
void PluginDeviceContentsNode::suspendIfIdle(std::int32_t result, const engine::Context* context)
{
    bool activeChild = false;
    for (EngineObjectNode* child : mParameters) {
        ComponentNode* component = child->asComponentNode();
        activeChild = activeChild || (component != nullptr && !child->getProcessFunc().isNull() &&
                                      component->keepsParentAwake());
    }
    const auto limit = static_cast<std::int64_t>(SUSPEND_SECONDS * context->sampleRate);
    if (result == 1 || mKeepAwake || mAutoSuspend == 0 || activeChild || mHasNoteOutput || mSilentSamples <= limit) {
        return;
    }
    if (mProcessingStarted) {
        mProcessingStarted = false;
        // Called directly, not through stopPlugin, because the context is still bound to this
        // thread here. After a wake, processPlugin starts the plug-in again.
        mAudioContext->stopProcessing();
    }
    goToSleep();
}

// Makes the node for a plug-in's contents, or returns null for another kind of object. The first
// settings go through handleMessage, so they have the same side effects as later changes.
EngineObjectNode* newPluginDeviceContentsNode(EngineObject& object)
{
    auto* contents = dynamic_cast<PluginDeviceContents*>(&object);
    if (contents == nullptr) {
        return nullptr;
    }
    // "from_plugin" (2) when unset: suspension allowed.
    const orrery::core::EnumValue* autoSuspend = contents->getAutoSuspend();
    auto* node = new PluginDeviceContentsNode(contents, contents->getTransportTimeAlignmentDelay(),
                                              autoSuspend != nullptr ? autoSuspend->getValue() : 2);
    const auto setBool = [node](std::uint32_t id, bool value) {
        engine::Arguments arguments;
        arguments.addBool(value);
        node->handleMessage(id, &arguments);
    };
    setBool(PluginDeviceContentsNode::SUPPORTS_MPE_MESSAGE, contents->getSupportsMpe());
    setBool(PluginDeviceContentsNode::FORCE_MPE_MESSAGE, contents->getForceMpe());
    engine::Arguments range;
    range.addInt32(contents->getMpePitchBendRange());
    node->handleMessage(PluginDeviceContentsNode::PITCH_BEND_RANGE_MESSAGE, &range);
    if (contents->getSupportsVst3NoteExpressions()) {
        // The holder only transports the blocks. What the converter keeps is moved out of it, and
        // the rest is freed with the holder when this scope ends.
        const base::core::SmartPtr<PluginNoteExpressionBlocks> blocks = new PluginNoteExpressionBlocks();
        blocks->blocks = engine::NoteToMidiConverter::makeNoteExpressionBlocks();
        engine::Arguments expressions;
        expressions.addBool(true);
        expressions.addCountedObject(blocks.get());
        node->handleMessage(PluginDeviceContentsNode::SUPPORTS_NOTE_EXPRESSIONS_MESSAGE, &expressions);
    }
    return node;
}

} // namespace kst::core
