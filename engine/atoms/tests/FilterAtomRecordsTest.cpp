// The records of the filter atoms: each class names its processor type through one shared creator (the biquad
// and multimode filters the engine core's), the processors are made with the atom's delay time, length and pole
// count of the moment, and a client edit of "pole_count" reaches the node as message 0 with an int32 even when
// it stores nothing.
#include "engine/atoms/FilterAtomProcessors.h"
#include "engine/atoms/FilterAtoms.h"
#include "engine/atoms/tests/AtomCreators.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kst::common_atoms {
namespace {

using node_test::RecordingNodeManager;

// The expected strings are type names in the Itanium C++ ABI's mangled form, in which a name
// follows its own length: 26 stands before AllpassFilterAtomProcessor. Renaming a processor class
// or moving it to another namespace therefore means changing its string here too, count included.
TEST(FilterAtomRecordsTest, EachClassNamesItsProcessorTypeThroughOneSharedCreator)
{
    test::expectCreatorsNameTheirTypes({
        {"allpass_filter_atom", "N3kst12common_atoms26AllpassFilterAtomProcessorE"},
        {"nested_allpass_filter_atom", "N3kst12common_atoms32NestedAllpassFilterAtomProcessorE"},
        {"moving_average_filter_atom", "N3kst12common_atoms32MovingAverageFilterAtomProcessorE"},
        {"moving_maximum_filter_atom", "N3kst12common_atoms32MovingMaximumFilterAtomProcessorE"},
        {"biquad_coefficient_atom", "N3kst12common_atoms30BiquadCoefficientAtomProcessorE"},
        {"biquad_filter_atom", "N6engine12IIRProcessorE"},
        {"multimode_filter_atom", "N6engine24MultimodeFilterProcessorE"},
        {"low_cut_atom", "N3kst12common_atoms19LowCutAtomProcessorE"},
    });
}

TEST(FilterAtomRecordsTest, ProcessorsAreMadeWithTheAtomsSettings)
{
    // No later line names the engine, but the line lengths expected below are those for its 48000
    // Hz. Being declared first, it also outlives the atoms and processors.
    const engine::tests::TestEngine engine(256, 48000.0);
    auto allpass = test::newObject<AllpassFilterAtom>("kestrel_common_atoms.allpass_filter_atom");
    allpass->setMaxDelayTime(1.0);
    {
        // The list is declared after its description, so it is destroyed before the description it
        // was made from.
        const std::unique_ptr<core::ProcessorDescription> description(allpass->makeProcessorDescription());
        const std::unique_ptr<core::ProcessorList> processors(allpass->createProcessors(*description));
        // An empty list ends the test here, because front() below needs an element.
        ASSERT_EQ(processors->size(), 1u);
        // The cast to a reference throws if the processor has another type, so this line checks
        // the type as well as the length.
        EXPECT_EQ(dynamic_cast<AllpassFilterAtomProcessor&>(*processors->front()).getLineLength(), 65536u);
    }
    auto nested = test::newObject<NestedAllpassFilterAtom>("kestrel_common_atoms.nested_allpass_filter_atom");
    // At 48000 Hz 0.01 s is 480 samples, yet the line expected is 1024 and not 512: the length is
    // more than the delay rounded up to a power of two.
    nested->setMaxDelayTime(0.01);
    {
        const std::unique_ptr<core::ProcessorDescription> description(nested->makeProcessorDescription());
        const std::unique_ptr<core::ProcessorList> processors(nested->createProcessors(*description));
        EXPECT_EQ(dynamic_cast<NestedAllpassFilterAtomProcessor&>(*processors->front()).getLineLength(), 1024u);
    }
    auto average = test::newObject<MovingAverageFilterAtom>("kestrel_common_atoms.moving_average_filter_atom");
    // The 77 must come back unscaled although the engine runs at 48000 Hz; converted from 44100 Hz
    // it would be about 84.
    average->setLengthInSamplesAt44khz(77);
    {
        const std::unique_ptr<core::ProcessorDescription> description(average->makeProcessorDescription());
        const std::unique_ptr<core::ProcessorList> processors(average->createProcessors(*description));
        EXPECT_EQ(dynamic_cast<MovingAverageFilterAtomProcessor&>(*processors->front()).getLength(), 77u);
    }
    auto maximum = test::newObject<MovingMaximumFilterAtom>("kestrel_common_atoms.moving_maximum_filter_atom");
    maximum->setLengthInSamplesAt44khz(5);
    {
        const std::unique_ptr<core::ProcessorDescription> description(maximum->makeProcessorDescription());
        const std::unique_ptr<core::ProcessorList> processors(maximum->createProcessors(*description));
        auto& processor = dynamic_cast<MovingMaximumFilterAtomProcessor&>(*processors->front());
        EXPECT_EQ(processor.getLength(), 5u);
        // The ring may be longer than the window it serves, 8 for a length of 5, so the two are
        // checked apart.
        EXPECT_EQ(processor.getRingLength(), 8u);
    }
}

TEST(FilterAtomRecordsTest, PoleCountEditsReachTheNodeEvenUnchangedAndMadeProcessorsTakeThem)
{
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    // Declared after the manager, so the scope ends before the manager it points to is destroyed.
    const core::NodeManager::CurrentScope scope(&manager);
    const engine::tests::TestEngine engine(256, 48000.0);

    auto lowCut = test::newObject<LowCutAtom>("kestrel_common_atoms.low_cut_atom");
    auto* node = lowCut->createNode<core::EngineObjectNode>();
    lowCut->setPoleCount(3);
    // The same value again: a setter that skipped equal values would leave the count below at 1.
    lowCut->setPoleCount(3);
    EXPECT_EQ(lowCut->getPoleCount(), 3);
    std::size_t messages = 0;
    for (const RecordingNodeManager::Record& record : manager.records) {
        // Records of other kinds, nodes and message ids are passed over, so the count holds just
        // the pole count messages of this node.
        if (record.kind == RecordingNodeManager::Kind::MESSAGE && record.node == node && record.messageId == 0) {
            ASSERT_NE(record.arguments, nullptr);
            EXPECT_EQ(record.arguments->getTag(0), engine::Arguments::INT32);
            EXPECT_EQ(record.arguments->getInt32(0), 3);
            ++messages;
        }
    }
    // Exactly two, one for each call: an edit that is dropped and one that is sent twice both
    // fail.
    EXPECT_EQ(messages, 2u);

    // This processor is made after both edits and is not given to the node, so its pole count
    // cannot have come by message: createProcessors has to take it from the atom.
    const std::unique_ptr<core::ProcessorDescription> description(lowCut->makeProcessorDescription());
    const std::unique_ptr<core::ProcessorList> processors(lowCut->createProcessors(*description));
    ASSERT_EQ(processors->size(), 1u);
    EXPECT_EQ(dynamic_cast<LowCutAtomProcessor&>(*processors->front()).getPoleCount(), 3);
}

} // namespace
} // namespace kst::common_atoms
