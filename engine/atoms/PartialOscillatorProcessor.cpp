#include "engine/atoms/PartialOscillatorProcessor.h"

#include "engine/atoms/WavetablePartialsMessage.h"
#include "engine/sampling/EngineWavetable.h"
#include "engine/sampling/WavetablePartials.h"

#include "engine/dsp/PartialBankTables.h"
#include "engine/graph/Arguments.h"
#include "engine/model/common_atoms/SpectralWavetableOscillatorAtomBase.h"
#include "engine/model/core/NodeMessage.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kst::common_atoms {

namespace {

constexpr std::uint32_t OVERSAMPLED_FRAMES = 4;
constexpr std::int32_t COUNT_MODES = 6;

} // namespace

SpectralWavetableOscillatorAtomProcessor::SpectralWavetableOscillatorAtomProcessor(
    const engine::ProcessorPortLayout& layout)
    : mBankTable(engine::bankTableOf(0))
{
    createPorts(layout);
    // Straight to the process's output, whatever the base library's streams are set to.
    std::printf("NUM ports: %u\n", static_cast<unsigned>(layout.inportCodes.size()));
    std::fflush(stdout);
    clearPhases();
}

// The data goes where the processor is deleted: on the document thread, by its list or RetiredProcessors.
SpectralWavetableOscillatorAtomProcessor::~SpectralWavetableOscillatorAtomProcessor() = default;

void SpectralWavetableOscillatorAtomProcessor::takeAtomSettings(SpectralWavetableOscillatorAtomBase& atom)
{
    mNumOscillators = core::integerOf(atom.getNumOscillators());
    auto* wavetable = dynamic_cast<core::EngineWavetable*>(atom.getEngineWavetable());
    // A count outside the enumeration runs the kernels of FALLBACK_PARTIALS, whose rows this data then has.
    mSpectralData = wavetable != nullptr
                        ? core::SpectralWavetableData::create(wavetable, static_cast<int>(getPartialCount()))
                        : nullptr;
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
    return numOscillators >= 0 && numOscillators < COUNT_MODES ? 16u << numOscillators : FALLBACK_PARTIALS;
}

void SpectralWavetableOscillatorAtomProcessor::clearPhases() noexcept
{
    const std::uint32_t partials = getPartialCount();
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
    return outport == 0 ? OVERSAMPLED_FRAMES * frames : frames;
}

void SpectralWavetableOscillatorAtomProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (arguments == nullptr || arguments->getCount() < 1) {
        return;
    }
    switch (messageId) {
    case DATA_MESSAGE: {
        core::SpectralWavetableData* data = nullptr;
        if (!recordOf(*arguments, data)) {
            return;
        }
        // The old data may be megabytes, and this its last reference: it is dropped on the document thread.
        if (data != mSpectralData.get()) {
            replaceRecord(mSpectralData, data);
        }
        clearPhases();
        return;
    }
    case HIGH_QUALITY_SINE_MESSAGE:
        mHighQualitySine = arguments->getBool(0);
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
        mBankTable = engine::bankTableOf(mBankMode);
        clearPhases();
        return;
    case QUALITY_MODE_MESSAGE:
        mQualityMode = arguments->getInt32(0);
        break;
    default: return;
    }
    clearPhases();
    updateProcessFunc(nullptr);
}

} // namespace kst::common_atoms
