// The record of the spectral wavetable oscillator: its processor's creator, and what the front end's stores send
// to its node: the partials for the count and wavetable (again for the same ones, null for none), the count's
// ordinal right after its data, every switch on every store, held value or not, and nothing for oversampling.
#include "engine/atoms/PartialOscillatorAtom.h"
#include "engine/atoms/PartialOscillatorProcessor.h"
#include "engine/atoms/WavetablePartialsMessage.h"
#include "engine/atoms/tests/PartialOscillatorRig.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kst::common_atoms {
namespace {

using base::core::SmartPtr;
using node_test::RecordingNodeManager;
using test::PartialProcessor;
using Atom = SpectralWavetableOscillatorAtomClass;

/// One message to the node: its id and its one value, as an int (bools 0 or 1) or the data it carries.
struct Sent {
    // The processor's message id, compared with its *_MESSAGE constants.
    std::uint32_t id;
    // Is -1 for a data message, which keeps a message with null data apart from a bool or ordinal
    // of 0.
    std::int32_t value;
    // Not owned, and only compared by address. Null both for a data message that carries none and
    // for every other message.
    const core::SpectralWavetableData* data;
};

// Returns the messages to the node in the order they were sent and empties the whole log, records
// of other nodes included. Each call therefore shows only what was sent since the call before.
std::vector<Sent> sentTo(RecordingNodeManager& manager, const core::EngineObjectNode* node)
{
    std::vector<Sent> sent;
    for (const RecordingNodeManager::Record& record : manager.records) {
        if (record.kind != RecordingNodeManager::Kind::MESSAGE || record.node != node) {
            continue;
        }
        const engine::Arguments& arguments = *record.arguments;
        EXPECT_EQ(arguments.getCount(), 1u);
        Sent one{record.messageId, 0, nullptr};
        switch (arguments.getTag(0)) {
        case engine::Arguments::COUNTED_OBJECT: {
            core::SpectralWavetableData* data = nullptr;
            // A true result only says that the argument is a partials record; the data it yields
            // may still be null, as after the wavetable is cleared.
            EXPECT_TRUE(recordOf(arguments, data));
            one.data = data;
            one.value = -1;
            break;
        }
        case engine::Arguments::BOOL: one.value = arguments.getBool(0) ? 1 : 0; break;
        case engine::Arguments::INT32: one.value = arguments.getInt32(0); break;
        // An unexpected tag fails the test but does not end the loop; the entry is kept with value
        // 0.
        default: ADD_FAILURE() << "tag " << arguments.getTag(0);
        }
        sent.push_back(one);
    }
    manager.records.clear();
    return sent;
}

TEST(PartialOscillatorAtomTest, TheCreatorNamesTheProcessor)
{
    const SmartPtr<SpectralWavetableOscillatorAtom> atom = test::newPartialOscillatorAtom();
    const auto* creator = atom->getProcessorCreator();
    // Compared by address: the atom must hand out the shared creator, not an equal one.
    EXPECT_EQ(creator, &engine::ProcessorCreatorSingleton<PartialProcessor>::instance());
    // This is the mangled type name of the Itanium C++ ABI. The prefixes 3, 12 and 40 are the
    // lengths of the names after them, so renaming the class or a namespace changes the string.
    EXPECT_STREQ(creator->getTypeName(), "N3kst12common_atoms40SpectralWavetableOscillatorAtomProcessorE");
}

TEST(PartialOscillatorAtomTest, FrontEndStoresSendTheirMessages)
{
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    const engine::tests::TestEngine engine(256, 48000.0);
    // Declared before the wavetable made in it, so the directory is removed after the wavetable
    // has gone.
    const base::core::tests::TemporaryDirectory directory;
    const SmartPtr<SpectralWavetableOscillatorAtom> atom = test::newPartialOscillatorAtom();
    // Made before the first store so that the messages have a target. The test uses the pointer
    // only to pick out this node's records.
    auto* node = atom->createNode<core::EngineObjectNode>();
    const SmartPtr<core::EngineWavetable> wavetable = test::newPartialsWavetable(directory, "table", 256, 2);
    const orrery::core::ClassDefinition& definition = *atom->getClassDefinition();
    // Gives the data for a count's ordinal: 16 << 3 is 128 partials, 16 << 5 is 512. The pointer
    // outlives its smart pointer here and serves for comparison only, which works because create
    // returns the same object for the same wavetable and count.
    const auto data = [&](std::int32_t mode) {
        return core::SpectralWavetableData::create(wavetable.get(), 16 << mode).get();
    };

    auto& engineWavetable = Atom::EngineWavetableRelationshipDefinition::in(definition);
    engineWavetable.setValueFromClient(*atom, wavetable.get());
    // The second store changes nothing in the atom and must send its message all the same.
    engineWavetable.setValueFromClient(*atom, wavetable.get());
    std::vector<Sent> sent = sentTo(manager, node);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, PartialProcessor::DATA_MESSAGE);
    // No count has been stored yet, so this also pins the atom's initial ordinal at 3, which is
    // 128 partials.
    EXPECT_EQ(sent[0].data, data(3));
    // Without this check, two null pointers would pass the comparison above.
    EXPECT_NE(sent[0].data, nullptr);
    EXPECT_EQ(sent[1].id, PartialProcessor::DATA_MESSAGE);
    EXPECT_EQ(sent[1].data, sent[0].data);

    // The count: its data, then its ordinal, for a new value and for the one held.
    auto& count = Atom::NumOscillatorsAttributeDefinition::in(definition);
    for (const SpectralWavetableNumOscillators* value :
         {&SpectralWavetableNumOscillators::NUMOSC16, &SpectralWavetableNumOscillators::NUMOSC16,
          &SpectralWavetableNumOscillators::NUMOSC512}) {
        count.setValueFromClient(*atom, value);
        sent = sentTo(manager, node);
        ASSERT_EQ(sent.size(), 2u) << sent.front().id << " " << value->getValue();
        EXPECT_EQ(sent[0].id, PartialProcessor::DATA_MESSAGE);
        // The data must already be for the count being stored, not for the one held before.
        EXPECT_EQ(sent[0].data, data(value->getValue()));
        EXPECT_EQ(sent[1].id, PartialProcessor::NUM_OSCILLATORS_MESSAGE);
        EXPECT_EQ(sent[1].value, value->getValue());
    }

    // Every switch, twice with the same value.
    const struct {
        std::uint32_t id;
        // What sentTo should report: 0 or 1 for a bool, the ordinal for an enum value.
        std::int32_t value;
        // Captures the atom and its definition by reference, so it must run inside this test.
        std::function<void()> store;
    } switches[] = {
        {PartialProcessor::HIGH_QUALITY_SINE_MESSAGE, 0,
         [&] { Atom::HighQualitySineAttributeDefinition::in(definition).setValueFromClient(*atom, false); }},
        {PartialProcessor::PHASE_INTERPOLATION_MESSAGE, 1,
         [&] { Atom::PhaseInterpolationAttributeDefinition::in(definition).setValueFromClient(*atom, true); }},
        {PartialProcessor::PM_INDEX_MODE_MESSAGE, 1,
         [&] {
             Atom::PmIndexModeAttributeDefinition::in(definition)
                 .setValueFromClient(*atom, &SpectralWavetablePmIndexMode::PARTIALSCALING);
         }},
        {PartialProcessor::BANK_MODE_MESSAGE, 12,
         [&] {
             Atom::BankModeAttributeDefinition::in(definition)
                 .setValueFromClient(*atom, &SpectralWavetableBankMode::GROUPRAND4);
         }},
        {PartialProcessor::QUALITY_MODE_MESSAGE, 2,
         [&] {
             Atom::QualityModeAttributeDefinition::in(definition)
                 .setValueFromClient(*atom, &SpectralWavetableQualityMode::ULTRA);
         }},
    };
    for (const auto& s : switches) {
        SCOPED_TRACE(s.id);
        // Both stores come before the log is read, so a store dropped because the value is already
        // held would leave one message instead of two.
        s.store();
        s.store();
        sent = sentTo(manager, node);
        ASSERT_EQ(sent.size(), 2u);
        for (const Sent& one : sent) {
            EXPECT_EQ(one.id, s.id);
            EXPECT_EQ(one.value, s.value);
        }
    }

    Atom::ModuleOversamplingAttributeDefinition::in(definition).setValueFromClient(*atom, true);
    // Shows that the store took effect, so the empty log below does not come from a store that
    // failed.
    EXPECT_TRUE(atom->getModuleOversampling());
    EXPECT_TRUE(sentTo(manager, node).empty());

    engineWavetable.setValueFromClient(*atom, nullptr);
    sent = sentTo(manager, node);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, PartialProcessor::DATA_MESSAGE);
    EXPECT_EQ(sent[0].data, nullptr);
    // The -1 proves that the message carried a record with null data, not a bool or a number, for
    // which data is null as well.
    EXPECT_EQ(sent[0].value, -1);
}

TEST(PartialOscillatorAtomTest, NewProcessorsTakeTheAtomsSettings)
{
    const base::core::tests::TemporaryDirectory directory;
    const SmartPtr<SpectralWavetableOscillatorAtom> atom = test::newPartialOscillatorAtom();
    const SmartPtr<core::EngineWavetable> wavetable = test::newPartialsWavetable(directory, "table", 256, 2);
    // All three values are set before the processors are made. No node exists in this test, so
    // they can only arrive through createProcessors.
    atom->setEngineWavetable(wavetable.get());
    atom->setNumOscillators(&SpectralWavetableNumOscillators::NUMOSC64);
    atom->setQualityMode(&SpectralWavetableQualityMode::MEDIUM);
    const std::unique_ptr<core::ProcessorDescription> description(atom->makeProcessorDescription());
    ::testing::internal::CaptureStdout();
    // Making a processor prints to standard output; the capture around it keeps that out of the
    // test log.
    const std::unique_ptr<core::ProcessorList> processors(atom->createProcessors(*description));
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(processors->size(), 1u);
    const auto& processor = dynamic_cast<PartialProcessor&>(*processors->front());
    // The processor holds the ordinal, not the number of partials: 2 stands for 16 << 2 = 64, the
    // size asked of create below.
    EXPECT_EQ(processor.getNumOscillators(), 2);
    EXPECT_EQ(processor.getQualityMode(), 1);
    // An equal address means that the processor shares the data create keeps for this wavetable
    // and count, without a copy of its own.
    EXPECT_EQ(processor.getSpectralData(), core::SpectralWavetableData::create(wavetable.get(), 64).get());
}

} // namespace
} // namespace kst::common_atoms
