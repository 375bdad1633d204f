// The voices of a device run on the "audio" pool, one task per voice in use, and the combiner runs after them in
// the device's order, fading and freeing voices in the voice table, while the document thread changes the
// combiner's fade-out time and voice count through the node manager (TSan). The voice table stays whole: every
// voice in use is listed once, and nothing freed is listed.
#include "engine/atoms/tests/VoicePoolRig.h"
#include "engine/atoms/AhdsrAtomProcessor.h"
#include "engine/atoms/PolyphonicNoteVoiceNode.h"
#include "engine/atoms/PolyphonicNoteVoiceProcessor.h"
#include "engine/atoms/VoiceAtoms.h"
#include "engine/atoms/VoiceCombiningNodes.h"
#include "engine/atoms/VoiceCombiningProcessors.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/processors/tests/NoteVoiceRig.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/node/NodeManager.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/RootGenericModuleNode.h"
#include "engine/node/VoiceTable.h"

#include "engine/graph/Context.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/Semaphore.h"
#include "base/core/ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kst::common_atoms {
namespace {

// Plays the audio thread and the document thread against each other for 300 edits. In each block
// the audio thread applies the published batches, runs the note node, which takes voices into use,
// runs one envelope per voice in use on the pool, and then runs the combiner, which may free
// voices. The voice table is shared by these steps and has no lock here, so the order is what
// protects it: it must not change while the pool reads it. The document side reaches the combiner
// through published batches, and the final table is examined after the audio thread has joined.
constexpr std::uint32_t POOL_DEVICE_VOICES = 8;
constexpr std::uint32_t POOL_BLOCK = 64;
// Has to be a multiple of 20 for the closing checks: the voice count is sent on every 20th edit,
// and the last count sent is compared with the one for this number.
constexpr int COMBINER_EDITS = 300;

/// The processors message of creator's processor for voices; a combiner takes the atom's fade-out time.
core::ProcessorsArguments* processorsOf(const engine::ProcessorCreatorSingletonBase& creator,
                                        const std::vector<std::int32_t>& inports,
                                        const std::vector<std::int32_t>& outports, std::int32_t voices,
                                        const AudioVoiceCombinerAtom* atom = nullptr)
{
    // The arguments take both the description and the list with the processor, so a caller has one
    // object to hand on.
    auto* description = new core::ProcessorDescription();
    description->inportKinds = core::PortKinds(inports.data(), static_cast<std::uint32_t>(inports.size()));
    description->outportKinds = core::PortKinds(outports.data(), static_cast<std::uint32_t>(outports.size()));
    description->creator = &creator;
    engine::Processor* made = creator.create(description->portLayout(), {voices, 0});
    if (atom != nullptr) {
        // The cast is unchecked, so an atom may be passed only along with the combiner's creator.
        // Setting the time here, before the message is published, means no other thread can see
        // the processor yet.
        static_cast<AudioVoiceCombinerProcessor*>(made)->setFadeOutTime(atom->getFadeOutTime());
    }
    return new core::ProcessorsArguments(description, new core::ProcessorList{made});
}

/// The voices in use, one envelope each, run as the module runs them: one task per voice on the pool.
struct PoolVoices {
    // k is a place in the list of active voices, not a voice number. With voices 5 and 2 in use, k
    // = 0 runs envelope 5. As the list names a voice once, no two tasks touch the same envelope.
    void voice(std::uint32_t k)
    {
        const std::uint32_t index = table->getActiveVoices()[k];
        envelopes[index]->runIfChosen(context);
    }

    const core::VoiceTable* table = nullptr;
    const engine::Context* context = nullptr;
    // Indexed by voice number, so there is one for each voice of the device, in use or not.
    std::vector<std::unique_ptr<engine::Processor>> envelopes;
};

TEST(VoiceCombinerConcurrencyTest, VoicesOnThePoolThenTheCombinerWhileTheDocumentEdits)
{
    test::VoicePoolRig rig(POOL_BLOCK);
    const std::unique_ptr<core::NodeManager>& manager = rig.manager;
    engine::tests::TestEngine& engine = rig.engine;
    test::VoicesDeviceModule module(POOL_DEVICE_VOICES);
    engine::Context context;
    context.blockFrames = POOL_BLOCK;
    context.inverseBlockFrames = 1.0f / POOL_BLOCK;
    context.sampleRate = 48000.0;
    context.inverseSampleRate = 1.0 / 48000.0;

    PolyphonicNoteVoiceNode notes(nullptr, nullptr, nullptr, nullptr);
    notes.setOwner(&module);
    notes.setVoiceTable(&module.getVoiceTable());
    notes.setVoiceCount(POOL_DEVICE_VOICES);
    {
        std::unique_ptr<core::ProcessorsArguments> arguments(
            processorsOf(engine::ProcessorCreatorSingleton<PolyphonicNoteVoiceProcessor>::instance(), {12},
                         {14, 0, 0, 0, 0, 0, 0, 0, 12, 25, 0}, POOL_DEVICE_VOICES));
        PolyphonicNoteVoiceSettings settings;
        settings.requestedVoices = POOL_DEVICE_VOICES;
        settings.softVoiceLimit = 5;
        // The message comes before the settings, because the processor is then fetched from the
        // node, where the message has put it.
        notes.handleMessage(core::AbstractAtomNode::PROCESSORS_MESSAGE, arguments.get());
        static_cast<PolyphonicNoteVoiceProcessor*>(notes.getProcessors().front())->setSettings(settings);
    }
    engine::tests::NoteSource source;
    notes.connectInport(0, &source.outport);
    notes.updateProcessFunc(nullptr);

    PoolVoices voices;
    voices.table = &module.getVoiceTable();
    voices.context = &context;
    // One value for each of inports 1 to 8, in the order of the inports; inport 0 is left for the
    // voice's gate.
    const float parameters[] = {0.001f, 0.0f, 0.0f, 0.002f, 0.0f, 0.5f, 0.003f, 0.0f};
    for (std::uint32_t voice = 0; voice < POOL_DEVICE_VOICES; ++voice) {
        const engine::ProcessorPortLayout layout{0, {14, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 26}};
        voices.envelopes.emplace_back(
            engine::ProcessorCreatorSingleton<AhdsrAtomProcessor>::instance().create(layout));
        engine::Processor& envelope = *voices.envelopes.back();
        // Envelope and gate outport share the voice number, so a note reaches the envelope of the
        // voice it was given.
        envelope.connectInport(0, notes.getVoiceOutport(engine::NoteVoiceExpanderProcessor::GATE_KIND, voice));
        for (std::uint32_t k = 0; k < 8; ++k) {
            envelope.connectInport(1 + k, module.makeConstantOutport(0, parameters[k]));
        }
        envelope.refreshProcessFunc();
    }

    const auto& combinerCreator = engine::ProcessorCreatorSingleton<AudioVoiceCombinerProcessor>::instance();
    auto atom = test::newObject<AudioVoiceCombinerAtom>("kestrel_common_atoms.audio_voice_combiner_atom");
    AudioVoiceCombinerAtomNode* combiner = nullptr;
    {
        const core::NodeManager::CurrentScope scope(manager.get());
        manager->beginBatch();
        // Creation and processors go out in one batch, so the audio thread cannot meet the
        // combiner without its processor. Owner and voice table are set directly, which is
        // possible because that thread has not started yet.
        combiner = atom->createNode<AudioVoiceCombinerAtomNode>();
        combiner->setOwner(&module);
        combiner->setVoiceTable(&module.getVoiceTable());
        manager->sendMessageToNode(combiner, core::AbstractAtomNode::PROCESSORS_MESSAGE,
                                   processorsOf(combinerCreator, {0, 26}, {0}, POOL_DEVICE_VOICES, atom.get()));
        manager->publishBatch();
    }

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    std::atomic<std::uint32_t> freed{0};
    std::thread audio([&] {
        base::core::Semaphore done;
        base::core::ThreadPool::ParallelFor<PoolVoices, &PoolVoices::voice> task;
        task.setOwner(&voices, &done);
        base::core::ThreadPool* pool = engine.getAudioPool();
        std::int32_t key = 0;
        while (!stop.load(std::memory_order_acquire)) {
            // Edits come in at the start of a block, before a voice or the combiner runs, so a
            // processor is not exchanged in the middle of its work. The release order pairs with
            // the acquire in the waiting loop of the document side.
            applied.fetch_add(static_cast<int>(manager->applyPublishedBatchesRtSafe()), std::memory_order_release);
            // Keys wrap within 40 to 87 and move by 2 per block. The first note is let go four
            // blocks later: at key = 8 the note-off names 40 + 48 % 48 = 40, which began at key =
            // 0. The second note has an odd key and the note-offs have even ones, so it is not let
            // go this way.
            source.set({engine::tests::noteOn(1, 40 + key % 48), engine::tests::noteOn(9, 40 + (key + 7) % 48),
                        engine::tests::noteOff(30, 40 + (key + 40) % 48)});
            key = (key + 2) % 48;
            notes.runIfChosen(&context);
            // Read after the note node has run, since that may have changed the number of voices
            // and each voice in use needs its task.
            const std::uint32_t inUse = module.getActiveVoiceCount();
            task.runAll(pool, inUse, std::min<std::uint32_t>(inUse, 4));
            // Connected anew in each block, for all eight voices, because the batch just applied
            // may have brought in a new combiner processor with a different voice count.
            for (std::uint32_t voice = 0; voice < POOL_DEVICE_VOICES; ++voice) {
                combiner->connectVoiceInport(0, voice, voices.envelopes[voice]->getOutport(0));
                combiner->connectVoiceInport(1, voice, voices.envelopes[voice]->getOutport(1));
            }
            // The difference is unsigned, so it relies on the combiner freeing voices and not
            // adding them. Relaxed order is enough, as the total is read after the join.
            const std::uint32_t before = module.getActiveVoiceCount();
            combiner->runIfChosen(&context);
            freed.fetch_add(before - module.getActiveVoiceCount(), std::memory_order_relaxed);
        }
    });

    for (int edit = 1; edit <= COMBINER_EDITS; ++edit) {
        {
            const core::NodeManager::CurrentScope scope(manager.get());
            manager->beginBatch();
            atom->setFadeOutTime(edit % 7);
            if (edit % 20 == 0) {
                // Runs from 2 to 8, within the voices of the device: edit 20 gives 2 + 6 = 8, edit
                // 40 gives 2 + 5 = 7.
                const auto count = static_cast<std::int32_t>(2 + edit % 7);
                auto* voiceCount = new engine::Arguments;
                voiceCount->addInt32(count);
                // The count and a processor made for that count travel in the same batch; apart, a
                // block could run with a node and a processor that disagree.
                manager->sendMessageToNode(combiner, core::ComponentNode::VOICE_COUNT_MESSAGE, voiceCount);
                manager->sendMessageToNode(combiner, core::AbstractAtomNode::PROCESSORS_MESSAGE,
                                           processorsOf(combinerCreator, {0, 26}, {0}, count, atom.get()));
            }
            manager->publishBatch();
        }
        manager->deliverComponentMessages();
        // Processors that were replaced are deleted here on the document side, which keeps the
        // freeing of memory out of the audio loop.
        core::RetiredProcessors::instance().deleteRetired();
        // One more than the edit, because the batch that created the combiner counts too: edit 1
        // waits for 2. Without the wait, many edits could fall into one block. The count rises
        // before the block's voices run, so the next edit is made while they are playing.
        while (applied.load(std::memory_order_acquire) < edit + 1) {
            std::this_thread::yield();
        }
    }
    stop.store(true, std::memory_order_release);
    audio.join();

    const auto& processor = dynamic_cast<const AudioVoiceCombinerProcessor&>(*combiner->getProcessors().front());
    // 300 % 7 = 6, so the fade-out time is 6 and the voice count 2 + 6 = 8.
    EXPECT_EQ(processor.getFadeOutTime(), COMBINER_EDITS % 7);
    EXPECT_EQ(processor.getVoiceCount(), 2u + COMBINER_EDITS % 7);
    EXPECT_GT(freed.load(), 0u) << "the combiner freed voices";
    std::uint32_t playing = 0;
    for (std::uint32_t voice = 0; voice < POOL_DEVICE_VOICES; ++voice) {
        playing += module.getVoiceTable().isActive(voice) ? 1 : 0;
    }
    // An assert and not an expectation, because the list is read up to this length next.
    ASSERT_EQ(module.getActiveVoiceCount(), playing);
    std::vector<std::uint32_t> listed(module.getActiveVoices(), module.getActiveVoices() + playing);
    std::sort(listed.begin(), listed.end());
    // Sorting brings equal entries side by side. No duplicates, a length equal to the number of
    // active voices, and each entry active together mean that the list is exactly the set of
    // active voices.
    EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end());
    for (const std::uint32_t voice : listed) {
        EXPECT_TRUE(module.getVoiceTable().isActive(voice)) << voice;
    }

    {
        const core::NodeManager::CurrentScope scope(manager.get());
        manager->beginBatch();
        // Released between beginBatch and publishBatch, so the node's deletion goes out as a batch
        // like the edits did.
        atom.reset();
        manager->publishBatch();
    }
    // The audio thread has ended, so this thread applies the last batch in its stead.
    manager->applyPublishedBatchesRtSafe();
    manager->deliverComponentMessages();
    manager->deliverComponentMessages();
    EXPECT_EQ(manager->getPendingDeletionCount(), 0u);
    // The manager is passed around as a global, so it is cleared before the rig that owns it goes.
    core::NodeManager::setRunning(nullptr);
    core::RetiredProcessors::instance().deleteRetired();
}

} // namespace
} // namespace kst::common_atoms
