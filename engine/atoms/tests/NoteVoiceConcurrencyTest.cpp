// The document thread edits a note-voice atom's settings and hands its node processors for new voice counts while
// an audio thread plays notes through the node inside a device's voice table; the two meet only through the node
// manager (TSan). Then the atom goes with its glide time in one batch, and every node is freed once (ASan).
#include "engine/atoms/PolyphonicNoteVoiceNode.h"
#include "engine/atoms/PolyphonicNoteVoiceProcessor.h"
#include "engine/atoms/VoiceAtoms.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/control/DecimalValueAtomNode.h"
#include "engine/processors/tests/NoteVoiceRig.h"
#include "engine/modulation/ModulationRecords.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/node/NodeManager.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/RootGenericModuleNode.h"

#include "engine/graph/Context.h"

#include "orrery/core/GeneratedAccessors.h"

#include "base/core/FixedBlockPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kst::common_atoms {
namespace {

// The voice table, the first processors and the audio thread's sweep over the voices share this
// size, and the soft voice limits stored below stay within it, 1 to 8.
constexpr std::uint32_t DEVICE_VOICES = 8;
// The checks after the run derive the last settings from this number. 400 is also a multiple of
// 25, so the last edit replaces the processors too.
constexpr int EDITS = 400;

/// The device's root module, for its voice table.
class TableModule final : public core::RootGenericModuleNode {
public:
    // The table gets its size here, before the test hands it to the node.
    TableModule() { setVoiceCount(DEVICE_VOICES); }

private:
    // The test ties the node to this module with setOwner and setVoiceTable, so there are no
    // children to keep and these three stay empty.
    void doAddChildNode(std::uint32_t, core::EngineObjectNode*, std::size_t) override {}
    void doRemoveChildNode(std::uint32_t, core::EngineObjectNode*, std::size_t) override {}
    void doClearChildNodes(std::uint32_t) override {}
};

/// The processors message for voices, as the atom builds it for a new voice count.
engine::Arguments* processorsFor(PolyphonicNoteVoiceAtom& atom, std::int32_t voices)
{
    auto* description = new core::ProcessorDescription();
    const std::int32_t inports[] = {12};
    const std::int32_t outports[] = {14, 0, 0, 0, 0, 0, 0, 0, 12, 25, 0};
    // The counts 1 and 11 are the lengths of the arrays above and must change with them.
    description->inportKinds = core::PortKinds(inports, 1);
    description->outportKinds = core::PortKinds(outports, 11);
    description->creator = atom.getProcessorCreator();
    // The cast is unchecked; it holds because the creator is the note-voice atom's own.
    auto* processor = static_cast<PolyphonicNoteVoiceProcessor*>(
        description->creator->create(description->portLayout(), {voices, 0}));
    // A replacement made in the middle of the run starts from the settings the atom holds at that
    // moment, so the caller stores its edits first.
    processor->setSettings(atom.getVoiceSettings());
    auto* processors = new core::ProcessorList{processor};
    return new core::ProcessorsArguments(description, processors);
}

TEST(NoteVoiceConcurrencyTest, SettingsAndVoiceCountsChangeWhileNotesPlay)
{
    static std::once_flag pools;
    // The flag is static, so repeating the test in one process does not create the pools again.
    std::call_once(pools, [] { base::core::createFixedBlockPools(); });
    core::installDecimalValueNodeFactories();
    core::installModulationNodeFactories();
    core::installAnalysisNodeFactories();
    const node_test::NodeEditsEnabled edits;
    std::unique_ptr<core::NodeManager> manager(new core::NodeManager);
    // The manager is declared before the module and the atom, so it is destroyed after them; the
    // test clears this running pointer before that.
    core::NodeManager::setRunning(manager.get());
    const engine::tests::TestEngine engine(64, 48000.0);
    // The node keeps pointers to this module and its table, so the module is declared before the
    // atom and outlives it.
    TableModule module;

    auto atom = test::newObject<PolyphonicNoteVoiceAtom>("kestrel_common_atoms.polyphonic_note_voice_atom");
    atom->setGlideTime(test::newObject("kestrel_core.decimal_value_atom").get());
    orrery::core::replaceValue<PolyphonicNoteVoiceAtomClass::EngineSharedMemoryHelperRelationshipDefinition>(
        *atom, test::newObject("kestrel_core.engine_shared_memory_helper").get());
    engine::tests::NoteSource source;
    PolyphonicNoteVoiceNode* node = nullptr;
    {
        const core::NodeManager::CurrentScope scope(manager.get());
        // Node, voice count and processors go out as one batch, so the audio thread cannot see the
        // node with only part of them. The plain setters in between are fine because that thread
        // has not started.
        manager->beginBatch();
        node = atom->createNode<PolyphonicNoteVoiceNode>();
        node->initialize();
        node->setOwner(&module);
        node->setVoiceTable(&module.getVoiceTable());
        manager->sendMessageToNode(node, core::ComponentNode::VOICE_COUNT_MESSAGE, [] {
            auto* count = new engine::Arguments;
            count->addInt32(static_cast<std::int32_t>(DEVICE_VOICES));
            return count;
        }());
        manager->sendMessageToNode(node, core::AbstractAtomNode::PROCESSORS_MESSAGE,
                                   processorsFor(*atom, static_cast<std::int32_t>(DEVICE_VOICES)));
        manager->publishBatch();
    }

    std::atomic<bool> stop{false};
    // Batches applied so far. The release on the audio thread pairs with the acquire in the edit
    // loop's wait.
    std::atomic<int> applied{0};
    std::thread audio([&] {
        engine::Context context;
        context.blockFrames = 64;
        context.sampleRate = 48000.0;
        std::int32_t key = 0;
        while (!stop.load(std::memory_order_acquire)) {
            // The batches are applied before the count is raised, so whoever reads the new count
            // knows they are in effect.
            applied.fetch_add(static_cast<int>(manager->applyPublishedBatchesRtSafe()), std::memory_order_release);
            // Notes whose keys wrap: each block starts two and ends the pair started four blocks before.
            source.set({engine::tests::noteOn(1, 40 + key % 48), engine::tests::noteOn(9, 40 + (key + 7) % 48),
                        engine::tests::noteOff(30, 40 + (key + 40) % 48)});
            // The key stays even, from 0 to 46. At 8 the note-off above is for 40 + 48 % 48 = 40,
            // the first note of the block that ran with key 0.
            key = (key + 2) % 48;
            // Connection and function choice are repeated after the batches, since one of them may
            // just have replaced the processors or their settings.
            node->connectInport(0, &source.outport);
            node->updateProcessFunc(nullptr);
            node->runIfChosen(&context);
            // The voice combiner's part: a fading voice ends with its block.
            for (std::uint32_t voice = 0; voice < DEVICE_VOICES; ++voice) {
                // No combiner runs in this test, so the loop returns these voices to the table
                // itself.
                if (module.getVoiceTable().getState(voice) == core::VoiceTable::HELD) {
                    module.setVoiceState(voice, core::VoiceTable::FREE);
                }
            }
        }
    });

    for (int edit = 1; edit <= EDITS; ++edit) {
        {
            const core::NodeManager::CurrentScope scope(manager.get());
            manager->beginBatch();
            // The moduli 3, 8, 5 and 2 make the mix of settings repeat every 120 edits, so 400
            // edits go through all of it more than three times.
            atom->setVoiceStacking(1 + edit % 3);
            atom->setSoftVoiceLimit(1 + edit % 8);
            atom->setUserRequestedVoices(edit % 5 == 0 ? 1 : 8);
            atom->setMonoMode(edit % 2 == 0 ? &MonoMode::TRUE_MONO : &MonoMode::ALTERNATING_VOICES);
            atom->setStealSameKey(edit % 3 == 0);
            // This happens 16 times, with 2 to 8 voices: edit 25 gives 2 + 4 = 6, edit 400 gives 2
            // + 1 = 3. It follows the setters so that the new processor is built with this edit's
            // settings.
            if (edit % 25 == 0) {
                manager->sendMessageToNode(node, core::AbstractAtomNode::PROCESSORS_MESSAGE,
                                           processorsFor(*atom, 2 + edit % 7));
            }
            manager->publishBatch();
        }
        manager->deliverComponentMessages();
        // The batch that set up the node counts as one, so edit 1 waits for 2. Waiting also
        // ensures that the last batch is applied before the thread is told to stop.
        while (applied.load(std::memory_order_acquire) < edit + 1) {
            std::this_thread::yield();
        }
    }
    stop.store(true, std::memory_order_release);
    // The processors are read without a lock below, which is only sound once the audio thread has
    // ended.
    audio.join();

    const auto& processor = dynamic_cast<const PolyphonicNoteVoiceProcessor&>(*node->getProcessors().front());
    // For edit 400: stacking 1 + 1 = 2, soft limit 1 + 0 = 1, one requested voice as 400 divides
    // by 5, and TRUE_MONO as it is even.
    EXPECT_EQ(processor.getSettings().voiceStacking, 1 + EDITS % 3);
    EXPECT_EQ(processor.getSettings().softVoiceLimit, 1 + EDITS % 8);
    EXPECT_EQ(processor.getSettings().requestedVoices, 1);
    EXPECT_FALSE(processor.getSettings().alternatingVoices);

    // The atom and its glide time go in one batch; the tick after their release deletes every node once.
    {
        const core::NodeManager::CurrentScope scope(manager.get());
        manager->beginBatch();
        atom->setGlideTime(nullptr);
        atom.reset();
        manager->publishBatch();
    }
    // With the audio thread joined, this thread takes over its part and applies the last batch.
    manager->applyPublishedBatchesRtSafe();
    manager->deliverComponentMessages();
    // The first delivery takes in the releases and the second deletes the nodes, so one call would
    // not be enough for the count of 0 below.
    manager->deliverComponentMessages();
    EXPECT_EQ(manager->getPendingDeletionCount(), 0u);
    core::NodeManager::setRunning(nullptr);
    core::RetiredProcessors::instance().deleteRetired();
}

} // namespace
} // namespace kst::common_atoms
