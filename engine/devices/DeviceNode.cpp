#include "engine/devices/DeviceNode.h"

#include "engine/devices/internal/PairedDelayLines.h"

#include "engine/analysis/AnalysisNodes.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Inport.h"
#include "engine/graph/PortTypeCode.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace kst::core {

namespace {

constexpr std::int32_t STEREO = 1;
constexpr std::int32_t NOTES = engine::NOTE_PORT_CODE;
constexpr std::int32_t BOOL_STREAM = engine::BOOL_EVENT_PORT_CODE;

engine::ProcessorPortLayout layout(std::vector<std::int32_t> inports, std::vector<std::int32_t> outports)
{
    return {0, std::move(inports), std::move(outports)};
}

/// The held nodes of parts, the contents' last.
template <typename Parts, typename Visit>
void forEachHeldNode(Parts& parts, Visit visit)
{
    for (EngineObjectNode* node : {parts.enabled, parts.outputMeter, parts.outputSource, parts.noteOutputSource,
                                   parts.modulatorGrid, parts.sharedMemoryHelper, parts.contents}) {
        if (node != nullptr) {
            visit(node);
        }
    }
}

/// Runs the chosen process function, when there is one, within the caller's block rather than through a call.
[[gnu::always_inline]] inline void runChosen(const engine::Processable& processable, const engine::Context* context)
{
    const engine::ProcessableAndProcessFunc& chosen = processable.getProcessFunc();
    if (!chosen.isNull()) {
        (chosen.target->*chosen.function)(context);
    }
}

void connect(engine::Processor& processor, std::uint32_t index, const engine::Outport* outport)
{
    if (outport != nullptr) {
        processor.connectInport(index, outport);
    } else {
        processor.disconnectInport(index);
    }
}

} // namespace

DeviceNode::DeviceNode(EngineObjectInterface* object, const DeviceNodeParts& parts)
    : ComponentNode(object),
      mParts(parts),
      mInputNoteMute(layout({NOTES, BOOL_STREAM}, {NOTES})),
      mNoteSwitch(layout({NOTES, NOTES, BOOL_STREAM}, {NOTES})),
      mAudioSwitch(layout({STEREO, STEREO, BOOL_STREAM}, {STEREO})),
      mDryAudioDelay(layout({STEREO}, {STEREO})),
      mDryNoteDelay(layout({NOTES}, {NOTES})),
      mHasAudioDelay(mDryAudioDelay.getChannels() != 0)
{
    mSharedMemoryHelper = dynamic_cast<EngineSharedMemoryHelperNode*>(mParts.sharedMemoryHelper);
    forEachHeldNode(mParts, [this](EngineObjectNode* node) {
        hold(node);
    });
    // Until the engine is ready every switch jumps; message 5 lets them fade.
    mAudioSwitch.setSwitchImmediately(!mParts.engineReady);
}

DeviceNode::~DeviceNode()
{
    forEachHeldNode(mParts, [this](EngineObjectNode* node) { deleteHeldNode(node); });
}

void DeviceNode::refresh()
{
    mPartsAtRest = false;
    ComponentNode::refresh();
    if (mParts.contents != nullptr) {
        updateStartedState();
        mParts.contents->setOwner(this);
        tellContentsInputActivity();
    }
    for (engine::Processable* embedded :
         std::initializer_list<engine::Processable*>{&mInputNoteMute, &mNoteSwitch, &mAudioSwitch, &mDryNoteDelay}) {
        embedded->setOwner(this);
    }
    // Lines of the stored delay: built here, on the document thread, as message 1 builds its own.
    const std::int32_t delay = std::clamp(mParts.contentsDelay, 0, Device::MAX_CONTENTS_DELAY);
    if (hasAudioDelay()) {
        mDryAudioDelay.setOwner(this);
        mDryAudioDelay.setDelay(delay);
    }
    mDryNoteDelay.setDelay(delay);
    mNoteSwitch.connectInport(0, mDryNoteDelay.getOutport(0));
    // Its choice rests on its fixed ports alone, so it is made once here.
    mNoteSwitch.refreshProcessFunc();
    if (mParts.outputMeter != nullptr) {
        mParts.outputMeter->refreshProcessFunc();
    }
    updateRouting();
    // The node's own choice, for the owner that takes it.
    refreshProcessFunc();
}

std::unique_ptr<engine::Arguments> DeviceNode::makeContentsDelayMessage(std::int32_t frames) const
{
    return device_parts::PairedDelayLines::make(frames, hasAudioDelay() ? &mDryAudioDelay : nullptr, mDryNoteDelay);
}

void DeviceNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    mPartsAtRest = false;
    switch (messageId) {
    case CONTENTS_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::ENGINE_OBJECT)) {
            // The replaced node stays its contents object's, which deletes it through the node manager.
            if (mParts.contents != nullptr && mParts.contents->getOwner() == this) {
                stopContents();
                mParts.contents->setOwner(nullptr);
            }
            letGoOfHeldNode(mParts.contents);
            mParts.contents = static_cast<EngineObjectNode*>(arguments->getEngineObject(0));
            hold(mParts.contents);
            tellContentsInputActivity();
            updateStartedState();
            updateRouting();
            updateProcessFunc(nullptr);
        }
        break;
    case CONTENTS_DELAY_MESSAGE:
        // Only a record that brings its lines: a plain one would make the audio thread allocate them.
        if (auto* lines = dynamic_cast<device_parts::PairedDelayLines*>(arguments)) {
            lines->applyTo(hasAudioDelay() ? &mDryAudioDelay : nullptr, mDryNoteDelay);
            mParts.contentsDelay = mDryNoteDelay.getDelay();
            updateProcessFunc(nullptr);
        }
        break;
    case EFFECTIVE_ACTIVE_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            mParts.effectiveActive = arguments->getBool(0);
            mInputNoteMute.requestRelease();
            updateStartedState();
            updateProcessFunc(nullptr);
        }
        break;
    case HAS_AUDIO_OUTPUT_MESSAGE:
    case HAS_NOTE_OUTPUT_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            (messageId == HAS_AUDIO_OUTPUT_MESSAGE ? mParts.hasAudioOutput : mParts.hasNoteOutput) =
                arguments->getBool(0);
            updateRouting();
        }
        break;
    case ENGINE_READY_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
            mParts.engineReady = arguments->getBool(0);
            updateRouting();
            // Fades only while ready: an engine that stops being ready jumps again, as before it first was.
            mAudioSwitch.setSwitchImmediately(!mParts.engineReady);
        }
        break;
    default:
        ComponentNode::handleMessage(messageId, arguments);
        break;
    }
}

engine::Outport* DeviceNode::getOutport(std::uint32_t index)
{
    switch (index) {
    case AUDIO_PORT: return getAudioOutport();
    case NOTE_PORT: return getNoteOutport();
    default: return nullptr;
    }
}

void DeviceNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    mPartsAtRest = false;
    // The word was about the input as it was connected.
    mNoNotesVouched = false;
    if (index == AUDIO_PORT) {
        if (outport != mAudioInput) {
            mAudioInput = outport;
            updateRouting();
        }
    } else if (index == NOTE_PORT) {
        mNoteInputConnected = outport != nullptr;
        connect(mInputNoteMute, 0, outport);
        connect(mDryNoteDelay, 0, outport);
    }
}

void DeviceNode::start()
{
    mPartsAtRest = false;
    ComponentNode::start();
    startContents();
    if (mParts.outputMeter != nullptr && !mParts.outputMeter->isStarted()) {
        mParts.outputMeter->start();
    }
    writeRunningFlag(1);
}

void DeviceNode::stop()
{
    mPartsAtRest = false;
    writeRunningFlag(0);
    stopContents();
    if (mParts.outputMeter != nullptr) {
        mParts.outputMeter->stop();
    }
    ComponentNode::stop();
}

void DeviceNode::updateStartedState()
{
    if (mParts.effectiveActive && !isStarted()) {
        start();
    } else if (!mParts.effectiveActive && isStarted()) {
        stop();
    }
}

void DeviceNode::onProcessFuncChanged(const engine::ProcessableAndProcessFunc& chosen)
{
    mPartsAtRest = false;
    mChoseBlock = chosen == engine::ProcessableAndProcessFunc::of(this, &DeviceNode::process);
    writeRunningFlag(chosen.isNull() ? 0 : 1);
    if (!chosen.isNull()) {
        return;
    }
    // No block runs the switches now, yet a chain still reads the outputs: the audio hands on what the inputs give
    // asleep (the contents' silence, or the dry input), the notes nothing, never the last block again.
    if (!mAudioSwitch.getProcessFunc().isNull()) {
        mAudioSwitch.settle();
    }
    if (auto* notes = static_cast<engine::EventOutport*>(mNoteSwitch.getOutport(0))->getBuffer()) {
        notes->clear();
    }
}

void DeviceNode::updateProcessFunc(engine::Processable* child)
{
    mPartsAtRest = false;
    connectContentsOutputs();
    ComponentNode::updateProcessFunc(child);
}

engine::ProcessableAndProcessFunc DeviceNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    const bool contentsRun = mParts.contents == nullptr || !mParts.contents->getProcessFunc().isNull();
    const bool meterRuns = mParts.outputMeter != nullptr && !mParts.outputMeter->getProcessFunc().isNull();
    // The dry path is heard whenever the contents are not (bypassed, or asleep): its delay runs while audio comes
    // in or it still holds some, else a sleeping device would hand on the delay's last block again and again.
    const bool dryDelayRuns = hasAudioDelay() && mParts.hasAudioOutput && mDryAudioDelay.getDelay() > 0 &&
                              (mAudioActiveIn || !mDryAudioDelay.getProcessFunc().isNull());
    // So are the dry notes: they pass while notes come in or the delay still holds some.
    const bool othersRun = contentsRun || meterRuns || dryDelayRuns;
    mRunsForDryNotesOnly = !othersRun && dryNotesRun();
    if (mParts.effectiveActive && (othersRun || mRunsForDryNotesOnly)) {
        return engine::ProcessableAndProcessFunc::of(this, &DeviceNode::process);
    }
    return {};
}

void DeviceNode::clearAllBuffers()
{
    mPartsAtRest = false;
    mInputNoteMute.requestRelease();
    // The dry path's notes never pass the input mute: the switch ends them itself.
    mNoteSwitch.requestRelease();
    if (mParts.contents != nullptr && mParts.contents->asComponentNode() != nullptr) {
        mParts.contents->asComponentNode()->clearAllBuffers();
    }
}

void DeviceNode::setInputActivity(std::uint32_t kind, bool active)
{
    mPartsAtRest = false;
    (kind == NOTE_PORT ? mNotesActiveIn : mAudioActiveIn) = active;
}

void DeviceNode::changeInputActivity(bool audioActive, bool notesActive)
{
    mPartsAtRest = false;
    mAudioActiveIn = audioActive;
    mNotesActiveIn = notesActive;
    tellContentsInputActivity();
    // updateProcessFunc reconnects the contents' outputs first.
    updateProcessFunc(nullptr);
}

void DeviceNode::tellContentsInputActivity()
{
    if (ComponentNode* contents = mParts.contents != nullptr ? mParts.contents->asComponentNode() : nullptr) {
        contents->setInputActivity(AUDIO_PORT, mAudioActiveIn);
        contents->setInputActivity(NOTE_PORT, mNotesActiveIn);
    }
}

const engine::Outport* DeviceNode::selectorOutport() noexcept
{
    if (!mParts.engineReady) {
        return engine::DiscreteParameterOutport::getFalseSelectorOutport();
    }
    // The stream is whatever outport 0 the on switch's node answers: value nodes do not all count their
    // outports.
    ComponentNode* enabled = mParts.enabled != nullptr ? mParts.enabled->asComponentNode() : nullptr;
    if (enabled != nullptr) {
        if (const auto* stream = dynamic_cast<const engine::DiscreteParameterOutport*>(enabled->getOutport(0))) {
            return stream;
        }
    }
    return engine::DiscreteParameterOutport::getTrueSelectorOutport();
}

void DeviceNode::updateRouting()
{
    mPartsAtRest = false;
    const engine::Outport* in =
        mAudioInput != nullptr ? mAudioInput : engine::AudioOutport::getSilentOutport(2);
    if (mParts.contents != nullptr) {
        if (hasAudioDelay()) {
            connect(mDryAudioDelay, 0, in);
        }
        mAudioSwitch.connectInport(0, hasAudioDelay() ? mDryAudioDelay.getOutport(0) : in);
        if (ComponentNode* contents = mParts.contents->asComponentNode()) {
            contents->connectInport(AUDIO_PORT, in);
            contents->connectInport(NOTE_PORT, mInputNoteMute.getOutport(0));
        }
        mParts.contents->refreshProcessFunc();
    } else {
        // Without contents the input passes through, whatever the switch selects.
        mAudioSwitch.connectInport(0, in);
        mAudioSwitch.connectInport(1, in);
    }
    const engine::Outport* selector = selectorOutport();
    mSelector = selector;
    mInputNoteMute.connectInport(1, selector);
    mNoteSwitch.connectInport(2, selector);
    mAudioSwitch.connectInport(engine::AudioSwitcherProcessor::SELECTOR_INPORT, selector);
    mAudioSwitch.refreshProcessFunc();
    connectContentsOutputs();
}

void DeviceNode::connectContentsOutputs()
{
    mPartsAtRest = false;
    mAudioEffectBlock = mParts.contents != nullptr && mParts.engineReady && mParts.hasAudioOutput && !hasNoteOutport();
    // Only a component node has ports; a node of another kind is held and run, and its outputs read as none.
    ComponentNode* contents = mParts.contents != nullptr ? mParts.contents->asComponentNode() : nullptr;
    if (mParts.contents == nullptr) {
        mWetNotesUsable = false;
        mNoteSwitch.connectInport(1, mDryNoteDelay.getOutport(0));
        return;
    }
    const bool wetReadable = mParts.engineReady;
    const engine::Outport* contentsAudio =
        wetReadable && mParts.hasAudioOutput && contents != nullptr ? contents->getOutport(AUDIO_PORT) : nullptr;
    const bool audioUsable = contentsAudio != nullptr && contentsAudio->resolveBuffer() &&
                             !mParts.contents->getProcessFunc().isNull();
    mAudioSwitch.connectInport(1, audioUsable ? contentsAudio : engine::AudioOutport::getSilentOutport(2));
    const engine::Outport* contentsNotes =
        wetReadable && mParts.hasNoteOutput && contents != nullptr ? contents->getOutport(NOTE_PORT) : nullptr;
    const bool notesUsable = contentsNotes != nullptr && contentsNotes->resolveBuffer();
    mWetNotesUsable = notesUsable;
    mNoteSwitch.connectInport(1, notesUsable ? contentsNotes : mDryNoteDelay.getOutport(0));
}

bool DeviceNode::selectsContents(const engine::Outport* selector) noexcept
{
    const auto* events = selector != nullptr ? static_cast<const engine::EventBufferBase*>(selector->findBuffer()) : nullptr;
    if (events == nullptr || events->getCount() == 0 || events->getElementSize() != sizeof(engine::BoolEvent)) {
        return false;
    }
    const auto& values = *static_cast<const engine::EventBuffer<engine::BoolEvent>*>(events);
    return values.hasValueChange() || values[values.getCount() - 1u].value != 0;
}

void DeviceNode::startContents()
{
    if (mParts.contents != nullptr && !mParts.contents->isStarted()) {
        mParts.contents->start();
    }
}

void DeviceNode::stopContents()
{
    if (mParts.contents != nullptr && mParts.contents->isStarted()) {
        mParts.contents->stop();
    }
}

bool DeviceNode::partsAtRest() const noexcept
{
    return mAudioEffectBlock && mInputNoteMute.isSettled() && mAudioSwitch.getState() && mAudioSwitch.isSettled() &&
           !mAudioSwitch.getProcessFunc().isNull() && mAudioSwitch.forwardsSelectionStraight() &&
           (!hasAudioDelay() ||
            (mDryAudioDelay.isEnabled() == mAudioActiveIn && mDryAudioDelay.getProcessFunc().isNull()));
}

void DeviceNode::process(const engine::Context* context)
{
    if (!runBlockAtRest(context)) {
        processBlock(context);
    }
}

void DeviceNode::processBlock(const engine::Context* context)
{
    if (mRunsForDryNotesOnly && !dryNotesRun()) [[unlikely]] {
        // The delay let out its last note in the block before, which the chain has read by now; no note comes in.
        updateProcessFunc(nullptr);
        return;
    }
    writeRunningFlag(1);
    // The on switch's stream runs with or without contents, so contents that arrive read this block's value.
    if (mParts.enabled != nullptr && !mParts.enabled->isDisabled()) {
        runChosen(*mParts.enabled, context);
    }
    // Without notes coming in, held or left in its output, the mute has nothing to do: an audio effect's case.
    if (!mInputNoteMute.isIdle()) {
        runChosen(mInputNoteMute, context);
    }
    const bool notesSwitch = hasNoteOutport();
    if (mParts.contents != nullptr && mParts.engineReady) {
        // A device with no output and no note delay has nothing the contents could feed: they sleep.
        // Both switches read the one selector stream, so one decision serves them. An audible fade needs
        // them whatever the stream says, so the stream is read only when the fade is out.
        const bool needed = (mParts.hasAudioOutput && mAudioSwitch.getPosition() != 0.0f) ||
                            ((notesSwitch || mParts.hasAudioOutput) && selectsContents(mSelector));
        if (needed) {
            startContents();
            runChosen(*mParts.contents, context);
        } else {
            stopContents();
        }
    }
    if (notesSwitch) {
        runChosen(mDryNoteDelay, context);
        runChosen(mNoteSwitch, context);
    }
    if (mParts.hasAudioOutput) {
        if (hasAudioDelay()) {
            if (mDryAudioDelay.isEnabled() != mAudioActiveIn) {
                mDryAudioDelay.setEnabled(mAudioActiveIn);
            }
            runChosen(mDryAudioDelay, context);
        }
        // A switch at rest is run here; a fade takes its chosen function.
        const engine::ProcessableAndProcessFunc& audioSwitch = mAudioSwitch.getProcessFunc();
        if (!audioSwitch.isNull() && !mAudioSwitch.forwardAtRest()) {
            (audioSwitch.target->*audioSwitch.function)(context);
        }
    }
    mPartsAtRest = partsAtRest() && (mRestSelectorValues = straightSelectorValues()) != nullptr;
}

const engine::EventBufferBase* DeviceNode::straightSelectorValues() const noexcept
{
    if (mSelector == nullptr) {
        return nullptr;
    }
    const auto* values = static_cast<const engine::EventBufferBase*>(mSelector->getOwnBuffer());
    return values != nullptr && mSelector->getNext() == nullptr && values->getElementSize() == sizeof(engine::BoolEvent)
               ? values
               : nullptr;
}

} // namespace kst::core
