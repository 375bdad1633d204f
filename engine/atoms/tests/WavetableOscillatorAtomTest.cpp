// The record of the wavetable oscillator: every store of its engine wavetable, phase mode or phase spread sends
// the playback table built for them as message 0 (a holder with none without data or without a wavetable), and
// new processors take the atom's settings and table.
#include "engine/atoms/PlaybackWavetableMessage.h"
#include "engine/atoms/WavetableOscillatorAtom.h"
#include "engine/atoms/WavetableOscillatorAtomProcessor.h"
#include "engine/atoms/tests/AtomsTestModel.h"
#include "engine/atoms/tests/WavetableFiles.h"
#include "engine/sampling/EngineWavetable.h"
#include "engine/sampling/SamplingRecords.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/ProcessorList.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kst::common_atoms {
namespace {

using node_test::RecordingNodeManager;

/// An engine wavetable read from a file of two 64-sample frames the test writes.
base::core::SmartPtr<core::EngineWavetable> loadedWavetable(const base::core::tests::TemporaryDirectory& directory)
{
    // 128 samples at a cycle size of 64 make the two frames. Both hold the same ramp: sample 0 is
    // -1, sample 32 is 0 and sample 63 is 0.96875, after which n % 64 starts again.
    const std::string path = directory.native("two.wt");
    std::vector<float> samples(128);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        samples[n] = static_cast<float>(n % 64) / 32.0f - 1.0f;
    }
    test::writeWavetableFile(path, 64, samples);
    auto wavetable = test::readEngineWavetable(path);
    // A file that failed to load would look like the wavetable without data that the test uses on
    // purpose, so loading is checked here first.
    EXPECT_TRUE(wavetable->getData());
    return wavetable;
}

/// The tables that the node's messages 0 carry, in order (null for a holder without one).
std::vector<const core::PlaybackWavetableData*> sentTables(const RecordingNodeManager& manager,
                                                            const core::EngineObjectNode* node)
{
    std::vector<const core::PlaybackWavetableData*> tables;
    for (const RecordingNodeManager::Record& record : manager.records) {
        // Other records of the manager, such as those for other nodes or other message ids, are
        // skipped, so an index in the result counts table messages alone.
        if (record.kind == RecordingNodeManager::Kind::MESSAGE && record.node == node && record.messageId == 0) {
            EXPECT_EQ(record.arguments->getTag(0), engine::Arguments::COUNTED_OBJECT);
            const auto* message = dynamic_cast<const PlaybackWavetableMessage*>(record.arguments->getCountedObject(0));
            // The checks are EXPECT because gtest's ASSERT macros need a function returning void.
            // A wrong object therefore fails the test and still adds a null, which keeps the later
            // indices in step with the stores.
            EXPECT_NE(message, nullptr);
            tables.push_back(message != nullptr ? message->getRecord() : nullptr);
        }
    }
    return tables;
}

TEST(WavetableOscillatorAtomTest, StoresSendTheTableBuiltForThemAndProcessorsStartWithIt)
{
    core::installSamplingRecords();
    const node_test::NodeEditsEnabled edits;
    RecordingNodeManager manager;
    const core::NodeManager::CurrentScope scope(&manager);
    const engine::tests::TestEngine engine(256, 48000.0);
    const base::core::tests::TemporaryDirectory directory;

    auto atom = test::newObject<WavetableOscillatorAtom>("kestrel_common_atoms.wavetable_oscillator_atom");
    ASSERT_NE(atom, nullptr);
    EXPECT_EQ(atom->getProcessorCreator(), &engine::ProcessorCreatorSingleton<WavetableOscillatorAtomProcessor>::instance());
    // The node has to exist before the stores below, since they are observed through the messages
    // sent to it.
    auto* node = atom->createNode<core::EngineObjectNode>();
    const auto wavetable = loadedWavetable(directory);
    // This wavetable never reads a file, so it stands for the case of a wavetable that is present
    // but has no data.
    const auto empty = test::newObject<core::EngineWavetable>("kestrel_core.engine_wavetable");

    // Six stores give tables[0] to tables[5] in this order: no wavetable, the loaded one, the same
    // one again, phase spread on, the ALIGNED phase mode, and the wavetable without data.
    atom->setEngineWavetable(nullptr);
    atom->setEngineWavetable(wavetable.get());
    atom->setEngineWavetable(wavetable.get());
    atom->setEnableUnisonPhaseSpread(true);
    atom->setPhaseMode(&WavetablePhaseMode::ALIGNED);
    atom->setEngineWavetable(empty.get());
    const std::vector<const core::PlaybackWavetableData*> tables = sentTables(manager, node);
    ASSERT_EQ(tables.size(), 6u);
    EXPECT_EQ(tables[0], nullptr);
    ASSERT_NE(tables[1], nullptr);
    // Storing the same wavetable twice still sends two messages, but both carry one table: equal
    // settings must not build a second copy.
    EXPECT_EQ(tables[1], tables[2]);   // the cached table
    EXPECT_EQ(tables[1]->getCopyCount(), 1);
    ASSERT_NE(tables[3], nullptr);
    EXPECT_EQ(tables[3]->getCopyCount(), core::PlaybackWavetableData::UNISON_COPIES);
    EXPECT_NE(tables[4], tables[3]);
    // Asking for the same wavetable, phase and spread returns the very object that was sent, which
    // also shows that ALIGNED is passed on as PHASE_QUARTER. The comparison is by address.
    EXPECT_EQ(tables[4], core::PlaybackWavetableData::create(wavetable.get(),
                                                             core::PlaybackWavetableData::PHASE_QUARTER, true).get());
    EXPECT_EQ(tables[5], nullptr);

    // The loaded wavetable returns while ALIGNED and the spread are still set, so the new
    // processor is expected to hold tables[4]. The list of tables was taken earlier and isn't
    // affected by this store.
    atom->setEngineWavetable(wavetable.get());
    atom->setDisableIndexInterpolation(true);
    atom->setModuleOversampling(true);
    const std::unique_ptr<core::ProcessorDescription> description(atom->makeProcessorDescription());
    const std::unique_ptr<core::ProcessorList> processors(atom->createProcessors(*description));
    ASSERT_EQ(processors->size(), 1u);
    const auto& processor = dynamic_cast<WavetableOscillatorAtomProcessor&>(*processors->front());
    EXPECT_EQ(processor.getTable(), tables[4]);
    EXPECT_TRUE(processor.getSettings().disableIndexInterpolation);
    EXPECT_TRUE(processor.getSettings().moduleOversampling);
    EXPECT_TRUE(processor.getSettings().unisonPhaseSpread);
    EXPECT_EQ(processor.getSettings().phaseMode, core::PlaybackWavetableData::PHASE_QUARTER);
}

} // namespace
} // namespace kst::common_atoms
