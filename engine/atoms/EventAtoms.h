// engine/atoms/EventAtoms.h — the records of the event atoms: the decimal event filter (its comparison and value
// are read when its processors are made; a change goes to the node as 0x40000000 | the member's id, which no
// processor takes, so it applies from the next rebuild), the event repeater, the event switch (the core's
// processor), the gate detector, the int counter, the int event (its "event_value" read when its processors are
// made, then followed through node message 0, sent on every store) and the note to decimal event atom.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/DecimalEventFilterAtomBase.h"
#include "engine/model/common_atoms/EventRepeaterAtomBase.h"
#include "engine/model/common_atoms/EventSwitchAtomBase.h"
#include "engine/model/common_atoms/GateDetectorAtomBase.h"
#include "engine/model/common_atoms/IntCounterAtomBase.h"
#include "engine/model/common_atoms/IntEventAtomBase.h"
#include "engine/model/common_atoms/NoteEventToDecimalEventAtomBase.h"

namespace kst::common_atoms {

/// Decimal values or note triggers passed by a comparison (DecimalEventFilterAtomProcessor).
class DecimalEventFilterAtom final : public DecimalEventFilterAtomBase {
public:
    using DecimalEventFilterAtomBase::DecimalEventFilterAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the atom's comparison and value.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

/// Each integer event repeated at an interval for a duration (EventRepeaterAtomProcessor).
class EventRepeaterAtom final : public EventRepeaterAtomBase {
public:
    using EventRepeaterAtomBase::EventRepeaterAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// Events passed where a gate is true (engine::EventSwitchProcessor).
class EventSwitchAtom final : public EventSwitchAtomBase {
public:
    using EventSwitchAtomBase::EventSwitchAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// An audio level as a gate with two thresholds and a hold time (GateDetectorAtomProcessor).
class GateDetectorAtom final : public GateDetectorAtomBase {
public:
    using GateDetectorAtomBase::GateDetectorAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// A counter that integer events set and add to (IntCounterProcessor).
class IntCounterAtom final : public IntCounterAtomBase {
public:
    using IntCounterAtomBase::IntCounterAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// Each event as the atom's integer (IntEventProcessor).
class IntEventAtom final : public IntEventAtomBase {
public:
    using IntEventAtomBase::IntEventAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the atom's "event_value".
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

/// Note triggers as gains from their velocities (NoteEventToDecimalEventAtomProcessor).
class NoteEventToDecimalEventAtom final : public NoteEventToDecimalEventAtomBase {
public:
    using NoteEventToDecimalEventAtomBase::NoteEventToDecimalEventAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

} // namespace kst::common_atoms
