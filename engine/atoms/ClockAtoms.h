// engine/atoms/ClockAtoms.h — the records of the clock, timer, impulse and step sequencer atoms. Each runs one
// processor per voice: the clock its own, the timer and the impulse the DSP core's; the step sequencer starts with
// the atom's "transport_time_alignment_delay" and then follows it through its node message (0, one int32, sent
// by the schema on every store from the front end). The pulse oscillator keeps its generated record: it names no
// processor, so its outport reads as silence.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/ClockAtomBase.h"
#include "engine/model/common_atoms/ImpulseAtomBase.h"
#include "engine/model/common_atoms/StepSequencerAtomBase.h"
#include "engine/model/common_atoms/TimerAtomBase.h"

namespace kst::common_atoms {

/// Ticks free in seconds or on the transport's note grid (ClockAtomProcessor).
class ClockAtom final : public ClockAtomBase {
public:
    using ClockAtomBase::ClockAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// Events at the frequency of a pitch (engine::TimerProcessor).
class TimerAtom final : public TimerAtomBase {
public:
    using TimerAtomBase::TimerAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// A band-limited impulse per incoming event (engine::BandlimitedImpulseProcessor).
class ImpulseAtom final : public ImpulseAtomBase {
public:
    using ImpulseAtomBase::ImpulseAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// The index of the current step, following the transport, the tempo or seconds (StepSequencerAtomProcessor).
class StepSequencerAtom final : public StepSequencerAtomBase {
public:
    using StepSequencerAtomBase::StepSequencerAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the atom's alignment delay.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

} // namespace kst::common_atoms
