// Eight step sequencer voices of a device run on the "audio" pool, synced to a transport history that starts and
// stops, while the document thread stores the atom's alignment delay, every value again included, and rebuilds its
// processors through the node manager (TSan). Every voice outputs indexes within its count, and after the last
// edit every voice holds the last delay stored.
#include "engine/atoms/ClockAtoms.h"
#include "engine/atoms/StepSequencerAtomProcessor.h"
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
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace kst::common_atoms {
namespace {

// Two threads share a NodeManager here: the test's own thread stores delays and sends rebuilt
// processor lists, and an audio thread applies the published batches at the start of each block.
// The audio thread then connects a newly seen list to fixed input streams, pushes one block of
// transport history and spreads the voices over the pool through PoolVoices. processorsOf builds
// each list on the sending thread, so a list is complete before it is published. Results are
// gathered in atomics while the threads run. The final states are read after the audio thread has
// been joined.
constexpr std::uint32_t VOICES = 8;
constexpr std::uint32_t BLOCK = 64;
constexpr int EDITS = 300;

// Sent on the count stream and used as the bound in PoolVoices::voice, so the indexes 0 to 4 pass
// and 5 is counted as bad.
constexpr std::int32_t COUNT = 5;

/// The processors message of the atom's sequencer for every voice, with the atom's delay.
core::ProcessorsArguments* processorsOf(StepSequencerAtom& atom)
{
    // The kinds have to agree with what the test connects: 25 and 26 are also the codes with which
    // it creates its int and bool event buffers. Four of the five inports get a source there.
    const std::vector<std::int32_t> inports = {0, 26, 26, 25, 8};
    const std::vector<std::int32_t> outports = {25};
    // The description and the list are raw allocations that nothing in this function deletes; both
    // are handed to the ProcessorsArguments returned at the end.
    auto* description = new core::ProcessorDescription();
    description->inportKinds = core::PortKinds(inports.data(), static_cast<std::uint32_t>(inports.size()));
    description->outportKinds = core::PortKinds(outports.data(), static_cast<std::uint32_t>(outports.size()));
    description->creator = atom.getProcessorCreator();
    auto* processors = new core::ProcessorList;
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        // The cast is unchecked and relies on the atom's creator building
        // StepSequencerAtomProcessor. The second argument carries the voice count and this voice's
        // index, {8, 0} to {8, 7}.
        auto* sequencer = static_cast<StepSequencerAtomProcessor*>(
            description->creator->create(description->portLayout(), {static_cast<std::int32_t>(VOICES),
                                                                      static_cast<std::int32_t>(voice)}));
        // A new processor has not seen the delays stored earlier, so it gets the atom's current
        // one here. Without this line a rebuild would drop the last stored value, and the check at
        // the end of the test relies on it: edit 300 both stores and rebuilds.
        sequencer->setAlignmentDelay(atom.getTransportTimeAlignmentDelay());
        processors->push_back(sequencer);
    }
    return new core::ProcessorsArguments(description, processors);
}

/// The voices' sequencers, one task per voice; each checks its own block.
struct PoolVoices {
    // Runs on a pool thread. Task k touches sequencer k and bad[k], while the list and the context
    // are shared and only read, so the tasks need no lock between them.
    void voice(std::uint32_t k)
    {
        engine::Processor& sequencer = *(*processors)[k];
        sequencer.runIfChosen(context);
        // The outport is cast to an event outport because its kind is 25, the int event code,
        // which is also why the records below are read as IntEvent.
        const engine::EventBufferBase& output =
            *static_cast<engine::EventOutport*>(sequencer.getOutport(0))->getBuffer();
        for (std::uint32_t i = 0; i < output.getCount(); ++i) {
            const std::int32_t value = static_cast<const engine::IntEvent*>(output.getRecord(i))->value;
            if (value < 0 || value >= COUNT) {
                // Relaxed order is enough: the counter guards no other data, and the test reads it
                // after joining the audio thread.
                bad[k].fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

    // The audio thread sets this again before each runAll, since a batch applied at the start of
    // the block may have replaced the node's list.
    const core::ProcessorList* processors = nullptr;
    const engine::Context* context = nullptr;
    // One counter per voice, so that a failure names the voice that output a wrong index.
    std::atomic<int> bad[VOICES] = {};
};

// The last edit is number 300, which is even and a multiple of 30, so it stores INT_MAX - 300 and
// also rebuilds. The final check therefore covers a delay that reached the voices together with a
// new list.
TEST(StepSequencerConcurrencyTest, VoicesOnThePoolWhileTheDocumentStoresTheDelayAndRebuilds)
{
    test::VoicePoolRig rig(BLOCK);
    core::NodeManager* const manager = rig.manager.get();
    test::VoicesDeviceModule module(VOICES);

    // Each ring takes one entry per frame, so its 4096 entries span 64 blocks of 64 frames.
    engine::HistoryRing<std::int64_t> beats(4096);
    engine::HistoryRing<std::uint8_t> flags(4096);
    std::vector<double> tempo(BLOCK, 120.0);
    engine::Context context = test::blockContext(BLOCK);
    context.tempo = tempo.data();
    context.mBeatTimeHistory = &beats;
    context.mTransportFlagsHistory = &flags;

    engine::AudioOutport rate(BLOCK, 1);
    rate.getBuffer()->setConstant(16.0f);
    engine::EventOutport count(engine::createEventBuffer(25, 4));
    // The time INT_MIN lies before any frame, so the count holds from the first frame on. The
    // stream is written once and never cleared, and all voices read it in every block.
    count.getEvents<engine::IntEvent>()->add({INT_MIN, COUNT});
    engine::EventOutport sync(engine::createEventBuffer(26, 4));
    sync.getEvents<engine::BoolEvent>()->add({INT_MIN, 1});

    auto atom = test::newObject<StepSequencerAtom>("kestrel_common_atoms.step_sequencer_atom");
    core::AbstractAtomNode* const node =
        test::makeNodeInOneBatch(*manager, *atom, module, [&](core::AbstractAtomNode* made) {
            manager->sendMessageToNode(made, core::AbstractAtomNode::PROCESSORS_MESSAGE, processorsOf(*atom));
        });

    std::atomic<bool> stop{false};
    // Raised by the audio thread with the number of batches it has applied, and handed to
    // storeEdits so that the editing side can follow its progress.
    std::atomic<int> applied{0};
    std::atomic<int> rebuilds{0};
    PoolVoices voices;
    voices.context = &context;
    // The lambda captures the test's locals by reference, so the thread has to be joined before
    // any of them goes out of scope.
    std::thread audio([&] {
        base::core::Semaphore done;
        base::core::ThreadPool::ParallelFor<PoolVoices, &PoolVoices::voice> task;
        task.setOwner(&voices, &done);
        const core::ProcessorList* connected = nullptr;
        std::int64_t position = 0;
        while (!stop.load(std::memory_order_acquire)) {
            // Batches are applied before the voices are started for this block, so a list is
            // exchanged between blocks and not under a running voice.
            applied.fetch_add(static_cast<int>(manager->applyPublishedBatchesRtSafe()), std::memory_order_release);
            const core::ProcessorList& processors = node->getProcessors();
            // Connects a list once, when its address differs from the one connected last. A
            // rebuilt list arrives with unconnected inports and would otherwise run without its
            // rate, count and sync streams.
            if (&processors != connected && processors.size() == VOICES) {
                for (engine::Processor* sequencer : processors) {
                    sequencer->connectInport(StepSequencerAtomProcessor::RATE_INPORT, &rate);
                    sequencer->connectInport(StepSequencerAtomProcessor::SYNC_INPORT, &sync);
                    sequencer->connectInport(StepSequencerAtomProcessor::SHUFFLE_INPORT, &sync);
                    sequencer->connectInport(StepSequencerAtomProcessor::COUNT_INPORT, &count);
                    // Comes after the four connections, so the process function is chosen with the
                    // inports in place.
                    sequencer->refreshProcessFunc();
                }
                connected = &processors;
                rebuilds.fetch_add(1, std::memory_order_relaxed);
            }
            // Plays 15,000 frames of every 20,000, the start and stop flagged on their block's first frame.
            const bool playing = position % 20000 < 15000;
            const bool wasPlaying = position > 0 && (position - 1) % 20000 < 15000;
            context.playing = playing;
            // A full block of beat times and flags is pushed before the voices start, so both
            // histories already cover the frames being processed.
            for (std::uint32_t frame = 0; frame < BLOCK; ++frame, ++position) {
                // One beat is 2^32 units and lasts 24,000 frames, which is 120 beats a minute at
                // 48 kHz; frame 12,000 gives 2^31, half a beat. Multiplying before dividing keeps
                // the fraction, and the product fits 64 bits for positions below 2^31.
                beats.push(position * (std::int64_t{1} << 32) / 24000);
                const int edge = frame != 0 ? 0 : playing && !wasPlaying ? 2 : !playing && wasPlaying ? 4 : 0;
                flags.push(static_cast<std::uint8_t>((playing ? 1 : 0) | edge));
            }
            voices.processors = &processors;
            task.runAll(rig.engine.getAudioPool(), VOICES, 4);
        }
    });

    rig.storeEdits(EDITS, applied, [&](int edit) {
        // Alternates between the far ends of the range: edit 1 stores -1000, edit 2 stores INT_MAX
        // - 2, edit 299 stores -299,000.
        atom->setTransportTimeAlignmentDelay(edit % 2 == 0 ? INT_MAX - edit : -edit * 1000);
        if (edit % 30 == 0) {
            // Sent after the store above, so the processors built here already carry this edit's
            // delay.
            manager->sendMessageToNode(node, core::AbstractAtomNode::PROCESSORS_MESSAGE, processorsOf(*atom));
        }
    });
    stop.store(true, std::memory_order_release);
    // From here on no other thread runs the voices, so the sequencers' state is read below without
    // synchronisation.
    audio.join();

    // The first list plus the rebuilds at edits 30, 60 and so on to 300 make 11, which must exceed
    // 300 / 30 = 10. A list replaced before the audio thread had connected it would be missing
    // from the count.
    EXPECT_GT(rebuilds.load(), EDITS / 30);
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        EXPECT_EQ(voices.bad[voice].load(), 0) << voice;
        const auto& sequencer = static_cast<const StepSequencerAtomProcessor&>(*node->getProcessors()[voice]);
        EXPECT_EQ(sequencer.getState().alignmentDelay, INT_MAX - EDITS) << voice;
    }

    rig.release(atom);
}

} // namespace
} // namespace kst::common_atoms
