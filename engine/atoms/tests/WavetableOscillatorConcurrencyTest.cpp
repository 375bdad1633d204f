// Eight voices of the wavetable oscillator run on the "audio" pool, one task per voice, while the document thread
// switches its engine wavetable among three, its phase mode and its phase spread, each store sending a table, and
// now and then makes its processors anew through the node manager (TSan). Every voice plays finite values; after
// the last edit every voice holds the last table sent; at the end only the wavetables' caches hold tables, every
// reference the voices let go having been dropped on the document thread. With 16 unison voices the document also
// switches the unison model and the audio thread the voice count among 16, 9, 2 and 13.
#include "engine/atoms/tests/VoicePoolRig.h"
#include "engine/atoms/WavetableOscillatorAtom.h"
#include "engine/atoms/WavetableOscillatorAtomProcessor.h"
#include "engine/atoms/WavetableProviderAtom.h"
#include "engine/atoms/WavetableProviderAtomProcessor.h"
#include "engine/atoms/tests/AtomsTestModel.h"
#include "engine/atoms/tests/WavetableFiles.h"
#include "engine/sampling/EngineWavetable.h"
#include "engine/sampling/SamplingRecords.h"
#include "engine/sampling/WavetableData.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/node/AtomNode.h"
#include "engine/node/NodeManager.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/RootGenericModuleNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/model/core/NodeMessage.h"
#include "engine/graph/tests/TestEngine.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/Semaphore.h"
#include "base/core/ThreadPool.h"
#include "base/core/tests/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kst::common_atoms {
namespace {

constexpr std::uint32_t VOICES = 8;
constexpr std::uint32_t BLOCK = 64;
// The count decides the final state that the checks rely on. 240 is a multiple of 3, 30 and 40, so
// in both editing loops the last edit stores a wavetable and also sends new processors.
constexpr int EDITS = 240;
// One port code for each inport, in order. The audio thread connects four of the twelve; the rest
// stay unconnected.
const std::vector<std::int32_t> INPORTS = {1, 1, 1, 25, 25, 0, 26, 0, 1, 25, 0, 0};

base::core::SmartPtr<core::EngineWavetable> wavetableFile(const base::core::tests::TemporaryDirectory& directory,
                                                          int index)
{
    const std::string path = directory.native("table" + std::to_string(index) + ".wt");
    // Indices 0, 1 and 2 give cycles of 64, 128 and 256 samples, so a switch between the files
    // changes the size of the data as well as its content.
    const std::int32_t cycleSize = 64 << index;
    std::vector<float> samples(2 * static_cast<std::size_t>(cycleSize));
    for (std::size_t n = 0; n < samples.size(); ++n) {
        // The index also scales the sine's step, and the values stay within -1 and 1, which keeps
        // the files finite and of like loudness.
        samples[n] = std::sin(0.37f * static_cast<float>(n * (index + 1)));
    }
    test::writeWavetableFile(path, cycleSize, samples);
    return test::readEngineWavetable(path);
}

/// The processors message of the atom for every voice, each with the atom's settings and table.
core::ProcessorsArguments* processorsOf(WavetableOscillatorAtom& atom)
{
    // The description and the list are handed over inside the returned arguments; nothing here
    // deletes them.
    auto* description = new core::ProcessorDescription();
    description->inportKinds = core::PortKinds(INPORTS.data(), static_cast<std::uint32_t>(INPORTS.size()));
    const std::int32_t stereo[] = {1};
    description->outportKinds = core::PortKinds(stereo, 1);
    description->creator = atom.getProcessorCreator();
    description->atom = &atom;
    WavetableOscillatorSettings settings;
    settings.phaseMode = core::integerOf(atom.getPhaseMode());
    settings.unisonPhaseSpread = atom.getEnableUnisonPhaseSpread();
    // The table is looked up from the atom's present state, so a caller that changes the wavetable
    // must do so before calling this function. The local reference keeps the table alive while the
    // voices are given it.
    const auto table = core::PlaybackWavetableData::create(
        dynamic_cast<core::EngineWavetable*>(atom.getEngineWavetable()), settings.phaseMode,
        settings.unisonPhaseSpread);
    auto* processors = new core::ProcessorList;
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        // Each voice is created with the total number of voices and its own index, 0 to 7, and all
        // eight share one table.
        processors->push_back(description->creator->create(
            description->portLayout(), {static_cast<std::int32_t>(VOICES), static_cast<std::int32_t>(voice)}));
        static_cast<WavetableOscillatorAtomProcessor*>(processors->back())->setSettings(settings, table.get());
    }
    return new core::ProcessorsArguments(description, processors);
}

const std::int32_t UNISON_COUNTS[] = {16, 9, 2, 13};

/// The document's tick after an edit: what went back to it is dropped, then it waits for the audio thread to apply
/// the edit's batch.
void afterEdit(core::NodeManager& manager, const std::atomic<int>& applied, int edit)
{
    // Delivery comes before the wait, so what the audio thread lets go while applying this edit
    // may come back only at the next edit, or in dropAtom after the last one.
    manager.deliverComponentMessages();
    core::RetiredProcessors::instance().deleteRetired();
    // The batch that created the node counts as well, so edit 1 waits for 2 applied batches. The
    // acquire load pairs with the audio thread's release, and no new batch is made before this one
    // is applied. There is no timeout: the audio thread must still be running.
    while (applied.load(std::memory_order_acquire) < edit + 1) {
        std::this_thread::yield();
    }
}

/// Deletes the atom and its node as the document does, leaving nothing pending, and stops the node manager.
template <class Atom>
void dropAtom(core::NodeManager& manager, base::core::SmartPtr<Atom>& atom)
{
    {
        const core::NodeManager::CurrentScope scope(&manager);
        manager.beginBatch();
        atom.reset();
        manager.publishBatch();
    }
    // The calling thread takes over the audio thread's part here, so that thread must have been
    // joined before. The batch was published when the scope above ended, and has to be applied
    // before the node can be deleted.
    manager.applyPublishedBatchesRtSafe();
    manager.deliverComponentMessages();
    manager.deliverComponentMessages();
    EXPECT_EQ(manager.getPendingDeletionCount(), 0u);
    // The manager is unregistered while it is still alive; the caller's unique_ptr destroys it
    // later.
    core::NodeManager::setRunning(nullptr);
    core::RetiredProcessors::instance().deleteRetired();
}

// What the pool's tasks share during one block. The audio thread sets the pointers before it
// starts the tasks; each task then works on the processor of its own index, so the counter of bad
// values is the one member they write in common.
struct PoolVoices {
    void voice(std::uint32_t k)
    {
        engine::Processor& processor = *(*processors)[k];
        processor.runIfChosen(context);
        const engine::AudioBuffer& out = *static_cast<engine::AudioOutport*>(processor.getOutport(0))->getBuffer();
        // A constant buffer is checked over its first 8 floats, a varying one over both channels
        // of the block, 2 * 64 = 128 floats.
        const std::uint32_t floats = out.isConstant() ? 8 : 2 * BLOCK;
        for (std::uint32_t i = 0; i < floats; ++i) {
            // Sixteen voices at √2/4 each sum to under 6 however their phases meet.
            if (!std::isfinite(out.getSamples()[i]) || std::abs(out.getSamples()[i]) > 6.0f) {
                // The separate finiteness test is needed because a NaN compares false with the
                // limit. Relaxed order is enough, as the total is read after the audio thread is
                // joined.
                bad.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

    const core::ProcessorList* processors = nullptr;
    const engine::Context* context = nullptr;
    std::atomic<int> bad{0};
};

// The calling thread acts as the document and a second one as the audio thread, which hands the
// voices to the pool. The document edits the atom in batches, one at a time; the audio thread
// applies them between blocks, so voices meet a new table or processor list at the start of a
// block.
void playWhileEditing(bool unison)
{
    static std::once_flag pools;
    // Both tests that call this function may run in one process, so the block pools are made once
    // and kept.
    std::call_once(pools, [] { base::core::createFixedBlockPools(); });
    core::installSamplingRecords();
    const node_test::NodeEditsEnabled edits;
    std::unique_ptr<core::NodeManager> manager(new core::NodeManager);
    core::NodeManager::setRunning(manager.get());
    engine::tests::TestEngine engine(static_cast<std::int32_t>(BLOCK), 48000.0);
    engine.setAudioPool(std::make_unique<base::core::ThreadPool>("audio", 3, base::core::Thread::NORMAL));
    test::VoicesDeviceModule module(VOICES);
    engine::Context context = test::blockContext(BLOCK);

    engine::AudioOutport pitch(BLOCK, 2);
    for (std::uint32_t k = 0; k < 2 * BLOCK; ++k) {
        // The pitch runs through 0 to 0.12 in steps of 0.02. As 7 is odd, the two interleaved
        // channels differ: frame 0 has 0 and 0.02, frame 1 has 0.04 and 0.06.
        pitch.getBuffer()->getSamples()[k] = 0.02f * static_cast<float>(k % 7);
    }
    pitch.getBuffer()->setStride(2);
    engine::AudioOutport position(BLOCK, 2);
    position.getBuffer()->setConstant(0.4f);
    engine::AudioOutport detune(BLOCK, 1);
    detune.getBuffer()->setConstant(0.3f);
    engine::DiscreteParameterOutport counts(engine::createEventBuffer(25, 4));
    // The voice count isn't sent through the node manager: the document stores it here and the
    // audio thread picks it up for its next block, hence the atomic.
    std::atomic<std::int32_t> count{unison ? UNISON_COUNTS[0] : 1};

    const base::core::tests::TemporaryDirectory directory;
    const base::core::SmartPtr<core::EngineWavetable> wavetables[3] = {
        wavetableFile(directory, 0), wavetableFile(directory, 1), wavetableFile(directory, 2)};
    auto atom = test::newObject<WavetableOscillatorAtom>("kestrel_common_atoms.wavetable_oscillator_atom");
    core::AbstractAtomNode* const node =
        test::makeNodeInOneBatch(*manager, *atom, module, [&](core::AbstractAtomNode* made) {
            // The wavetable is stored first because processorsOf reads it from the atom; in the
            // other order the first processors would start without a table.
            atom->setEngineWavetable(wavetables[0].get());
            manager->sendMessageToNode(made, core::AbstractAtomNode::PROCESSORS_MESSAGE, processorsOf(*atom));
        });

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    std::atomic<int> rebuilds{0};
    PoolVoices voices;
    voices.context = &context;
    // The thread uses the locals above by reference, so it has to be joined before this function
    // returns.
    std::thread audio([&] {
        base::core::Semaphore done;
        base::core::ThreadPool::ParallelFor<PoolVoices, &PoolVoices::voice> task;
        task.setOwner(&voices, &done);
        const core::ProcessorList* connected = nullptr;
        while (!stop.load(std::memory_order_acquire)) {
            // Batches are applied before this block's tasks start. The counter rises after they
            // are applied, so a document thread that sees the new count can rely on the edit
            // having reached the node.
            applied.fetch_add(static_cast<int>(manager->applyPublishedBatchesRtSafe()), std::memory_order_release);
            const core::ProcessorList& processors = node->getProcessors();
            // A rebuild brings a new list at another address, since the node still holds the old
            // list when the new one is allocated. Its processors start with no inports connected,
            // so they are wired once here before they run.
            if (&processors != connected && processors.size() == VOICES) {
                for (engine::Processor* processor : processors) {
                    processor->connectInport(WavetableOscillatorAtomProcessor::PITCH_INPORT, &pitch);
                    processor->connectInport(WavetableOscillatorAtomProcessor::POSITION_INPORT, &position);
                    processor->connectInport(WavetableOscillatorAtomProcessor::DETUNE_INPORT, &detune);
                    processor->connectInport(WavetableOscillatorAtomProcessor::VOICE_COUNT_INPORT, &counts);
                    // The refresh follows the four connections, so it works on the final wiring.
                    processor->refreshProcessFunc();
                }
                connected = &processors;
                rebuilds.fetch_add(1, std::memory_order_relaxed);
            }
            // The buffer is emptied and refilled for each block before the voices start, so they
            // read exactly one count event and nothing writes to it meanwhile.
            counts.getBuffer()->clear();
            counts.getEvents<engine::IntEvent>()->add({0, count.load(std::memory_order_relaxed)});
            voices.processors = &processors;
            if (processors.size() == VOICES) {
                task.runAll(engine.getAudioPool(), VOICES, 4);
            }
        }
    });

    for (int edit = 1; edit <= EDITS; ++edit) {
        {
            const core::NodeManager::CurrentScope scope(manager.get());
            manager->beginBatch();
            // The edits take turns: 1, 4, 7 change the phase mode or unison model, 2, 5, 8 the
            // spread and the voice count, and 3, 6, 9 the wavetable, with indices 1, 2, 0.
            switch (edit % 3) {
            case 0: atom->setEngineWavetable(wavetables[(edit / 3) % 3].get()); break;
            case 1:
                if (unison && edit % 2 == 1) {
                    // The odd edits of this case are 1, 7, 13 and so on, for which edit / 6 is 0,
                    // 1, 2, so the three models follow one another.
                    const WavetableUnisonModel* models[] = {&WavetableUnisonModel::FLAT, &WavetableUnisonModel::PYRAMID,
                                                            &WavetableUnisonModel::PRIME};
                    atom->setUnisonModel(models[(edit / 6) % 3]);
                } else {
                    atom->setPhaseMode(edit % 4 == 1 ? &WavetablePhaseMode::ALIGNED : &WavetablePhaseMode::DIFFUSED);
                }
                break;
            default:
                // The spread is on after edits 5, 20, 35 and so on, and off after the other edits
                // of this case.
                atom->setEnableUnisonPhaseSpread(edit % 5 == 0);
                if (unison) {
                    // Edits 2, 5, 8 and 11 store 16, 9, 2 and 13, then the round starts again.
                    count.store(UNISON_COUNTS[(edit / 3) % 4], std::memory_order_relaxed);
                }
                break;
            }
            if (edit % 30 == 0) {
                // Edits 30, 60, up to 240 fall on the wavetable case, so the table message and the
                // new processors share a batch. The processors are built after the store and thus
                // start with the new table.
                manager->sendMessageToNode(node, core::AbstractAtomNode::PROCESSORS_MESSAGE, processorsOf(*atom));
            }
            manager->publishBatch();
        }
        afterEdit(*manager, applied, edit);
    }
    // afterEdit has already waited for edit 240 to be applied, so stopping now loses no batch.
    // After the join, this thread may read the node's processors directly.
    stop.store(true, std::memory_order_release);
    audio.join();

    // 240 / 30 makes 8 rebuilds; the wiring of the first list is counted too, which is why the
    // check is for at least that number.
    EXPECT_GE(rebuilds.load(), EDITS / 30);
    EXPECT_EQ(voices.bad.load(), 0);
    // The atom ends with wavetable 2 from edit 240, DIFFUSED from edit 238 and the spread off from
    // edit 239. As tables are cached, this call returns the object the voices should hold, and
    // addresses can be compared.
    const auto last = core::PlaybackWavetableData::create(dynamic_cast<core::EngineWavetable*>(atom->getEngineWavetable()),
                                                          core::integerOf(atom->getPhaseMode()),
                                                          atom->getEnableUnisonPhaseSpread());
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        const auto& processor = dynamic_cast<const WavetableOscillatorAtomProcessor&>(*node->getProcessors()[voice]);
        EXPECT_EQ(processor.getTable(), last.get()) << voice;
    }

    // The atom, its node and the voices must be gone before references are counted, as each voice
    // may hold one.
    dropAtom(*manager, atom);
    // The caches' references alone are left (and this test's one of the last).
    for (const auto& wavetable : wavetables) {
        for (int slot = 0; slot < 2 * core::PlaybackWavetableData::PHASE_MODES; ++slot) {
            // Slots whose combination of settings was never asked for are empty and skipped. For
            // the others, a count above the expected one means that a voice or a message kept its
            // reference.
            if (const core::PlaybackWavetableData* table = wavetable->playbackSlot(slot).get()) {
                EXPECT_EQ(table->getRefCount(), table == last.get() ? 2 : 1) << slot;
            }
        }
    }
}

TEST(WavetableOscillatorConcurrencyTest, VoicesOnThePoolWhileTheDocumentSwitchesTablesAndRebuilds)
{
    playWhileEditing(false);
}

TEST(WavetableUnisonConcurrencyTest, UnisonVoicesOnThePoolWhileTheDocumentSwitchesModelsCountsAndTables)
{
    playWhileEditing(true);
}

// The provider on the audio thread while the document switches its wavetable among none and two files: a reader
// reads every sample of the newest record each block, and after the last edit the record describes the last data.
TEST(WavetableUnisonConcurrencyTest, ProviderDataWhileAReaderReadsTheNewestRecord)
{
    core::installSamplingRecords();
    const node_test::NodeEditsEnabled edits;
    std::unique_ptr<core::NodeManager> manager(new core::NodeManager);
    core::NodeManager::setRunning(manager.get());
    engine::tests::TestEngine engine(static_cast<std::int32_t>(BLOCK), 48000.0);
    test::VoicesDeviceModule module(1);
    engine::Context context;
    context.blockFrames = BLOCK;
    context.sampleRate = 48000.0;
    context.inverseSampleRate = 1.0 / 48000.0;
    const base::core::tests::TemporaryDirectory directory;
    const base::core::SmartPtr<core::EngineWavetable> wavetables[2] = {wavetableFile(directory, 0),
                                                                      wavetableFile(directory, 1)};
    auto atom = test::newObject<WavetableProviderAtom>("kestrel_common_atoms.wavetable_provider_atom");
    // Builds the provider's processor from the atom's wavetable at the moment of the call; without
    // a wavetable the processor gets null data.
    auto processorsOfProvider = [&] {
        auto* description = new core::ProcessorDescription();
        const std::int32_t outports[] = {0x8014};
        description->outportKinds = core::PortKinds(outports, 1);
        description->creator = atom->getProcessorCreator();
        description->atom = atom.get();
        auto* processors = new core::ProcessorList;
        processors->push_back(description->creator->create(description->portLayout()));
        auto* wavetable = dynamic_cast<core::EngineWavetable*>(atom->getEngineWavetable());
        static_cast<WavetableProviderAtomProcessor*>(processors->back())
            ->setData(wavetable != nullptr ? wavetable->getData().get() : nullptr);
        return new core::ProcessorsArguments(description, processors);
    };
    // No wavetable has been stored yet, so the first processor starts with null data and the
    // reader meets the empty record before the first file.
    core::AbstractAtomNode* const node =
        test::makeNodeInOneBatch(*manager, *atom, module, [&](core::AbstractAtomNode* made) {
            manager->sendMessageToNode(made, core::AbstractAtomNode::PROCESSORS_MESSAGE, processorsOfProvider());
        });

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    std::atomic<int> bad{0};
    std::thread audio([&] {
        const core::ProcessorList* ready = nullptr;
        while (!stop.load(std::memory_order_acquire)) {
            applied.fetch_add(static_cast<int>(manager->applyPublishedBatchesRtSafe()), std::memory_order_release);
            const core::ProcessorList& processors = node->getProcessors();
            if (processors.size() != 1) {
                continue;
            }
            // There are no inports to connect here, so a new list needs just one refresh before
            // its first run.
            if (&processors != ready) {
                processors.front()->refreshProcessFunc();
                ready = &processors;
            }
            processors.front()->runIfChosen(&context);
            const engine::EventBufferBase& records =
                *static_cast<engine::EventOutport*>(processors.front()->getOutport(0))->getBuffer();
            // The newest record is the last one, at count - 1, so the provider must leave at least
            // one record in its buffer after each run, even without a wavetable.
            const auto& newest =
                *static_cast<const WavetableProviderAtomProcessor::Record*>(records.getRecord(records.getCount() - 1u));
            float sum = 0.0f;
            // Reading the whole range, 2 * 64 = 128 samples for the first file and 2 * 128 = 256
            // for the second, makes the reader touch all the memory the record describes, so data
            // freed during the block would show under a sanitizer.
            for (std::int32_t k = 0; newest.samples != nullptr && k < newest.frameCount * newest.cycleSize; ++k) {
                sum += newest.samples[k];
            }
            // The samples are sines, so their sum must be finite. A record without samples must
            // also have a frame count of 0, and one with samples must not.
            if (!std::isfinite(sum) || (newest.samples == nullptr) != (newest.frameCount == 0)) {
                bad.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });

    for (int edit = 1; edit <= EDITS; ++edit) {
        {
            const core::NodeManager::CurrentScope scope(manager.get());
            manager->beginBatch();
            // Edits 1, 2 and 3 store the second file, no wavetable and the first file, and so on
            // in turn.
            atom->setEngineWavetable(edit % 3 == 2 ? nullptr : wavetables[edit % 3].get());
            // The rebuilds meet all three states: edit 40 has the second file, edit 80 no
            // wavetable and edit 120 the first file.
            if (edit % 40 == 0) {
                manager->sendMessageToNode(node, core::AbstractAtomNode::PROCESSORS_MESSAGE, processorsOfProvider());
            }
            manager->publishBatch();
        }
        afterEdit(*manager, applied, edit);
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_EQ(bad.load(), 0);
    const auto& processor = dynamic_cast<const WavetableProviderAtomProcessor&>(*node->getProcessors().front());
    // 240 % 3 is 0, so the last edit stored the first file, and the processor must point to that
    // file's own data object.
    EXPECT_EQ(processor.getData(), wavetables[EDITS % 3].get()->getData().get());

    dropAtom(*manager, atom);
    // The wavetables' own references alone are left.
    for (const auto& wavetable : wavetables) {
        // Dropping the atom has released the processors, so any higher count would mean that a
        // reference to the data was left behind.
        EXPECT_EQ(wavetable->getData()->getRefCount(), 1);
    }
}

} // namespace
} // namespace kst::common_atoms
