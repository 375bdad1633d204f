// Eight LFO voices of a device run on the "audio" pool, synced to a transport history, while the document thread
// stores the atom's range and alignment delay, every value again included, and rebuilds its processors through
// the node manager (TSan). Every voice plays finite values in its range, each draws from its own generator, and
// after the last edit every voice holds the last values stored.
#include "engine/atoms/LfoAtomProcessor.h"
#include "engine/atoms/LfoAtoms.h"
#include "engine/atoms/tests/AtomsTestModel.h"
#include "engine/atoms/tests/VoicePoolRig.h"

#include "engine/node/AtomNode.h"
#include "engine/node/NodeManager.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/HistoryRing.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "base/core/Semaphore.h"
#include "base/core/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace kst::common_atoms {
namespace {

constexpr std::uint32_t VOICES = 8;
// One block is one control interval of the LFO.
constexpr std::uint32_t BLOCK = 64;
constexpr int EDITS = 300;

/// The processors message of the atom's LFO for every voice, with the atom's settings.
core::ProcessorsArguments* processorsOf(LfoAtom& atom)
{
    // Port kinds in the LFO's inport order: rate, shape, retrigger, sync, offset and free run.
    const std::vector<std::int32_t> inports = {0, 25, 8, 26, 0, 26};
    const std::vector<std::int32_t> outports = {0};
    auto* description = new core::ProcessorDescription();
    description->inportKinds = core::PortKinds(inports.data(), static_cast<std::uint32_t>(inports.size()));
    description->outportKinds = core::PortKinds(outports.data(), static_cast<std::uint32_t>(outports.size()));
    description->creator = atom.getProcessorCreator();
    auto* processors = new core::ProcessorList;
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        auto* lfo = static_cast<LfoAtomProcessor*>(
            description->creator->create(description->portLayout(), {static_cast<std::int32_t>(VOICES),
                                                                      static_cast<std::int32_t>(voice)}));
        // A new processor has seen none of the earlier messages, so it is given the atom's present
        // values before it is sent.
        lfo->setSettings(atom.getBipolar(), atom.getTransportTimeAlignmentDelay());
        processors->push_back(lfo);
    }
    return new core::ProcessorsArguments(description, processors);
}

/// The voices' LFOs, one task per voice; each checks its own block.
struct PoolVoices {
    // Each task touches only the processor and the counter of its own index, so voices need no
    // lock between them. The context and the inputs are shared and only read during a block.
    void voice(std::uint32_t k)
    {
        engine::Processor& lfo = *(*processors)[k];
        lfo.runIfChosen(context);
        const float* samples = static_cast<engine::AudioOutport*>(lfo.getOutport(0))->getBuffer()->getSamples();
        // A ramp begun in one range and ended in the other stays within both.
        for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
            if (!std::isfinite(samples[frame]) || samples[frame] < -1.0001f || samples[frame] > 1.0001f) {
                // Relaxed order is enough, because the counts are read only after the audio thread
                // has been joined.
                bad[k].fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

    // Neither pointer owns what it points to. The audio thread sets the list before every run.
    const core::ProcessorList* processors = nullptr;
    const engine::Context* context = nullptr;
    std::atomic<int> bad[VOICES] = {};
};

TEST(LfoConcurrencyTest, VoicesOnThePoolWhileTheDocumentStoresSettingsAndRebuilds)
{
    test::VoicePoolRig rig(BLOCK);
    core::NodeManager* const manager = rig.manager.get();
    test::VoicesDeviceModule module(VOICES);

    engine::HistoryRing<std::int64_t> beats(4096);
    engine::HistoryRing<std::uint8_t> flags(4096);
    std::vector<double> tempo(BLOCK, 120.0);
    engine::Context context = test::blockContext(BLOCK);
    context.tempo = tempo.data();
    context.mBeatTimeHistory = &beats;
    context.mTransportFlagsHistory = &flags;

    // All voices share these inputs. They are filled once, before the audio thread starts, and not
    // written again.
    engine::AudioOutport rate(BLOCK, 1);
    rate.getBuffer()->setConstant(3.0f);
    engine::EventOutport shape(engine::createEventBuffer(25, 4));
    shape.getEvents<engine::IntEvent>()->add({INT_MIN, 5});
    engine::EventOutport sync(engine::createEventBuffer(26, 4));
    sync.getEvents<engine::BoolEvent>()->add({INT_MIN, 1});

    auto atom = test::newObject<LfoAtom>("kestrel_common_atoms.lfo_atom");
    core::AbstractAtomNode* const node =
        test::makeNodeInOneBatch(*manager, *atom, module, [&](core::AbstractAtomNode* made) {
            manager->sendMessageToNode(made, core::AbstractAtomNode::PROCESSORS_MESSAGE, processorsOf(*atom));
        });

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    std::atomic<int> rebuilds{0};
    PoolVoices voices;
    voices.context = &context;
    // This thread stands in for the audio callback: it applies published batches, connects new
    // processors, writes the history and then runs the voices. Nothing here locks the history or
    // the processor list, so the order relies on runAll returning only when all voices are done.
    std::thread audio([&] {
        base::core::Semaphore done;
        base::core::ThreadPool::ParallelFor<PoolVoices, &PoolVoices::voice> task;
        task.setOwner(&voices, &done);
        const core::ProcessorList* connected = nullptr;
        std::int64_t position = 0;
        while (!stop.load(std::memory_order_acquire)) {
            applied.fetch_add(static_cast<int>(manager->applyPublishedBatchesRtSafe()), std::memory_order_release);
            const core::ProcessorList& processors = node->getProcessors();
            // Another list address means the processors were replaced. The new ones have no inputs
            // and no process function chosen until this block has run, so it must come before
            // runAll.
            if (&processors != connected && processors.size() == VOICES) {
                for (engine::Processor* lfo : processors) {
                    lfo->connectInport(LfoAtomProcessor::RATE_INPORT, &rate);
                    lfo->connectInport(LfoAtomProcessor::SHAPE_INPORT, &shape);
                    lfo->connectInport(LfoAtomProcessor::SYNC_INPORT, &sync);
                    lfo->refreshProcessFunc();
                }
                connected = &processors;
                rebuilds.fetch_add(1, std::memory_order_relaxed);
            }
            for (std::uint32_t frame = 0; frame < BLOCK; ++frame, ++position) {
                // 24000 frames make one beat, in the same fixed point with 32 fractional bits:
                // position 12000 gives 2^31, half a beat.
                beats.push(position * (std::int64_t{1} << 32) / 24000);
                // Plays for 15000 of every 20000 frames, so the voices follow the beat for a while
                // and then run at the tempo.
                flags.push(position % 20000 < 15000 ? 1 : 0);
            }
            voices.processors = &processors;
            task.runAll(rig.engine.getAudioPool(), VOICES, 4);
        }
    });

    rig.storeEdits(EDITS, applied, [&](int edit) {
        atom->setBipolar(edit % 3 != 0);
        // Even edits store a delay near the int32 maximum and odd ones a negative delay, so the
        // look-back is driven to both ends of the 4096-frame history. The range is true for two
        // edits out of three, which makes neighbouring edits store the same value again.
        atom->setTransportTimeAlignmentDelay(edit % 2 == 0 ? INT_MAX - edit : -edit * 1000);
        if (edit % 30 == 0) {
            // Sent after the two stores, so the rebuilt voices start with this edit's values.
            manager->sendMessageToNode(node, core::AbstractAtomNode::PROCESSORS_MESSAGE, processorsOf(*atom));
        }
    });
    stop.store(true, std::memory_order_release);
    // After the join no other thread changes the processors, so their plain state can be read
    // below.
    audio.join();

    // Ten of the edits up to 300 are multiples of 30, and the list sent when the node was made
    // must be counted as well.
    EXPECT_GT(rebuilds.load(), EDITS / 30);
    float first[VOICES];
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        EXPECT_EQ(voices.bad[voice].load(), 0) << voice;
        const auto& lfo = static_cast<const LfoAtomProcessor&>(*node->getProcessors()[voice]);
        // The last edit is 300: divisible by 3, so the range is unipolar, and even, so the delay
        // is INT_MAX - 300.
        EXPECT_EQ(lfo.getState().bipolar, EDITS % 3 != 0) << voice;
        EXPECT_EQ(lfo.getState().alignmentDelay, INT_MAX - EDITS) << voice;
        first[voice] = lfo.getRandomSource().heldPoint(0);
    }
    EXPECT_NE(first[0], first[1]) << "each voice draws from its own generator";

    // Comes last because the checks above still read the node's processors.
    rig.release(atom);
}

} // namespace
} // namespace kst::common_atoms
