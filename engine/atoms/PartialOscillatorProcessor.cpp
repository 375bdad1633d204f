/*
 * Runs one voice of a partial-bank oscillator by reducing its settings to a table lookup and its
 * inputs to one block struct. Settings arrive first through takeAtomSettings and later through
 * handleMessage; both store them in the same members, which chooseProcessFunc turns into one of
 * the precompiled process instances. That instance hands its kernel to runPartialBank, which fills
 * the block through readInputs, runs the kernel and keeps the reset states for the next block. A
 * new partial count must be stored before clearPhases runs, because clearing covers just the
 * partials of the count in force.
 */
#include "engine/atoms/PartialOscillatorProcessor.h"

#include "engine/atoms/LfoPorts.h"
#include "engine/atoms/WavetablePartialsMessage.h"
#include "engine/sampling/EngineWavetable.h"
#include "engine/sampling/WavetablePartials.h"

#include "engine/dsp/PartialBankTables.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/model/common_atoms/SpectralWavetableOscillatorAtomBase.h"
#include "engine/model/core/NodeMessage.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kst::common_atoms {

namespace {

constexpr std::uint32_t OVERSAMPLED_FRAMES = 4;
// Ordinals 0 to 5 are valid; the last gives 16 << 5 = 512 partials, exactly MAX_PARTIALS, so one
// more mode would need longer phase arrays.
constexpr std::int32_t COUNT_MODES = 6;

using ProcessFunc = void (SpectralWavetableOscillatorAtomProcessor::*)(const engine::Context*);

/// The members of one group and family, by [phase interpolation][PM scaling][quality slot].
struct ProcessGroup {
    ProcessFunc members[2][2][3];
};

// Instantiates the 12 process members of one partial count and one sine. Six counts and two sines
// make 144 in the tables, so a further on/off switch would double them.
template <std::uint32_t N, bool HIGH_QUALITY_SINE>
constexpr ProcessGroup processGroupOf() noexcept
{
    using P = SpectralWavetableOscillatorAtomProcessor;
    // In both outer dimensions false stands before true, so a switch turned into 0 or 1 indexes
    // its own half.
    return {{{{&P::process<N, false, false, 0, HIGH_QUALITY_SINE>, &P::process<N, false, false, 1, HIGH_QUALITY_SINE>,
               &P::process<N, false, false, 2, HIGH_QUALITY_SINE>},
              {&P::process<N, false, true, 0, HIGH_QUALITY_SINE>, &P::process<N, false, true, 1, HIGH_QUALITY_SINE>,
               &P::process<N, false, true, 2, HIGH_QUALITY_SINE>}},
             {{&P::process<N, true, false, 0, HIGH_QUALITY_SINE>, &P::process<N, true, false, 1, HIGH_QUALITY_SINE>,
               &P::process<N, true, false, 2, HIGH_QUALITY_SINE>},
              {&P::process<N, true, true, 0, HIGH_QUALITY_SINE>, &P::process<N, true, true, 1, HIGH_QUALITY_SINE>,
               &P::process<N, true, true, 2, HIGH_QUALITY_SINE>}}}};
}

template <bool HIGH_QUALITY_SINE>
constexpr std::array<ProcessGroup, engine::PARTIAL_COUNT_SLOTS> processFamilyOf() noexcept
{
    // The order must agree with engine::partialCountSlot, whose result indexes this array: 16
    // partials first, 512 last.
    return {processGroupOf<16, HIGH_QUALITY_SINE>(),  processGroupOf<32, HIGH_QUALITY_SINE>(),
            processGroupOf<64, HIGH_QUALITY_SINE>(),  processGroupOf<128, HIGH_QUALITY_SINE>(),
            processGroupOf<256, HIGH_QUALITY_SINE>(), processGroupOf<512, HIGH_QUALITY_SINE>()};
}

/// By [high-quality sine][count slot].
constexpr std::array<std::array<ProcessGroup, engine::PARTIAL_COUNT_SLOTS>, 2> PROCESS_FAMILIES = {
    processFamilyOf<false>(), processFamilyOf<true>()};

} // namespace

SpectralWavetableOscillatorAtomProcessor::SpectralWavetableOscillatorAtomProcessor(
    const engine::ProcessorPortLayout& layout)
    : mBankTable(engine::bankTableOf(0))
{
    // The ports must exist before the loop below can look them up.
    createPorts(layout);
    // Casting once here spares the audio thread a dynamic_cast per block. An inport of the other
    // kind leaves a null in the array, which readInputs tests for.
    for (std::uint32_t index = 0; index < INPORT_COUNT; ++index) {
        engine::Inport* inport = getInport(index);
        mAudioInputs[index] = dynamic_cast<const engine::AudioInport*>(inport);
        mEventInputs[index] = dynamic_cast<const engine::EventInport*>(inport);
    }
    mOutput = dynamic_cast<engine::AudioOutport*>(getOutport(0));
    // Straight to the process's output, whatever the base library's streams are set to.
    std::printf("NUM ports: %u\n", static_cast<unsigned>(layout.inportCodes.size()));
    std::fflush(stdout);
    clearPhases();
}

// The data goes where the processor is deleted: on the document thread, by its list or RetiredProcessors.
SpectralWavetableOscillatorAtomProcessor::~SpectralWavetableOscillatorAtomProcessor() = default;

void SpectralWavetableOscillatorAtomProcessor::takeAtomSettings(SpectralWavetableOscillatorAtomBase& atom)
{
    // Stored first, because the partial count used for the data below and by clearPhases at the
    // end derives from it.
    mNumOscillators = core::integerOf(atom.getNumOscillators());
    auto* wavetable = dynamic_cast<core::EngineWavetable*>(atom.getEngineWavetable());
    // A count outside the enumeration runs the kernels of FALLBACK_PARTIALS, whose rows this data then has.
    mSpectralData = wavetable != nullptr
                        ? core::SpectralWavetableData::create(wavetable, static_cast<int>(getPartialCount()))
                        : nullptr;
    // No message changes this one; it keeps the value taken here.
    mModuleOversampling = atom.getModuleOversampling() ? 1 : 0;
    mHighQualitySine = atom.getHighQualitySine();
    mPhaseInterpolation = atom.getPhaseInterpolation();
    mPmIndexMode = core::integerOf(atom.getPmIndexMode());
    mBankMode = core::integerOf(atom.getBankMode());
    mQualityMode = core::integerOf(atom.getQualityMode());
    mBankTable = engine::bankTableOf(mBankMode);
    clearPhases();
}

std::uint32_t SpectralWavetableOscillatorAtomProcessor::partialCountOf(std::int32_t numOscillators) noexcept
{
    // The range test guards the shift: 0 gives 16, 3 gives 128 and 5 gives 512, while −1 and 6
    // never reach it and give 128.
    return numOscillators >= 0 && numOscillators < COUNT_MODES ? 16u << numOscillators : FALLBACK_PARTIALS;
}

void SpectralWavetableOscillatorAtomProcessor::clearPhases() noexcept
{
    const std::uint32_t partials = getPartialCount();
    // Entries past the count keep their old values. They are cleared when the count rises, since
    // the new count is stored before this runs.
    std::fill_n(mPhasesLeft, partials, 0.0f);
    std::fill_n(mPhasesRight, partials, 0.0f);
}

std::uint32_t SpectralWavetableOscillatorAtomProcessor::getOutportBufferSize(std::uint32_t outport,
                                                                            std::uint32_t defaultFrames,
                                                                            std::uint32_t oversamplingShift)
{
    // The ports are made before the settings are known: the output always has room for module oversampling.
    const std::uint32_t frames =
        core::DynamicPortsAtomProcessor::getOutportBufferSize(outport, defaultFrames, oversamplingShift);
    // With a base size of 64 frames, outport 0 gets 256 whether or not the atom oversamples.
    return outport == 0 ? OVERSAMPLED_FRAMES * frames : frames;
}

engine::ProcessableAndProcessFunc SpectralWavetableOscillatorAtomProcessor::chooseProcessFunc(
    engine::ProcessableOptions*)
{
    // The switches as bytes, zero or not: no value of the field can index past its table.
    const auto on = [](const bool& value) {
        std::uint8_t byte = 0;
        std::memcpy(&byte, &value, 1);
        return byte != 0 ? 1 : 0;
    };
    const ProcessGroup& group = PROCESS_FAMILIES[on(mHighQualitySine)][engine::partialCountSlot(getPartialCount())];
    // For count ordinal 3 with phase interpolation on and PM mode 2, this picks from the
    // 128-partial group a member with both switches true; PM modes 1 and 2 share their members.
    return engine::ProcessableAndProcessFunc::of(
        this, group.members[on(mPhaseInterpolation)][mPmIndexMode != 0 ? 1 : 0]
                           [engine::partialQualitySlot(mQualityMode)]);
}

void SpectralWavetableOscillatorAtomProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // The cases below read argument 0 without a check of their own, so a message without arguments
    // has to stop here.
    if (arguments == nullptr || arguments->getCount() < 1) {
        return;
    }
    switch (messageId) {
    case DATA_MESSAGE: {
        core::SpectralWavetableData* data = nullptr;
        // On a false result the current data and the phases stay as they were.
        if (!recordOf(*arguments, data)) {
            return;
        }
        // The old data may be megabytes, and this its last reference: it is dropped on the document thread.
        if (data != mSpectralData.get()) {
            replaceRecord(mSpectralData, data);
        }
        // Clears by the count still in force. When a new count follows as NUM_OSCILLATORS_MESSAGE,
        // that case clears again by the new one.
        clearPhases();
        return;
    }
    case HIGH_QUALITY_SINE_MESSAGE:
        mHighQualitySine = arguments->getBool(0);
        // Only the kernel changes with the sine, so the phases run on instead of restarting.
        updateProcessFunc(nullptr);
        return;
    case NUM_OSCILLATORS_MESSAGE:
        mNumOscillators = arguments->getInt32(0);
        break;
    case PHASE_INTERPOLATION_MESSAGE:
        mPhaseInterpolation = arguments->getBool(0);
        break;
    case PM_INDEX_MODE_MESSAGE:
        mPmIndexMode = arguments->getInt32(0);
        break;
    case BANK_MODE_MESSAGE:
        mBankMode = arguments->getInt32(0);
        // The table reaches the kernel through the state of each block and is not built into it,
        // so no new process function is needed.
        mBankTable = engine::bankTableOf(mBankMode);
        clearPhases();
        return;
    case QUALITY_MODE_MESSAGE:
        mQualityMode = arguments->getInt32(0);
        break;
    default: return;
    }
    // Reached by the count, phase interpolation, PM mode and quality cases. The member is already
    // updated here, so a step from 16 to 512 partials clears all 512 phases and the function
    // chosen next fits the new value.
    clearPhases();
    updateProcessFunc(nullptr);
}

// Inputs are taken in three ways. Position, pitch, phase modulation and reset are handed over as
// buffers; audio controls such as transpose are sampled at frame 0 and hold for the whole block;
// event streams contribute their last value.
void SpectralWavetableOscillatorAtomProcessor::readInputs(engine::PartialBankBlock& block,
                                                          std::uint32_t outputFrames) noexcept
{
    const bool oversampled = mModuleOversampling != 0;
    const auto audio = [this](std::uint32_t index) {
        return mAudioInputs[index] != nullptr ? mAudioInputs[index]->getBuffer() : nullptr;
    };
    const auto first = [&](std::uint32_t index) { return sampleAt(audio(index), 0); };
    // An inport that is missing or not an event inport behaves like a stream without events: the
    // held value stands.
    const auto last = [this](std::uint32_t index, std::int32_t held) {
        return mEventInputs[index] != nullptr ? lastValueOf<engine::IntEvent>(*mEventInputs[index], held) : held;
    };
    block.position = engine::PartialInput::of(audio(POSITION_INPORT), outputFrames, oversampled);
    block.pitch = engine::PartialInput::of(audio(PITCH_INPORT), outputFrames, oversampled);
    block.modulation = engine::PartialInput::of(audio(PHASE_MODULATION_INPORT), outputFrames, oversampled);
    block.reset = engine::PartialInput::of(audio(RESET_INPORT), outputFrames, oversampled);
    // Written back to the member so that the value outlives the block: a numerator of 3 stays 3
    // until another event arrives.
    mNumerator = last(NUMERATOR_INPORT, mNumerator);
    mDenominator = last(DENOMINATOR_INPORT, mDenominator);
    mBankARatio = last(BANK_A_RATIO_INPORT, mBankARatio);
    mBankBRatio = last(BANK_B_RATIO_INPORT, mBankBRatio);
    // Handled apart because last() reads IntEvent streams, and this one carries BoolEvent.
    if (mEventInputs[OFFSET_MIRROR_INPORT] != nullptr) {
        mOffsetMirror = lastValueOf<engine::BoolEvent>(*mEventInputs[OFFSET_MIRROR_INPORT], mOffsetMirror) != 0;
    }
    block.numerator = mNumerator;
    block.denominator = mDenominator;
    block.transpose = first(TRANSPOSE_INPORT);
    block.offsetMirror = mOffsetMirror;
    block.frequencyOffset = first(FREQUENCY_OFFSET_INPORT);
    block.stretch = first(STRETCH_INPORT);
    block.bankAScale = first(BANK_A_SCALE_INPORT);
    block.bankBScale = first(BANK_B_SCALE_INPORT);
    block.bankARatio = mBankARatio;
    block.bankBRatio = mBankBRatio;
    block.bankSpread = first(BANK_SPREAD_INPORT);
}

void SpectralWavetableOscillatorAtomProcessor::runPartialBank(engine::PartialBankKernel kernel,
                                                              const engine::Context* context) noexcept
{
    engine::PartialBankBlock block;
    block.output = mOutput != nullptr ? mOutput->getBuffer() : nullptr;
    block.samplePeriod = context->inverseSampleRate;
    block.contextFrames = context->blockFrames;
    engine::PartialBankState state;
    // The phases go by pointer, so what the kernel writes lands in the voice's own arrays and
    // needs no copying back.
    state.phases[0] = mPhasesLeft;
    state.phases[1] = mPhasesRight;
    state.lastReset[0] = mResetStateLeft;
    state.lastReset[1] = mResetStateRight;
    state.bankTable = mBankTable;
    state.moduleOversampling = mModuleOversampling != 0;
    state.resetPartials = getPartialCount();
    // Without data no input is read: the block is silent and the voice's state stays as it is.
    if (const core::SpectralWavetableData* data = mSpectralData.get()) {
        // With module oversampling, a block of 64 context frames asks for 256 output frames.
        readInputs(block, context->blockFrames * (state.moduleOversampling ? OVERSAMPLED_FRAMES : 1));
        state.magnitudes = data->getMagnitudes().data();
        state.phaseRows = data->getPhases().data();
        state.frames = data->getTableCount();
        // Taken from the data and not from the voice's count, so that stepping from row to row
        // follows the layout the data was built with.
        state.rowStride = data->getPartialCount();
    }
    kernel(block, state);
    // The reset states were passed by value; without this copy the next block would start from
    // stale ones.
    mResetStateLeft = state.lastReset[0];
    mResetStateRight = state.lastReset[1];
}

} // namespace kst::common_atoms
