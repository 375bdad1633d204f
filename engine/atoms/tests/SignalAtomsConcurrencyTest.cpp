// Eight-voice sine, noise, follower, limiter and shifter atoms run on the "audio" pool, one task per voice, while
// the document thread edits "high_quality", every value again included, and now and then makes all their
// processors anew through the node manager (TSan). Every voice plays finite values; after the last edit every
// sine voice holds the last value stored.
#include "engine/atoms/tests/VoicePoolRig.h"
#include "engine/atoms/SignalAtomProcessors.h"
#include "engine/atoms/SignalAtoms.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/node/AtomNode.h"
#include "engine/node/NodeManager.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/RootGenericModuleNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/Semaphore.h"
#include "base/core/ThreadPool.h"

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
constexpr std::uint32_t ATOMS = 5;
constexpr std::uint32_t BLOCK = 64;
// A multiple of 3 and of 30: the last edit stores false and also rebuilds, and there are 300 / 30
// = 10 rebuilds in the loop.
constexpr int EDITS = 300;
constexpr std::int32_t MONO = 0;
constexpr std::int32_t STEREO = 1;

/// The processors message of the atom for every voice, made by the atom with its settings.
core::ProcessorsArguments* processorsOf(core::Atom& atom, const std::vector<std::int32_t>& inports,
                                        const std::vector<std::int32_t>& outports)
{
    auto* description = new core::ProcessorDescription();
    description->inportKinds = core::PortKinds(inports.data(), static_cast<std::uint32_t>(inports.size()));
    description->outportKinds = core::PortKinds(outports.data(), static_cast<std::uint32_t>(outports.size()));
    description->creator = atom.getProcessorCreator();
    description->atom = &atom;
    auto* processors = new core::ProcessorList;
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        // The second number of the pair is the voice's index, the first the count of voices; the
        // noise check at the end of the test relies on voices differing.
        processors->push_back(description->creator->create(
            description->portLayout(), {static_cast<std::int32_t>(VOICES), static_cast<std::int32_t>(voice)}));
        // Copies the atom's flag into each new sine processor, so a rebuild keeps the setting
        // without a further message. For the other atoms the cast gives null and nothing is set.
        // It reads the atom, so it belongs on the thread that edits the atom.
        if (auto* sine = dynamic_cast<SineOscillatorProcessor*>(processors->back())) {
            sine->setHighQuality(static_cast<SineOscillatorAtom&>(atom).getHighQuality());
        }
    }
    return new core::ProcessorsArguments(description, processors);
}

/// Every voice of every atom, one task each; each checks its own block.
struct PoolVoices {
    void voice(std::uint32_t k)
    {
        // Splits the task number into atom and voice: k = 19 gives atom 19 / 8 = 2, the follower,
        // and voice 19 % 8 = 3.
        engine::Processor& processor = *(*processors[k / VOICES])[k % VOICES];
        processor.runIfChosen(context);
        const engine::AudioBuffer& out = *static_cast<engine::AudioOutport*>(processor.getOutport(0))->getBuffer();
        // A constant buffer is checked in its first 8 floats, since the rest need not hold the
        // block's values; otherwise 64 floats for mono and 128 for stereo.
        const std::uint32_t floats = out.isConstant() ? 8 : BLOCK * static_cast<std::uint32_t>(out.getChannelCount());
        for (std::uint32_t i = 0; i < floats; ++i) {
            if (!std::isfinite(out.getSamples()[i]) || std::abs(out.getSamples()[i]) > 4.0f) {
                // Relaxed order is enough for a plain count, because the test reads it after
                // joining the audio thread.
                bad.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

    const core::ProcessorList* processors[ATOMS] = {};
    const engine::Context* context = nullptr;
    std::atomic<int> bad{0};
};

TEST(SignalAtomsConcurrencyTest, VoicesOnThePoolWhileTheDocumentEditsHighQualityAndRebuilds)
{
    test::VoicePoolRig rig(BLOCK);
    const std::unique_ptr<core::NodeManager>& manager = rig.manager;
    engine::tests::TestEngine& engine = rig.engine;
    test::VoicesDeviceModule module(VOICES);
    engine::Context context = test::blockContext(BLOCK);

    engine::AudioOutport frequency(BLOCK, 1);
    frequency.getBuffer()->setConstant(440.0f);
    engine::AudioOutport time(BLOCK, 1);
    time.getBuffer()->setConstant(0.01f);
    engine::AudioOutport signal(BLOCK, 2);
    // The index counts interleaved floats, not frames, so the two channels carry the same sine one
    // step apart.
    for (std::uint32_t k = 0; k < 2 * BLOCK; ++k) {
        signal.getBuffer()->getSamples()[k] = std::sin(0.05f * static_cast<float>(k));
    }
    signal.getBuffer()->setStride(2);

    auto sine = test::newObject<SineOscillatorAtom>("kestrel_common_atoms.sine_oscillator_atom");
    auto noise = test::newObject<NoiseAtom>("kestrel_common_atoms.noise_atom");
    auto follower = test::newObject<EnvelopeFollowerAtom>("kestrel_common_atoms.envelope_follower_atom");
    auto slew = test::newObject<SlewRateAtom>("kestrel_common_atoms.slew_rate_atom");
    auto shifter = test::newObject<FrequencyShifterAtom>("kestrel_common_atoms.frequency_shifter_atom");
    // The order here is shared by inports, outports, nodes and the lists given to the pool. The
    // sine must stay at 0 and the noise at 1: the wiring below and the checks at the end use those
    // indices.
    core::Atom* atoms[ATOMS] = {sine.get(), noise.get(), follower.get(), slew.get(), shifter.get()};
    const std::vector<std::int32_t> inports[ATOMS] = {
        {MONO}, {}, {STEREO, MONO, MONO}, {STEREO, MONO}, {STEREO, MONO}};
    const std::vector<std::int32_t> outports[ATOMS] = {{MONO}, {STEREO}, {STEREO}, {STEREO}, {STEREO}};
    core::AbstractAtomNode* nodes[ATOMS] = {};
    const auto rebuild = [&] {
        for (std::uint32_t a = 0; a < ATOMS; ++a) {
            manager->sendMessageToNode(nodes[a], core::AbstractAtomNode::PROCESSORS_MESSAGE,
                                       processorsOf(*atoms[a], inports[a], outports[a]));
        }
    };
    test::makeNodesInOneBatch(*manager, atoms, nodes, module, rebuild);

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    std::atomic<int> rebuilds{0};
    PoolVoices voices;
    voices.context = &context;
    std::thread audio([&] {
        base::core::Semaphore done;
        base::core::ThreadPool::ParallelFor<PoolVoices, &PoolVoices::voice> task;
        task.setOwner(&voices, &done);
        // The list last wired for each atom, known to the audio thread alone. A list at another
        // address counts as rebuilt and has its inports connected before it plays.
        const core::ProcessorList* connected[ATOMS] = {};
        while (!stop.load(std::memory_order_acquire)) {
            // Batches are applied here, ahead of the pool run of the same pass. The release order
            // pairs with the acquire load in the edit loop, which waits for this count.
            applied.fetch_add(static_cast<int>(manager->applyPublishedBatchesRtSafe()), std::memory_order_release);
            bool ready = true;
            for (std::uint32_t a = 0; a < ATOMS; ++a) {
                const core::ProcessorList& processors = nodes[a]->getProcessors();
                if (&processors != connected[a] && processors.size() == VOICES) {
                    for (engine::Processor* processor : processors) {
                        for (std::uint32_t k = 0; k < processor->getNumInports(); ++k) {
                            // The sine's one inport gets 440; for the others inport 0 gets the
                            // stereo signal and later ones the constant 0.01. The noise has no
                            // inports, so the loop does nothing for it.
                            processor->connectInport(k, a == 0 ? &frequency : k == 0 ? &signal : &time);
                        }
                        processor->refreshProcessFunc();
                    }
                    connected[a] = &processors;
                    rebuilds.fetch_add(1, std::memory_order_relaxed);
                }
                // The pool runs once all five atoms have a full list of eight voices; until then a
                // task could index past the end of a list.
                ready = ready && processors.size() == VOICES;
                voices.processors[a] = &processors;
            }
            if (ready) {
                task.runAll(engine.getAudioPool(), VOICES * ATOMS, 4);
            }
        }
    });

    for (int edit = 1; edit <= EDITS; ++edit) {
        {
            const core::NodeManager::CurrentScope scope(manager.get());
            manager->beginBatch();
            // Gives true, true, false, true, true, false and so on, so one edit in three repeats
            // the value before it.
            sine->setHighQuality(edit % 3 != 0);
            // Comes after the setter and in the same batch, so the new processors are made with
            // the value just stored.
            if (edit % 30 == 0) {
                rebuild();
            }
            manager->publishBatch();
        }
        manager->deliverComponentMessages();
        core::RetiredProcessors::instance().deleteRetired();
        // The batch that made the nodes counts as the first, so edit 1 waits for 2 batches.
        // Waiting keeps the document at most one batch ahead and makes sure the last edit is
        // applied before stop is set.
        while (applied.load(std::memory_order_acquire) < edit + 1) {
            std::this_thread::yield();
        }
    }
    stop.store(true, std::memory_order_release);
    // After the join this thread can read the processors without a race, and it applies the last
    // batch itself further down.
    audio.join();

    // The first lists add 5 and the ten rebuilds up to 50 more. More than 50 therefore means that
    // exchanges were seen after the first wiring as well.
    EXPECT_GT(rebuilds.load(), ATOMS * EDITS / 30);
    EXPECT_EQ(voices.bad.load(), 0);
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        const auto& processor = dynamic_cast<const SineOscillatorProcessor&>(*nodes[0]->getProcessors()[voice]);
        EXPECT_EQ(processor.isHighQuality(), EDITS % 3 != 0) << voice;
    }
    const auto& first = dynamic_cast<const NoiseProcessor&>(*nodes[1]->getProcessors()[0]);
    const auto& second = dynamic_cast<const NoiseProcessor&>(*nodes[1]->getProcessors()[1]);
    EXPECT_NE(first.getSeed(), second.getSeed()) << "each voice draws from its own seed";

    {
        // The atoms are destroyed with the manager current and a batch open, so what their removal
        // sends goes out in one batch, applied below.
        const core::NodeManager::CurrentScope scope(manager.get());
        manager->beginBatch();
        sine.reset();
        noise.reset();
        follower.reset();
        slew.reset();
        shifter.reset();
        manager->publishBatch();
    }
    manager->applyPublishedBatchesRtSafe();
    manager->deliverComponentMessages();
    manager->deliverComponentMessages();
    EXPECT_EQ(manager->getPendingDeletionCount(), 0u);
    core::NodeManager::setRunning(nullptr);
    core::RetiredProcessors::instance().deleteRetired();
}

} // namespace
} // namespace kst::common_atoms
