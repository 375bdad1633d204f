/*
 * Renders a wavetable oscillator in stereo, block by block. Messages change the table and settings
 * between blocks; process then takes the newest event values, wraps the audio inports in a Block
 * of plain readers and follows one of two paths. A single voice is computed here frame by frame,
 * while 2 to 16 voices go through runUnison to the unison kernels. Both paths work on the same
 * phase arrays, whose entries mean left and right for one voice but one entry per voice in unison.
 * The process function must be chosen again when the table changes, since none is installed
 * without a usable table.
 */
#include "engine/atoms/WavetableOscillatorAtomProcessor.h"

#include "engine/atoms/PlaybackWavetableMessage.h"
#include "engine/sampling/PlaybackWavetableData.h"

#include "engine/dsp/FastExp2.h"
#include "engine/dsp/WavetableUnisonKernels.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

namespace kst::common_atoms {

namespace wavetable_oscillator {

/// One audio inport as the block reads it: the unison kernels read their inputs in the same form.
using Input = engine::WavetableUnisonInput;

Input inputOf(const engine::AudioInport& port, bool stereo, std::uint32_t outputFrames, std::uint32_t baseFrames)
{
    const engine::AudioBuffer* buffer = port.getBuffer();
    // An unconnected or empty port reads the shared silent buffer, so the rest of the block code
    // needs no null checks on its inputs.
    if (buffer == nullptr || buffer->getCapacity() <= 0) {
        buffer = engine::AudioOutport::getSilentOutport(1)->getBuffer();
    }
    Input input{};
    input.samples = buffer->getSamples();
    // A stride of 0 marks a buffer that holds one constant value; a negative stride is treated the
    // same way.
    input.stride = static_cast<std::uint32_t>(std::max(buffer->getStride(), 0));
    // The capacity check above keeps this subtraction from wrapping below zero for the port's own
    // buffer.
    input.last = input.stride == 0 ? 0 : static_cast<std::uint32_t>(buffer->getCapacity() - 1);
    // Offset from the left sample to the right one. With one channel it is 0, so both sides read
    // the same value.
    input.second = stereo && buffer->getChannelCount() >= 2 ? 1 : 0;
    // A buffer of the output's frames is read frame by frame; one of the base rate holds its values.
    input.perFrame = stereo && (outputFrames == baseFrames || input.last + 1 >= outputFrames);
    return input;
}

} // namespace wavetable_oscillator

namespace {

using wavetable_oscillator::Input;
using wavetable_oscillator::inputOf;

constexpr std::uint32_t CHANNELS = 2;
constexpr float TWO_TO_MINUS_32 = 2.3283064365386963e-10f;

// Tells whether an input can change within a block; process uses it to compute increments once
// instead of repeatedly.
bool varies(const Input& input) noexcept
{
    return input.stride != 0;
}

/// The value of the newest record of a value stream, or fallback while it holds none.
std::int32_t newestInt(const engine::DiscreteParameterInport& port, std::int32_t fallback) noexcept
{
    const engine::EventBufferBase* events = port.getBuffer();
    // The size check guards the cast below: a stream of smaller records is treated like an empty
    // one.
    if (events == nullptr || events->getCount() == 0 || events->getElementSize() < sizeof(engine::IntEvent)) {
        return fallback;
    }
    return static_cast<const engine::IntEvent*>(events->getRecord(events->getCount() - 1u))->value;
}

bool newestBool(const engine::DiscreteParameterInport& port, bool fallback) noexcept
{
    const engine::EventBufferBase* events = port.getBuffer();
    // The flag is the byte after the record's first four, so a record must be longer than four
    // bytes to hold it.
    if (events == nullptr || events->getCount() == 0 || events->getElementSize() <= sizeof(std::int32_t)) {
        return fallback;
    }
    const auto* record = static_cast<const std::uint8_t*>(events->getRecord(events->getCount() - 1u));
    return record[sizeof(std::int32_t)] != 0;
}

/// x − floor(x), kept below 1 where rounding the difference would give 1 itself.
float fractionOf(float x) noexcept
{
    // Negative values wrap upward, -0.25 giving 0.75. For -1e-9 the floor is -1 and the difference
    // rounds to 1.0f, which the next line turns into 0.
    const float fraction = x - std::floor(x);
    return fraction < 1.0f ? fraction : 0.0f;
}

/// A phase modulation; a non-finite one counts as 0, as a NaN would stay in the phase for good.
float modulationOf(float x) noexcept
{
    return std::isfinite(x) ? x : 0.0f;
}

} // namespace

// What stays fixed for one block: process fills it once, then computeIncrements or the unison
// kernels read it. The inputs point into the ports' buffers, so a Block must not outlive the call.
struct WavetableOscillatorAtomProcessor::Block {
    Input position;
    Input pitch;
    Input modulation;
    Input transpose;
    Input offset;
    Input reset;
    Input detune;
    Input width;
    /// G: cycles per output frame of one hertz.
    float step;
    /// log2 of the ratio, and 1 with a numerator, 0 without.
    double ratioOctaves;
    // Multiplies the pitch frequency: with a numerator of 0 the pitch drops out and the frequency
    // offset alone drives the phase.
    float pitchWeight;
};

WavetableOscillatorAtomProcessor::WavetableOscillatorAtomProcessor(const engine::ProcessorPortLayout& layout)
    : WavetableOscillatorAtomProcessor(layout, platform::takeRandomState())
{
}

// The output is sized for four times the base frames whatever the settings, which arrive later
// through setSettings. The size is worked out from the layout and not from mBaseFrames, because
// that member is declared after mOutput and is initialised later.
WavetableOscillatorAtomProcessor::WavetableOscillatorAtomProcessor(const engine::ProcessorPortLayout& layout,
                                                                   platform::RandomState random)
    : mOutput(OVERSAMPLING * getBlockFrames(layout.oversamplingShift), CHANNELS), mRandom(random),
      mBaseFrames(getBlockFrames(layout.oversamplingShift))
{
    drawPhases();
}

// The table goes where the processor is deleted: on the document thread, by its list or RetiredProcessors.
WavetableOscillatorAtomProcessor::~WavetableOscillatorAtomProcessor() = default;

// Unlike the table message, this neither has the process function chosen again nor hands the old
// table to replaceRecord. It therefore belongs before the processor is installed.
void WavetableOscillatorAtomProcessor::setSettings(const WavetableOscillatorSettings& settings,
                                                   core::PlaybackWavetableData* table) noexcept
{
    mSettings = settings;
    mTable = table;
}

engine::Inport* WavetableOscillatorAtomProcessor::getInport(std::uint32_t index)
{
    switch (index) {
    case NUMERATOR_INPORT: return &mNumeratorInput;
    case DENOMINATOR_INPORT: return &mDenominatorInput;
    case MIRROR_INPORT: return &mMirrorInput;
    case VOICE_COUNT_INPORT: return &mVoiceCountInput;
    // The audio array is indexed by inport number, so 3, 4, 6 and 9 are gaps in it, served by the
    // event inports above.
    default: return index < INPORT_COUNT ? &mAudioInputs[index] : nullptr;
    }
}

engine::Outport* WavetableOscillatorAtomProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

bool WavetableOscillatorAtomProcessor::isInportOptional(std::uint32_t index) const
{
    return index < INPORT_COUNT;
}

void WavetableOscillatorAtomProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (arguments == nullptr || arguments->getCount() < 1) {
        return;
    }
    const engine::Arguments::Tag tag = arguments->getTag(0);
    switch (messageId) {
    case TABLE_MESSAGE:
        // A message with the table already in use changes nothing. Otherwise the swap goes through
        // replaceRecord, so that the old table is not released on the audio thread, and the
        // process function is chosen anew, since a table may have appeared or gone.
        if (core::PlaybackWavetableData* table = nullptr; recordOf(*arguments, table) && table != mTable.get()) {
            replaceRecord(mTable, table);
            updateProcessFunc(nullptr);
        }
        return;
    case UNISON_MODEL_MESSAGE:
        if (tag == engine::Arguments::INT32) {
            // Only the setting changes here; runUnison sees that it differs from mLayoutModel and
            // rebuilds the layout in the next unison block.
            mSettings.unisonModel = knownUnisonModel(arguments->getInt32(0));
        }
        return;
    case DISABLE_INDEX_INTERPOLATION_MESSAGE:
        if (tag == engine::Arguments::BOOL) {
            mSettings.disableIndexInterpolation = arguments->getBool(0);
            updateProcessFunc(nullptr);
        }
        return;
    case PHASE_MODE_MESSAGE:
        if (tag == engine::Arguments::INT32) {
            // Just recorded: the table built for the new mode arrives as a message of its own.
            mSettings.phaseMode = arguments->getInt32(0);
        }
        return;
    case PHASE_SPREAD_MESSAGE:
        if (tag == engine::Arguments::BOOL) {
            mSettings.unisonPhaseSpread = arguments->getBool(0);
        }
        return;
    default: return;
    }
}

void WavetableOscillatorAtomProcessor::drawPhases() noexcept
{
    // A single draw from mRandom seeds the generator for all sixteen phases, so an equal random
    // state replays equal phases.
    std::mt19937 generator(static_cast<std::mt19937::result_type>(mRandom.next()));
    for (float& phase : mPhase) {
        // Scales a 32-bit draw to the range from 0 to 1. The largest, 0xFFFFFFFF, becomes 2^32 as
        // a float, and its product is exactly 1.
        phase = static_cast<float>(generator()) * TWO_TO_MINUS_32;
        // Rounding to float can give 1 itself.
        if (phase >= 1.0f) {
            phase = 0.0f;
        }
    }
}

void WavetableOscillatorAtomProcessor::start()
{
    drawPhases();
    // With one voice, entries 0 and 1 are the left and right channels and must start together.
    // Before the first block the count is still -1; process then makes this copy itself.
    if (mLayoutVoiceCount == 1) {
        mPhase[1] = mPhase[0];
    }
}

engine::ProcessableAndProcessFunc WavetableOscillatorAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    engine::AudioBuffer* output = mOutput.getBuffer();
    // A table with fewer than two levels counts as no table.
    if (mTable != nullptr && output != nullptr && mTable->getLevelCount() >= 2) {
        return engine::ProcessableAndProcessFunc::of(this, &WavetableOscillatorAtomProcessor::process);
    }
    // Nothing runs to overwrite the last block, which readers would otherwise hear again in every block.
    if (output != nullptr) {
        output->setConstant(0.0f);
    }
    return {};
}

float WavetableOscillatorAtomProcessor::levelOf(float delta, std::int32_t cycleSize, std::int32_t levels) noexcept
{
    return engine::wavetableLevelOf(delta, cycleSize, levels);
}

float WavetableOscillatorAtomProcessor::readWavetableSample(const core::PlaybackWavetableData& table,
                                                            bool interpolate, float level, float position,
                                                            float phase) noexcept
{
    // The read takes eight lanes; lane 0 is this one.
    float levels[8] = {level};
    // NaN is caught separately because std::clamp would hand it through: both of its comparisons
    // are false.
    float positions[8] = {std::isnan(position) ? 0.0f : std::clamp(position, 0.0f, 1.0f)};
    float phases[8] = {phase};
    float output[8];
    core::PlaybackWavetableData::readInterpolated(table, 0, 1, interpolate, levels, positions, phases, output);
    // Lanes 1 to 7 were filled with zeros just to complete the read; their results are dropped.
    return output[0];
}

// Each member is its own fallback, so a silent stream keeps its value from block to block. Of
// several records in one block the newest wins and holds for the whole block.
void WavetableOscillatorAtomProcessor::readEvents() noexcept
{
    mNumerator = newestInt(mNumeratorInput, mNumerator);
    mDenominator = newestInt(mDenominatorInput, mDenominator);
    mMirror = newestBool(mMirrorInput, mMirror);
    mVoiceCount = newestInt(mVoiceCountInput, mVoiceCount);
}

void WavetableOscillatorAtomProcessor::computeIncrements(const Block& block, std::uint32_t frame) noexcept
{
    // Four output frames share one base frame under oversampling: output frame 5 reads base frame
    // 1.
    const std::uint32_t baseFrame = mSettings.moduleOversampling ? frame >> 2 : frame;
    const float transpose = block.transpose.at(frame, baseFrame, 0);
    const float offset = block.offset.at(frame, baseFrame, 0);
    // Transpose and ratio both become octaves and add up: 12 semitones give 1, a ratio of 3/2
    // gives about 0.585.
    const float shift = static_cast<float>(static_cast<double>(transpose) * (1.0 / 12.0) + block.ratioOctaves);
    for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
        // A pitch of 0.1 is one octave. With a transpose of 12 and ratio 1/1 that makes 2 octaves,
        // about 1046.5 Hz, or an increment near 0.0218 at 48000 Hz without oversampling.
        const float octaves = 10.0f * block.pitch.at(frame, baseFrame, channel) + shift;
        const float frequency = MIDDLE_C * engine::exp2approx(octaves);
        // Mirroring flips the offset on the right only: 2 Hz puts the channels 4 Hz apart.
        const float channelOffset = channel == 1 && mMirror ? -offset : offset;
        const float increment = block.step * (block.pitchWeight * frequency + channelOffset);
        // Tested per channel, so a bad value in the right pitch still lets the left one follow its
        // input.
        if (std::isfinite(increment)) {
            mIncrement[channel] = increment;
        }
    }
}

void WavetableOscillatorAtomProcessor::process(const engine::Context* context)
{
    engine::AudioBuffer* output = mOutput.getBuffer();
    const core::PlaybackWavetableData* table = mTable.get();
    if (output == nullptr || table == nullptr) {
        return;
    }
    readEvents();
    // Counts no kernel plays are silent: an unwritten output would repeat the last block in every block.
    if (mVoiceCount < 1 || mVoiceCount > MAX_VOICES) {
        output->setConstant(0.0f);
        return;
    }
    // Coming from unison, entry 1 holds the phase of another voice, so the right channel takes
    // over the left's. Recording a count of 1 makes this happen once, and makes the next unison
    // block rebuild its layout.
    if (mVoiceCount == 1 && mLayoutVoiceCount != 1) {
        mPhase[1] = mPhase[0];
        mLayoutVoiceCount = 1;
    }

    const bool os = mSettings.moduleOversampling;
    // The limit keeps the block within the output buffer, which was sized from mBaseFrames.
    const std::uint32_t baseFrames = std::min(context->blockFrames, mBaseFrames);
    const std::uint32_t frames = os ? OVERSAMPLING * baseFrames : baseFrames;
    // Set afresh in every rendered block, since a silent one before it went through setConstant.
    output->setStride(static_cast<std::int32_t>(CHANNELS));
    if (frames == 0) {
        return;
    }

    Block block{};
    block.position = inputOf(mAudioInputs[POSITION_INPORT], true, frames, baseFrames);
    block.pitch = inputOf(mAudioInputs[PITCH_INPORT], true, frames, baseFrames);
    block.modulation = inputOf(mAudioInputs[PHASE_MODULATION_INPORT], true, frames, baseFrames);
    block.transpose = inputOf(mAudioInputs[TRANSPOSE_INPORT], false, frames, baseFrames);
    block.offset = inputOf(mAudioInputs[OFFSET_INPORT], false, frames, baseFrames);
    block.reset = inputOf(mAudioInputs[RESET_INPORT], true, frames, baseFrames);
    block.detune = inputOf(mAudioInputs[DETUNE_INPORT], false, frames, baseFrames);
    block.width = inputOf(mAudioInputs[WIDTH_INPORT], false, frames, baseFrames);
    // An oversampled frame lasts a quarter as long, so at 48000 Hz the step is 1/192000 instead of
    // 1/48000.
    block.step = static_cast<float>((os ? 0.25 : 1.0) * context->inverseSampleRate);
    // A denominator of 0 counts as 1, a negative ratio as its magnitude.
    const double denominator = mDenominator == 0 ? 1.0 : std::fabs(static_cast<double>(mDenominator));
    const double numerator = std::fabs(static_cast<double>(mNumerator));
    // The test on the numerator avoids log2(0), which is minus infinity; pitchWeight removes the
    // pitch term in that case. A ratio of -3/2 gives the same octaves as 3/2.
    block.ratioOctaves = mNumerator != 0 ? std::log2(numerator / denominator) : 0.0;
    block.pitchWeight = mNumerator != 0 ? 1.0f : 0.0f;

    // With a numerator of 0, pitch and transpose have no effect on the increment, so only a
    // varying offset calls for recomputation.
    const bool modulated = (varies(block.pitch) || varies(block.transpose) || varies(block.offset)) &&
                           (mNumerator != 0 || varies(block.offset));
    if (mVoiceCount > 1) {
        // As above, but a varying detune counts too, since it moves the voices' frequencies. A
        // varying width alone stays on the fixed-pitch path.
        const bool unisonModulated = (mNumerator != 0 || varies(block.offset)) &&
                                     (varies(block.pitch) || varies(block.transpose) || varies(block.offset) ||
                                      varies(block.detune));
        if (unisonModulated) {
            processUnisonModulated(block, frames, mVoiceCount);
        } else {
            processUnisonFixedPitch(block, frames, mVoiceCount);
        }
        return;
    }
    if (!modulated) {
        // With nothing varying, frame 0 speaks for the whole block, and the loop below leaves the
        // increments alone.
        computeIncrements(block, 0);
    }

    const bool interpolate = !mSettings.disableIndexInterpolation;
    const std::int32_t cycleSize = table->getCycleSize();
    const std::int32_t levels = table->getLevelCount();
    float* samples = output->getSamples();
    for (std::uint32_t i = 0; i < frames; ++i) {
        const std::uint32_t b = os ? i >> 2 : i;
        bool reset = false;
        // The reset comes before the read, so the frame that carries it already plays from phase 0
        // plus modulation. Each channel resets on its own; exactly 0.5 does not reset.
        if (block.reset.at(i, b, 0) > 0.5f) {
            mPhase[0] = 0.0f;
            reset = true;
        }
        if (block.reset.at(i, b, 1) > 0.5f) {
            mPhase[1] = 0.0f;
            reset = true;
        }
        const float thetaLeft = fractionOf(mPhase[0] + modulationOf(block.modulation.at(i, b, 0)));
        const float thetaRight = fractionOf(mPhase[1] + modulationOf(block.modulation.at(i, b, 1)));
        // Increments follow their inputs at frames 0, 32, 64 and so on. A reset forces an extra
        // update, so that a note starting there does not run up to 31 frames at the old pitch.
        if (modulated && (i % CONTROL_PERIOD == 0 || reset)) {
            computeIncrements(block, i);
        }
        // The advance is measured between phases as read, modulation included, so strong phase
        // modulation also moves the read to a more band-limited level.
        float deltaLeft = std::fabs(thetaLeft - mPreviousPhase[0]);
        float deltaRight = std::fabs(thetaRight - mPreviousPhase[1]);
        // Takes the shorter way round the cycle: from 0.98 to 0.03 the difference is 0.95, but the
        // advance is 0.05.
        deltaLeft = deltaLeft > 0.5f ? 1.0f - deltaLeft : deltaLeft;
        deltaRight = deltaRight > 0.5f ? 1.0f - deltaRight : deltaRight;

        const float positionLeft = block.position.at(i, b, 0);
        const float positionRight = block.position.at(i, b, 1);
        // By the formula in the header, a cycle of 2048 samples and an advance of 0.005 give
        // log2(40.96) - 0.5, a level of about 4.86, if the table has that many.
        const float left = readWavetableSample(*table, interpolate, levelOf(deltaLeft, cycleSize, levels),
                                               positionLeft, thetaLeft);
        // NaN positions compare unequal, so they read the right channel on its own.
        const bool same = deltaLeft == deltaRight && thetaLeft == thetaRight && positionLeft == positionRight;
        // Equal channels need one table read instead of two.
        const float right = same ? left
                                 : readWavetableSample(*table, interpolate, levelOf(deltaRight, cycleSize, levels),
                                                       positionRight, thetaRight);
        samples[CHANNELS * i] = left;
        samples[CHANNELS * i + 1] = right;

        // Keeps the modulated phase, not mPhase, because the next frame's advance is measured
        // against it.
        mPreviousPhase[0] = thetaLeft;
        mPreviousPhase[1] = thetaRight;
        // The phase moves on after the read, so mPhase holds the start of the next frame, across
        // blocks too. A negative increment, possible through the offset, wraps as well: 0.01 -
        // 0.02 gives 0.99.
        mPhase[0] = fractionOf(mPhase[0] + mIncrement[0]);
        mPhase[1] = fractionOf(mPhase[1] + mIncrement[1]);
    }
}

namespace {

/// The reciprocals of 1 and the primes the prime layout detunes by (19 is left out).
constexpr double PRIME_DIVISORS[31] = {
    1.0,       1.0 / 2,   1.0 / 3,   1.0 / 5,   1.0 / 7,   1.0 / 11,  1.0 / 13,  1.0 / 17,
    1.0 / 23,  1.0 / 29,  1.0 / 31,  1.0 / 37,  1.0 / 41,  1.0 / 43,  1.0 / 47,  1.0 / 53,
    1.0 / 59,  1.0 / 61,  1.0 / 67,  1.0 / 71,  1.0 / 73,  1.0 / 79,  1.0 / 83,  1.0 / 89,
    1.0 / 97,  1.0 / 101, 1.0 / 103, 1.0 / 107, 1.0 / 109, 1.0 / 113, 1.0 / 127,
};

} // namespace

// Works out pan, detune and gain for each voice, then scales the gains so that their squares add
// up to 2 over all voices and both channels. That keeps the overall power independent of the voice
// count and model.
void WavetableOscillatorAtomProcessor::updateUnisonLayout(std::int32_t model, std::int32_t voiceCount) noexcept
{
    if (model == 2) {
        voiceCount = std::min<std::int32_t>(voiceCount, 31);
    }
    mLayoutModel = model;
    mLayoutVoiceCount = voiceCount;
    if (voiceCount < 1) {
        return;
    }
    const std::int32_t n = std::min(voiceCount, MAX_VOICES);
    double gains[MAX_VOICES];
    double sumOfSquares = 0.0;
    for (std::int32_t j = 0; j < n; ++j) {
        // Distance to the nearer end of the row: 0, 1, 2, 1, 0 for five voices.
        const std::int32_t m = std::min(j, n - 1 - j);
        // One voice sits at the left; the spread's divisions need two.
        const float share = n > 1 ? static_cast<float>(j) / static_cast<float>(n - 1) : 0.0f;
        // Alternates the sides so that neighbours in detune do not sit together, while voices j
        // and n - 1 - j mirror each other. Four voices get the pans 1, 1/3, 2/3 and 0.
        const float spreadPan = (n / 2 - m) % 2 == 0 ? 1.0f - share : share;
        // Spaced evenly from -1 to 1: five voices get -1, -0.5, 0, 0.5 and 1.
        const float spreadDetune = n > 1 ? 2.0f * static_cast<float>(j) / static_cast<float>(n - 1) - 1.0f : 0.0f;
        switch (model) {
        case 0:
            gains[j] = 1.0;
            mVoicePan[j] = spreadPan;
            mVoiceDetune[j] = spreadDetune;
            break;
        case 1:
            // The base is below 1, so a larger exponent is quieter and the middle voices are
            // loudest. With four voices the outer ones get the fourth power, about 0.128, and the
            // inner ones the square, about 0.358.
            gains[j] = std::pow(0.5979458, static_cast<double>(n) / static_cast<double>(m + 1));
            mVoicePan[j] = spreadPan;
            mVoiceDetune[j] = spreadDetune;
            break;
        case 2:
            gains[j] = 1.0;
            // Voices alternate between pan 1 and pan 0; with an odd count the first takes the
            // centre. Three voices get 0.5, 0 and 1.
            mVoicePan[j] = j == 0 && n % 2 == 1 ? 0.5f : (j % 2 == 0 ? 1.0f : 0.0f);
            mVoiceDetune[j] = static_cast<float>(PRIME_DIVISORS[j]);
            break;
        default: base::core::reportAbort("Unreachable", __FILE__, __LINE__);
        }
        sumOfSquares += gains[j] * gains[j];
    }
    // Four flat voices have a sum of 4 and get a factor of about 0.707 each. The sum is positive
    // here, as at least one voice was added.
    const double normal = std::numbers::sqrt2 / std::sqrt(sumOfSquares);
    for (std::int32_t j = 0; j < n; ++j) {
        const double g = normal * gains[j];
        // Equal-power panning: the cosine and sine squares add up to 1, so a pan moves a voice
        // without changing its power. Pan 0 is left only, pan 1 right only.
        const double angle = static_cast<double>(mVoicePan[j]) * (std::numbers::pi / 2.0);
        mVoiceGains[j][0] = static_cast<float>(g * std::cos(angle));
        mVoiceGains[j][1] = static_cast<float>(g * std::sin(angle));
    }
}

void WavetableOscillatorAtomProcessor::processUnisonFixedPitch(const Block& block, std::uint32_t frames,
                                                               std::int32_t voiceCount) noexcept
{
    runUnison(block, frames, voiceCount, false);
}

void WavetableOscillatorAtomProcessor::processUnisonModulated(const Block& block, std::uint32_t frames,
                                                              std::int32_t voiceCount) noexcept
{
    runUnison(block, frames, voiceCount, true);
}

void WavetableOscillatorAtomProcessor::runUnison(const Block& block, std::uint32_t frames, std::int32_t voiceCount,
                                                 bool modulated) noexcept
{
    // The layout costs powers, sines and cosines, so it is kept until the count or model differs.
    // The first unison block always builds it, as the stored count is then -1 or 1.
    if (mLayoutVoiceCount != voiceCount || mLayoutModel != mSettings.unisonModel) {
        updateUnisonLayout(mSettings.unisonModel, voiceCount);
    }
    const core::PlaybackWavetableData& table = *mTable;
    engine::WavetableUnisonRun run;
    // The run borrows the table's samples; mTable keeps them alive through the call, as messages
    // are delivered between blocks.
    run.samples = table.getSamples();
    run.tables = table.getTableCount();
    run.cycleSize = table.getCycleSize();
    run.levels = table.getLevelCount();
    run.tableStride = table.getTableStride();
    run.copyStride = table.getCopyStride();
    run.copies = table.getCopyCount();
    run.interpolateTables = !mSettings.disableIndexInterpolation;
    run.position = block.position;
    run.pitch = block.pitch;
    run.modulation = block.modulation;
    run.transpose = block.transpose;
    run.offset = block.offset;
    run.reset = block.reset;
    run.detune = block.detune;
    run.width = block.width;
    run.oversampled = mSettings.moduleOversampling;
    run.step = block.step;
    run.ratioOctaves = block.ratioOctaves;
    run.pitchWeight = block.pitchWeight;
    run.mirror = mMirror;
    run.voices = voiceCount;
    run.frames = frames;
    run.output = mOutput.getBuffer()->getSamples();
    // The kernels get the processor's own arrays rather than copies. The initialisers are
    // positional, so their order must match the fields of WavetableUnisonVoices.
    const engine::WavetableUnisonVoices voices{mPhase, mPreviousPhase, mUnisonIncrement,
                                               mVoicePan, mVoiceDetune, mVoiceGains};
    // The kernel lists are indexed by the voice count itself, with no check here; process lets
    // only 2 to 16 through.
    const engine::WavetableUnisonKernelTable& kernels = engine::wavetableUnisonKernels();
    (modulated ? kernels.modulated : kernels.fixedPitch)[voiceCount](run, voices);
}

} // namespace kst::common_atoms
