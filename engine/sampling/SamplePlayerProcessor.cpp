/*
 * Turns note-ons into playback slots and the slots into one stereo block. Each block, processf
 * takes the last resource pointer, refreshes the slots' ranges, then alternates between takeNote
 * and rendering up to the next record. takeNote runs the resource's selection, whose callback
 * fills the slots in order through startSlot and finds the note in mNote. Samples are held by
 * count: startSlot takes one, letSampleGo passes it to the retire ring, and a slot's destructor
 * drops it directly. mGateOn follows the last gate event and falls once no slot renders a stretch.
 */
#include "engine/sampling/SamplePlayerProcessor.h"

#include "engine/sampling/SampleItemReference.h"
#include "engine/sampling/SamplePlayerFixedPoint.h"
#include "engine/sampling/SamplerResourceNode.h"

#include "engine/node/RetiredProcessors.h"

#include "engine/media/SampleMediaItem.h"
#include "engine/media/SampleStream.h"
#include "engine/media/SimpleSamplePrimeLocation.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"

#include "platform/libc/Rand.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace kst::common_atoms {

namespace {

/// Inputs from other atoms may carry NaN or infinities; they count as 0.
double finiteOrZero(double x) noexcept
{
    return std::isfinite(x) ? x : 0.0;
}

// Reads one frame of an input; a missing port or buffer counts as 0. A constant buffer has stride
// 0, so any frame lands on its first sample.
float sampleAt(const engine::AudioInport* inport, std::uint32_t frame) noexcept
{
    const engine::AudioBuffer* buffer = inport != nullptr ? inport->getBuffer() : nullptr;
    if (buffer == nullptr) {
        return 0.0f;
    }
    return buffer->getSamples()[static_cast<std::size_t>(frame) * static_cast<std::size_t>(buffer->getStride())];
}

SamplePlayerInputs::Stream streamOf(const engine::AudioInport* inport) noexcept
{
    // Stride 0 keeps every index on the first zero, so a missing input reads as silence for any
    // block length.
    static const float ZERO[8] = {};
    const engine::AudioBuffer* buffer = inport != nullptr ? inport->getBuffer() : nullptr;
    return buffer != nullptr ? SamplePlayerInputs::Stream{buffer->getSamples(), buffer->getStride()}
                             : SamplePlayerInputs::Stream{ZERO, 0};
}

/// The value in force of a value stream at time (the block's last when time is INT_MAX); fallback for none.
template <typename Record>
auto valueAt(const engine::EventInport* inport, std::int32_t time, decltype(Record::value) fallback) noexcept
{
    if (inport == nullptr) {
        return fallback;
    }
    // A negative index means no event lies at or before time, so the fallback holds.
    const std::int32_t index = inport->findEventIndex(time);
    return index < 0 ? fallback : (*inport->getEvents<Record>())[static_cast<std::uint32_t>(index)].value;
}

/// The count of node's resource changes by delta, shown at the resource's helper slot.
void countVoice(core::SingleSampleResourceData* sample, std::int32_t delta) noexcept
{
    // Null is accepted at both levels, so callers may pass the sample of a slot that never played.
    core::SingleSampleResourceNode* node = sample != nullptr ? sample->mNode : nullptr;
    if (node == nullptr) {
        return;
    }
    // fetch_add returns the old count, so delta is added again to show the new one: 3 playing and
    // +1 writes 4.
    const std::int32_t count = node->getPlayingVoiceCount().fetch_add(delta, std::memory_order_relaxed) + delta;
    if (void* slot = node->getVoiceCountSlot()) {
        std::memcpy(slot, &count, sizeof(count));
    }
}

} // namespace

SamplePlayerVoice::SamplePlayerVoice()
    : mPrimeLocation(new engine::SimpleSamplePrimeLocation),
      mRandom(static_cast<base::core::MersenneTwister::result_type>(platform::rand()))
{
    mPrimeLocation->reserveRoom(PRIME_JOBS, PRIME_RECORDS, PRIME_MAX_BLOCKS);
}

// Runs on the document thread, so the count is dropped directly instead of through the retire
// ring. The voice count is lowered first, as it still needs the sample's node.
SamplePlayerVoice::~SamplePlayerVoice()
{
    mPrimeLocation->dispose();
    if (mSample != nullptr) {
        countVoice(mSample, -1);
        mSample->decrementRefCount();
    }
}

SamplePlayerProcessor::SamplePlayerProcessor(const engine::ProcessorPortLayout& layout)
    : mZoneCallback([this](core::SingleSampleResourceData* sample, float gain, double zone1, double zone2,
                           double zone3, std::int32_t zoneIndex) {
          // Set only while takeNote runs a selection; the callback must not be called at any other
          // time.
          Note& note = *mNote;
          // Gain-weighted sums over every zone reported, also those beyond the eighth or without a
          // sample: gains 0.5 and 0.25 with zone1 values 0.8 and 0.4 give 0.4 + 0.1 = 0.5.
          mZoneParameterSums[0] += gain * zone1;
          mZoneParameterSums[1] += gain * zone2;
          mZoneParameterSums[2] += gain * zone3;
          // The running count doubles as the slot index, so each note fills from slot 0 again. A
          // note with two zones replaces slots 0 and 1, while slots 2 to 7 play on.
          const std::int32_t started = note.started;
          if (started < static_cast<std::int32_t>(SLOTS) && sample != nullptr) {
              startSlot(mVoices[started], sample, gain, note);
          }
          if (started == 0) {
              mZoneIndex = static_cast<float>(zoneIndex);
          }
          note.started = started + 1;
      })
{
    createPorts(layout);
    // A layout with too few ports leaves mPortsValid false, and the processor then offers no
    // process function.
    if (getNumInports() >= INPORT_COUNT && getNumOutports() >= OUTPORT_COUNT) {
        bool valid = true;
        // The event inports are resolved first; the next loop takes each index still null here for
        // an audio inport.
        for (const std::uint32_t index :
             {RESOURCE_INPORT, NOTE_INPORT, PLAYBACK_MODE_INPORT, POSITION_CONTROL_INPORT, FADE_MODE_INPORT}) {
            mEventInports[index] = dynamic_cast<engine::EventInport*>(getInport(index));
            valid = valid && mEventInports[index] != nullptr;
        }
        for (std::uint32_t index = PITCH_INPORT; index < INPORT_COUNT; ++index) {
            if (mEventInports[index] == nullptr) {
                mAudioInports[index] = dynamic_cast<engine::AudioInport*>(getInport(index));
                valid = valid && mAudioInports[index] != nullptr;
            }
        }
        mGate = dynamic_cast<engine::EventOutport*>(getOutport(GATE_OUTPORT));
        // appendGate writes BoolEvent records into this buffer, so its element size has to match
        // exactly.
        valid = valid && mGate != nullptr && mGate->getBuffer() != nullptr &&
                mGate->getBuffer()->getElementSize() == sizeof(engine::BoolEvent);
        // Index 1 is left out: it is the gate, an event port resolved above.
        for (const std::uint32_t index : {0u, 2u, 3u, 4u, 5u, 6u}) {
            mAudioOutports[index] = dynamic_cast<engine::AudioOutport*>(getOutport(index));
            valid = valid && mAudioOutports[index] != nullptr && mAudioOutports[index]->getBuffer() != nullptr;
        }
        mPortsValid = valid && mAudioOutports[AUDIO_OUTPORT]->getBuffer()->getChannelCount() == 2;
    }
    // The first block carries over the last gate event, so the buffer starts with a false one.
    if (mPortsValid) {
        mGate->getEvents<engine::BoolEvent>()->add(engine::BoolEvent{0, 0});
    }
}

SamplePlayerProcessor::~SamplePlayerProcessor() = default;   // the slots go last to first, as members do

void SamplePlayerProcessor::setModuleOversampling(bool oversampled) noexcept
{
    // The processor's flag sizes the output, while each slot's copy sets its rates in startSlot;
    // both must change together.
    mModuleOversampling = oversampled;
    for (SamplePlayerVoice& voice : mVoices) {
        voice.mOversampled = oversampled;
    }
}

void SamplePlayerProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // Count and tag are checked before getBool, so a message of another shape changes nothing.
    if (messageId == OVERSAMPLING_MESSAGE && arguments != nullptr && arguments->getCount() >= 1 &&
        arguments->getTag(0) == engine::Arguments::BOOL) {
        setModuleOversampling(arguments->getBool(0));
    }
}

engine::ProcessableAndProcessFunc SamplePlayerProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    // processf uses its ports without null checks and relies on this refusal.
    if (!mPortsValid) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &SamplePlayerProcessor::processf);
}

void SamplePlayerProcessor::detachStream(SamplePlayerVoice& voice) noexcept
{
    voice.mPrimeLocation->setSampleStream(nullptr);
}

void SamplePlayerProcessor::letSampleGo(SamplePlayerVoice& voice) noexcept
{
    // The stream comes from the item the sample holds, so it is detached before the count is given
    // away. The voice count follows, as it reads the node through mSample; only then is the
    // pointer cleared.
    detachStream(voice);
    if (voice.mSample != nullptr) {
        countVoice(voice.mSample, -1);
        core::RetiredProcessors::instance().release(voice.mSample);
        voice.mSample = nullptr;
    }
}

void SamplePlayerProcessor::stop()
{
    for (SamplePlayerVoice& voice : mVoices) {
        letSampleGo(voice);
        voice.mActive = false;
    }
    // mGateOn remembers the gate across blocks, so a false event is added only when the gate was
    // true.
    if (mGateOn && mPortsValid) {
        appendGate(0, false);
    }
}

void SamplePlayerProcessor::appendGate(std::int32_t time, bool on) noexcept
{
    mGate->getEvents<engine::BoolEvent>()->add(engine::BoolEvent{time, static_cast<std::uint8_t>(on ? 1 : 0)});
    mGateOn = on;
}

// Sets a slot up for one sample of the note: swaps the held sample, attaches its stream, then
// works out rates, ranges, loop and fades in that order, since later values build on earlier ones.
// gain is the zone's gain. A sample without a stream leaves the slot inactive, though still
// holding and counting it.
void SamplePlayerProcessor::startSlot(SamplePlayerVoice& voice, core::SingleSampleResourceData* sample, float gain,
                                      Note& note) noexcept
{
    voice.mHeads = {};
    voice.mKey = note.key;
    // The count follows the held sample: the old one's falls, the new one's rises.
    countVoice(voice.mSample, -1);
    // Retriggering the same sample keeps the count already held. Otherwise the new one is counted
    // before the old goes to the retire ring, which spares the audio thread a possible deletion.
    if (sample != voice.mSample) {
        sample->incrementRefCount();
        if (voice.mSample != nullptr) {
            core::RetiredProcessors::instance().release(voice.mSample);
        }
        voice.mSample = sample;
    }
    countVoice(sample, +1);
    voice.mRenderRate = static_cast<float>(mSampleRate * (voice.mOversampled ? 4.0 : 1.0));

    const core::SampleItemReference* hold = sample->getMediaItemReference();
    engine::SampleStream* stream = hold != nullptr ? hold->getItem().getStream() : nullptr;
    if (stream == nullptr) {
        detachStream(voice);
        voice.mActive = false;
        return;
    }
    const double rate = stream->getSampleRate();
    // File frames per rendered frame: a 44,100 Hz file at 48,000 Hz gives 0.91875, and a quarter
    // of that, about 0.2297, with four sub-frames per frame.
    voice.mRateRatio = rate * mInverseSampleRate * (voice.mOversampled ? 0.25 : 1.0);
    voice.mRateRatioF = static_cast<float>(voice.mRateRatio);
    // Distance from the root key scaled by keytrack: key 72, root 60, no fine tune and keytrack
    // 0.5 give 6 semitones. updateVoiceRanges repeats this formula, so the two must stay alike.
    voice.mBaseSemitones =
        static_cast<float>((note.key - sample->mRootKey + sample->mFineTune) * sample->mKeytrack);
    voice.mChannelCount = stream->getChannelCount();
    voice.mFileSampleRateF = static_cast<float>(rate);
    voice.mFileSampleRate = rate;
    voice.mFileSampleRateInt = static_cast<std::int32_t>(rate);
    voice.mPrimeLocation->setSampleStream(stream);
    voice.mPlaybackMode = note.playbackMode;
    voice.mFadeMode = note.fadeMode;
    voice.mSpeedInput = note.speed;
    voice.mActive = true;

    // Decibels to a factor, times the zone's gain: -20 dB gives 0.1, and a zone gain of 0.5 makes
    // it 0.05.
    voice.mGain = static_cast<float>(std::pow(10.0, sample->mGainDb * 0.05)) * gain;
    voice.mPlayReversed = sample->mReverse;

    const double start = sample->mSampleStart;
    const double length = sample->mSampleEnd - start;
    // In fade mode 1 the end fade gets only what the fade-in leaves: a 2 s range with 1.5 s in and
    // 1 s out fades out over 0.5 s, and never below 0. Other modes use a fixed 1 ms.
    const double fade = note.fadeMode == 1 ? std::max(0.0, std::min(length - note.fadeIn, note.fadeOut)) : 0.001;
    voice.mFadeOutSeconds = static_cast<float>(fade);
    // A reversed slot runs from the end position down to the start, so its end fade begins just
    // above the start. The start offset trims the side where playback begins: with a range of 1 s
    // to 3 s and offset 0.25, forward play starts at 1.5 s and reversed play at 2.5 s. Under
    // position control that input drives the position instead, and the range stays whole.
    if (note.positionControl || voice.mPlayReversed) {
        voice.mSampleStartPosition = toFixedPoint(start * rate);
        if (voice.mPlayReversed) {
            voice.mFadeOutStart = std::max<std::int64_t>(0, toFixedPoint(start * rate + fade * rate));
            voice.mSampleEndPosition = note.positionControl
                                           ? toFixedPoint(sample->mSampleEnd * rate)
                                           : toFixedPoint(rate * (sample->mSampleEnd - note.startOffset * length));
        } else {
            voice.mSampleEndPosition = toFixedPoint(sample->mSampleEnd * rate);
            voice.mFadeOutStart = std::max<std::int64_t>(0, toFixedPoint(sample->mSampleEnd * rate - fade * rate));
        }
    } else {
        voice.mSampleStartPosition = toFixedPoint(rate * (start + note.startOffset * length));
        voice.mSampleEndPosition = toFixedPoint(sample->mSampleEnd * rate);
        voice.mFadeOutStart = std::max<std::int64_t>(0, toFixedPoint(sample->mSampleEnd * rate - fade * rate));
    }
    const double fadeFrames = std::floor(fade * rate);

    // The offset is a share of the sample range, the factor a share of the loop's own length. With
    // a 2 s range, a loop from 1 s to 2 s, offset 0.25 and factor 0.5, the loop runs from 1.5 s to
    // 2 s.
    const double loopStart = sample->mLoopStart + note.loopStartOffset * length;
    voice.mLoopStartPosition = toFixedPoint(rate * loopStart);
    voice.mLoopEndPosition =
        toFixedPoint(rate * (loopStart + note.loopLengthFactor * (sample->mLoopEnd - sample->mLoopStart)));
    // Held in 32.32 like the positions: a loop of 1,000 frames and a crossfade length of 0.25 give
    // 250 frames. The limit keeps it from exceeding the distance from the file's beginning to the
    // loop start.
    voice.mLoopCrossfadeFrames = std::min(
        static_cast<std::int64_t>(static_cast<double>(voice.mLoopEndPosition - voice.mLoopStartPosition) *
                                  finiteOrZero(sample->mLoopCrossfadeLength)),
        voice.mLoopStartPosition);

    voice.mEnding = false;
    voice.mInLoop = false;
    voice.mPingPongReversed = false;
    // A fade of no frames ends at the first ending sample that moves (the fades skip a step of 0).
    voice.mFadeOutStep = fadeFrames > 0.0 ? static_cast<float>(voice.mGain * (-1.0 / fadeFrames))
                                          : -std::numeric_limits<float>::infinity();
    voice.mCrossfadePhase = 0.0f;
    voice.mCurrentHead = 0;
    // Fade mode 1 plays the range without looping, whatever the sample asks for.
    voice.mActiveLoopMode = note.fadeMode == 1 ? 0 : sample->mLoopMode;
    // The sign carries the direction: negative steps walk down from the end position.
    voice.mIncrement = toFixedPoint(voice.mRateRatio * (voice.mPlayReversed ? -1.0 : 1.0));
    voice.mKeytrackAmount = static_cast<float>(sample->mKeytrack);
    const std::int64_t from = voice.mPlayReversed ? voice.mSampleEndPosition : voice.mSampleStartPosition;
    if (voice.mPlaybackMode == 1 || voice.mPlaybackMode == 2) {
        // The first grain fades in from silence: phase 1, no step, the outgoing heads silent.
        voice.mPlayPosition = from;
        voice.mPlaySpeed = toFixedPoint(voice.mRateRatio * note.speed);
        voice.mCrossfadePhase = 1.0f;
        voice.mCrossfadeStep = 0.0f;
    } else if (voice.mPlaybackMode == 0) {
        // Direct playback begins on head 0 alone; the other heads keep weight 0 from the reset at
        // the top.
        voice.mHeads[0].mHeadPosition = from;
        voice.mHeads[0].mHeadWeight = 1.0f;
    }
    voice.mFadeInActive = false;
    // The full gain becomes the target and the slot starts silent. A gain of 0.5 over 0.1 s at
    // 48,000 Hz rises by 0.5 / 4800, about 0.000104, a step. This comes after mFadeOutStep, which
    // needs the full gain.
    if (note.fadeMode == 1 && note.fadeIn > 0.0) {
        voice.mFadeInActive = true;
        voice.mFadeInTarget = voice.mGain;
        voice.mFadeInStep = static_cast<float>(voice.mGain / (note.fadeIn * mSampleRate));
        voice.mGain = 0.0f;
    }
}

// Repeats startSlot's range formulas for a slot already holding a sample, so that moved offsets
// and edited sample settings take effect at the next block. The play position, gain and fade state
// stay untouched.
void SamplePlayerProcessor::updateVoiceRanges(SamplePlayerVoice& voice, bool positionControl, double startOffset,
                                              double loopStartOffset, double loopLengthFactor) noexcept
{
    const core::SingleSampleResourceData* sample = voice.mSample;
    // An increment of 0 marks a slot that has not been given a rate yet.
    if (sample == nullptr || voice.mIncrement == 0) {
        return;
    }
    const double start = sample->mSampleStart;
    const double end = sample->mSampleEnd;
    const double rate = voice.mFileSampleRate;
    // Uses the fade length fixed at the note's start; the fade times are not read again.
    const double fadeFrames = static_cast<double>(voice.mFileSampleRateF) * voice.mFadeOutSeconds;
    if (voice.mPlayReversed || positionControl) {
        voice.mSampleStartPosition = toFixedPoint(start * rate);
        if (voice.mPlayReversed) {
            voice.mFadeOutStart = std::max<std::int64_t>(0, toFixedPoint(start * rate + fadeFrames));
            voice.mSampleEndPosition =
                positionControl ? toFixedPoint(end * rate) : toFixedPoint(rate * (end - startOffset * (end - start)));
        }
    } else {
        voice.mSampleStartPosition = toFixedPoint(rate * (start + startOffset * (end - start)));
    }
    if (!voice.mPlayReversed) {
        voice.mSampleEndPosition = toFixedPoint(end * rate);
        voice.mFadeOutStart = std::max<std::int64_t>(0, toFixedPoint(end * rate - fadeFrames));
    }
    // Under position control the loop bounds stay as the note set them.
    if (!positionControl) {
        const double length = end - start;
        const double loopStart = sample->mLoopStart + loopStartOffset * length;
        voice.mLoopStartPosition = toFixedPoint(rate * loopStart);
        voice.mLoopEndPosition =
            toFixedPoint(rate * (loopStart + loopLengthFactor * (sample->mLoopEnd - sample->mLoopStart)));
        voice.mLoopCrossfadeFrames = std::min(
            static_cast<std::int64_t>(static_cast<double>(voice.mLoopEndPosition - voice.mLoopStartPosition) *
                                      finiteOrZero(sample->mLoopCrossfadeLength)),
            voice.mLoopStartPosition);
    }
    // Judged by the fade mode stored at the note's start, so a later change of that input does not
    // bring the loop back.
    voice.mActiveLoopMode = voice.mFadeMode == 1 ? 0 : sample->mLoopMode;
    voice.mBaseSemitones = static_cast<float>(sample->mKeytrack * (voice.mKey - sample->mRootKey + sample->mFineTune));
    voice.mKeytrackAmount = static_cast<float>(sample->mKeytrack);
}

// Gathers the inputs at the note's frame into a Note, runs the selection and raises the gate if
// any zone answered. mResource must not be null, which processf ensures by returning early.
void SamplePlayerProcessor::takeNote(std::uint32_t frame, const std::uint8_t* record, bool positionControl) noexcept
{
    std::int32_t time;
    std::memcpy(&time, record, sizeof(time));
    // Clamped after scaling and then truncated: a select of 0.5 gives 63.5 and so 63, and anything
    // above 1 gives 127.
    const auto select = static_cast<std::int32_t>(
        std::clamp(finiteOrZero(127.0 * sampleAt(mAudioInports[SELECT_INPORT], frame)), 0.0, 127.0));
    // Clears the sub-frame bits, so the modes are those in force at the start of the note's frame:
    // time 423 becomes 256, and a mode event at 300 does not count for this note.
    const std::int32_t valueTime = static_cast<std::int32_t>(static_cast<std::uint32_t>(time) & ~0xFFu);
    // The values follow the order of Note's fields; started begins at 0.
    Note note{static_cast<std::int8_t>(record[5]),
              time,
              finiteOrZero(sampleAt(mAudioInports[START_OFFSET_INPORT], frame)),
              finiteOrZero(sampleAt(mAudioInports[LOOP_START_INPORT], frame)),
              finiteOrZero(sampleAt(mAudioInports[LOOP_LENGTH_INPORT], frame)),
              finiteOrZero(sampleAt(mAudioInports[SPEED_INPORT], frame)),
              finiteOrZero(sampleAt(mAudioInports[FADE_IN_INPORT], frame)),
              finiteOrZero(sampleAt(mAudioInports[FADE_OUT_INPORT], frame)),
              valueAt<engine::IntEvent>(mEventInports[PLAYBACK_MODE_INPORT], valueTime, 0),
              valueAt<engine::IntEvent>(mEventInports[FADE_MODE_INPORT], valueTime, 0),
              positionControl,
              0};
    mZoneParameterSums[0] = mZoneParameterSums[1] = mZoneParameterSums[2] = 0.0;
    // Fade mode 1 under position control starts nothing: the selection is skipped, the sums stay 0
    // and the gate is not raised.
    if (!(note.fadeMode == 1 && positionControl)) {
        // Points to a local, so it is cleared as soon as the selection returns.
        mNote = &note;
        mResource->selectSamples(note.key, static_cast<std::int8_t>(record[6]), select, record[7] != 0,
                                 mZoneCallback);
        mNote = nullptr;
    }
    // A note arriving while the gate is true adds no second event.
    if (!mGateOn && note.started > 0) {
        appendGate(time, true);
    }
}

void SamplePlayerProcessor::processf(const engine::Context* context)
{
    auto& gate = *mGate->getEvents<engine::BoolEvent>();
    // The last value is saved before the clear and entered again at INT_MIN, so a lookup at any
    // time in this block finds the gate's state.
    const engine::BoolEvent carried = gate.getCount() > 0 ? gate[gate.getCount() - 1u] : engine::BoolEvent{0, 0};
    gate.clear();
    gate.add(engine::BoolEvent{INT_MIN, carried.value});
    // Undoes the context's oversampling: 192,000 Hz with a shift of 2 gives 48,000 Hz.
    mSampleRate = context->sampleRate / static_cast<double>(1u << context->oversamplingShift);
    mInverseSampleRate = mSampleRate > 0.0 ? 1.0 / mSampleRate : 0.0;

    // Only the last pointer of the block counts, and it holds for the whole block. A block without
    // events keeps the current resource.
    const engine::EventBufferBase* resources = mEventInports[RESOURCE_INPORT]->getBuffer();
    if (resources != nullptr && resources->getCount() > 0) {
        const auto& last = *static_cast<const engine::PointerEvent<void>*>(resources->getRecord(resources->getCount() - 1u));
        auto* resource = static_cast<core::SamplerResourceData*>(last.value);
        if (resource != mResource) {
            // Every slot goes silent at once: its stream is detached and its sample let go.
            mResource = resource;
            for (SamplePlayerVoice& voice : mVoices) {
                letSampleGo(voice);
            }
        }
    }
    // INT_MAX picks the block's last value, so position control cannot change midway through a
    // block.
    const bool positionControl = valueAt<engine::BoolEvent>(mEventInports[POSITION_CONTROL_INPORT], INT_MAX, 0) != 0;
    const std::uint32_t frames = context->blockFrames;
    // Called after rendering, so that zone values set by a note inside this block already show in
    // it.
    const auto setConstants = [&](float position) {
        mAudioOutports[POSITION_OUTPORT]->getBuffer()->setConstant(position);
        mAudioOutports[ZONE_INDEX_OUTPORT]->getBuffer()->setConstant(mZoneIndex);
        for (std::uint32_t index = 0; index < 3; ++index) {
            mAudioOutports[ZONE_PARAMETER_OUTPORT + index]->getBuffer()->setConstant(
                static_cast<float>(mZoneParameterSums[index]));
        }
    };
    engine::AudioBuffer& output = *mAudioOutports[AUDIO_OUTPORT]->getBuffer();
    const std::uint32_t subFrames = mModuleOversampling ? 4 : 1;
    // Without a resource, or with too little room for the sub-frames, the block is silent and the
    // gate closes. The capacity is compared in 64 bits, so the product cannot wrap.
    if (mResource == nullptr || static_cast<std::uint64_t>(output.getCapacity()) < std::uint64_t{frames} * subFrames) {
        if (mGateOn) {
            appendGate(0, false);
        }
        output.setConstant(0.0f);
        mAudioOutports[POSITION_OUTPORT]->getBuffer()->setConstant(0.0f);
        mAudioOutports[ZONE_INDEX_OUTPORT]->getBuffer()->setConstant(0.0f);
        for (std::uint32_t index = 0; index < 3; ++index) {
            mAudioOutports[ZONE_PARAMETER_OUTPORT + index]->getBuffer()->setConstant(0.0f);
        }
        return;
    }

    // Held slots follow the values at frame 0 for the whole block, while a note takes its own at
    // its frame. The refresh therefore runs before the notes, or it would overwrite theirs.
    const double startOffset = finiteOrZero(sampleAt(mAudioInports[START_OFFSET_INPORT], 0));
    const double loopStartOffset = finiteOrZero(sampleAt(mAudioInports[LOOP_START_INPORT], 0));
    const double loopLength = finiteOrZero(sampleAt(mAudioInports[LOOP_LENGTH_INPORT], 0));
    for (SamplePlayerVoice& voice : mVoices) {
        updateVoiceRanges(voice, positionControl, startOffset, loopStartOffset, loopLength);
    }
    output.setStride(2);
    float* samples = output.getSamples();
    float position = 0.0f;
    // Position control decides what drives the slots: the start offset input as a position,
    // otherwise the speed input.
    const SamplePlayerInputs inputs{streamOf(mAudioInports[PITCH_INPORT]),
                                    streamOf(mAudioInports[KEYTRACKED_PITCH_INPORT]),
                                    streamOf(mAudioInports[positionControl ? START_OFFSET_INPORT : SPEED_INPORT]),
                                    streamOf(mAudioInports[GRAIN_LENGTH_INPORT]),
                                    streamOf(mAudioInports[GRAIN_RATE_INPORT]),
                                    streamOf(mAudioInports[SPREAD_INPORT])};

    const engine::EventBufferBase* notes = mEventInports[NOTE_INPORT]->getBuffer();
    const std::uint32_t noteCount = notes != nullptr ? notes->getCount() : 0;
    std::uint32_t event = 0;
    std::uint32_t frame = 0;
    while (frame < frames) {
        // Records whose byte 4 is 0 are no note-ons and are passed over.
        while (event < noteCount && static_cast<const std::uint8_t*>(notes->getRecord(event))[4] == 0) {
            ++event;
        }
        // Times count 256 units a frame, so 25,600 is frame 100. A record that is already due is
        // taken at the current frame.
        if (event < noteCount && (notes->getTime(event) >> 8) <= static_cast<std::int32_t>(frame)) {
            takeNote(frame, static_cast<const std::uint8_t*>(notes->getRecord(event)), positionControl);
            ++event;
        }
        // Renders only up to the next record: in a block of 256 frames with one note at frame 100,
        // the stretches are 0 to 100 and 100 to 256. The clamp keeps a late or early time inside
        // what is left.
        std::uint32_t end = frames;
        if (event < noteCount) {
            const std::int32_t next = notes->getTime(event) >> 8;
            end = static_cast<std::uint32_t>(std::clamp<std::int64_t>(next, frame, frames));
        }
        if (end == frame && event < noteCount) {
            continue;   // more records at this frame
        }
        bool rendered = false;
        for (SamplePlayerVoice& voice : mVoices) {
            // The first slot to render stores and the later ones add, which spares clearing the
            // buffer. The call stands left of the || so that each slot is rendered even after one
            // has succeeded.
            rendered = renderVoice(voice, positionControl, frame, end, samples, position, inputs, rendered) || rendered;
        }
        // Nothing was written to this stretch, so it is zeroed here, and a true gate ends at the
        // stretch's first frame.
        if (!rendered) {
            if (mGateOn) {
                appendGate(static_cast<std::int32_t>(frame) << 8, false);
            }
            // Two channels per sub-frame: 8 floats a frame when oversampled, else 2.
            const std::size_t floats = std::size_t{2} * subFrames;
            std::fill(samples + frame * floats, samples + end * floats, 0.0f);
        }
        frame = end;
    }
    // The position is that of the last slot that rendered, or 0 when none did.
    setConstants(position);
}

} // namespace kst::common_atoms
