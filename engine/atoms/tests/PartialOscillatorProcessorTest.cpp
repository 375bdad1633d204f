// The spectral wavetable oscillator's processor: built from its atom's description and installed by the atom's
// node over the node manager, its messages, its bank tables, and a data message that lets go of the last
// reference without freeing it on the audio thread.
#include "engine/atoms/PartialOscillatorProcessor.h"
#include "engine/atoms/WavetablePartialsMessage.h"
#include "engine/atoms/tests/PartialOscillatorRig.h"
#include "engine/atoms/tests/VoicePoolRig.h"

#include "engine/dsp/PartialBankTables.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/node/RetiredProcessors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kst::common_atoms {
namespace {

using base::core::SmartPtr;
using test::PartialProcessor;

// Not zero, so an entry holding the pattern cannot be mistaken for a cleared one.
constexpr float PATTERN = 0.375f;

/// Fills both channels' phases with a pattern of its own per entry.
void fillPhases(PartialProcessor& processor)
{
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        for (std::uint32_t k = 0; k < PartialProcessor::MAX_PARTIALS; ++k) {
            // The step is 1/4096 and 0.375 is 1536/4096, so every entry is an exact float and can
            // be compared without tolerance: entry 128 is 1664/4096 = 0.40625.
            processor.getPhases(channel)[k] = PATTERN + static_cast<float>(k) * 0x1.0p-12f;
        }
    }
}

/// The entries of both channels that lost the pattern, which must be 0 and the first ones.
std::uint32_t clearedPhases(PartialProcessor& processor)
{
    // Counts the leading zeros of channel 0, then checks both channels against that count. With
    // 128 cleared, entries 0 to 127 must be 0 and entry 128 must still be 0.40625. A gap, or a
    // channel 1 that was cleared differently, fails here and not through the returned number.
    std::uint32_t cleared = 0;
    while (cleared < PartialProcessor::MAX_PARTIALS && processor.getPhases(0)[cleared] == 0.0f) {
        ++cleared;
    }
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        for (std::uint32_t k = 0; k < PartialProcessor::MAX_PARTIALS; ++k) {
            const float expected = k < cleared ? 0.0f : PATTERN + static_cast<float>(k) * 0x1.0p-12f;
            EXPECT_EQ(processor.getPhases(channel)[k], expected) << channel << " " << k;
        }
    }
    return cleared;
}

/// A voice that counts how often it is asked for its process function, and answers a different one each time,
/// so that its owner is asked too.
class AskedProcessor final : public PartialProcessor {
public:
    using PartialProcessor::PartialProcessor;

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        ++asked;
        // The counter is raised first, so the first answer is odd, the second even, and two
        // answers in a row always differ.
        return engine::ProcessableAndProcessFunc::of(this, asked % 2 != 0 ? &AskedProcessor::odd : &AskedProcessor::even);
    }

    int asked = 0;

private:
    // Only the difference between the two pointers matters, so neither body does anything.
    void odd(const engine::Context*) {}
    void even(const engine::Context*) {}
};

// Stands in as the processor's owner and counts how often it is told to update its process
// function. The processor holds a plain pointer to it, so it has to be detached before it goes.
class CountingOwner final : public engine::Processable {
public:
    void updateProcessFunc(engine::Processable*) override { ++updates; }
    int updates = 0;
};

// The kind of value must fit the message: the sine and phase interpolation messages carry a bool,
// the other settings an int32. For a bool, any value but 0 counts as true.
std::unique_ptr<engine::Arguments> argumentsOf(std::int32_t value, bool asBool)
{
    auto arguments = std::make_unique<engine::Arguments>();
    if (asBool) {
        arguments->addBool(value != 0);
    } else {
        arguments->addInt32(value);
    }
    return arguments;
}

// Null data still yields a message, one that holds no data and makes the processor let go of its
// own. That differs from arguments without a value, which the processor ignores.
std::unique_ptr<engine::Arguments> dataArguments(SmartPtr<core::SpectralWavetableData> data)
{
    auto arguments = std::make_unique<engine::Arguments>();
    const SmartPtr<WavetablePartialsMessage> message(new WavetablePartialsMessage(std::move(data)));
    // The local reference ends with this function; from then on the arguments keep the message
    // alive.
    arguments->addCountedObject(message.get());
    return arguments;
}

class PartialOscillatorProcessorTest : public ::testing::Test {
protected:
    PartialOscillatorProcessorTest() : atom(test::newPartialOscillatorAtom())
    {
        test::VoicePoolRig::createPools();
    }
    // Runs after the locals of the test body are gone, so it also deletes what their processors
    // retired while being destroyed.
    ~PartialOscillatorProcessorTest() override { core::RetiredProcessors::instance().deleteRetired(); }

    /// The atom's processors, installed in a node over the running node manager as the atom's node would get
    /// them, with the standard output they write.
    std::string installVoices(core::AtomNode& node, std::int32_t voices)
    {
        // Plays both sides on one thread: it publishes a batch with the processors as the document
        // side would, then applies it as the audio side would. The node has its voices only after
        // the apply step.
        const node_test::NodeEditsEnabled edits;
        std::unique_ptr<core::NodeManager> manager(new core::NodeManager);
        core::NodeManager::setRunning(manager.get());
        ::testing::internal::CaptureStdout();
        {
            const core::NodeManager::CurrentScope scope(manager.get());
            manager->beginBatch();
            // Building this argument creates the processors, and their constructors print, which
            // is why the capture starts before the batch.
            manager->sendMessageToNode(&node, core::AbstractAtomNode::PROCESSORS_MESSAGE,
                                       test::partialProcessorsOf(*atom, voices));
            manager->publishBatch();
        }
        const std::string output = ::testing::internal::GetCapturedStdout();
        // Exactly one batch was published, so exactly one must be applied.
        EXPECT_EQ(manager->applyPublishedBatchesRtSafe(), 1u);
        manager->deliverComponentMessages();
        // Has to come before the return, where the manager is destroyed, or the running pointer
        // would be left dangling.
        core::NodeManager::setRunning(nullptr);
        return output;
    }

    // Built like a real voice but with no inports connected, which is enough for handling
    // messages; it takes whatever the atom is set to at the time of the call.
    std::unique_ptr<AskedProcessor> newAskedProcessor()
    {
        const std::unique_ptr<core::ProcessorDescription> description(atom->makeProcessorDescription());
        ::testing::internal::CaptureStdout();
        auto processor = std::make_unique<AskedProcessor>(description->portLayout());
        ::testing::internal::GetCapturedStdout();
        processor->takeAtomSettings(*atom);
        return processor;
    }

    const base::core::tests::TemporaryDirectory directory;
    const SmartPtr<SpectralWavetableOscillatorAtom> atom;
};

TEST_F(PartialOscillatorProcessorTest, EachVoiceOfTheNodePrintsItsPortsAndCopiesTheAtom)
{
    const SmartPtr<core::EngineWavetable> wavetable = test::newPartialsWavetable(directory, "table", 256, 3);
    // A null numOscillators marks the row that leaves the atom alone; its remaining fields then
    // state the defaults that are expected.
    struct Row {
        const char* name;
        bool moduleOversampling;
        const SpectralWavetableNumOscillators* numOscillators;
        const SpectralWavetableBankMode* bankMode;
        const SpectralWavetablePmIndexMode* pmIndexMode;
        const SpectralWavetableQualityMode* qualityMode;
        bool highQualitySine;
        bool phaseInterpolation;
        core::EngineWavetable* wavetable;
    };
    const Row rows[] = {
        {"defaults", false, nullptr, nullptr, nullptr, nullptr, true, true, nullptr},
        {"every one changed", true, &SpectralWavetableNumOscillators::NUMOSC32, &SpectralWavetableBankMode::GROUPRAND4,
         &SpectralWavetablePmIndexMode::PARTIALSCALING, &SpectralWavetableQualityMode::ULTRA, false, false,
         wavetable.get()},
        {"largest count", false, &SpectralWavetableNumOscillators::NUMOSC512, &SpectralWavetableBankMode::GROUPPRIME,
         &SpectralWavetablePmIndexMode::CONSTANT, &SpectralWavetableQualityMode::MEDIUM, true, false, wavetable.get()},
    };
    // The atom is shared by all rows and keeps its settings from one to the next, so the row of
    // defaults has to stay first.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.numOscillators != nullptr) {
            atom->setModuleOversampling(row.moduleOversampling);
            atom->setNumOscillators(row.numOscillators);
            atom->setBankMode(row.bankMode);
            atom->setPmIndexMode(row.pmIndexMode);
            atom->setQualityMode(row.qualityMode);
            atom->setHighQualitySine(row.highQualitySine);
            atom->setPhaseInterpolation(row.phaseInterpolation);
            atom->setEngineWavetable(row.wavetable);
        }
        core::AtomNode node(atom.get());
        const std::string output = installVoices(node, 3);
        // One line per voice, so this also proves that each processor was constructed once.
        EXPECT_EQ(output, "NUM ports: 15\nNUM ports: 15\nNUM ports: 15\n");
        ASSERT_EQ(node.getProcessors().size(), 3u);

        // The setting is an index, not a number of partials: 16 << 1 = 32, 16 << 3 = 128 for the
        // default and 16 << 5 = 512.
        const std::int32_t count = row.numOscillators != nullptr ? row.numOscillators->getValue() : 3;
        const std::uint32_t partials = 16u << count;
        // Asking again for the same wavetable and count gives the same shared object, so the
        // voices can be checked by pointer below. Without a wavetable the result is null.
        const SmartPtr<core::SpectralWavetableData> expected =
            core::SpectralWavetableData::create(row.wavetable, static_cast<int>(partials));
        // The cast to a reference throws if the node got another kind of processor, which fails
        // the test.
        for (engine::Processor* voice : node.getProcessors()) {
            auto& processor = dynamic_cast<PartialProcessor&>(*voice);
            EXPECT_EQ(processor.getNumInports(), PartialProcessor::INPORT_COUNT);
            EXPECT_EQ(processor.getModuleOversampling(), row.moduleOversampling);
            EXPECT_EQ(processor.getNumOscillators(), count);
            EXPECT_EQ(processor.getBankMode(), row.bankMode != nullptr ? row.bankMode->getValue() : 0);
            EXPECT_EQ(processor.getPmIndexMode(), row.pmIndexMode != nullptr ? row.pmIndexMode->getValue() : 0);
            EXPECT_EQ(processor.getQualityMode(), row.qualityMode != nullptr ? row.qualityMode->getValue() : 0);
            EXPECT_EQ(processor.getHighQualitySine(), row.highQualitySine);
            EXPECT_EQ(processor.getPhaseInterpolation(), row.phaseInterpolation);
            EXPECT_EQ(processor.getBankTable(), engine::bankTableOf(processor.getBankMode()));
            EXPECT_EQ(processor.getSpectralData(), expected.get());
            EXPECT_EQ(row.wavetable == nullptr, expected.get() == nullptr);
            // Only the partials in use are checked, not the whole arrays.
            for (std::uint32_t k = 0; k < partials; ++k) {
                ASSERT_EQ(processor.getPhases(0)[k], 0.0f);
                ASSERT_EQ(processor.getPhases(1)[k], 0.0f);
            }
        }
        if (expected != nullptr) {
            // The cache's reference, this test's and the three voices'.
            EXPECT_EQ(expected->getRefCount(), 5);
        }
    }
}

// Every row sends one message to a new processor and then checks all fields, not just the one
// addressed, so a message that changes a second field fails as well.
TEST_F(PartialOscillatorProcessorTest, MessagesSetTheirFieldClearThePhasesAndAskForTheProcessFunction)
{
    const SmartPtr<core::EngineWavetable> wavetable = test::newPartialsWavetable(directory, "table", 256, 2);
    atom->setEngineWavetable(wavetable.get());
    // 128 partials is what the atom's default count gives, so this is the very object a new
    // processor takes from the atom.
    const SmartPtr<core::SpectralWavetableData> held = core::SpectralWavetableData::create(wavetable.get(), 128);

    enum class Field { NONE, DATA, HIGH_QUALITY_SINE, NUM_OSCILLATORS, PHASE_INTERPOLATION, PM_INDEX_MODE, BANK_MODE,
                       QUALITY_MODE };
    // For a data message, value 1 sends the held data and 0 sends none. cleared is the number of
    // leading phases that must be zero afterwards; bankRow is looked at only for bank mode
    // messages.
    struct Row {
        const char* name;
        /// The count in force before the message, by message 2 before the phases are filled.
        std::int32_t countBefore;
        std::uint32_t id;
        std::int32_t value;
        Field field;
        std::uint32_t cleared;
        bool asked;
        std::int32_t bankRow;
    };
    // A count message clears as many phases as the new count has: 512 to 16 clears 16, and 16 to
    // 512 clears 512. Counts 6 and -1 are stored as sent but clear 128. Bank modes outside the
    // tables are likewise stored as sent and select row 0. Data and bank mode clear phases without
    // asking for a process function, the sine message asks without clearing, and unknown ids do
    // neither.
    const Row rows[] = {
        {"data, the one held", 3, 0, 1, Field::DATA, 128, false, 0},
        {"data, none", 3, 0, 0, Field::DATA, 128, false, 0},
        {"high-quality sine", 3, 1, 0, Field::HIGH_QUALITY_SINE, 0, true, 0},
        {"count 256", 3, 2, 4, Field::NUM_OSCILLATORS, 256, true, 0},
        {"count 512 to 16", 5, 2, 0, Field::NUM_OSCILLATORS, 16, true, 0},
        {"count 16 to 512", 0, 2, 5, Field::NUM_OSCILLATORS, 512, true, 0},
        {"count 6", 3, 2, 6, Field::NUM_OSCILLATORS, 128, true, 0},
        {"count -1", 3, 2, -1, Field::NUM_OSCILLATORS, 128, true, 0},
        {"phase interpolation", 3, 3, 1, Field::PHASE_INTERPOLATION, 128, true, 0},
        {"modulation scaling", 1, 4, 1, Field::PM_INDEX_MODE, 32, true, 0},
        {"bank mode", 3, 5, 9, Field::BANK_MODE, 128, false, 9},
        {"bank mode 13", 3, 5, 13, Field::BANK_MODE, 128, false, 0},
        {"bank mode 100", 3, 5, 100, Field::BANK_MODE, 128, false, 0},
        {"bank mode -1", 3, 5, -1, Field::BANK_MODE, 128, false, 0},
        {"quality", 3, 6, 2, Field::QUALITY_MODE, 128, true, 0},
        {"message 7", 3, 7, 1, Field::NONE, 0, false, 0},
        {"message 100", 3, 100, 1, Field::NONE, 0, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<AskedProcessor> processor = newAskedProcessor();
        CountingOwner owner;
        processor->setOwner(&owner);
        processor->handleMessage(PartialProcessor::NUM_OSCILLATORS_MESSAGE, argumentsOf(row.countBefore, false).get());
        // Starts from row 4, so that falling back to row 0 for a bank mode out of range can be
        // told from leaving the table alone.
        processor->handleMessage(PartialProcessor::BANK_MODE_MESSAGE, argumentsOf(4, false).get());
        // Must follow the two messages above, since each of them clears phases itself.
        fillPhases(*processor);
        // The set-up messages have already asked for a process function, so the checks below use
        // differences and not totals.
        const int askedBefore = processor->asked;
        const int updatesBefore = owner.updates;
        const bool wasHighQuality = processor->getHighQualitySine();
        const bool wasInterpolating = processor->getPhaseInterpolation();

        const bool isBool = row.field == Field::HIGH_QUALITY_SINE || row.field == Field::PHASE_INTERPOLATION;
        // The kind of value follows the field, so unknown ids are sent an int32.
        const std::unique_ptr<engine::Arguments> arguments =
            row.field == Field::DATA ? dataArguments(row.value != 0 ? held : nullptr) : argumentsOf(row.value, isBool);
        processor->handleMessage(row.id, arguments.get());

        EXPECT_EQ(clearedPhases(*processor), row.cleared);
        // Asked once at most, and the owner is told just as often, because every answer of this
        // processor is a new function.
        EXPECT_EQ(processor->asked - askedBefore, row.asked ? 1 : 0);
        EXPECT_EQ(owner.updates - updatesBefore, row.asked ? 1 : 0);
        // Holds for the count rows too: after a change to 256 partials the processor still has its
        // 128-partial data, as new data comes with a message of its own.
        EXPECT_EQ(processor->getSpectralData(),
                  row.field == Field::DATA && row.value == 0 ? nullptr : held.get());
        EXPECT_EQ(processor->getHighQualitySine(),
                  row.field == Field::HIGH_QUALITY_SINE ? row.value != 0 : wasHighQuality);
        // Reads back the raw value, even 6 or -1; the fallback shows only in how many phases were
        // cleared.
        EXPECT_EQ(processor->getNumOscillators(), row.field == Field::NUM_OSCILLATORS ? row.value : row.countBefore);
        EXPECT_EQ(processor->getPhaseInterpolation(),
                  row.field == Field::PHASE_INTERPOLATION ? row.value != 0 : wasInterpolating);
        EXPECT_EQ(processor->getPmIndexMode(), row.field == Field::PM_INDEX_MODE ? row.value : 0);
        EXPECT_EQ(processor->getBankMode(), row.field == Field::BANK_MODE ? row.value : 4);
        EXPECT_EQ(processor->getBankTable(),
                  engine::BANK_TABLES[row.field == Field::BANK_MODE ? row.bankRow : 4].data());
        EXPECT_EQ(processor->getQualityMode(), row.field == Field::QUALITY_MODE ? row.value : 0);
        // The owner is declared after the processor and so is destroyed first; without this the
        // processor would be left with a dangling pointer.
        processor->setOwner(nullptr);
    }
    // Data that was let go of waits in the ring with its reference still counted, so the ring must
    // be emptied before the count below means anything.
    core::RetiredProcessors::instance().deleteRetired();
    // The cache's, this test's: the held data's count is back where it began.
    EXPECT_EQ(held->getRefCount(), 2);
}

TEST_F(PartialOscillatorProcessorTest, TheDataOfTheLastReferenceDiesOnTheDocumentThread)
{
    const SmartPtr<core::EngineWavetable> wavetable = test::newPartialsWavetable(directory, "table", 256, 4);
    const std::unique_ptr<AskedProcessor> processor = newAskedProcessor();
    // build makes an object outside the cache, unlike create, so the reference here is the only
    // one and can be moved entirely into the processor.
    SmartPtr<core::SpectralWavetableData> built = core::SpectralWavetableData::build(*wavetable->getData(), 128);
    // A plain pointer, which adds no reference and can still be compared after the move.
    const core::SpectralWavetableData* data = built.get();
    processor->handleMessage(PartialProcessor::DATA_MESSAGE, dataArguments(std::move(built)).get());
    ASSERT_EQ(processor->getSpectralData(), data);
    // The arguments and their message were temporaries and ended with the statement above, so the
    // one reference left is the processor's.
    EXPECT_EQ(data->getRefCount(), 1);
    // A data message whose value is no counted object, or one of another kind, or that has no value, is dropped.
    fillPhases(*processor);
    processor->handleMessage(PartialProcessor::DATA_MESSAGE, argumentsOf(1, false).get());
    // A counted object, but not a partials message: the processor has to check the kind and not
    // just that there is an object.
    const SmartPtr<base::core::Object> stranger(new base::core::Object);
    auto other = std::make_unique<engine::Arguments>();
    other->addCountedObject(stranger.get());
    processor->handleMessage(PartialProcessor::DATA_MESSAGE, other.get());
    processor->handleMessage(PartialProcessor::DATA_MESSAGE, std::make_unique<engine::Arguments>().get());
    processor->handleMessage(PartialProcessor::DATA_MESSAGE, nullptr);
    EXPECT_EQ(processor->getSpectralData(), data);
    // A dropped message must leave the phases alone too, not just the data.
    EXPECT_EQ(clearedPhases(*processor), 0u);

    // Made ahead of the counter, because building the arguments allocates.
    const std::unique_ptr<engine::Arguments> none = dataArguments(nullptr);
    {
        const engine::tests::AllocationCounter counter;
        processor->handleMessage(PartialProcessor::DATA_MESSAGE, none.get());
        // Letting go of the last reference must only pass it on: no allocation is allowed while
        // the message is handled.
        EXPECT_EQ(counter.getCount(), 0u);
    }
    EXPECT_EQ(processor->getSpectralData(), nullptr);
    // Held by the ring until the document thread's next tick deletes what was retired.
    EXPECT_EQ(data->getRefCount(), 1);
    // Up to here the plain pointer is still valid; this call frees the object, and data must not
    // be read afterwards.
    core::RetiredProcessors::instance().deleteRetired();
}

TEST(PartialBankTablesTest, EachRowFollowsItsRule)
{
    // The number of ones each row must have. Row 0 has partials 0 and 1 and the 255 odd ones from
    // 3 to 511, which makes 257; row 8 has all but the 97 primes below 512, which makes 415.
    const std::uint32_t ones[engine::BANK_TABLE_COUNT] = {257, 256, 257, 256, 257, 254, 254, 256,
                                                          415, 252, 249, 271, 276};
    // Trial division up to the square root. For 0 and 1 the loop does not run, and the final test
    // makes them not prime.
    const auto isPrime = [](std::uint32_t k) {
        for (std::uint32_t d = 2; d * d <= k; ++d) {
            if (k % d == 0) {
                return false;
            }
        }
        return k >= 2;
    };
    for (std::uint32_t row = 0; row < engine::BANK_TABLE_COUNT; ++row) {
        SCOPED_TRACE(row);
        const auto& table = engine::BANK_TABLES[row];
        std::uint32_t inA = 0;
        for (std::uint32_t k = 0; k < engine::BANK_TABLE_PARTIALS; ++k) {
            ASSERT_TRUE(table[k] == 0.0f || table[k] == 1.0f) << k;
            inA += table[k] == 1.0f ? 1 : 0;
            // Partials 0 and 1 are in bank A in every row. Handling them first also keeps the
            // unsigned k - 2 below from wrapping.
            if (k < 2) {
                EXPECT_EQ(table[k], 1.0f) << k;
            } else if (row < 8) {
                // From partial 2 on, runs of row + 1 partials alternate, starting with bank B. In
                // row 2, partials 2 to 4 give 0 / 3 to 2 / 3 = 0 and are in B, and 5 to 7 give 1
                // and are in A.
                EXPECT_EQ(table[k], ((k - 2) / (row + 1)) % 2 == 1 ? 1.0f : 0.0f) << k;
            } else if (row == 8) {
                EXPECT_EQ(table[k], isPrime(k) ? 0.0f : 1.0f) << k;
            }
        }
        EXPECT_EQ(inA, ones[row]);
        // Once the count above holds, this can fail only if a table is not 512 partials long.
        EXPECT_EQ(engine::BANK_TABLE_PARTIALS - inA, 512 - ones[row]);
    }
    // Runs of eight starting at 2 do not fit evenly into 512: the last one starts at 506, since
    // (506 - 2) / 8 = 63 is odd, and is cut off after six partials.
    for (std::uint32_t k = 506; k < 512; ++k) {
        EXPECT_EQ(engine::BANK_TABLES[7][k], 1.0f) << k;
    }
    EXPECT_EQ(engine::BANK_TABLES[7][505], 0.0f);
    // The end of the prime row: 509 is the last prime below 512, while 510 is even and 511 is 7 *
    // 73.
    EXPECT_EQ(engine::BANK_TABLES[8][509], 0.0f);
    EXPECT_EQ(engine::BANK_TABLES[8][510], 1.0f);
    EXPECT_EQ(engine::BANK_TABLES[8][511], 1.0f);
    // Rows 9 to 12 follow no formula, so besides their totals they are pinned by samples: the
    // first eight entries of row 9 here, the last four of each row below.
    const float rand1[] = {1, 1, 1, 0, 1, 0, 0, 0};
    for (std::uint32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(engine::BANK_TABLES[9][k], rand1[k]) << k;
    }
    // The last digit of each pattern: 3, f, 8, 2.
    const float last[4][4] = {{0, 0, 1, 1}, {1, 1, 1, 1}, {1, 0, 0, 0}, {0, 0, 1, 0}};
    for (std::uint32_t pattern = 0; pattern < 4; ++pattern) {
        for (std::uint32_t k = 0; k < 4; ++k) {
            EXPECT_EQ(engine::BANK_TABLES[9 + pattern][508 + k], last[pattern][k]) << pattern << " " << k;
        }
    }
    // 13 is the first mode past the last row and -1 lies below the first; both must give row 0, as
    // mode 0 does, and not read outside the tables.
    for (const std::int32_t mode : {0, 13, 100, -1}) {
        EXPECT_EQ(engine::bankTableOf(mode), engine::BANK_TABLES[0].data()) << mode;
    }
    // A row of 512 floats takes 2048 bytes, a multiple of 32, so rows stored one after another
    // share the same alignment and checking the last one is enough.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(engine::bankTableOf(12)) % 32, 0u);
}

} // namespace
} // namespace kst::common_atoms
