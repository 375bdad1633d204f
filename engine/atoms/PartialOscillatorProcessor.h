// engine/atoms/PartialOscillatorProcessor.h — one voice of the spectral wavetable oscillator: the settings copied
// from its atom, one reference to the spectral form of the atom's wavetable (magnitude and phase rows of up to 512
// partials, shared by every voice and the wavetable's cache), the phases of the partials of both channels and the
// bank table of its bank mode. Its kernels, one member per combination of the settings that shape the inner loop,
// read that state and the fifteen inports; the process function is chosen by the settings.
//
// Inports, by index: 0 position, 1 pitch, 2 phase modulation (stereo audio, per frame); 3 ratio numerator and
// 4 denominator (IntEvent streams); 5 transpose (semitones); 6 offset mirror (BoolEvent stream); 7 frequency offset
// (Hz); 8 reset (stereo audio); 9 stretch; 10 bank-A and 11 bank-B scale; 12 bank-A and 13 bank-B ratio index
// (IntEvent streams); 14 bank spread. Outport 0 interleaved stereo, four frames per context frame with module
// oversampling, so its buffer always has room for four times the block.
//
// Built on the document thread (the constructor makes the ports, takeAtomSettings copies the atom's state), then
// touched only by the thread that applies node messages and processes the voice, never both at once. Data that a
// message lets go travels back to the document thread (RetiredProcessors), so no message frees memory on the
// audio thread; nothing is allocated or locked there.
#pragma once

#include "engine/atoms/DynamicPortsAtomProcessor.h"

#include "engine/dsp/PartialOscillatorKernels.h"

#include "base/core/Object.h"

#include <cstdint>

namespace engine {
class AudioInport;
class AudioOutport;
class EventInport;
} // namespace engine

namespace kst::core {
class SpectralWavetableData;
}

namespace kst::common_atoms {

class SpectralWavetableOscillatorAtomBase;

class SpectralWavetableOscillatorAtomProcessor : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t MAX_PARTIALS = 512;
    /// The partials of a count outside the enumeration, as the kernels chosen for one run.
    static constexpr std::uint32_t FALLBACK_PARTIALS = 128;

    static constexpr std::uint32_t POSITION_INPORT = 0;
    static constexpr std::uint32_t PITCH_INPORT = 1;
    static constexpr std::uint32_t PHASE_MODULATION_INPORT = 2;
    static constexpr std::uint32_t NUMERATOR_INPORT = 3;
    static constexpr std::uint32_t DENOMINATOR_INPORT = 4;
    static constexpr std::uint32_t TRANSPOSE_INPORT = 5;
    static constexpr std::uint32_t OFFSET_MIRROR_INPORT = 6;
    static constexpr std::uint32_t FREQUENCY_OFFSET_INPORT = 7;
    static constexpr std::uint32_t RESET_INPORT = 8;
    static constexpr std::uint32_t STRETCH_INPORT = 9;
    static constexpr std::uint32_t BANK_A_SCALE_INPORT = 10;
    static constexpr std::uint32_t BANK_B_SCALE_INPORT = 11;
    static constexpr std::uint32_t BANK_A_RATIO_INPORT = 12;
    static constexpr std::uint32_t BANK_B_RATIO_INPORT = 13;
    static constexpr std::uint32_t BANK_SPREAD_INPORT = 14;
    static constexpr std::uint32_t INPORT_COUNT = 15;

    /// One counted object: a WavetablePartialsMessage (its data may be null), or null for none.
    static constexpr std::uint32_t DATA_MESSAGE = 0;
    /// bool.
    static constexpr std::uint32_t HIGH_QUALITY_SINE_MESSAGE = 1;
    /// int32 ordinal.
    static constexpr std::uint32_t NUM_OSCILLATORS_MESSAGE = 2;
    /// bool.
    static constexpr std::uint32_t PHASE_INTERPOLATION_MESSAGE = 3;
    /// int32 ordinal.
    static constexpr std::uint32_t PM_INDEX_MODE_MESSAGE = 4;
    /// int32 ordinal.
    static constexpr std::uint32_t BANK_MODE_MESSAGE = 5;
    /// int32 ordinal.
    static constexpr std::uint32_t QUALITY_MODE_MESSAGE = 6;

    /// Makes the ports of the layout and writes "NUM ports: " and their count to the standard output. Throws
    /// std::bad_alloc, or what making the ports throws.
    explicit SpectralWavetableOscillatorAtomProcessor(const engine::ProcessorPortLayout& layout);
    /// Lets go of the spectral data on the thread that deletes the processor.
    ~SpectralWavetableOscillatorAtomProcessor() override;

    /// The atom's settings, its wavetable's spectral data for the atom's partial count, the bank table and
    /// cleared phases. Document thread, before the node installs the processor.
    void takeAtomSettings(SpectralWavetableOscillatorAtomBase& atom);

    /// The messages above; other ids, and messages without a value, are ignored.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    std::uint32_t getOutportBufferSize(std::uint32_t outport, std::uint32_t defaultFrames,
                                       std::uint32_t oversamplingShift) override;
    /// The kernel of the settings: the sine's family, the group of the partial count (a count outside 0 to 5 read
    /// as unsigned takes the FALLBACK_PARTIALS group), then phase interpolation, PM scaling (any non-zero mode) and
    /// the quality (1 Medium, 2 Ultra, any other Normal). Never empty. Audio thread.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// The block of N partials with the parabolic sine, or the high-quality one, the switches built in: QUALITY
    /// 1 Medium, 2 Ultra, any other Normal. Audio thread.
    template <std::uint32_t N, bool PHASE_INTERPOLATION, bool PM_SCALING, std::int32_t QUALITY,
              bool HIGH_QUALITY_SINE = false>
    void process(const engine::Context* context)
    {
        constexpr std::uint32_t quality = engine::partialQualitySlot(QUALITY);
        if constexpr (HIGH_QUALITY_SINE) {
            runPartialBank(engine::highQualityPartialBanks()
                               .of(engine::partialCountSlot(N))
                               .members[PHASE_INTERPOLATION][PM_SCALING][quality],
                           context);
        } else {
            runPartialBank(engine::parabolicPartialBanks<N>().members[PHASE_INTERPOLATION][PM_SCALING][quality],
                           context);
        }
    }
    /// One block of the kernel on the voice's state: the inports resolved, the value streams' last values read
    /// (one without an event keeps the last block's), silence without data. Audio thread.
    void runPartialBank(engine::PartialBankKernel kernel, const engine::Context* context) noexcept;

    /// 16 << numOscillators for 0 to 5, else FALLBACK_PARTIALS.
    static std::uint32_t partialCountOf(std::int32_t numOscillators) noexcept;
    std::uint32_t getPartialCount() const noexcept { return partialCountOf(mNumOscillators); }

    const core::SpectralWavetableData* getSpectralData() const noexcept { return mSpectralData.get(); }
    /// Channel 0 or 1; MAX_PARTIALS floats, 32-byte aligned.
    float* getPhases(std::uint32_t channel) noexcept { return channel == 0 ? mPhasesLeft : mPhasesRight; }
    bool getResetState(std::uint32_t channel) const noexcept
    {
        return channel == 0 ? mResetStateLeft : mResetStateRight;
    }
    bool getModuleOversampling() const noexcept { return mModuleOversampling != 0; }
    bool getHighQualitySine() const noexcept { return mHighQualitySine; }
    bool getPhaseInterpolation() const noexcept { return mPhaseInterpolation; }
    std::int32_t getPmIndexMode() const noexcept { return mPmIndexMode; }
    std::int32_t getNumOscillators() const noexcept { return mNumOscillators; }
    std::int32_t getBankMode() const noexcept { return mBankMode; }
    std::int32_t getQualityMode() const noexcept { return mQualityMode; }
    const float* getBankTable() const noexcept { return mBankTable; }

protected:
    alignas(32) float mPhasesLeft[MAX_PARTIALS] = {};
    alignas(32) float mPhasesRight[MAX_PARTIALS] = {};
    std::uint8_t mModuleOversampling = 0;
    base::core::SmartPtr<core::SpectralWavetableData> mSpectralData;
    bool mResetStateLeft = false;
    bool mResetStateRight = false;
    bool mHighQualitySine = false;
    bool mPhaseInterpolation = false;
    std::int32_t mPmIndexMode = 0;
    std::int32_t mNumOscillators = 3;
    std::int32_t mBankMode = 0;
    std::int32_t mQualityMode = 0;
    const float* mBankTable;
    /// The value streams' last values, kept while a stream holds none.
    std::int32_t mNumerator = 1;
    std::int32_t mDenominator = 1;
    std::int32_t mBankARatio = 7;
    std::int32_t mBankBRatio = 7;
    bool mOffsetMirror = false;

private:
    /// The block's inputs and values.
    void readInputs(engine::PartialBankBlock& block, std::uint32_t outputFrames) noexcept;

    /// The inports the layout made, by kind: null where it made none or one of another kind.
    const engine::AudioInport* mAudioInputs[INPORT_COUNT] = {};
    const engine::EventInport* mEventInputs[INPORT_COUNT] = {};
    engine::AudioOutport* mOutput = nullptr;

    /// Entries 0 to N − 1 of both channels, N of the count in force.
    void clearPhases() noexcept;
};

} // namespace kst::common_atoms
