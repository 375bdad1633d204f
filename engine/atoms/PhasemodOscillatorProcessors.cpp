/*
 * Renders two phase-modulated sine generators: a single oscillator, and a bank of operators that
 * modulate one another through a matrix. Both keep phase as a fraction of 2^32, add modulation as
 * an offset to the phase being read, and carry their state from block to block. The oscillator
 * works in groups of four frames and needs a float output, which its chooseProcessFunc ensures
 * before process runs. The bank resolves its ports into a BankRun and renders frame by frame,
 * through a fused or a portable build of the same loop.
 */
#include "engine/atoms/PhasemodOscillatorProcessors.h"

#include "engine/atoms/FusedMultiplyAdd.h"
#include "engine/atoms/LfoPorts.h"
#include "engine/atoms/SinePhase.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"

#include <algorithm>

namespace kst::common_atoms {

namespace {

// One cycle is 2^32, the full range of an unsigned 32-bit phase, so overflow in the phase sum
// wraps to the start of the cycle by itself.
constexpr double CYCLE = 4294967296.0;
/// The oscillator's modulation is quantised to 2^−28 cycle, then shifted into the phase's top bits.
constexpr double OSCILLATOR_MODULATION_SCALE = 268435456.0;
constexpr unsigned OSCILLATOR_MODULATION_SHIFT = 4;
/// The bank's modulation of 1.0 moves a phase by a quarter cycle.
constexpr double BANK_MODULATION_SCALE = 1073741824.0;
// Frames per group in the oscillator, which reads its frequency once for each group.
constexpr std::uint32_t GROUP = 4;

/// The float audio an inport reads, or null (unconnected, or not float audio).
const engine::AudioBuffer* floatAudioOf(engine::Inport* inport) noexcept
{
    // A null inport passes through the cast as null, so callers need no check of their own.
    const auto* audio = dynamic_cast<engine::AudioInport*>(inport);
    const engine::AudioBuffer* buffer = audio != nullptr ? audio->getBuffer() : nullptr;
    return buffer != nullptr && buffer->getSampleSize() == sizeof(float) ? buffer : nullptr;
}

engine::AudioBuffer* floatAudioOf(engine::Outport* outport) noexcept
{
    auto* audio = dynamic_cast<engine::AudioOutport*>(outport);
    engine::AudioBuffer* buffer = audio != nullptr ? audio->getBuffer() : nullptr;
    return buffer != nullptr && buffer->getSampleSize() == sizeof(float) ? buffer : nullptr;
}

/// The block's frames, at most what each per-frame buffer holds.
std::uint32_t framesWithin(std::uint32_t frames, const engine::AudioBuffer* buffer) noexcept
{
    // A constant buffer holds one value for the whole block, so its capacity sets no limit.
    if (buffer == nullptr || buffer->isConstant()) {
        return frames;
    }
    // Clamping to 0 comes before the cast, since a negative capacity would turn into a huge
    // unsigned count. A request for 128 frames from a buffer of 64 yields 64.
    return std::min(frames, static_cast<std::uint32_t>(std::max(buffer->getCapacity(), 0)));
}

// ---- bank --------------------------------------------------------------------------------------------------

constexpr std::uint32_t OPERATORS = PhasemodOscillatorBankAtomProcessor::OPERATORS;
using BankState = PhasemodOscillatorBankAtomProcessor::State;

// The ports and settings of one block, resolved before rendering so that the inner loop makes no
// casts or port lookups. It owns nothing: the pointers are borrowed for the length of the call.
struct BankRun {
    const engine::AudioBuffer* external;
    const engine::AudioBuffer* frequency[OPERATORS];
    const engine::AudioBuffer* level[OPERATORS];
    /// Null for an outport that is not mono float audio, which holds a constant 0 instead.
    float* output[OPERATORS];
    // Rows are sources and columns are destinations: rows 0 to 3 weight the operators' feedback,
    // row 4 the external signal.
    const float (*matrix)[OPERATORS];
    float phaseScale;
    std::uint32_t frames;
};

/// Each operator's modulation sums the fed-back outputs of the previous frame in the order 1, 0, 2, 3, then the
/// external signal, one rounding per multiply-add; its phase moves before its output is taken.
[[gnu::always_inline]] inline void renderBank(BankState& kept, const BankRun& run) noexcept
{
    // A local copy cannot overlap the float buffers written below, so the loop may keep the state
    // in registers; it is stored back once at the end.
    BankState state = kept;
    const float (*matrix)[OPERATORS] = run.matrix;
    for (std::uint32_t frame = 0; frame < run.frames; ++frame) {
        const float external = sampleAt(run.external, frame);
        float modulation[OPERATORS];
        // All modulations are finished before any operator moves. Merging the two loops would let
        // operator 1 hear operator 0's current frame instead of the previous one.
        for (std::uint32_t m = 0; m < OPERATORS; ++m) {
            // Float sums depend on their order, so rearranging these terms changes the low bits of
            // the result, which the feedback then carries onward.
            float sum = state.feedback[1] * matrix[1][m];
            sum = fusedMultiplyAdd(state.feedback[0], matrix[0][m], sum);
            sum = fusedMultiplyAdd(state.feedback[2], matrix[2][m], sum);
            sum = fusedMultiplyAdd(state.feedback[3], matrix[3][m], sum);
            modulation[m] = fusedMultiplyAdd(external, matrix[4][m], sum);
        }
        for (std::uint32_t m = 0; m < OPERATORS; ++m) {
            // The frequency is in cycles per second: 440 at a sample rate of 48000 moves the phase
            // by about 39.4 million of the 2^32 units per frame.
            const float step = run.phaseScale * sampleAt(run.frequency[m], frame);
            state.phase[m] += phaseOfTruncated(step);
            // The modulation shifts only the point being read and is not added to the stored
            // phase, so it leaves no lasting drift.
            const float y =
                basicSine(state.phase[m] + phaseOfTruncated(static_cast<double>(modulation[m]) * BANK_MODULATION_SCALE));
            // An operator without a usable output is still computed, because its feedback may
            // modulate the others.
            if (run.output[m] != nullptr) {
                run.output[m][frame] = y;
            }
            // The level scales what is fed back, not what was written to the output: at level 0 an
            // operator still sounds but modulates nothing.
            state.feedback[m] = sampleAt(run.level[m], frame) * y;
        }
    }
    kept = state;
}

// May run only where the processor has AVX2 and FMA, which mFused guards. The loop is forced
// inline so that its body is compiled for these instructions.
[[gnu::target("avx2,fma")]] void renderBankFused(BankState& state, const BankRun& run) noexcept
{
    renderBank(state, run);
}

void renderBankPortable(BankState& state, const BankRun& run) noexcept
{
    renderBank(state, run);
}

} // namespace

// ---- oscillator ----------------------------------------------------------------------------------------------

PhasemodOscillatorAtomProcessor::PhasemodOscillatorAtomProcessor(const engine::ProcessorPortLayout& layout)
{
    createPorts(layout);
}

engine::ProcessableAndProcessFunc PhasemodOscillatorAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    // An empty result keeps process from being chosen without a float output, which it
    // dereferences unchecked.
    if (getNumOutports() < 1 || floatAudioOf(getOutport(0)) == nullptr) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &PhasemodOscillatorAtomProcessor::process);
}

void PhasemodOscillatorAtomProcessor::process(const engine::Context* context)
{
    engine::AudioBuffer& output = *floatAudioOf(getOutport(0));
    // Frames written at a stride of one would be read as interleaved channels: a wider output stays silent.
    if (output.getChannelCount() != 1) {
        output.setConstant(0.0f);
        return;
    }
    output.setStride(1);
    const engine::AudioBuffer* frequency =
        getNumInports() > FREQUENCY_INPORT ? floatAudioOf(getInport(FREQUENCY_INPORT)) : nullptr;
    const engine::AudioBuffer* modulation =
        getNumInports() > MODULATION_INPORT ? floatAudioOf(getInport(MODULATION_INPORT)) : nullptr;
    // The shortest per-frame buffer decides, so neither the input reads nor the output writes are
    // planned past a capacity.
    const std::uint32_t frames =
        framesWithin(framesWithin(framesWithin(context->blockFrames, &output), frequency), modulation);
    const double phaseScale = context->inverseSampleRate * CYCLE;
    float* samples = output.getSamples();
    std::uint32_t phase = mPhase;
    // Whole groups: the buffers hold whole vectors, so a last group past the block's end stays inside them.
    for (std::uint32_t group = 0; group < frames; group += GROUP) {
        // The frequency is taken at the group's first frame and holds for four; changes within the
        // group have no effect.
        const std::uint32_t step = phaseOfTruncated(phaseScale * sampleAt(frequency, group));
        for (std::uint32_t lane = 0; lane < GROUP; ++lane) {
            // Unlike the frequency, the modulation is read for each frame.
            const std::uint32_t offset =
                phaseOfRounded(static_cast<double>(sampleAt(modulation, group + lane)) * OSCILLATOR_MODULATION_SCALE)
                << OSCILLATOR_MODULATION_SHIFT;
            // Lane 0 reads the phase before any step is added, whereas the bank advances its phase
            // first.
            samples[group + lane] = refinedSine(phase + lane * step + offset);
        }
        phase += GROUP * step;
    }
    // Kept so that the next block continues the wave without a jump.
    mPhase = phase;
}

// ---- bank ----------------------------------------------------------------------------------------------------

PhasemodOscillatorBankAtomProcessor::PhasemodOscillatorBankAtomProcessor(const engine::ProcessorPortLayout& layout)
    : mFused(hasFusedMultiplyAdd())
{
    createPorts(layout);
}

void PhasemodOscillatorBankAtomProcessor::setMatrix(const float* values, std::size_t count) noexcept
{
    // Fills the whole matrix, with zeros for whatever the caller does not supply. With four
    // operators, 16 values set rows 0 to 3 and silence the external row; a null pointer clears
    // everything.
    for (std::uint32_t row = 0; row < MATRIX_ROWS; ++row) {
        for (std::uint32_t column = 0; column < OPERATORS; ++column) {
            const std::size_t index = row * OPERATORS + column;
            mMatrix[row][column] = values != nullptr && index < count ? values[index] : 0.0f;
        }
    }
}

engine::ProcessableAndProcessFunc PhasemodOscillatorBankAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    // Never empty, unlike the oscillator's: process copes with missing outputs, and the operators'
    // state moves on without them.
    return engine::ProcessableAndProcessFunc::of(this, &PhasemodOscillatorBankAtomProcessor::process);
}

void PhasemodOscillatorBankAtomProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // Expects an int32 row followed by one float per operator. Further arguments are ignored.
    if (messageId != SET_MATRIX_ROW_MESSAGE || arguments == nullptr ||
        arguments->getCount() < static_cast<std::int32_t>(OPERATORS + 1) ||
        arguments->getTag(0) != engine::Arguments::INT32) {
        return;
    }
    // The unsigned cast lets one comparison reject both ends: −1 becomes 4294967295 and fails the
    // test below.
    const auto row = static_cast<std::uint32_t>(arguments->getInt32(0));
    if (row >= MATRIX_ROWS) {
        return;
    }
    // Collected here first, so that a wrong tag in a later column leaves the stored row untouched
    // and not half replaced.
    float values[OPERATORS];
    for (std::uint32_t column = 0; column < OPERATORS; ++column) {
        const auto index = static_cast<std::int32_t>(column + 1);
        if (arguments->getTag(index) != engine::Arguments::FLOAT) {
            return;
        }
        values[column] = arguments->getFloat(index);
    }
    std::copy(values, values + OPERATORS, mMatrix[row]);
}

void PhasemodOscillatorBankAtomProcessor::process(const engine::Context* context)
{
    const auto input = [this](std::uint32_t index) {
        return index < getNumInports() ? floatAudioOf(getInport(index)) : nullptr;
    };
    BankRun run{};
    run.external = input(EXTERNAL_INPORT);
    std::uint32_t frames = framesWithin(context->blockFrames, run.external);
    for (std::uint32_t m = 0; m < OPERATORS; ++m) {
        // Each operator has a pair of inports, frequency then level: operator 0 uses 1 and 2,
        // operator 3 uses 7 and 8.
        run.frequency[m] = input(1 + 2 * m);
        run.level[m] = input(2 + 2 * m);
        // All operators share one frame count because they feed each other every frame, so the
        // shortest buffer of any of them limits the whole bank.
        frames = framesWithin(framesWithin(frames, run.frequency[m]), run.level[m]);
        engine::AudioBuffer* output = m < getNumOutports() ? floatAudioOf(getOutport(m)) : nullptr;
        if (output != nullptr && output->getChannelCount() == 1) {
            frames = framesWithin(frames, output);
            output->setStride(1);
            run.output[m] = output->getSamples();
        } else if (output != nullptr) {
            // A float output with several channels gets silence, and its null pointer in the run
            // makes the loop skip the write.
            output->setConstant(0.0f);
        }
    }
    run.matrix = mMatrix;
    run.phaseScale = static_cast<float>(context->inverseSampleRate * CYCLE);
    // Set only after the loop, when the last operator's buffers have had their say.
    run.frames = frames;
    if (mFused) {
        renderBankFused(mState, run);
    } else {
        renderBankPortable(mState, run);
    }
}

} // namespace kst::common_atoms
