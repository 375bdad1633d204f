// engine/atoms/FilterAtoms.h — the records of the small filter atoms: the allpass and nested allpass, whose
// "max_delay_time" sizes their lines, the moving average and moving maximum, whose
// "length_in_samples_at_44khz" sizes theirs (both read only when the processors are made), the biquad
// coefficients, the biquad and multimode filters of the engine core, and the low cut, whose "pole_count" the
// schema also sends as message 0 (one int32) on every store from the front end.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/AllpassFilterAtomBase.h"
#include "engine/model/common_atoms/BiquadCoefficientAtomBase.h"
#include "engine/model/common_atoms/BiquadFilterAtomBase.h"
#include "engine/model/common_atoms/LowCutAtomBase.h"
#include "engine/model/common_atoms/MovingAverageFilterAtomBase.h"
#include "engine/model/common_atoms/MovingMaximumFilterAtomBase.h"
#include "engine/model/common_atoms/MultimodeFilterAtomBase.h"
#include "engine/model/common_atoms/NestedAllpassFilterAtomBase.h"

namespace kst::common_atoms {

class AllpassFilterAtom final : public AllpassFilterAtomBase {
public:
    using AllpassFilterAtomBase::AllpassFilterAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors' lines for the atom's "max_delay_time".
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

class NestedAllpassFilterAtom final : public NestedAllpassFilterAtomBase {
public:
    using NestedAllpassFilterAtomBase::NestedAllpassFilterAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

class MovingAverageFilterAtom final : public MovingAverageFilterAtomBase {
public:
    using MovingAverageFilterAtomBase::MovingAverageFilterAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the atom's length.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

class MovingMaximumFilterAtom final : public MovingMaximumFilterAtomBase {
public:
    using MovingMaximumFilterAtomBase::MovingMaximumFilterAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

class BiquadCoefficientAtom final : public BiquadCoefficientAtomBase {
public:
    using BiquadCoefficientAtomBase::BiquadCoefficientAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// The engine core's biquad (engine::IIRProcessor).
class BiquadFilterAtom final : public BiquadFilterAtomBase {
public:
    using BiquadFilterAtomBase::BiquadFilterAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// The engine core's multimode ladder (engine::MultimodeFilterProcessor).
class MultimodeFilterAtom final : public MultimodeFilterAtomBase {
public:
    using MultimodeFilterAtomBase::MultimodeFilterAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

class LowCutAtom final : public LowCutAtomBase {
public:
    using LowCutAtomBase::LowCutAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the atom's "pole_count".
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

} // namespace kst::common_atoms
