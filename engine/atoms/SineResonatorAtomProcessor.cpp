/*
 * Turns a stream of timed strikes into a decaying sine, one interleaved block at a time.
 * chooseProcessFunc hands process to the engine; process runs the frame loop, calls update
 * whenever the countdown has run out, takes a due trigger and then writes the sample. update turns
 * the two control inputs into a phase increment and a decay factor, so the loop itself has only
 * cheap arithmetic left. Both work on mState, which outlives the block, so phase, decay and
 * control timing carry on across block borders.
 */
#include "engine/atoms/SineResonatorAtomProcessor.h"

#include "engine/atoms/LfoPorts.h"
#include "engine/atoms/SinePhase.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/PortTypeCode.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace kst::common_atoms {

namespace {

/// 2^−23: an amplitude below it, without triggers, is silence.
constexpr float SILENT = 1.1920929e-7f;
/// A quarter cycle, the sine's peak, where every strike starts.
constexpr std::uint32_t PEAK_PHASE = 0x40000000u;
// Four bytes skipped and four of value: process ignores streams with shorter records, so
// triggerValue stays inside a record.
constexpr std::size_t TRIGGER_RECORD_BYTES = 8;

float triggerValue(const engine::EventBufferBase& triggers, std::uint32_t index) noexcept
{
    float value = 0.0f;
    // memcpy asks for no float alignment at that address and breaks no aliasing rule.
    std::memcpy(&value, static_cast<const std::byte*>(triggers.getRecord(index)) + sizeof(std::int32_t), sizeof(value));
    return value;
}

std::uint32_t channelsOfOutport(const engine::ProcessorPortLayout& layout) noexcept
{
    return layout.outportCodes.empty() ? 1 : std::max<std::uint32_t>(engine::channelCountOfCode(layout.outportCodes[0]), 1);
}

} // namespace

SineResonatorAtomProcessor::SineResonatorAtomProcessor(const engine::ProcessorPortLayout& layout)
    : mOutput(getBlockFrames(layout.oversamplingShift), channelsOfOutport(layout))
{
}

engine::Inport* SineResonatorAtomProcessor::getInport(std::uint32_t index)
{
    switch (index) {
    case TRIGGER_INPORT: return &mTrigger;
    case FREQUENCY_INPORT: return &mFrequency;
    case DECAY_TIME_INPORT: return &mDecayTime;
    default: return nullptr;
    }
}

engine::Outport* SineResonatorAtomProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

engine::ProcessableAndProcessFunc SineResonatorAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    // process dereferences the buffer without a test, so no function is handed out when there is
    // none.
    if (mOutput.getBuffer() == nullptr) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &SineResonatorAtomProcessor::process);
}

void SineResonatorAtomProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != SET_EXPONENTIAL_PITCH_MESSAGE || arguments == nullptr || arguments->getCount() < 1 ||
        arguments->getTag(0) != engine::Arguments::BOOL) {
        return;
    }
    // The increment stays until the frequency input changes.
    mExponentialPitch = arguments->getBool(0);
}

void SineResonatorAtomProcessor::stop()
{
    mState.phase = 0;
    mState.amplitude = 0.0f;
}

void SineResonatorAtomProcessor::update(const engine::Context& context, std::uint32_t frame) noexcept
{
    State& state = mState;
    const float frequencyInput = sampleAt(mFrequency.getBuffer(), frame);
    // A NaN differs from itself, so it is looked at again at every update; what is not finite changes nothing.
    if (frequencyInput != state.lastFrequencyInput) {
        // Note 69 is 440 Hz and 12 notes double it: note 81 gives 440 * 2^1 = 880 Hz.
        const float hertz =
            mExponentialPitch ? 440.0f * exp2f((frequencyInput - 69.0f) * 0.0833333358f) : frequencyInput;
        if (std::isfinite(hertz)) {
            // A full cycle is 2^32, so 440 Hz at 48000 frames a second adds about 39370533 per
            // frame.
            state.increment = phaseOfTruncated(4294967296.0 * context.inverseSampleRate * hertz);
        }
        state.lastFrequencyInput = frequencyInput;
    }
    const float decayInput = sampleAt(mDecayTime.getBuffer(), frame);
    if (decayInput != state.lastDecayInput) {
        if (std::isfinite(decayInput)) {
            // The factor is the frames-th root of 0.01: 0.5 s at 48000 is 24000 frames, and 24000
            // multiplications leave 1 %. A time of 0 gives factor 0, so a strike lasts a single
            // frame.
            const double frames = static_cast<double>(decayInput) * context.sampleRate;
            // A negative time rings on at its strike's amplitude instead of growing without end.
            state.decayMultiplier = frames != 0.0 ? std::min(static_cast<float>(std::pow(0.01, 1.0 / frames)), 1.0f) : 0.0f;
        }
        state.lastDecayInput = decayInput;
    }
    state.countdown = CONTROL_PERIOD;
}

void SineResonatorAtomProcessor::process(const engine::Context* context)
{
    engine::AudioBuffer& output = *mOutput.getBuffer();
    const engine::EventBufferBase* triggers = mTrigger.getBuffer();
    const std::uint32_t count =
        triggers != nullptr && triggers->getElementSize() >= TRIGGER_RECORD_BYTES ? triggers->getCount() : 0;
    // This path leaves phase and countdown as they are, so control updates pause during silence.
    if (count == 0 && mState.amplitude < SILENT) {
        mState.amplitude = 0.0f;
        output.setConstant(0.0f);
        return;
    }
    const auto channels = static_cast<std::uint32_t>(output.getChannelCount());
    // A negative capacity becomes 0 before the cast, which would otherwise turn it into a huge
    // count.
    const std::uint32_t frames =
        std::min(context->blockFrames, static_cast<std::uint32_t>(std::max(output.getCapacity(), 0)));
    output.setStride(static_cast<std::int32_t>(channels));
    float* samples = output.getSamples();
    std::uint32_t next = 0;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        // Updating before the trigger is taken lets a strike in this frame use the fresh increment
        // and factor.
        if (mState.countdown <= 0) {
            update(*context, frame);
        }
        --mState.countdown;
        // One trigger a frame, in the frame after its time.
        if (next < count && (std::int64_t{frame} << 8) > triggers->getTime(next)) {
            // Times count 1/256 frames: time 256 starts in frame 2, as 1 << 8 is not greater than
            // 256. A second trigger with the same time waits one frame more.
            mState.amplitude = triggerValue(*triggers, next);
            mState.phase = PEAK_PHASE;
            ++next;
        }
        mState.phase += mState.increment;
        const float sample = basicSine(mState.phase) * mState.amplitude;
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            samples[frame * channels + channel] = sample;
        }
        // Decays after the sample is written, so a strike's first frame has the trigger's full
        // value.
        mState.amplitude *= mState.decayMultiplier;
    }
    // The rest start the next block, the last one in force.
    for (; next < count; ++next) {
        // The amplitude stored here is what keeps the next block off the silent path.
        mState.amplitude = triggerValue(*triggers, next);
        mState.phase = PEAK_PHASE;
    }
}

} // namespace kst::common_atoms
