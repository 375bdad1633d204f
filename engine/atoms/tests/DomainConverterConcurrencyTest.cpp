// Eight domain-converter voices of a device run on the "audio" pool while the document thread stores the atom's
// two domains, the same values again included, and rebuilds its processors through the node manager (TSan).
// Both stores of an edit arrive together between blocks, so every block converts by one stored pair; after the
// last edit every voice holds the last pair stored.
#include "engine/atoms/tests/VoicePoolRig.h"
#include "engine/atoms/MathAtomProcessors.h"
#include "engine/atoms/MathAtoms.h"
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
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/NodeMessage.h"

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
constexpr std::uint32_t BLOCK = 64;
// A multiple of both 3 and 30, so the last edit stores PAIRS[0] and also rebuilds the processors.
constexpr int EDITS = 300;
constexpr float INPUT = 0.5f;

/// The processors message of the atom's converter for every voice, mono in and out, with the atom's domains.
core::ProcessorsArguments* processorsOf(DomainConverterAtom& atom)
{
    // One port of kind 0 on each side; the same list serves inports and outports.
    const std::vector<std::int32_t> ports = {0};
    auto* description = new core::ProcessorDescription();
    description->inportKinds = core::PortKinds(ports.data(), 1);
    description->outportKinds = core::PortKinds(ports.data(), 1);
    description->creator = atom.getProcessorCreator();
    auto* processors = new core::ProcessorList;
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        auto* converter = static_cast<DomainConverterAtomProcessor*>(
            description->creator->create(description->portLayout(), {static_cast<std::int32_t>(VOICES),
                                                                      static_cast<std::int32_t>(voice)}));
        // Reads the domains the atom holds at the time of the call. A caller that stores a new
        // pair must do so first, or the rebuilt voices would start with the old one.
        converter->setDomains(core::integerOf(atom.getSourceDomain()), core::integerOf(atom.getDestinationDomain()));
        processors->push_back(converter);
    }
    // Description and processors travel together in one message, so the node gets a list that
    // matches its ports.
    return new core::ProcessorsArguments(description, processors);
}

/// The pairs the edits store in turn; the last one stays.
struct Pair {
    const core::NumericDomain* source;
    const core::NumericDomain* destination;
    // What INPUT becomes under this pair, used to recognise the pair from the output alone.
    float converted;
};

// 0.5 as a linear gain is 20 * log10(0.5) = -6.0206 dB; 0.5 dB as a gain is 10^(0.5 / 20) =
// 1.0592537; equal domains leave 0.5 as it is. The results lie more than 0.5 apart, far beyond the
// tolerance of the check.
const Pair PAIRS[] = {
    {&core::NumericDomain::LINEAR, &core::NumericDomain::DECIBEL, -6.0206f},
    {&core::NumericDomain::DECIBEL, &core::NumericDomain::LINEAR, 1.0592537f},
    {&core::NumericDomain::PITCH, &core::NumericDomain::PITCH, INPUT},
};

/// The voices' converters, one task per voice; each checks that its block converted by one of the pairs.
struct PoolVoices {
    // Runs as one pool task and writes only to the counter at index k. It accepts any of the three
    // pairs, because a task cannot know which edit was applied last.
    void voice(std::uint32_t k)
    {
        engine::Processor& converter = *(*processors)[k];
        converter.runIfChosen(context);
        const float* samples = static_cast<engine::AudioOutport*>(converter.getOutport(0))->getBuffer()->getSamples();
        bool known = false;
        for (const Pair& pair : PAIRS) {
            known = known || std::fabs(samples[0] - pair.converted) < 1.0e-4f;
        }
        for (std::uint32_t frame = 1; frame < BLOCK; ++frame) {
            // The input is constant, so every frame must equal the first. A pair changing in the
            // middle of a block would break this.
            known = known && samples[frame] == samples[0];
        }
        if (!known) {
            bad[k].fetch_add(1, std::memory_order_relaxed);
        }
    }

    // Set by the audio thread before each run of the pool and only read by the tasks.
    const core::ProcessorList* processors = nullptr;
    const engine::Context* context = nullptr;
    std::atomic<int> bad[VOICES] = {};
};

TEST(DomainConverterConcurrencyTest, VoicesOnThePoolWhileTheDocumentStoresDomainsAndRebuilds)
{
    test::VoicePoolRig rig(BLOCK);
    const std::unique_ptr<core::NodeManager>& manager = rig.manager;
    engine::tests::TestEngine& engine = rig.engine;
    test::VoicesDeviceModule module(VOICES);

    engine::Context context = test::blockContext(BLOCK);

    // A per-sample input, so every block converts all of its frames.
    engine::AudioOutport input(BLOCK, 1);
    std::fill(input.getBuffer()->getSamples(), input.getBuffer()->getSamples() + BLOCK, INPUT);
    input.getBuffer()->setStride(1);

    auto atom = test::newObject<DomainConverterAtom>("kestrel_common_atoms.domain_converter_atom");
    // Stored before the node is made, so the first processors already convert by PAIRS[0].
    atom->setSourceDomain(PAIRS[0].source);
    atom->setDestinationDomain(PAIRS[0].destination);
    // Making the node publishes the first batch, which is why the edit loop below waits for one
    // batch more than the edit number.
    core::AbstractAtomNode* const node =
        test::makeNodeInOneBatch(*manager, *atom, module, [&](core::AbstractAtomNode* made) {
            manager->sendMessageToNode(made, core::AbstractAtomNode::PROCESSORS_MESSAGE, processorsOf(*atom));
        });

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    std::atomic<int> rebuilds{0};
    PoolVoices voices;
    voices.context = &context;
    std::thread audio([&] {
        base::core::Semaphore done;
        base::core::ThreadPool::ParallelFor<PoolVoices, &PoolVoices::voice> task;
        task.setOwner(&voices, &done);
        // Address of the list whose processors were last connected. A rebuild gives the node
        // another list, and the difference in address is what reveals it.
        const core::ProcessorList* connected = nullptr;
        while (!stop.load(std::memory_order_acquire)) {
            // Applied between two runs of the pool, so both domains of an edit change while no
            // voice is converting.
            applied.fetch_add(static_cast<int>(manager->applyPublishedBatchesRtSafe()), std::memory_order_release);
            const core::ProcessorList& processors = node->getProcessors();
            // Rebuilt processors arrive without an input, so they are connected here before their
            // first block.
            if (&processors != connected && processors.size() == VOICES) {
                for (engine::Processor* converter : processors) {
                    converter->connectInport(0, &input);
                    converter->refreshProcessFunc();
                }
                connected = &processors;
                // Counts the first list as well as the later rebuilds.
                rebuilds.fetch_add(1, std::memory_order_relaxed);
            }
            voices.processors = &processors;
            task.runAll(engine.getAudioPool(), VOICES, 4);
        }
    });

    for (int edit = 1; edit <= EDITS; ++edit) {
        {
            const core::NodeManager::CurrentScope scope(manager.get());
            // Both stores share one batch. Published separately, a block could run between them
            // with the new source and the old destination.
            manager->beginBatch();
            const Pair& pair = PAIRS[edit % 3];
            atom->setSourceDomain(pair.source);
            atom->setDestinationDomain(pair.destination);
            // Edits 30, 60 and so on up to 300 rebuild, ten in all. The message follows the
            // stores, so the new processors are created with this edit's pair.
            if (edit % 30 == 0) {
                manager->sendMessageToNode(node, core::AbstractAtomNode::PROCESSORS_MESSAGE, processorsOf(*atom));
            }
            manager->publishBatch();
        }
        manager->deliverComponentMessages();
        // Frees replaced processors on the document thread, away from the audio thread.
        core::RetiredProcessors::instance().deleteRetired();
        // After edit 1 the count must reach 2: the node's batch and this one. Waiting here keeps
        // at most one edit in flight, so no pair is skipped before the audio thread has applied
        // it.
        while (applied.load(std::memory_order_acquire) < edit + 1) {
            std::this_thread::yield();
        }
    }
    stop.store(true, std::memory_order_release);
    audio.join();

    // The first connection and the ten rebuilds make 11, which is more than 300 / 30 = 10.
    EXPECT_GT(rebuilds.load(), EDITS / 30);
    // 300 % 3 is 0, so every voice must end with linear to decibel.
    const Pair& last = PAIRS[EDITS % 3];
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        EXPECT_EQ(voices.bad[voice].load(), 0) << voice;
        const auto& converter = static_cast<const DomainConverterAtomProcessor&>(*node->getProcessors()[voice]);
        EXPECT_EQ(converter.getSourceDomain(), core::integerOf(last.source)) << voice;
        EXPECT_EQ(converter.getDestinationDomain(), core::integerOf(last.destination)) << voice;
    }

    {
        const core::NodeManager::CurrentScope scope(manager.get());
        manager->beginBatch();
        // The atom is released inside a batch, so the removal of its node goes through the manager
        // like any other edit.
        atom.reset();
        manager->publishBatch();
    }
    // The audio thread has been joined, so this thread can apply the last batch itself.
    manager->applyPublishedBatchesRtSafe();
    manager->deliverComponentMessages();
    manager->deliverComponentMessages();
    // Checked after the messages are delivered, as the node's deletion is still pending until
    // then.
    EXPECT_EQ(manager->getPendingDeletionCount(), 0u);
    core::NodeManager::setRunning(nullptr);
    core::RetiredProcessors::instance().deleteRetired();
}

} // namespace
} // namespace kst::common_atoms
