// The records of the phase-modulation oscillator and bank, the sine resonator and the vibrato: each class names its
// processor type through one shared creator; a matrix from the front end goes out as five row messages whatever
// it stored, a short one padded with zeros; the resonator's flag is stored unrecorded and sent on every store;
// the vibrato's time range is sent only when it changes; made processors take the atom's values of the moment.
#include "engine/atoms/PhasemodOscillatorProcessors.h"
#include "engine/atoms/SineResonatorAtomProcessor.h"
#include "engine/atoms/SineSynthesisAtoms.h"
#include "engine/atoms/VibratoDelaytimeModulationProcessor.h"
#include "engine/atoms/tests/AtomCreators.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kst::common_atoms {
namespace {

using node_test::RecordingNodeManager;

/// The messages of an id that the manager holds for the node, oldest first.
std::vector<const engine::Arguments*> messagesTo(const RecordingNodeManager& manager, const core::EngineObjectNode* node,
                                                 std::uint32_t id)
{
    // The pointers borrow from the manager's records, so a list fetched before `records.clear()`
    // must be fetched again afterwards, as the bank's test does.
    std::vector<const engine::Arguments*> found;
    for (const RecordingNodeManager::Record& record : manager.records) {
        if (record.kind == RecordingNodeManager::Kind::MESSAGE && record.node == node && record.messageId == id) {
            found.push_back(record.arguments.get());
        }
    }
    return found;
}

// Takes the path a graph build would: the atom fills a description from its present values, then
// makes its processors from it. The list is owned by `held`, so the returned reference ends with
// the next call that passes the same `held`. Processor cannot be deduced and is named by the
// caller; a processor of another type makes the cast throw std::bad_cast, which fails the test.
template <class Processor, class Atom>
Processor& onlyProcessor(Atom& atom, std::unique_ptr<core::ProcessorList>& held)
{
    const std::unique_ptr<core::ProcessorDescription> description(atom.makeProcessorDescription());
    held.reset(atom.createProcessors(*description));
    // An ASSERT would not compile here, since it returns void from a function that returns a
    // reference.
    EXPECT_EQ(held->size(), 1u);
    return dynamic_cast<Processor&>(*held->front());
}

TEST(SineSynthesisAtomRecordsTest, EachClassNamesItsProcessorTypeThroughOneSharedCreator)
{
    // The expected strings are Itanium-mangled names, each part preceded by its length: 3 for kst,
    // 12 for common_atoms, 31 for PhasemodOscillatorAtomProcessor. Renaming a class or its
    // namespace changes both the text and the count.
    test::expectCreatorsNameTheirTypes({
        {"phasemod_oscillator_atom", "N3kst12common_atoms31PhasemodOscillatorAtomProcessorE"},
        {"phasemod_oscillator_bank_atom", "N3kst12common_atoms35PhasemodOscillatorBankAtomProcessorE"},
        {"sine_resonator_atom", "N3kst12common_atoms26SineResonatorAtomProcessorE"},
        {"vibrato_delaytime_modulation_atom", "N3kst12common_atoms39VibratoDelaytimeModulationAtomProcessorE"},
    });
}

TEST(SineSynthesisAtomRecordsTest, AMatrixGoesOutAsFiveRowsAndMadeBanksTakeIt)
{
    // The order of these locals matters: they are destroyed in reverse, so the objects made below
    // go while the scope, the manager and the engine still exist.
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    const engine::tests::TestEngine engine(256, 48000.0);

    auto bank = test::newObject<PhasemodOscillatorBankAtom>("kestrel_common_atoms.phasemod_oscillator_bank_atom");
    auto* node = bank->createNode<core::EngineObjectNode>();
    std::vector<float> matrix(20);
    for (std::size_t k = 0; k < matrix.size(); ++k) {
        // Multiples of a half are exact in float and differ from each other, so a swapped row or
        // column shows under an exact comparison.
        matrix[k] = 0.5f * static_cast<float>(k);
    }
    bank->setOperatorMatrix(matrix);
    bank->setOperatorMatrix(matrix);
    EXPECT_EQ(bank->getOperatorMatrix(), matrix);
    std::vector<const engine::Arguments*> rows = messagesTo(manager, node, 0);
    ASSERT_EQ(rows.size(), 10u) << "five rows for each store, an unchanged one too";
    // Messages 0 to 4 come from the first store and 5 to 9 from the second, so k % 5 is the row.
    // Message 7 is row 2, and its column 1 must be matrix[9], which is 4.5.
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const engine::Arguments& row = *rows[k];
        ASSERT_EQ(row.getCount(), 5);
        EXPECT_EQ(row.getTag(0), engine::Arguments::INT32);
        EXPECT_EQ(row.getInt32(0), static_cast<std::int32_t>(k % 5));
        // Argument 0 holds the row index, which puts column c at argument c + 1.
        for (std::int32_t column = 0; column < 4; ++column) {
            EXPECT_EQ(row.getTag(column + 1), engine::Arguments::FLOAT);
            EXPECT_EQ(row.getFloat(column + 1), matrix[(k % 5) * 4 + static_cast<std::size_t>(column)]);
        }
    }
    std::unique_ptr<core::ProcessorList> held;
    // Row 4, column 3 is the last value, matrix[19] = 19 * 0.5. It reaches the processor through
    // the description, not through the recorded messages.
    EXPECT_EQ((onlyProcessor<PhasemodOscillatorBankAtomProcessor>(*bank, held).getMatrix(4, 3)), 9.5f);

    // This frees the records that `rows` points into; nothing may read `rows` until it is fetched
    // again below.
    manager.records.clear();
    // Twelve values fill rows 0 to 2. Argument 4 of row 2 is value 11, the last one given, and
    // argument 1 of row 3 is the first one lacking.
    const std::vector<float> twelve(12, 1.5f);
    bank->setOperatorMatrix(twelve);
    rows = messagesTo(manager, node, 0);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[2]->getFloat(4), 1.5f);
    EXPECT_EQ(rows[3]->getFloat(1), 0.0f) << "values a short matrix lacks count as 0";
    EXPECT_EQ(rows[4]->getFloat(4), 0.0f);
    // A new processor is made because one takes its matrix when created; resetting `held` destroys
    // the bank made earlier.
    auto& made = onlyProcessor<PhasemodOscillatorBankAtomProcessor>(*bank, held);
    EXPECT_EQ(made.getMatrix(2, 3), 1.5f);
    EXPECT_EQ(made.getMatrix(3, 0), 0.0f);
}

TEST(SineSynthesisAtomRecordsTest, TheResonatorsFlagIsSentOnEveryStoreAndTheVibratosRangeOnChange)
{
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    const engine::tests::TestEngine engine(256, 48000.0);

    auto resonator = test::newObject<SineResonatorAtom>("kestrel_common_atoms.sine_resonator_atom");
    auto* resonatorNode = resonator->createNode<core::EngineObjectNode>();
    EXPECT_FALSE(resonator->getIsFreqExponentialPitch());
    resonator->setIsFreqExponentialPitch(true);
    // The second store changes nothing in the atom, yet it must give a second message.
    resonator->setIsFreqExponentialPitch(true);
    EXPECT_TRUE(resonator->getIsFreqExponentialPitch());
    const std::vector<const engine::Arguments*> flags = messagesTo(manager, resonatorNode, 0);
    ASSERT_EQ(flags.size(), 2u);
    for (const engine::Arguments* flag : flags) {
        ASSERT_EQ(flag->getCount(), 1);
        EXPECT_EQ(flag->getTag(0), engine::Arguments::BOOL);
        EXPECT_TRUE(flag->getBool(0));
    }
    std::unique_ptr<core::ProcessorList> held;
    EXPECT_TRUE((onlyProcessor<SineResonatorAtomProcessor>(*resonator, held).isExponentialPitch()));

    auto vibrato =
        test::newObject<VibratoDelaytimeModulationAtom>("kestrel_common_atoms.vibrato_delaytime_modulation_atom");
    auto* vibratoNode = vibrato->createNode<core::EngineObjectNode>();
    EXPECT_EQ(vibrato->getTimeRangeInSeconds(), 0.05);
    EXPECT_EQ((onlyProcessor<VibratoDelaytimeModulationAtomProcessor>(*vibrato, held).getTimeRange()), 0.05);
    // Of the three stores only the middle one sends: the first repeats the default 0.05 and the
    // last repeats 0.02. That leaves the single message expected below.
    vibrato->setTimeRangeInSeconds(0.05);
    vibrato->setTimeRangeInSeconds(0.02);
    vibrato->setTimeRangeInSeconds(0.02);
    const std::vector<const engine::Arguments*> ranges =
        messagesTo(manager, vibratoNode, VibratoDelaytimeModulationAtomProcessor::SET_TIME_RANGE_MESSAGE);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0]->getTag(0), engine::Arguments::DOUBLE);
    EXPECT_EQ(ranges[0]->getDouble(0), 0.02);
    // The description is filled anew on each call, so this processor has 0.02 where the one made
    // before the stores had 0.05.
    EXPECT_EQ((onlyProcessor<VibratoDelaytimeModulationAtomProcessor>(*vibrato, held).getTimeRange()), 0.02);
}

} // namespace
} // namespace kst::common_atoms
