// engine/atoms/NoteAtoms.h — the records of the note atoms, which rewrite note streams: the note generator (a gate
// as notes), the note range filter, the note trigger, the diatonic transpose, the note pitch atom (fractional
// transposition) and the pitch-class mapping. None has attributes of its own: the processors read their ports.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/DiatonicNoteTransposeAtomBase.h"
#include "engine/model/common_atoms/NoteGeneratorAtomBase.h"
#include "engine/model/common_atoms/NotePitchAtomBase.h"
#include "engine/model/common_atoms/NoteRangeFilterAtomBase.h"
#include "engine/model/common_atoms/NoteTriggerAtomBase.h"
#include "engine/model/common_atoms/PitchClassMappingAtomBase.h"

namespace kst::common_atoms {

/// A gate as note-ons and note-offs (NoteGeneratorAtomProcessor).
class NoteGeneratorAtom final : public NoteGeneratorAtomBase {
public:
    using NoteGeneratorAtomBase::NoteGeneratorAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// The notes inside a key and a velocity range (NoteRangeFilterAtomProcessor).
class NoteRangeFilterAtom final : public NoteRangeFilterAtomBase {
public:
    using NoteRangeFilterAtomBase::NoteRangeFilterAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// A trigger at every note-on (NoteTriggerAtomProcessor).
class NoteTriggerAtom final : public NoteTriggerAtomBase {
public:
    using NoteTriggerAtomBase::NoteTriggerAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// Notes moved by steps of a seven-step scale (DiatonicNoteTransposeAtomProcessor).
class DiatonicNoteTransposeAtom final : public DiatonicNoteTransposeAtomBase {
public:
    using DiatonicNoteTransposeAtomBase::DiatonicNoteTransposeAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// Notes moved by fractional semitones (NotePitchAtomProcessor).
class NotePitchAtom final : public NotePitchAtomBase {
public:
    using NotePitchAtomBase::NotePitchAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// Notes moved through a map of the twelve pitch classes (PitchClassMappingAtomProcessor).
class PitchClassMappingAtom final : public PitchClassMappingAtomBase {
public:
    using PitchClassMappingAtomBase::PitchClassMappingAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

} // namespace kst::common_atoms
