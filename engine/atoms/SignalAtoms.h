// engine/atoms/SignalAtoms.h — the records of the small signal atoms: the envelope follower, the slew-rate
// limiter, the frequency shifter, the sine oscillator and the noise generator. Each runs one processor per
// voice and takes everything through its ports, except the sine's "high_quality": read when its processors are
// made, then followed through its node message (0, one bool, sent by the schema on every store from the front
// end).
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/EnvelopeFollowerAtomBase.h"
#include "engine/model/common_atoms/FrequencyShifterAtomBase.h"
#include "engine/model/common_atoms/NoiseAtomBase.h"
#include "engine/model/common_atoms/SineOscillatorAtomBase.h"
#include "engine/model/common_atoms/SlewRateAtomBase.h"

namespace kst::common_atoms {

/// Smoothed RMS with attack and release times (EnvelopeFollowerProcessor).
class EnvelopeFollowerAtom final : public EnvelopeFollowerAtomBase {
public:
    using EnvelopeFollowerAtomBase::EnvelopeFollowerAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// A signal that follows its input no faster than a rate (SlewRateProcessor).
class SlewRateAtom final : public SlewRateAtomBase {
public:
    using SlewRateAtomBase::SlewRateAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// Every partial moved by a number of hertz (FrequencyShifterAtomProcessor).
class FrequencyShifterAtom final : public FrequencyShifterAtomBase {
public:
    using FrequencyShifterAtomBase::FrequencyShifterAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// A cheap sine from a frequency input (SineOscillatorProcessor).
class SineOscillatorAtom final : public SineOscillatorAtomBase {
public:
    using SineOscillatorAtomBase::SineOscillatorAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the atom's "high_quality".
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

/// Uniform white noise, one seed per voice (NoiseProcessor).
class NoiseAtom final : public NoiseAtomBase {
public:
    using NoiseAtomBase::NoiseAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

} // namespace kst::common_atoms
