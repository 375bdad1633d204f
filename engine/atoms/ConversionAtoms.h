// engine/atoms/ConversionAtoms.h — the records of the conversion atoms: beat time to seconds, integer to audio,
// integer to boolean and linear to ranged logarithm, one processor per voice each (ConversionAtomProcessors.h).
// A front-end edit of the integer-to-audio atom's multiplier, offset or smoothing sends, when the value changed,
// the member's own message (0x40000000 + its id), and then in every case message 1, 0 or 2 with the value, which
// the processors take. The range in decibels, and the pitch-bend input's range in semitones, reach only processors
// made after them.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/BeattimeToTimeAtomBase.h"
#include "engine/model/common_atoms/IntToAudioAtomBase.h"
#include "engine/model/common_atoms/IntToBoolAtomBase.h"
#include "engine/model/common_atoms/LinearToRangedLogAtomBase.h"
#include "engine/model/common_atoms/PitchBendInputAtomBase.h"

namespace kst::common_atoms {

class BeattimeToTimeAtom final : public BeattimeToTimeAtomBase {
public:
    using BeattimeToTimeAtomBase::BeattimeToTimeAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

class IntToAudioAtom final : public IntToAudioAtomBase {
public:
    using IntToAudioAtomBase::IntToAudioAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the atom's multiplier, offset and smoothing.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;

    void setMultiplier(double value) override;
    void setOffset(double value) override;
    void setSmoothing(bool value) override;
};

class IntToBoolAtom final : public IntToBoolAtomBase {
public:
    using IntToBoolAtomBase::IntToBoolAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

class LinearToRangedLogAtom final : public LinearToRangedLogAtomBase {
public:
    using LinearToRangedLogAtomBase::LinearToRangedLogAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the range of the moment.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

/// MIDI pitch bends as semitones (PitchBendInputProcessor).
class PitchBendInputAtom final : public PitchBendInputAtomBase {
public:
    using PitchBendInputAtomBase::PitchBendInputAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the range of the moment.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

} // namespace kst::common_atoms
