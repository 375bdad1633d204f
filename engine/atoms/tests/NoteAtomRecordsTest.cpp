// The note atoms' records: each class names its processor type through one shared creator.
#include "engine/atoms/NoteAtoms.h"
#include "engine/atoms/tests/AtomCreators.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include <gtest/gtest.h>

namespace kst::common_atoms {
namespace {

// Checks six note atoms by handing a table of creator names and expected processor type names to
// one shared check.
TEST(NoteAtomRecordsTest, EachClassNamesItsProcessorTypeThroughOneSharedCreator)
{
    // The names are Itanium-mangled, each part led by its length: NoteGeneratorAtomProcessor has
    // 26 letters, hence the 26. Renaming a processor class or its namespace means changing both
    // text and count.
    test::expectCreatorsNameTheirTypes({
        {"note_generator_atom", "N3kst12common_atoms26NoteGeneratorAtomProcessorE"},
        {"note_range_filter_atom", "N3kst12common_atoms28NoteRangeFilterAtomProcessorE"},
        {"note_trigger_atom", "N3kst12common_atoms24NoteTriggerAtomProcessorE"},
        {"diatonic_note_transpose_atom", "N3kst12common_atoms34DiatonicNoteTransposeAtomProcessorE"},
        {"note_pitch_atom", "N3kst12common_atoms22NotePitchAtomProcessorE"},
        {"pitch_class_mapping_atom", "N3kst12common_atoms30PitchClassMappingAtomProcessorE"},
    });
}

} // namespace
} // namespace kst::common_atoms
