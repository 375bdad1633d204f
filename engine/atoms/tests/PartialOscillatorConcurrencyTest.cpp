// Eight voices of the spectral wavetable oscillator take the messages of a count change, the data for the new
// count then the count, in one batch each, while the document thread sends 10,000 of them, alternating two
// wavetables and three counts, and drops what the voices let go (TSan). After every batch the audio thread applies,
// each voice's data has as many partials as its count says. And the atom's own stores of all seven settings from
// the front end while the audio thread runs eight voices: every block runs the kernel of its voice's settings,
// whose count is its data's.
#include "engine/atoms/PartialOscillatorProcessor.h"
#include "engine/atoms/WavetablePartialsMessage.h"
#include "engine/atoms/tests/PartialOscillatorRig.h"
#include "engine/atoms/tests/VoicePoolRig.h"

#include "engine/node/AtomNode.h"
#include "engine/node/NodeManager.h"
#include "engine/node/RetiredProcessors.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"

#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace kst::common_atoms {
namespace {

using base::core::SmartPtr;
using test::PartialProcessor;

constexpr std::int32_t VOICES = 8;
// The last edit is number 10,000, from which the first test works out the data every voice must
// end with.
constexpr int EDITS = 10000;
// Ordinals, not partials: 16 << 0, 16 << 4 and 16 << 5 give 16, 256 and 512.
constexpr std::int32_t COUNTS[3] = {0, 4, 5};

TEST(SpectralProcessorConcurrencyTest, EveryVoiceKeepsItsDataAndCountInStep)
{
    // Declared first and so destroyed last, after the atom and the wavetables that are used with
    // its manager.
    test::VoicePoolRig rig(64);
    core::NodeManager* const manager = rig.manager.get();
    const base::core::tests::TemporaryDirectory directory;
    const SmartPtr<core::EngineWavetable> wavetables[2] = {
        test::newPartialsWavetable(directory, "first", 256, 2), test::newPartialsWavetable(directory, "second", 512, 3)};
    const SmartPtr<SpectralWavetableOscillatorAtom> atom = test::newPartialOscillatorAtom();
    // Set before the processors are made, so the voices have data from the start and the audio
    // thread may treat null as an error.
    atom->setEngineWavetable(wavetables[0].get());
    // Every voice made by one test thread's capture, so the lines they print stay out of the log.
    ::testing::internal::CaptureStdout();
    core::ProcessorsArguments* processors = test::partialProcessorsOf(*atom, VOICES);
    ::testing::internal::GetCapturedStdout();

    // Made by hand, not by the atom, so the only messages it gets are those this test sends, and
    // the test has to delete it.
    auto* node = new core::AtomNode(atom.get());
    {
        const core::NodeManager::CurrentScope scope(manager);
        manager->beginBatch();
        manager->sendMessageToNode(node, core::AbstractAtomNode::PROCESSORS_MESSAGE, processors);
        manager->publishBatch();
    }

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    // Relaxed order is enough, because the value is read only after the join.
    std::atomic<int> outOfStep{0};
    std::thread audio([&] {
        while (!stop.load(std::memory_order_acquire)) {
            const std::size_t batches = manager->applyPublishedBatchesRtSafe();
            // Voices change only when a batch is applied, so a turn without one has nothing new to
            // check.
            if (batches == 0) {
                std::this_thread::yield();
                continue;
            }
            for (engine::Processor* voice : node->getProcessors()) {
                const auto& processor = static_cast<const PartialProcessor&>(*voice);
                const core::SpectralWavetableData* data = processor.getSpectralData();
                // Data and count arrive as two messages, so they may differ while a batch is being
                // applied. The comparison is made once the whole batch is in.
                if (data == nullptr || data->getPartialCount() != processor.getPartialCount()) {
                    outOfStep.fetch_add(1, std::memory_order_relaxed);
                }
            }
            // Raised after the check, so a document thread that sees the new count knows that
            // these batches were also compared.
            applied.fetch_add(static_cast<int>(batches), std::memory_order_release);
        }
    });

    rig.storeEdits(EDITS, applied, [&](int edit) {
        // With two wavetables and three counts the pairs repeat every six edits, and each edit
        // changes both. Edit 1 takes the second wavetable with 16 << 4 = 256 partials.
        const std::int32_t count = COUNTS[edit % 3];
        auto* data = new engine::Arguments;
        const SmartPtr<WavetablePartialsMessage> message(new WavetablePartialsMessage(
            core::SpectralWavetableData::create(wavetables[edit % 2].get(), 16 << count)));
        // The local smart pointer ends with this call, so the reference counted by the arguments
        // is what keeps the message alive on its way to the voices.
        data->addCountedObject(message.get());
        manager->sendMessageToNode(node, PartialProcessor::DATA_MESSAGE, data);
        auto* mode = new engine::Arguments;
        mode->addInt32(count);
        // Both messages belong to the same edit's batch; split over two batches, the audio thread
        // could compare new data with the old count.
        manager->sendMessageToNode(node, PartialProcessor::NUM_OSCILLATORS_MESSAGE, mode);
    });
    stop.store(true, std::memory_order_release);
    audio.join();

    EXPECT_EQ(outOfStep.load(), 0);
    // For 10,000 the wavetable index is 0 and the count is COUNTS[1] = 4, so this is the first
    // wavetable with 256 partials.
    const SmartPtr<core::SpectralWavetableData> last =
        core::SpectralWavetableData::create(wavetables[EDITS % 2].get(), 16 << COUNTS[EDITS % 3]);
    for (engine::Processor* voice : node->getProcessors()) {
        EXPECT_EQ(static_cast<const PartialProcessor&>(*voice).getSpectralData(), last.get());
    }
    // The node has to go before the references are counted below, since its voices still hold the
    // last data.
    delete node;
    // The records of the last batches go back to the document thread too.
    manager->applyPublishedBatchesRtSafe();
    manager->deliverComponentMessages();
    manager->deliverComponentMessages();
    core::RetiredProcessors::instance().deleteRetired();
    // Only the caches hold data now, and this test the last.
    for (const auto& wavetable : wavetables) {
        for (const std::int32_t count : COUNTS) {
            // One reference is the cache's and one is this variable's, which makes 2; the data of
            // the last edit has a third in last. A higher number means that a message or a voice
            // still holds on to it.
            const auto data = core::SpectralWavetableData::create(wavetable.get(), 16 << count);
            EXPECT_EQ(data->getRefCount(), data == last ? 3 : 2) << count;
        }
    }
    core::NodeManager::setRunning(nullptr);
}

TEST(SpectralAtomConcurrencyTest, StoresOfEverySettingKeepEachBlocksKernelAndDataInStep)
{
    using Atom = SpectralWavetableOscillatorAtomClass;
    test::VoicePoolRig rig(64);
    core::NodeManager* const manager = rig.manager.get();
    const base::core::tests::TemporaryDirectory directory;
    const SmartPtr<core::EngineWavetable> wavetable = test::newPartialsWavetable(directory, "table", 256, 2);
    // Not const, unlike in the first test, because the rig releases it at the end.
    SmartPtr<SpectralWavetableOscillatorAtom> atom = test::newPartialOscillatorAtom();
    atom->setEngineWavetable(wavetable.get());
    ::testing::internal::CaptureStdout();
    core::ProcessorsArguments* processors = test::partialProcessorsOf(*atom, VOICES);
    core::AtomNode* node = nullptr;
    {
        const core::NodeManager::CurrentScope scope(manager);
        // Made by the atom, so that the stores below send their messages to this node by
        // themselves.
        node = atom->createNode<core::AtomNode>();
        ::testing::internal::GetCapturedStdout();
        manager->beginBatch();
        manager->sendMessageToNode(node, core::AbstractAtomNode::PROCESSORS_MESSAGE, processors);
        manager->publishBatch();
    }

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    std::atomic<int> outOfStep{0};
    // Counts every turn of the audio loop, with or without a batch.
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        engine::Context context;
        context.blockFrames = 64;
        context.sampleRate = 48000.0;
        context.inverseSampleRate = 1.0 / 48000.0;
        while (!stop.load(std::memory_order_acquire)) {
            const std::size_t batches = manager->applyPublishedBatchesRtSafe();
            for (engine::Processor* voice : node->getProcessors()) {
                auto& processor = static_cast<PartialProcessor&>(*voice);
                const core::SpectralWavetableData* data = processor.getSpectralData();
                // In step means that the function the voice would choose from its present settings
                // is the one it already has, and that data and count agree. Null data is allowed
                // here, because some edits take the wavetable away.
                const bool inStep = processor.getProcessFunc() == processor.chooseProcessFunc(nullptr) &&
                                    (data == nullptr || data->getPartialCount() == processor.getPartialCount());
                if (!inStep) {
                    outOfStep.fetch_add(1, std::memory_order_relaxed);
                }
                // Runs on turns without a batch too, so voices are reading their data while the
                // document thread stores settings and drops old data.
                processor.runIfChosen(&context);
            }
            blocks.fetch_add(1, std::memory_order_relaxed);
            // Comes after the voices have run, so an edit counts as applied only once a block has
            // been played with it.
            applied.fetch_add(static_cast<int>(batches), std::memory_order_release);
        }
    });

    const orrery::core::ClassDefinition& definition = *atom->getClassDefinition();
    // Small and large counts alternate, so successive stores swap between data of very different
    // sizes.
    const SpectralWavetableNumOscillators* const counts[] = {
        &SpectralWavetableNumOscillators::NUMOSC16,  &SpectralWavetableNumOscillators::NUMOSC512,
        &SpectralWavetableNumOscillators::NUMOSC32,  &SpectralWavetableNumOscillators::NUMOSC256,
        &SpectralWavetableNumOscillators::NUMOSC64, &SpectralWavetableNumOscillators::NUMOSC128};
    rig.storeEdits(EDITS, applied, [&](int edit) {
        // Seven edits make a round, one case each, and the round number picks the values. The
        // choices repeat after 30 rounds, or 210 edits, so 10,000 edits go through them more than
        // 47 times.
        const int round = edit / 7;
        switch (edit % 7) {
        case 0:
            // One round in five clears the wavetable: edit 28 is round 4 and stores null, and edit
            // 35 brings the table back. The six edits in between change the other settings while
            // the voices have no data.
            Atom::EngineWavetableRelationshipDefinition::in(definition)
                .setValueFromClient(*atom, round % 5 == 4 ? nullptr : wavetable.get());
            break;
        case 1:
            Atom::NumOscillatorsAttributeDefinition::in(definition)
                .setValueFromClient(*atom, counts[round % 6]);
            break;
        case 2: Atom::HighQualitySineAttributeDefinition::in(definition).setValueFromClient(*atom, round % 2 == 0); break;
        case 3:
            Atom::PhaseInterpolationAttributeDefinition::in(definition).setValueFromClient(*atom, round % 3 == 0);
            break;
        case 4:
            Atom::PmIndexModeAttributeDefinition::in(definition)
                .setValueFromClient(*atom, round % 2 == 0 ? &SpectralWavetablePmIndexMode::CONSTANT
                                                          : &SpectralWavetablePmIndexMode::PARTIALSCALING);
            break;
        case 5:
            Atom::QualityModeAttributeDefinition::in(definition)
                .setValueFromClient(*atom, round % 3 == 0   ? &SpectralWavetableQualityMode::NORMAL
                                           : round % 3 == 1 ? &SpectralWavetableQualityMode::MEDIUM
                                                            : &SpectralWavetableQualityMode::ULTRA);
            break;
        default:
            // This store sends the node nothing, so the bank mode stored with it is what gives the
            // batch a message.
            Atom::ModuleOversamplingAttributeDefinition::in(definition).setValueFromClient(*atom, round % 2 == 0);
            Atom::BankModeAttributeDefinition::in(definition)
                .setValueFromClient(*atom, round % 2 == 0 ? &SpectralWavetableBankMode::GROUPPRIME
                                                          : &SpectralWavetableBankMode::GROUP3);
            break;
        }
    });
    stop.store(true, std::memory_order_release);
    audio.join();

    EXPECT_EQ(outOfStep.load(), 0);
    // Each turn counts one block, so a lower number would mean that some block took in several
    // batches at once and settings went by without being played.
    EXPECT_GE(blocks.load(), EDITS);
    // Stores change the voices in place; they must not add any or take any away.
    EXPECT_EQ(node->getProcessors().size(), static_cast<std::size_t>(VOICES));
    rig.release(atom);
    // Follows the release, so that processors given up with the atom's node are deleted as well.
    core::RetiredProcessors::instance().deleteRetired();
    core::NodeManager::setRunning(nullptr);
}

} // namespace
} // namespace kst::common_atoms
