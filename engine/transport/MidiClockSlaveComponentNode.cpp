/*
 * Follows an incoming MIDI clock and writes a tempo for each frame it processes. chooseProcessFunc
 * looks up the source's open input and its two rings, so a new source takes effect only once it
 * has run again. In a block, processf first reads the transport ring, which may reset the count or
 * mark a start frame, then takes clocks frame by frame from the other ring. Each clock refines the
 * tempo estimate and puts the tick position on the 24th grid; the output position chases that
 * within rate limits, and its step becomes the frame's tempo.
 */
#include "engine/transport/MidiClockSlaveComponentNode.h"

#include "engine/notes/NoteSourceNodes.h"

#include "engine/midi/MidiInput.h"
#include "engine/midi/MidiProvider.h"
#include "engine/model/core/MidiClockSlaveComponent.h"
#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kst::core {

namespace {

using engine::MidiTransportEvent;

/// A start or continue this long after the last clock begins the estimate afresh.
constexpr std::int64_t RESYNC_GAP_NS = 250'000'001;
constexpr double NS_PER_SECOND = 1.0e9;

/// Host time of the frame offset frames into the callback: callback time + frames × 10^9 / rate, the rate taken
/// as a whole number.
std::int64_t timeOfFrame(const engine::Context& context, std::int64_t frames, std::int64_t rate) noexcept
{
    // Multiplying before dividing keeps the rounding to under one nanosecond, with no build-up
    // over frames: at 48000 Hz frame 1 is 20833 ns in and frame 480 exactly 10000000. A rate of 0
    // must not get here.
    return context.blockTimeNs + frames * 1'000'000'000 / rate;
}

} // namespace

MidiClockSlaveComponentNode::MidiClockSlaveComponentNode(EngineObjectInterface* object) noexcept
    : ComponentNode(object)
{
    // Readers find a tempo of 0 until a block has been processed.
    mTempoPerSample.fill(0.0);
}

EngineObjectNode* MidiClockSlaveComponentNode::createFor(EngineObject& object)
{
    auto& component = static_cast<MidiClockSlaveComponent&>(object);
    auto* node = new MidiClockSlaveComponentNode(&component);
    node->setOffsetMilliseconds(component.getOffsetInMilliseconds());
    node->setSmoothness(component.getSmoothness());
    // The dynamic_cast gives null for a node of another kind, which leaves this one without a
    // source.
    node->setSource(dynamic_cast<DirectMidiNoteSourceNode*>(EngineObject::nodeOf(component.getSelectedEngineSource())));
    return node;
}

void MidiClockSlaveComponentNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case SOURCE_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::POINTER)) {
            setSource(static_cast<DirectMidiNoteSourceNode*>(arguments->getPointer(0)));
            // The rings belong to the source's input and are looked up in chooseProcessFunc, so
            // the choice has to be made again after the source changes.
            refreshProcessFunc();
        }
        break;
    case OFFSET_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::DOUBLE)) {
            setOffsetMilliseconds(arguments->getDouble(0));
        }
        break;
    case SMOOTHNESS_MESSAGE:
        if (hasFirstArgument(arguments, engine::Arguments::DOUBLE)) {
            setSmoothness(arguments->getDouble(0));
        }
        break;
    default: ComponentNode::handleMessage(messageId, arguments); break;
    }
}

void MidiClockSlaveComponentNode::setSource(DirectMidiNoteSourceNode* source) noexcept
{
    mSource = source;
    // Makes the next processf drop what both rings hold from before its block.
    mSourceChanged = true;
}

void MidiClockSlaveComponentNode::useRings(TransportRing* transport, ClockRing* clock) noexcept
{
    mTransportRing = transport;
    mClockRing = clock;
    mActiveInput = transport != nullptr && clock != nullptr;
}

engine::ProcessableAndProcessFunc MidiClockSlaveComponentNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    // No source, a closed one or a slot without an input all end the same way: the rings are let
    // go and no process function is returned.
    engine::MidiSystem::MidiInput* input =
        mSource != nullptr && mSource->isOpened() ? engine::MidiProvider::getInput(mSource->getInputSlot()) : nullptr;
    if (input == nullptr) {
        useRings(nullptr, nullptr);
        return {};
    }
    useRings(&input->getTransportRing(), &input->getClockRing());
    return engine::ProcessableAndProcessFunc::of(this, &MidiClockSlaveComponentNode::processf);
}

void MidiClockSlaveComponentNode::setOffsetMilliseconds(double milliseconds) noexcept
{
    mOffsetMilliseconds = std::isfinite(milliseconds) ? milliseconds : 0.0;
}

void MidiClockSlaveComponentNode::setSmoothness(double smoothness) noexcept
{
    // Sets the time constant in takeTick, 2^(4 × smoothness) × 0.25 / 4π seconds: about 0.08 s at
    // 0.5 and 0.32 s at 1.
    mSmoothness = std::isfinite(smoothness) ? smoothness : 0.5;
}

// Keeps a long pause from being measured as one clock interval. Ten silent seconds would count as
// 0.25 beats a minute and, weighted by their length, pull the estimate almost all the way down.
void MidiClockSlaveComponentNode::resynchronise(std::int64_t time) noexcept
{
    if (time - mLastTickTime < RESYNC_GAP_NS) {
        return;
    }
    // Pretends a clock came one interval ago at the present estimate, 20.8 ms at 120 beats a
    // minute, so a clock arriving with the start measures that same tempo.
    mLastTickTime = time - static_cast<std::int64_t>(2.5 / mEstimate * NS_PER_SECOND);
    std::fill(std::begin(mStages), std::end(mStages), mEstimate);
}

// Takes the events timed before blockEnd and leaves later ones in the ring for their own block. A
// start or continue may move mLastTickTime, so this runs before the block's clocks are taken.
void MidiClockSlaveComponentNode::readTransportRing(const engine::Context& context, std::int64_t blockEnd)
{
    const auto rate = static_cast<std::int64_t>(context.sampleRate);
    const std::int64_t blockStart = timeOfFrame(context, context.blockOffset, rate);
    MidiTransportEvent entry;
    while (mTransportRing->tryPeek(entry) && entry.time < blockEnd) {
        mTransportRing->takePeeked();
        switch (entry.kind) {
        case MidiTransportEvent::START:
        case MidiTransportEvent::CONTINUE:
            mRunState = STARTED;
            resynchronise(entry.time);
            mContinue = entry.kind == MidiTransportEvent::CONTINUE;
            // A continue keeps the count and positions, so the beat goes on from where it stood or
            // from a song position received while stopped.
            if (!mContinue) {
                mTickCount = 0;
                mTickPosition = mOutputPosition = 0.0;
                if (entry.time >= blockStart) {
                    // Nanoseconds since the callback become a frame of this block: at 48000 Hz, 5
                    // ms is frame 240, or 112 with a block offset of 128. A start older than the
                    // block sets no frame, as the resets above are enough.
                    const double frame = context.sampleRate * static_cast<double>(entry.time - context.blockTimeNs) /
                                             NS_PER_SECOND -
                                         context.blockOffset;
                    mStartFrame = static_cast<std::uint32_t>(std::max(frame, 0.0));
                }
            }
            break;
        case MidiTransportEvent::STOP: mRunState = STOPPED; break;
        case MidiTransportEvent::SONG_POSITION:
            if (mRunState == STOPPED) {
                // The value counts sixteenths, four to a beat, so 400 is beat 100.
                setSongPosition(entry.value / 4.0);
            }
            break;
        default: break;
        }
    }
}

void MidiClockSlaveComponentNode::takeTick(std::int64_t time) noexcept
{
    // A clock at or before the last one's time has no spacing: 2.5 / 0 would leave the estimate undefined.
    if (time > mLastTickTime) {
        const double dt = static_cast<double>(time - mLastTickTime) / NS_PER_SECOND;
        // At 24 clocks a beat, the tempo is 60 / (24 × dt), or 2.5 / dt.
        const double instant = 2.5 / dt;
        // The weight grows with the spacing, so smoothing follows elapsed time and not the number
        // of clocks. At smoothness 0.5 and 120 beats a minute it is about 0.21.
        const double a = dt / (dt + std::exp2(4.0 * mSmoothness) * 0.25 / (4.0 * std::numbers::pi));
        double input = instant;
        // Four one-pole filters in a row, each fed by the one before; the last is the estimate.
        for (double& stage : mStages) {
            stage = (1.0 - a) * stage + a * input;
            input = stage;
        }
        mEstimate = mStages[3];
        mLastTickTime = time;
    }
    // The count is used before it is raised, so the first clock after a start is beat 0 and the
    // 25th is beat 1. A clock without spacing still counts.
    mTickPosition = mTickCount / 24.0;
    ++mTickCount;
}

void MidiClockSlaveComponentNode::processf(const engine::Context* context) noexcept
{
    // Written so that NaN fails too. A rate below 1 would become 0 as a whole number and then
    // divide in timeOfFrame.
    if (mTransportRing == nullptr || mClockRing == nullptr || !(context->sampleRate >= 1.0)) {
        return;
    }
    const double sampleRate = context->sampleRate;
    if (sampleRate != mRateFor) {
        mRateFor = sampleRate;
        // Both factors are set for 44100 Hz and scaled to the rate: the fast one is 1.5 there and
        // about 1.22 at 88200 Hz.
        mFastFactor = std::pow(1.5, 44100.0 / sampleRate);
        mSlowFactor = std::pow(1.00000005, 44100.0 / sampleRate);
    }
    const auto rate = static_cast<std::int64_t>(sampleRate);
    const std::uint32_t frames = std::min<std::uint32_t>(context->blockFrames, MAX_BLOCK_FRAMES);
    const std::int64_t blockStart = timeOfFrame(*context, context->blockOffset, rate);
    const std::int64_t blockEnd = timeOfFrame(*context, std::int64_t{context->blockOffset} + frames, rate);
    MidiTransportEvent entry;
    if (mSourceChanged) {
        // What a source sent before this node read it belongs to no block of its.
        while (mTransportRing->tryPeek(entry) && entry.time < blockStart) {
            mTransportRing->takePeeked();
        }
        while (mClockRing->tryPeek(entry) && entry.time < blockStart) {
            mClockRing->takePeeked();
        }
        mSourceChanged = false;
    }
    // One past any k, meaning no start in this block. It has to be set before the ring is read,
    // which may replace it.
    mStartFrame = frames + 1;
    readTransportRing(*context, blockEnd);

    const double secondsPerFrame = 1.0 / sampleRate;
    // Kept within int32 through 64 bits: the offset comes from the front end unranged.
    const double offset = std::clamp(std::trunc(mOffsetMilliseconds * sampleRate / 1000.0),
                                     static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                     static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    // 400 and 20 beats a minute, in beats a frame.
    const double fastest = secondsPerFrame * (400.0 / 60.0);
    const double slowest = secondsPerFrame / 3.0;
    for (std::uint32_t k = 0; k < frames; ++k) {
        // The transport ring was read for the whole block at once, so clocks from before the start
        // have been counted since the reset. They are cleared here, and the start's own clock
        // becomes beat 0.
        if (k == mStartFrame) {
            mTickCount = 0;
            mTickPosition = 0.0;
        }
        // A clock belongs to the frame whose end it precedes; ones left over from earlier are
        // taken at frame 0.
        const std::int64_t frameEnd = timeOfFrame(*context, std::int64_t{context->blockOffset} + k + 1, rate);
        while (mClockRing->tryPeek(entry) && entry.time < frameEnd) {
            mClockRing->takePeeked();
            if (entry.kind == MidiTransportEvent::CLOCK) {
                takeTick(entry.time);
            }
        }
        const double u = mEstimate / 60.0 * secondsPerFrame;
        const double target = mTickPosition + u * offset;
        // In steady running this gap equals u, one frame's advance.
        const double e = target - mOutputPosition;
        double b = 0.0;
        // More than 700 frames behind: catch up at up to the fast factor, 180 beats a minute for
        // an estimate of 120 at 44100 Hz, and no faster than 400.
        if (e > 700.0 * u) {
            b = std::min({e, fastest, u * mFastFactor});
        } else {
            const double most = std::min(fastest, u * mSlowFactor);
            if (e > most) {
                b = most;
            } else {
                // Level with the target or ahead of it, the output slows hard, to 80 for an
                // estimate of 120 at 44100 Hz; a small lead barely changes the tempo. The floor of
                // 20 keeps the position moving forward.
                const double least = std::max(slowest, e < u / 700.0 ? u / mFastFactor : u / mSlowFactor);
                b = std::max(e, least);
            }
        }
        // Carries the tick position on between clocks, so the target moves smoothly until the next
        // clock puts it back on the grid.
        mTickPosition += u;
        mOutputPosition += b;
        // Beats a frame to beats a minute: 1/24000 at 48000 Hz is 120.
        mTempoPerSample[k] = b * 60.0 * sampleRate;
    }
}

} // namespace kst::core
