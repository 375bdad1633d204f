/*
 * Ties each note atom record to the processor class that does its work. Each override hands out
 * the creator singleton instantiated for one processor type, so the template argument is the whole
 * choice and no state of the atom enters into it.
 */
#include "engine/atoms/NoteAtoms.h"

#include "engine/atoms/NoteAtomProcessors.h"

#include "engine/graph/ProcessorCreatorSingleton.h"

namespace kst::common_atoms {

const engine::ProcessorCreatorSingletonBase* NoteGeneratorAtom::getProcessorCreator() const
{
    // The pointer refers to the singleton itself, so the caller does not own it and must not
    // delete it.
    return &engine::ProcessorCreatorSingleton<NoteGeneratorAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* NoteRangeFilterAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<NoteRangeFilterAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* NoteTriggerAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<NoteTriggerAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* DiatonicNoteTransposeAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<DiatonicNoteTransposeAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* NotePitchAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<NotePitchAtomProcessor>::instance();
}

const engine::ProcessorCreatorSingletonBase* PitchClassMappingAtom::getProcessorCreator() const
{
    return &engine::ProcessorCreatorSingleton<PitchClassMappingAtomProcessor>::instance();
}

} // namespace kst::common_atoms
