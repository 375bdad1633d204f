/*
 * Turns arm, input, recording and clip state into a stream of boolean events on outport 0. The
 * setters only store values and raise flags; processf consumes these at the start of the block,
 * then steps through the clip events in buffer order. Automatic decisions go through update, which
 * calls emit and, once the event is stored, report; a value from the document goes straight to
 * emit. mMonitoring changes only in emit, so it equals the last value the buffer accepted, and
 * later decisions are compared with it.
 */
#include "engine/track/AutoMonitorProcessor.h"

#include "engine/track/Track.h"

#include "engine/node/EngineObjectNode.h"
#include "engine/node/NodeManager.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/ClipEvent.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"

#include "base/core/Assert.h"

namespace kst::core {

namespace {

constexpr std::uint32_t CLIP_STARTS = 0;
constexpr std::uint32_t CLIP_STOPS = 1;
/// The clip sequencer plays on two lanes, 0 and 1.
constexpr std::int32_t LANES = 2;
constexpr std::int32_t NO_SAMPLE = -1;

} // namespace

static_assert(AutoMonitorProcessor::MONITOR_MESSAGE == Track::MONITOR_NODE_MESSAGE, "the track reads what this sends");

AutoMonitorProcessor::AutoMonitorProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
    auto* output = dynamic_cast<engine::DiscreteParameterOutport*>(getOutport(0));
    if (output != nullptr && dynamic_cast<engine::EventBuffer<engine::BoolEvent>*>(output->getBuffer()) != nullptr) {
        mOutput = output;
        // Matches the initial false of mMonitoring. Only changes are appended later, so without
        // this event the stream would hold no value before the first change.
        mOutput->getEvents<engine::BoolEvent>()->add(engine::BoolEvent{0, 0});
    }
}

bool AutoMonitorProcessor::isInportOptional(std::uint32_t) const
{
    return true;
}

engine::ProcessableAndProcessFunc AutoMonitorProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    // processf uses mOutput without a null check, so it is offered only when the constructor found
    // a boolean stream.
    if (mOutput == nullptr) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &AutoMonitorProcessor::processf);
}

void AutoMonitorProcessor::configure(bool automatic, bool armed, bool monitor) noexcept
{
    mAutomatic = automatic;
    mArmed = armed;
    if (automatic) {
        mReEvaluate = true;
    } else {
        setDocumentMonitor(monitor);
    }
}

void AutoMonitorProcessor::setArmed(bool armed) noexcept
{
    mArmed = armed;
    if (mAutomatic) {
        mReEvaluate = true;
    }
}

void AutoMonitorProcessor::setDocumentMonitor(bool monitor) noexcept
{
    mDocumentSetPending = true;
    mDocumentSetValue = monitor;
}

void AutoMonitorProcessor::setAutomatic(bool automatic) noexcept
{
    mAutomatic = automatic;
    mReEvaluate = true;
}

void AutoMonitorProcessor::setHasAudioInput(bool hasAudioInput) noexcept
{
    mHasAudioInput = hasAudioInput;
    mReEvaluate = true;
}

void AutoMonitorProcessor::processf(const engine::Context* context)
{
    mOutput->beginBlock();
    mRecording = context->mIsRecording;
    // Recording feeds the decision, so a block with a record start or stop decides anew even when
    // no setter ran; -1 in both fields means the block has neither.
    if (context->mRecordStartSample != NO_SAMPLE || context->mRecordStopSample != NO_SAMPLE) {
        update(0);
    }
    if (mDocumentSetPending) {
        if (mDocumentSetValue != mMonitoring) {
            emit(0, mDocumentSetValue);
        }
        mDocumentSetValue = false;
    } else if (mReEvaluate) {
        update(0);
    }
    applyClipEvents();
    mDocumentSetPending = false;
    mReEvaluate = false;
}

void AutoMonitorProcessor::applyClipEvents() noexcept
{
    const auto* inport = dynamic_cast<const engine::EventInport*>(getInport(0));
    const auto* events =
        inport != nullptr ? dynamic_cast<const engine::EventBuffer<engine::ClipEvent>*>(inport->getBuffer()) : nullptr;
    for (std::uint32_t index = 0; events != nullptr && index < events->getCount(); ++index) {
        const engine::ClipEvent& event = (*events)[index];
        if (event.kind != CLIP_STARTS && event.kind != CLIP_STOPS) {
            continue;
        }
        // The clip sequencer writes only its two lanes; another index would shift past the set.
        const bool isLane = event.value >= 0 && event.value < LANES;
        BASE_ASSERT(isLane, "A clip event names a lane the clip sequencer does not have");
        if (!isLane) {
            continue;
        }
        const auto bit = static_cast<std::uint8_t>(1u << event.value);
        // Lanes 0 and 1 map to the bits 1 and 2: with mPlaying at 1, a start on lane 1 gives 3,
        // and a stop on lane 0 then leaves 2, so a clip still plays. The bits are kept up in
        // manual mode too, so a later switch to automatic finds the current clip state.
        mPlaying = event.kind == CLIP_STARTS ? mPlaying | bit : mPlaying & ~bit;
        update(event.time);
    }
}

void AutoMonitorProcessor::update(std::int32_t time) noexcept
{
    if (!mAutomatic) {
        return;
    }
    // For an armed track with an audio input and mPlaying at 2, this gives false while mRecording
    // is false and true once it is set. An unarmed track gets false whatever the rest says.
    const bool wanted = mArmed && (!(mPlaying != 0 && mHasAudioInput) || mRecording);
    // The report depends on emit: a full buffer leaves mMonitoring unchanged, so the model hears
    // nothing and the next update tries the change again.
    if (wanted != mMonitoring && emit(time, wanted)) {
        report(wanted);
    }
}

bool AutoMonitorProcessor::emit(std::int32_t time, bool value) noexcept
{
    if (!mOutput->getEvents<engine::BoolEvent>()->add(engine::BoolEvent{time, static_cast<std::uint8_t>(value)})) {
        return false;
    }
    mMonitoring = value;
    return true;
}

void AutoMonitorProcessor::report(bool monitoring) const noexcept
{
    EngineObjectInterface* track = mTrackNode != nullptr ? mTrackNode->getObject() : nullptr;
    if (track == nullptr) {
        return;
    }
    // From the pools: the audio thread makes no heap call; a refused record is counted and the change dropped.
    engine::Arguments* arguments = engine::Arguments::tryCreate();
    if (arguments == nullptr) {
        return;
    }
    arguments->addBool(monitoring);
    NodeManager::sendMessageToComponent(track, MONITOR_MESSAGE, arguments);
}

} // namespace kst::core
