// engine/atoms/EnvelopeAtoms.h — the records of the envelope atoms. Each runs one processor per voice, built from
// its ports, and every parameter reaches the processors through those ports, so the records add nothing to their
// bases but the processor type.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/AhdsrAtomBase.h"
#include "engine/model/common_atoms/AnalogAdsrAtomBase.h"
#include "engine/model/common_atoms/ExponentialDecayAtomBase.h"

namespace kst::common_atoms {

/// Attack, hold, decay, sustain and release with curved segments, and whether the voice still sounds
/// (AhdsrAtomProcessor).
class AhdsrAtom final : public AhdsrAtomBase {
public:
    using AhdsrAtomBase::AhdsrAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// The analog-style envelope of the DSP processors (engine::AnalogAdsrProcessor).
class AnalogAdsrAtom final : public AnalogAdsrAtomBase {
public:
    using AnalogAdsrAtomBase::AnalogAdsrAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// A decay that each trigger value starts (ExponentialDecayAtomProcessor).
class ExponentialDecayAtom final : public ExponentialDecayAtomBase {
public:
    using ExponentialDecayAtomBase::ExponentialDecayAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

} // namespace kst::common_atoms
