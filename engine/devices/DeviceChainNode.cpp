#include "engine/devices/DeviceChainNode.h"

#include "engine/devices/DeviceChain.h"
#include "engine/devices/DeviceChainMeterNode.h"
#include "engine/devices/DeviceNode.h"
#include "engine/devices/internal/PairedDelayLines.h"

#include "engine/analysis/RecordAccess.h"

#include "engine/model/core/EngineObject.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/routing/AudioSourceNodes.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/processors/AudioSwitcherProcessor.h"
#include "engine/processors/NoteMergeProcessor.h"
#include "engine/processors/NoteProcessors.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <utility>

namespace kst::core {

namespace {

constexpr std::int32_t CHAIN_STEREO = 1;
constexpr std::int32_t CHAIN_NOTES = engine::NOTE_PORT_CODE;
constexpr std::int32_t CHAIN_SELECTOR = engine::BOOL_EVENT_PORT_CODE;

engine::ProcessorPortLayout chainLayout(std::vector<std::int32_t> inports, std::int32_t outport)
{
    return {0, std::move(inports), {outport}};
}

void connectOrDisconnect(engine::Processor& processor, std::uint32_t index, const engine::Outport* outport)
{
    outport != nullptr ? processor.connectInport(index, outport) : processor.disconnectInport(index);
}

/// The outport at the end of the forwarding chain from outport: the one that holds the buffer, or the last.
const engine::Outport* lastOf(const engine::Outport* outport) noexcept
{
    while (outport->getNext() != nullptr) {
        outport = outport->getNext();
    }
    return outport;
}

/// The first outport from outport on along the forwarding that holds a buffer of its own; null for none.
[[gnu::always_inline]] inline const engine::Outport* holderOf(const engine::Outport* outport) noexcept
{
    while (outport != nullptr && outport->getOwnBuffer() == nullptr) {
        outport = outport->getNext();
    }
    return outport;
}

/// Whether holder ends a forwarding that resolves, as Outport::findBuffer asks.
bool resolvesAt(const engine::Outport* holder) noexcept
{
    return holder != nullptr && holder->getNext() == nullptr;
}

/// Points cursor at target, or straight at the outport that holds the buffer target resolves to, so that every
/// reader after it in the block walks no further than it would reading target itself: the cursor resolves to the
/// same buffer either way. Returns that buffer, null when target does not resolve.
const void* leadTo(engine::Outport& cursor, const engine::Outport* target) noexcept
{
    const engine::Outport* holder = holderOf(target);
    const bool resolves = resolvesAt(holder);
    cursor.setNext(const_cast<engine::Outport*>(resolves ? holder : target));
    return resolves ? holder->getOwnBuffer() : nullptr;
}

/// moveCursor where target does not resolve: the cursor is pointed at target itself, unless target's forwarding
/// already passes through the cursor, which would close a loop of proxies (a dry device hands its input, the
/// cursor, straight on).
[[gnu::noinline]] const void* moveCursorToUnresolved(engine::Outport& cursor, const engine::Outport* target) noexcept
{
    for (const engine::Outport* step = target; step != nullptr; step = step->getNext()) {
        if (step == &cursor) {
            return target->findBuffer();
        }
    }
    cursor.setNext(const_cast<engine::Outport*>(target));
    return nullptr;
}

/// leadTo without closing a loop of proxies. Where target resolves, the cursor goes straight to the holder,
/// which forwards nowhere, so no loop can close, even when target's forwarding passes through the cursor: the
/// cursor then resolves to the buffer it led to before. Returns the buffer target resolves to.
[[gnu::always_inline]] inline const void* moveCursor(engine::Outport& cursor, const engine::Outport* target) noexcept
{
    const engine::Outport* holder = holderOf(target);
    if (resolvesAt(holder) && holder != &cursor) {
        cursor.setNext(const_cast<engine::Outport*>(holder));
        return holder->getOwnBuffer();
    }
    return moveCursorToUnresolved(cursor, target);
}

bool holdsEventsIn(const void* buffer) noexcept
{
    return buffer != nullptr && static_cast<const engine::EventBufferBase*>(buffer)->getCount() != 0;
}

bool holdsEvents(const engine::Outport* outport) noexcept
{
    return outport != nullptr && holdsEventsIn(outport->findBuffer());
}

/// Audio counts as active unless it resolves to a constant buffer of exact zeros.
bool carriesAudioIn(const void* resolved) noexcept
{
    const auto* buffer = static_cast<const engine::AudioBuffer*>(resolved);
    if (buffer == nullptr || !buffer->isConstant()) {
        return true;
    }
    const float* values = buffer->getSamples();
    for (std::int32_t channel = 0; channel < buffer->getChannelCount(); ++channel) {
        if (values[channel] != 0.0f) {
            return true;
        }
    }
    return false;
}

bool carriesAudio(const engine::Outport* outport) noexcept
{
    return outport == nullptr || carriesAudioIn(outport->findBuffer());
}

DeviceChainMeterNode* meterOf(EngineObjectNode* node) noexcept
{
    return dynamic_cast<DeviceChainMeterNode*>(node);
}

} // namespace

DeviceChainNode::DeviceChainNode(EngineObjectInterface* object, const DeviceChainNodeParts& parts)
    : OwnedListZeroNode(object), mInputMeterNode(parts.inputMeter),
      mPreviewNotePlayerNode(parts.previewNotePlayer), mPreFxSourceNode(parts.preFxSource),
      mInputMeter(meterOf(parts.inputMeter)),
      mNoteMerge(static_cast<engine::NoteMergeProcessor<engine::NoteEvent>*>(
          engine::ProcessorCreatorSingleton<engine::NoteMergeProcessor<engine::NoteEvent>>::instance().create(
              chainLayout({CHAIN_NOTES, CHAIN_NOTES}, CHAIN_NOTES)))),
      mNoteOutputMute(static_cast<engine::NoteMuteProcessor*>(
          engine::ProcessorCreatorSingleton<engine::NoteMuteProcessor>::instance().create(
              chainLayout({CHAIN_NOTES, CHAIN_SELECTOR}, CHAIN_NOTES)))),
      mInputAudioDelay(chainLayout({CHAIN_STEREO}, CHAIN_STEREO)),
      mInputNoteDelay(chainLayout({CHAIN_NOTES}, CHAIN_NOTES)),
      mHasInputAudioDelay(mInputAudioDelay.getChannels() != 0),
      mObserveInputEvents(parts.observeInputEvents), mPositionOfFirstInstrument(parts.positionOfFirstInstrument)
{
    mDevices.reserve(ROOM);
    for (EngineObjectNode* held : {mInputMeterNode, mPreviewNotePlayerNode, mPreFxSourceNode}) {
        hold(held);
    }
    mPreFxAudio.setNext(engine::AudioOutport::getSilentOutport(2));
    if (auto* source = dynamic_cast<SelectableAudioSourceNode*>(mPreFxSourceNode)) {
        source->setAudioOutport(&mPreFxAudio);
    }
    mNoteMerge->setOwner(this);
    // A node of another class (an idle one) has no outport to ask for.
    ComponentNode* preview = mPreviewNotePlayerNode != nullptr ? mPreviewNotePlayerNode->asComponentNode() : nullptr;
    if (preview != nullptr && preview->getNumOutports() != 0) {
        if (const engine::Outport* notes = preview->getOutport(0)) {
            mNoteMerge->connectInport(0, notes);
        }
    }
    mNoteOutputMute->setOwner(this);
    mInputNoteDelay.connectInport(0, mNoteMerge->getOutport(0));
    mInputNoteDelay.setOwner(this);
    // Without channels a delay that chose would reach for a silence of none.
    if (hasInputAudioDelay()) {
        mInputAudioDelay.setOwner(this);
    }
    mCurrentAudio.setNext(const_cast<engine::Outport*>(audioIn()));
    mCurrentNotes.setNext(mNoteMerge->getOutport(0));
}

DeviceChainNode::~DeviceChainNode()
{
    deleteHeldNode(mInputMeterNode);
    deleteHeldNode(mPreviewNotePlayerNode);
    deleteHeldNode(mPreFxSourceNode);
    // What is held besides is the devices that do not play, and the settings node, which the component node
    // deletes.
    deleteHeldNodesBut(getSettingsNode());
}

void DeviceChainNode::refresh()
{
    OwnedListZeroNode::refresh();
    const auto* chain =
        getObject() != nullptr ? dynamic_cast<const DeviceChain*>(&getObject()->getModelObject()) : nullptr;
    if (chain != nullptr) {
        for (std::size_t index = 0; index < chain->getPlaybackDevicesCount(); ++index) {
            adoptIntoListZero(EngineObject::initializedNodeOf(chain->getPlaybackDevicesItem(index)));
        }
        for (std::size_t index = 0; index < chain->getDevicesCount(); ++index) {
            holdDevice(EngineObject::initializedNodeOf(chain->getDevicesItem(index)));
        }
    }
    connectDevices();
}

void DeviceChainNode::holdDevice(EngineObjectNode* device) noexcept
{
    if (device == nullptr) {
        return;
    }
    // A device moving between chains may join this one before the other lets go: its hold moves here.
    EngineObjectNode* owner = device->getOwnerNode();
    if (owner == nullptr || (dynamic_cast<DeviceChainNode*>(owner) != nullptr && device->isHeldBy(*owner))) {
        hold(device);
    }
}

void DeviceChainNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case OBSERVE_INPUT_EVENTS_MESSAGE: mObserveInputEvents = arguments->getBool(0); break;
    case POSITION_OF_FIRST_INSTRUMENT_MESSAGE:
        mPositionOfFirstInstrument = arguments->getInt32(0);
        connectDevices();
        break;
    case HOLD_DEVICE_MESSAGE:
    case LET_GO_OF_DEVICE_MESSAGE: {
        if (!hasFirstArgument(arguments, engine::Arguments::ENGINE_OBJECT)) {
            break;
        }
        auto* device = static_cast<EngineObjectNode*>(arguments->getEngineObject(0));
        if (messageId == HOLD_DEVICE_MESSAGE) {
            holdDevice(device);
        } else if (device != nullptr && device->isHeldBy(*this)) {
            letGoOfHeldNode(device);
            device->setOwner(nullptr);
        }
        break;
    }
    default: OwnedListZeroNode::handleMessage(messageId, arguments); break;
    }
}

void DeviceChainNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    switch (index) {
    case AUDIO_INPORT: mAudioInput = outport; break;
    case NOTE_INPORT:
        mNoteInput = outport;
        connectOrDisconnect(*mNoteMerge, 1, outport);
        break;
    case SWITCH_SELECTOR_INPORT:
        mSwitchSelectorInput = outport;
        if (mInstrumentOutputSwitcher == nullptr) {
            // Made once, between blocks, where its owner connects the selector for the first time.
            mInstrumentOutputSwitcher.reset(static_cast<engine::AudioSwitcherProcessor*>(
                engine::ProcessorCreatorSingleton<engine::AudioSwitcherProcessor>::instance().create(
                    chainLayout({CHAIN_STEREO, CHAIN_STEREO, CHAIN_SELECTOR}, CHAIN_STEREO))));
        }
        connectOrDisconnect(*mInstrumentOutputSwitcher, engine::AudioSwitcherProcessor::SELECTOR_INPORT, outport);
        mInstrumentOutputSwitcher->refreshProcessFunc();
        break;
    case ALTERNATIVE_AUDIO_INPORT: mAlternativeAudioInput = outport; break;
    default: break;
    }
    connectDevices();
}

engine::Outport* DeviceChainNode::getOutport(std::uint32_t index)
{
    switch (index) {
    case AUDIO_OUTPORT: return &mCurrentAudio;
    case NOTE_OUTPORT: return mNoteOutputMute->getOutport(0);
    default: return nullptr;
    }
}

const engine::Outport* DeviceChainNode::audioIn() const noexcept
{
    return mAudioInput != nullptr ? mAudioInput : engine::AudioOutport::getSilentOutport(2);
}

void DeviceChainNode::connectDevices()
{
    const engine::Outport* in = audioIn();
    mCurrentAudio.setNext(const_cast<engine::Outport*>(in));
    mCurrentNotes.setNext(mNoteMerge->getOutport(0));
    if (hasInputAudioDelay()) {
        mInputAudioDelay.connectInport(0, in);
    }
    if (mInputMeter != nullptr) {
        mInputMeter->measure(&mCurrentAudio, &mCurrentNotes);
    }
    if (mInstrumentOutputSwitcher != nullptr) {
        mInstrumentOutputSwitcher->connectInport(1, mAlternativeAudioInput != nullptr ? mAlternativeAudioInput : in);
        mInstrumentOutputSwitcher->connectInport(0, in);
    }
    for (DeviceNode* device : mDevices) {
        if (device == nullptr) {
            continue;
        }
        // The device rewires only when its input changed.
        device->connectInport(DeviceNode::AUDIO_PORT, &mCurrentAudio);
        device->connectInport(DeviceNode::NOTE_PORT, &mCurrentNotes);
        if (device->getParts().effectiveActive) {
            device->refreshProcessFunc();
        }
        if (DeviceChainMeterNode* meter = meterOf(device->getParts().outputMeter)) {
            meter->measure(&mCurrentAudio, &mCurrentNotes);
        }
    }
    if (mPreviewNotePlayerNode != nullptr) {
        mPreviewNotePlayerNode->refreshProcessFunc();
    }
    mNoteMerge->refreshProcessFunc();
    updateProcessFunc(nullptr);
}

std::unique_ptr<engine::Arguments> DeviceChainNode::makeInputDelayMessage(std::int32_t frames) const
{
    return device_parts::PairedDelayLines::make(frames, hasInputAudioDelay() ? &mInputAudioDelay : nullptr,
                                                mInputNoteDelay);
}

void DeviceChainNode::applyInputDelayMessage(engine::Arguments* arguments)
{
    if (auto* lines = dynamic_cast<device_parts::PairedDelayLines*>(arguments)) {
        lines->applyTo(hasInputAudioDelay() ? &mInputAudioDelay : nullptr, mInputNoteDelay);
        updateProcessFunc(nullptr);
    }
}

engine::ProcessableAndProcessFunc DeviceChainNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    bool work = mAudioInputActive || mNoteInputActive || mInputNoteDelay.getWaitingCount() != 0 ||
                (hasInputAudioDelay() && (mInputAudioDelay.isEnabled() ||
                                          !mInputAudioDelay.getProcessFunc().isNull())) ||
                mNoteOutputMute->hasHeldNotes() || holdsEvents(mNoteOutputMute->getOutport(0)) ||
                (mInputMeterNode != nullptr && !mInputMeterNode->getProcessFunc().isNull()) ||
                (mPreviewNotePlayerNode != nullptr && !mPreviewNotePlayerNode->getProcessFunc().isNull());
    for (std::size_t index = 0; !work && index < mDevices.size(); ++index) {
        const DeviceNode* device = mDevices[index];
        work = device != nullptr && device->getParts().effectiveActive && !device->getProcessFunc().isNull();
    }
    return work ? engine::ProcessableAndProcessFunc::of(this, &DeviceChainNode::process)
                : engine::ProcessableAndProcessFunc{};
}

void DeviceChainNode::onProcessFuncChanged(const engine::ProcessableAndProcessFunc& chosen)
{
    if (chosen.isNull()) {
        mCurrentAudio.setNext(const_cast<engine::Outport*>(audioIn()));
    }
}

void DeviceChainNode::setInputActivity(std::uint32_t kind, bool active)
{
    bool& stored = kind == NOTE_INPORT ? mNoteInputActive : mAudioInputActive;
    if (kind > NOTE_INPORT || stored == active) {
        return;
    }
    stored = active;
    updateProcessFunc(nullptr);
}

void DeviceChainNode::clearAllBuffers()
{
    for (DeviceNode* device : mDevices) {
        if (device != nullptr) {
            device->clearAllBuffers();
        }
    }
}

void DeviceChainNode::start()
{
    OwnedListZeroNode::start();
    if (mInputMeterNode != nullptr && !mInputMeterNode->isStarted()) {
        mInputMeterNode->start();
    }
}

void DeviceChainNode::stop()
{
    if (mInputMeterNode != nullptr) {
        mInputMeterNode->stop();
    }
    OwnedListZeroNode::stop();
}

void DeviceChainNode::doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    // A device that starts playing: list 0 owns its node from now on, and a hold, this chain's or the one of the
    // chain that owns the device, would delete it a second time.
    if (childList == LIST && child != nullptr) {
        child->leaveHolder();
    }
    const std::size_t before = getListZero().size();
    OwnedListZeroNode::doAddChildNode(childList, child, index);
    // The devices follow list 0 only where it took the edit.
    if (childList != LIST || getListZero().size() == before || index > mDevices.size()) {
        return;
    }
    auto* device = dynamic_cast<DeviceNode*>(child);
    mDevices.insert(mDevices.begin() + static_cast<std::ptrdiff_t>(index), device);
    if (device != nullptr) {
        device->refreshProcessFunc();
        // A new note source: what the devices after it hold came from before it.
        if (device->hasNoteOutport()) {
            mReleaseNotesRequested = true;
        }
    }
    connectDevices();
}

void DeviceChainNode::doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    const std::size_t before = getListZero().size();
    OwnedListZeroNode::doRemoveChildNode(childList, child, index);
    if (childList != LIST || getListZero().size() == before || index >= mDevices.size()) {
        return;
    }
    DeviceNode* device = mDevices[index];
    if (device != nullptr) {
        if (device->hasNoteOutport() && device->getNoteSwitch().hasHeldNotes()) {
            mReleaseNotesRequested = true;
        }
        // Out of the chain it reads silence and no notes.
        device->connectInport(DeviceNode::AUDIO_PORT, nullptr);
        device->connectInport(DeviceNode::NOTE_PORT, nullptr);
    }
    mDevices.erase(mDevices.begin() + static_cast<std::ptrdiff_t>(index));
    connectDevices();
}

void DeviceChainNode::doClearChildNodes(std::uint32_t childList)
{
    OwnedListZeroNode::doClearChildNodes(childList);
    if (childList == LIST) {
        mDevices.clear();
        connectDevices();
    }
}

void DeviceChainNode::runSwitcher(const engine::Context* context)
{
    engine::AudioSwitcherProcessor& switcher = *mInstrumentOutputSwitcher;
    switcher.connectInport(0, lastOf(&mCurrentAudio));
    switcher.runIfChosen(context);
    moveCursor(mCurrentAudio, switcher.getOutport(0));
}

void DeviceChainNode::process(const engine::Context* context)
{
    if (mPreviewNotePlayerNode != nullptr) {
        mPreviewNotePlayerNode->runIfChosen(context);
    }
    // Without preview or input notes and its output empty, a run would change nothing.
    if (!mNoteMerge->isIdle()) {
        mNoteMerge->runIfChosen(context);
    }
    const engine::Outport* in = audioIn();
    if (hasInputAudioDelay()) {
        if (mInputAudioDelay.isEnabled() != mAudioInputActive) {
            mInputAudioDelay.setEnabled(mAudioInputActive);
        }
        mInputAudioDelay.runIfChosen(context);
    }
    mInputNoteDelay.runIfChosen(context);
    leadTo(mCurrentAudio, hasInputAudioDelay() ? mInputAudioDelay.getOutport(0) : in);
    bool audioActive = hasInputAudioDelay() && mInputAudioDelay.getDelay() != 0
                           ? !mInputAudioDelay.getProcessFunc().isNull()
                           : mAudioInputActive;
    bool notesActive = holdsEventsIn(leadTo(mCurrentNotes, mInputNoteDelay.getOutport(0)));
    // Whether the note cursor, every device's note input, resolves to events: what leadTo found, as the cursor
    // now leads where it looked. Devices at rest take it instead of reading the cursor again.
    bool notesAtCursor = notesActive;
    mPreFxAudio.setNext(const_cast<engine::Outport*>(in));
    if (mInputMeterNode != nullptr) {
        mInputMeterNode->runIfChosen(context);
    }
    if (mPositionOfFirstInstrument == -1 && mInstrumentOutputSwitcher != nullptr) {
        runSwitcher(context);
    }
    bool deviceRan = false;
    // The list, the first instrument's position and the switcher change between blocks only: read once here,
    // not again after every device's call.
    DeviceNode* const* const devices = mDevices.data();
    const std::size_t count = mDevices.size();
    const bool releaseNotes = mReleaseNotesRequested;
    const std::int64_t switchAfter = mInstrumentOutputSwitcher != nullptr ? mPositionOfFirstInstrument : -1;
    for (std::size_t index = 0; index < count; ++index) {
        DeviceNode* device = devices[index];
        if (index + 1 < count && devices[index + 1] != nullptr) {
            // The first thing read of the next device, fetched while this one runs.
            __builtin_prefetch(&devices[index + 1]->getParts().effectiveActive);
        }
        if (device == nullptr || !device->getParts().effectiveActive) {
            continue;
        }
        if (releaseNotes) {
            device->requestInputNoteRelease();
        }
        device->updateInputActivity(audioActive, notesActive);
        device->vouchNoNotesIn(!notesAtCursor);
        const DeviceNode::BlockRun run = device->runChosenInline(context);
        deviceRan |= run != DeviceNode::BlockRun::NONE;
        if (run == DeviceNode::BlockRun::AT_REST) [[likely]] {
            // An audio effect at rest: no note outport, and its audio output leads straight to its contents'.
            audioActive = carriesAudioIn(moveCursor(mCurrentAudio, device->getContentsAudioAtRest()));
        } else {
            if (device->hasNoteOutport()) {
                notesActive = holdsEventsIn(moveCursor(mCurrentNotes, device->getNoteOutport()));
                // Read from the cursor itself: where a dry device's forwarding passes back through the cursor,
                // what moveCursor reports is the target's buffer, not necessarily the cursor's.
                notesAtCursor = holdsEvents(&mCurrentNotes);
            }
            if (device->getParts().hasAudioOutput) {
                audioActive = carriesAudioIn(moveCursor(mCurrentAudio, device->getAudioOutport()));
            }
        }
        if (static_cast<std::int64_t>(index) == switchAfter) {
            runSwitcher(context);
            audioActive = carriesAudio(&mCurrentAudio);
            mPreFxAudio.setNext(mInstrumentOutputSwitcher->getOutput());
        }
        if (EngineObjectNode* meter = device->getParts().outputMeter) {
            meter->runIfChosen(context);
        }
    }
    mReleaseNotesRequested = false;
    const engine::Outport* notesOut = lastOf(&mCurrentNotes);
    if (mNoteOutputSource != notesOut) {
        mNoteOutputSource = notesOut;
        mNoteOutputMute->connectInport(0, notesOut);
    }
    // With no note coming in, none held and its output empty, a run would change nothing.
    if (!mNoteOutputMute->isIdle()) {
        mNoteOutputMute->runIfChosen(context);
    }
    reportPlayedNoteRtSafe();
    if (!deviceRan) {
        updateProcessFunc(nullptr);
    }
}

void DeviceChainNode::reportPlayedNoteRtSafe() const noexcept
{
    const auto* events = mObserveInputEvents ? noteEventsOf(mNoteInput) : nullptr;
    if (events == nullptr || getObject() == nullptr) {
        return;
    }
    float loudest = 0.0f;
    for (std::uint32_t index = 0; index < events->getCount(); ++index) {
        const engine::NoteEvent& event = (*events)[index];
        if (event.eventType == engine::NoteEvent::NOTE_ON && event.value > loudest) {
            loudest = event.value;
        }
    }
    if (!(loudest > 0.0f)) {
        return;
    }
    if (engine::Arguments* arguments = engine::Arguments::tryCreate()) {
        arguments->addFloat(loudest);
        NodeManager::sendMessageToComponent(getObject(), PLAYED_NOTE_MESSAGE, arguments);
    }
}

} // namespace kst::core
