// engine/atoms/SineSynthesisAtoms.h — the records of the sine atoms of native devices: the phase-modulation
// oscillator, the bank of four operators that modulate each other's phases through the front end's matrix, the
// struck and decaying sine resonator, and the vibrato that sweeps a delay line's time. All run one processor per
// voice. What their processors read at construction is taken here; later edits travel as node messages: the
// matrix row by row (message 0, {row, four floats}), the resonator's pitch flag on every store (message 0, one
// bool), the vibrato's time range when it changes (sent by the schema).
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/PhasemodOscillatorAtomBase.h"
#include "engine/model/common_atoms/PhasemodOscillatorBankAtomBase.h"
#include "engine/model/common_atoms/SineResonatorAtomBase.h"
#include "engine/model/common_atoms/VibratoDelaytimeModulationAtomBase.h"

#include <vector>

namespace kst::common_atoms {

/// One sine from a frequency and a phase modulation in cycles (PhasemodOscillatorAtomProcessor).
class PhasemodOscillatorAtom final : public PhasemodOscillatorAtomBase {
public:
    using PhasemodOscillatorAtomBase::PhasemodOscillatorAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// Four operators and an external signal modulating their phases (PhasemodOscillatorBankAtomProcessor).
class PhasemodOscillatorBankAtom final : public PhasemodOscillatorBankAtomBase {
public:
    using PhasemodOscillatorBankAtomBase::PhasemodOscillatorBankAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the atom's matrix of the moment.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
    /// Stores a matrix that differs, then sends all five rows to the processors, whatever was stored.
    void setOperatorMatrix(const std::vector<float>& value) override;
};

/// A sine restarted at its peak by each trigger, decaying to 1 % over the decay time (SineResonatorAtomProcessor).
class SineResonatorAtom final : public SineResonatorAtomBase {
public:
    using SineResonatorAtomBase::SineResonatorAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the atom's pitch flag.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
    /// Stores the flag as it comes, unrecorded, and sends it to the processors every time.
    void setIsFreqExponentialPitch(bool value) override;
};

/// The triangle of delay-time offsets that makes a delay line a vibrato (VibratoDelaytimeModulationAtomProcessor).
class VibratoDelaytimeModulationAtom final : public VibratoDelaytimeModulationAtomBase {
public:
    using VibratoDelaytimeModulationAtomBase::VibratoDelaytimeModulationAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the atom's time range.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

} // namespace kst::common_atoms
