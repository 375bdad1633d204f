// The records of the math atoms: each class's creator names its processor type and is one object for every atom
// of the class; a client edit of either domain of the converter reaches the node as message 0 or 1 with the
// ordinal as an int32, also when it stores nothing; processors are made with the domains of the moment.
#include "engine/atoms/MathAtomProcessors.h"
#include "engine/atoms/MathAtoms.h"
#include "engine/atoms/tests/AtomCreators.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/node/RetiredProcessors.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kst::common_atoms {
namespace {

using node_test::RecordingNodeManager;

TEST(MathAtomRecordsTest, EachClassNamesItsProcessorTypeThroughOneSharedCreator)
{
    // The expected strings are mangled C++ type names in which each part follows its own length:
    // 3kst, 12common_atoms, 20ExponentialProcessor. Renaming a processor class or moving it to
    // another namespace therefore changes its row.
    test::expectCreatorsNameTheirTypes({
        {"exponential_atom", "N3kst12common_atoms20ExponentialProcessorE"},
        {"logarithm_atom", "N3kst12common_atoms18LogarithmProcessorE"},
        {"reciprocal_atom", "N3kst12common_atoms19ReciprocalProcessorE"},
        {"sine_atom", "N3kst12common_atoms13SineProcessorE"},
        {"limit_range_atom", "N3kst12common_atoms19LimitRangeProcessorE"},
        {"domain_converter_atom", "N3kst12common_atoms28DomainConverterAtomProcessorE"},
    });
}

TEST(MathAtomRecordsTest, EditsOfEitherDomainReachTheNodeAsTheirOrdinalEvenUnchanged)
{
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    // The scope holds the manager's address, so it is declared after the manager and ends before
    // it; the converter comes later still and is destroyed first.
    const core::NodeManager::CurrentScope scope(&manager);
    const engine::tests::TestEngine engine(256, 48000.0);

    auto converter = test::newObject<DomainConverterAtom>("kestrel_common_atoms.domain_converter_atom");
    auto* node = converter->createNode<core::EngineObjectNode>();
    converter->setSourceDomain(&core::NumericDomain::DECIBEL);
    converter->setSourceDomain(&core::NumericDomain::DECIBEL);
    // Linear is already the destination of a new converter, so this edit changes nothing, like the
    // second decibel edit above, and still has to give a record.
    converter->setDestinationDomain(&core::NumericDomain::LINEAR);
    converter->setDestinationDomain(&core::NumericDomain::DAMP_COEFFICIENT_60);

    std::vector<std::pair<std::uint32_t, std::int32_t>> sent;
    for (const RecordingNodeManager::Record& record : manager.records) {
        // Only messages to this converter's node with ids below 0x10000000 are kept; anything else
        // in the manager's records would upset the exact comparison below.
        if (record.kind == RecordingNodeManager::Kind::MESSAGE && record.node == node && record.messageId < 0x10000000) {
            // These are ASSERTs because reading the int32 needs a list that exists and holds one
            // argument of that tag.
            ASSERT_NE(record.arguments, nullptr);
            ASSERT_EQ(record.arguments->getCount(), 1);
            ASSERT_EQ(record.arguments->getTag(0), engine::Arguments::INT32);
            sent.emplace_back(record.messageId, record.arguments->getInt32(0));
        }
    }
    using Sent = std::vector<std::pair<std::uint32_t, std::int32_t>>;
    // Order and number count too: ordinal 1 twice for the source, then 0 and 8 for the
    // destination.
    EXPECT_EQ(sent, (Sent{{0, 1}, {0, 1}, {1, 0}, {1, 8}}));
}

TEST(MathAtomRecordsTest, ConverterProcessorsAreMadeWithTheDomainsOfTheMoment)
{
    const engine::tests::TestEngine engine(256, 48000.0);
    auto converter = test::newObject<DomainConverterAtom>("kestrel_common_atoms.domain_converter_atom");
    const auto domainsOfNewProcessors = [&converter] {
        const std::unique_ptr<core::ProcessorDescription> description(converter->makeProcessorDescription());
        const std::unique_ptr<core::ProcessorList> processors(converter->createProcessors(*description));
        // A gtest ASSERT returns void, so it cannot stand in a lambda that returns a value.
        EXPECT_EQ(processors->size(), 1u);
        // The reference cast throws std::bad_cast for any other processor type. The reference
        // points into the list, so both domains are copied out before the list is freed on return.
        const auto& made = dynamic_cast<const DomainConverterAtomProcessor&>(*processors->front());
        const std::pair<std::int32_t, std::int32_t> domains{made.getSourceDomain(), made.getDestinationDomain()};
        return domains;
    };
    EXPECT_EQ(domainsOfNewProcessors(), std::make_pair(0, 0)) << "both linear by default";
    converter->setSourceDomain(&core::NumericDomain::PITCH);
    converter->setDestinationDomain(&core::NumericDomain::LOG);
    // The same converter now gives ordinals 2 and 7, so the domains are read anew each time
    // processors are made.
    EXPECT_EQ(domainsOfNewProcessors(), std::make_pair(2, 7));
}

} // namespace
} // namespace kst::common_atoms
