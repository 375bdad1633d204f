// Eight-voice low-cut, allpass, nested allpass, moving-average and moving-maximum atoms run on the "audio" pool,
// one task per voice, while the document thread edits "pole_count", every value again included, and now and then
// edits "max_delay_time" and makes all their processors anew through the node manager (TSan). Every voice plays
// finite values; after the last edit every low-cut voice holds the last pole count stored and every allpass
// voice the line of the last delay time.
#include "engine/atoms/tests/VoicePoolRig.h"
#include "engine/atoms/FilterAtomProcessors.h"
#include "engine/atoms/FilterAtoms.h"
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
// The order is fixed throughout: low cut 0, allpass 1, nested allpass 2, moving average 3, moving
// maximum 4. The port tables, the inport wiring and the final checks index by it.
constexpr std::uint32_t ATOMS = 5;
constexpr std::uint32_t BLOCK = 64;
constexpr int EDITS = 300;
// These are port kinds as the port layout takes them, not channel counts.
constexpr std::int32_t MONO = 0;
constexpr std::int32_t STEREO = 1;

/// The processors message of the atom for every voice, made by the atom with its settings.
core::ProcessorsArguments* processorsOf(core::Atom& atom, const std::vector<std::int32_t>& inports,
                                        const std::vector<std::int32_t>& outports)
{
    // Neither the description nor the list is freed here; both pointers go into the returned
    // message.
    auto* description = new core::ProcessorDescription();
    description->inportKinds = core::PortKinds(inports.data(), static_cast<std::uint32_t>(inports.size()));
    description->outportKinds = core::PortKinds(outports.data(), static_cast<std::uint32_t>(outports.size()));
    description->creator = atom.getProcessorCreator();
    description->atom = &atom;
    auto* processors = new core::ProcessorList;
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        processors->push_back(description->creator->create(
            description->portLayout(), {static_cast<std::int32_t>(VOICES), static_cast<std::int32_t>(voice)}));
        // The creator is given just the port layout and the voice, so the atom's settings are put
        // in by hand. This happens on the calling thread before the message is sent, while no
        // audio thread can see the processor. The casts of the atom hold because the creator came
        // from that same atom. The two moving filters match no branch and stay as created.
        if (auto* lowCut = dynamic_cast<LowCutAtomProcessor*>(processors->back())) {
            lowCut->setPoleCount(static_cast<LowCutAtom&>(atom).getPoleCount());
        } else if (auto* allpass = dynamic_cast<AllpassFilterAtomProcessor*>(processors->back())) {
            allpass->setMaxDelayTime(static_cast<AllpassFilterAtom&>(atom).getMaxDelayTime());
        } else if (auto* nested = dynamic_cast<NestedAllpassFilterAtomProcessor*>(processors->back())) {
            nested->setMaxDelayTime(static_cast<NestedAllpassFilterAtom&>(atom).getMaxDelayTime());
        }
    }
    return new core::ProcessorsArguments(description, processors);
}

/// Every voice of every atom, one task each; each checks its own block.
struct PoolVoices {
    void voice(std::uint32_t k)
    {
        // Task k is voice k % 8 of atom k / 8: task 17 runs voice 1 of atom 2. The 40 tasks thus
        // reach 40 different processors, and no two threads share one within a pass.
        engine::Processor& processor = *(*processors[k / VOICES])[k % VOICES];
        processor.runIfChosen(context);
        const engine::AudioBuffer& out = *static_cast<engine::AudioOutport*>(processor.getOutport(0))->getBuffer();
        // Of a constant buffer just the first 8 floats are looked at; otherwise it is every frame
        // of every channel, 128 floats for a stereo block.
        const std::uint32_t floats = out.isConstant() ? 8 : BLOCK * static_cast<std::uint32_t>(out.getChannelCount());
        for (std::uint32_t i = 0; i < floats; ++i) {
            // The finite test is needed besides the limit, since a NaN compares false with 4. The
            // input is a sine within ±1, so a value past 4 means a filter running away.
            if (!std::isfinite(out.getSamples()[i]) || std::abs(out.getSamples()[i]) > 4.0f) {
                // Several tasks may count at once, hence the atomic; relaxed order is enough
                // because the total is read after the audio thread is joined.
                bad.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

    // Plain pointers to the nodes' own lists, null at first. The audio thread sets them anew in
    // each pass before it starts the tasks, as a rebuild replaces the list.
    const core::ProcessorList* processors[ATOMS] = {};
    const engine::Context* context = nullptr;
    std::atomic<int> bad{0};
};

TEST(FilterAtomsConcurrencyTest, VoicesOnThePoolWhileTheDocumentEditsPoleCountsAndDelayTimesAndRebuilds)
{
    test::VoicePoolRig rig(BLOCK);
    const std::unique_ptr<core::NodeManager>& manager = rig.manager;
    engine::tests::TestEngine& engine = rig.engine;
    test::VoicesDeviceModule module(VOICES);
    engine::Context context = test::blockContext(BLOCK);

    engine::AudioOutport time(BLOCK, 1);
    // 0.003 stays below the smallest maximum delay time the edits store, 0.01 at edit 30.
    time.getBuffer()->setConstant(0.003f);
    engine::AudioOutport coefficient(BLOCK, 1);
    coefficient.getBuffer()->setConstant(0.5f);
    engine::AudioOutport signal(BLOCK, 2);
    for (std::uint32_t k = 0; k < 2 * BLOCK; ++k) {
        signal.getBuffer()->getSamples()[k] = std::sin(0.05f * static_cast<float>(k));
    }
    // The samples were written straight into the buffer, so its layout has to be stated: two
    // floats per frame.
    signal.getBuffer()->setStride(2);

    auto lowCut = test::newObject<LowCutAtom>("kestrel_common_atoms.low_cut_atom");
    auto allpass = test::newObject<AllpassFilterAtom>("kestrel_common_atoms.allpass_filter_atom");
    auto nested = test::newObject<NestedAllpassFilterAtom>("kestrel_common_atoms.nested_allpass_filter_atom");
    auto average = test::newObject<MovingAverageFilterAtom>("kestrel_common_atoms.moving_average_filter_atom");
    auto maximum = test::newObject<MovingMaximumFilterAtom>("kestrel_common_atoms.moving_maximum_filter_atom");
    core::Atom* atoms[ATOMS] = {lowCut.get(), allpass.get(), nested.get(), average.get(), maximum.get()};
    const std::vector<std::int32_t> inports[ATOMS] = {
        {STEREO}, {STEREO, MONO, MONO}, {STEREO, MONO, MONO, MONO, MONO}, {STEREO}, {STEREO}};
    const std::vector<std::int32_t> outports[ATOMS] = {{STEREO}, {STEREO}, {STEREO}, {STEREO}, {STEREO}};
    core::AbstractAtomNode* nodes[ATOMS] = {};
    // The nodes are captured by reference because they are still null here; makeNodesInOneBatch
    // must fill them before this runs. In the edit loop it is called between beginBatch and
    // publishBatch, so the five messages belong to one batch.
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
        // The list last wired for each atom. A different address means the processors were made
        // anew and have no inputs yet.
        const core::ProcessorList* connected[ATOMS] = {};
        while (!stop.load(std::memory_order_acquire)) {
            // Batches are applied on this thread at the top of a pass, and the lists are fetched
            // again right after, so the tasks of the pass get the current ones.
            applied.fetch_add(static_cast<int>(manager->applyPublishedBatchesRtSafe()), std::memory_order_release);
            bool ready = true;
            for (std::uint32_t a = 0; a < ATOMS; ++a) {
                const core::ProcessorList& processors = nodes[a]->getProcessors();
                if (&processors != connected[a] && processors.size() == VOICES) {
                    for (engine::Processor* processor : processors) {
                        for (std::uint32_t k = 0; k < processor->getNumInports(); ++k) {
                            // Inport 0 takes the signal. The nested allpass (atom 2) has the time
                            // on inports 1 and 2 and the coefficient on 3 and 4; the allpass has
                            // the time on 1 and the coefficient on 2. The other atoms have one
                            // inport.
                            processor->connectInport(k, k == 0 ? &signal : (a == 2 ? k < 3 : k == 1) ? &time
                                                                                           : &coefficient);
                        }
                        // This comes after all inports are connected, so that the process function
                        // is chosen with the final wiring.
                        processor->refreshProcessFunc();
                    }
                    connected[a] = &processors;
                    rebuilds.fetch_add(1, std::memory_order_relaxed);
                }
                ready = ready && processors.size() == VOICES;
                voices.processors[a] = &processors;
            }
            // Nothing runs until all five atoms have their eight voices; before that a task could
            // index past the end of a list.
            if (ready) {
                task.runAll(engine.getAudioPool(), VOICES * ATOMS, 4);
            }
        }
    });

    for (int edit = 1; edit <= EDITS; ++edit) {
        {
            const core::NodeManager::CurrentScope scope(manager.get());
            manager->beginBatch();
            // The values run 2, 3, 4, 1 and round again; edit 300 stores 1.
            lowCut->setPoleCount(1 + edit % 4);
            if (edit % 30 == 0) {
                // The new times are stored before rebuild(), which reads them from the atoms. Edit
                // 30 gives 0.01 and 0.02, edit 300 gives 0.1 and 0.2.
                allpass->setMaxDelayTime(0.01 * (edit / 30));
                nested->setMaxDelayTime(0.02 * (edit / 30));
                rebuild();
            }
            manager->publishBatch();
        }
        manager->deliverComponentMessages();
        // Retired processors are deleted on this thread, which keeps that work out of the audio
        // loop.
        core::RetiredProcessors::instance().deleteRetired();
        // The batch that made the nodes is counted too, so edit 1 waits for 2. Waiting here keeps
        // at most one edit ahead of the audio thread.
        while (applied.load(std::memory_order_acquire) < edit + 1) {
            std::this_thread::yield();
        }
    }
    // The pass that applied the last batch still wires the new lists before it looks at this flag
    // again, so the last rebuild is counted.
    stop.store(true, std::memory_order_release);
    audio.join();

    // The ten rebuilds of five atoms give 50, and the first wiring of the five adds to that, hence
    // strictly more than 50.
    EXPECT_GT(rebuilds.load(), ATOMS * EDITS / 30);
    EXPECT_EQ(voices.bad.load(), 0);
    // The integer division makes this the time of the last rebuild: 0.01 × 10 = 0.1.
    const std::uint32_t line = AllpassFilterAtomProcessor::lineLengthFor(0.01 * (EDITS / 30), 48000);
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        const auto& cut = dynamic_cast<const LowCutAtomProcessor&>(*nodes[0]->getProcessors()[voice]);
        EXPECT_EQ(cut.getPoleCount(), 1 + EDITS % 4) << voice;
        const auto& filter = dynamic_cast<const AllpassFilterAtomProcessor&>(*nodes[1]->getProcessors()[voice]);
        EXPECT_EQ(filter.getLineLength(), line) << voice;
    }

    {
        // The atoms are let go with the manager current and a batch open, so that what their
        // release sends goes into this batch.
        const core::NodeManager::CurrentScope scope(manager.get());
        manager->beginBatch();
        lowCut.reset();
        allpass.reset();
        nested.reset();
        average.reset();
        maximum.reset();
        manager->publishBatch();
    }
    // The audio thread has ended, so this thread applies the last batch itself.
    manager->applyPublishedBatchesRtSafe();
    manager->deliverComponentMessages();
    manager->deliverComponentMessages();
    EXPECT_EQ(manager->getPendingDeletionCount(), 0u);
    // Clears the static pointer before the rig that holds the manager goes out of scope.
    core::NodeManager::setRunning(nullptr);
    core::RetiredProcessors::instance().deleteRetired();
}

} // namespace
} // namespace kst::common_atoms
