// The records of the signal atoms: each class names its processor type through one shared creator, a client
// edit of "high_quality" reaches the node as message 0 with a bool even when it stores nothing, and the sine's
// processors are made with the atom's "high_quality" of the moment.
#include "engine/atoms/SignalAtomProcessors.h"
#include "engine/atoms/SignalAtoms.h"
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

TEST(SignalAtomRecordsTest, EachClassNamesItsProcessorTypeThroughOneSharedCreator)
{
    // The strings follow the Itanium C++ ABI form for nested names, where a number gives the
    // length of the part after it: 25 stands before EnvelopeFollowerProcessor (8 + 8 + 9 letters).
    // Renaming a processor class changes both the name and its number here.
    test::expectCreatorsNameTheirTypes({
        {"envelope_follower_atom", "N3kst12common_atoms25EnvelopeFollowerProcessorE"},
        {"slew_rate_atom", "N3kst12common_atoms17SlewRateProcessorE"},
        {"frequency_shifter_atom", "N3kst12common_atoms29FrequencyShifterAtomProcessorE"},
        {"sine_oscillator_atom", "N3kst12common_atoms23SineOscillatorProcessorE"},
        {"noise_atom", "N3kst12common_atoms14NoiseProcessorE"},
    });
}

TEST(SignalAtomRecordsTest, EditsOfHighQualityReachTheNodeEvenUnchangedAndMadeProcessorsTakeIt)
{
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    const engine::tests::TestEngine engine(256, 48000.0);

    auto sine = test::newObject<SineOscillatorAtom>("kestrel_common_atoms.sine_oscillator_atom");
    auto* node = sine->createNode<core::EngineObjectNode>();
    sine->setHighQuality(true);
    // Repeats the stored value on purpose: a shortcut for equal values in the setter would leave
    // one message, and the count of 2 below would fail.
    sine->setHighQuality(true);
    EXPECT_TRUE(sine->getHighQuality());
    std::size_t messages = 0;
    // The manager may record other kinds of calls too, so the loop counts just the messages to
    // this node with id 0.
    for (const RecordingNodeManager::Record& record : manager.records) {
        if (record.kind == RecordingNodeManager::Kind::MESSAGE && record.node == node && record.messageId == 0) {
            ASSERT_NE(record.arguments, nullptr);
            EXPECT_EQ(record.arguments->getTag(0), engine::Arguments::BOOL);
            EXPECT_TRUE(record.arguments->getBool(0));
            ++messages;
        }
    }
    EXPECT_EQ(messages, 2u);

    // The atom already holds true, so the second pass is the one that changes it: processors made
    // with a value kept from an earlier call would fail there.
    for (const bool highQuality : {true, false}) {
        sine->setHighQuality(highQuality);
        const std::unique_ptr<core::ProcessorDescription> description(sine->makeProcessorDescription());
        const std::unique_ptr<core::ProcessorList> processors(sine->createProcessors(*description));
        ASSERT_EQ(processors->size(), 1u);
        // The cast to a reference throws std::bad_cast if the processor has another type, so this
        // line checks the type as well as the flag.
        EXPECT_EQ(dynamic_cast<SineOscillatorProcessor&>(*processors->front()).isHighQuality(), highQuality);
    }
}

} // namespace
} // namespace kst::common_atoms
