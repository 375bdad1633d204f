// Eight voices of the oscillator bank and of the sine resonator run on the "audio" pool while the document thread
// stores operator matrices and the resonator's pitch flag, every value again included, and now and then makes all
// their processors anew through the node manager (TSan). Each voice plays finite sines and holds whole rows, four
// values of one store; after the last edit every voice holds the last matrix and flag stored.
#include "engine/atoms/PhasemodOscillatorProcessors.h"
#include "engine/atoms/SineResonatorAtomProcessor.h"
#include "engine/atoms/SineSynthesisAtoms.h"
#include "engine/atoms/tests/AtomsTestModel.h"
#include "engine/atoms/tests/VoicePoolRig.h"

#include "engine/node/AtomNode.h"
#include "engine/node/NodeManager.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"

#include "base/core/Semaphore.h"
#include "base/core/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace kst::common_atoms {
namespace {

constexpr std::uint32_t VOICES = 8;
constexpr std::uint32_t BLOCK = 64;
// Rebuilds come at multiples of 30, so 300 edits hold ten of them and the last edit is one.
constexpr int EDITS = 300;
constexpr std::int32_t MONO = 0;
constexpr std::int32_t FLOAT_EVENTS = 9;

/// Row r of edit k: four equal values of that edit.
std::vector<float> matrixOf(int edit)
{
    // Five rows of four; the integer division k / 4 gives a row one value. At edit 250 row 2 is
    // 0.25 + 2 = 2.25 in four columns, so a row mixed from two edits shows as unequal columns.
    std::vector<float> matrix(20);
    for (std::size_t k = 0; k < matrix.size(); ++k) {
        matrix[k] = 0.001f * static_cast<float>(edit) + static_cast<float>(k / 4);
    }
    return matrix;
}

// New processors start with the matrix the atom holds at this moment. Without that, a rebuild
// would put voices in place that lack the last stored matrix.
core::ProcessorsArguments* bankProcessors(PhasemodOscillatorBankAtom& bank)
{
    const std::vector<float>& matrix = bank.getOperatorMatrix();
    return test::voiceProcessorsOf(bank, std::vector<std::int32_t>(9, MONO), std::vector<std::int32_t>(4, MONO),
                                   VOICES, [&matrix](engine::Processor& processor) {
                                       static_cast<PhasemodOscillatorBankAtomProcessor&>(processor).setMatrix(
                                           matrix.data(), matrix.size());
                                   });
}

core::ProcessorsArguments* resonatorProcessors(SineResonatorAtom& resonator)
{
    // The flag is read once and captured by value, so the eight voices of one list start alike.
    const bool exponential = resonator.getIsFreqExponentialPitch();
    return test::voiceProcessorsOf(resonator, {FLOAT_EVENTS, MONO, MONO}, {MONO}, VOICES,
                                   [exponential](engine::Processor& processor) {
                                       static_cast<SineResonatorAtomProcessor&>(processor).setExponentialPitch(
                                           exponential);
                                   });
}

/// Every voice of both atoms, one task each; each checks its own block and its matrix.
struct PoolVoices {
    // The task number covers both atoms: the quotient picks the atom and the remainder the voice,
    // so task 11 is voice 3 of the resonator.
    void voice(std::uint32_t k)
    {
        engine::Processor& processor = *(*processors[k / VOICES])[k % VOICES];
        processor.runIfChosen(context);
        const std::uint32_t outports = processor.getNumOutports();
        for (std::uint32_t o = 0; o < outports; ++o) {
            const engine::AudioBuffer& out = *static_cast<engine::AudioOutport*>(processor.getOutport(o))->getBuffer();
            // A constant buffer is checked in its first 8 floats, a varying one over the whole
            // block.
            const std::uint32_t floats = out.isConstant() ? 8 : BLOCK;
            for (std::uint32_t i = 0; i < floats; ++i) {
                // The bound leaves one percent above a unit sine for rounding; the finiteness test
                // comes first because a comparison with NaN is false.
                if (!std::isfinite(out.getSamples()[i]) || std::abs(out.getSamples()[i]) > 1.01f) {
                    // Several workers may count at once, hence the atomic. Relaxed order is
                    // enough, as the totals are read after the audio thread is joined.
                    bad.fetch_add(1, std::memory_order_relaxed);
                }
            }
        }
        // The cast gives null for a resonator voice, which has no matrix to check.
        if (const auto* bank = dynamic_cast<const PhasemodOscillatorBankAtomProcessor*>(&processor)) {
            for (std::uint32_t row = 0; row < 5; ++row) {
                for (std::uint32_t column = 1; column < 4; ++column) {
                    if (bank->getMatrix(row, column) != bank->getMatrix(row, 0)) {
                        torn.fetch_add(1, std::memory_order_relaxed);
                    }
                }
            }
        }
    }

    // These point at lists the nodes hold, so the audio thread sets them anew on each pass before
    // the tasks start.
    const core::ProcessorList* processors[2] = {};
    const engine::Context* context = nullptr;
    std::atomic<int> bad{0};
    std::atomic<int> torn{0};
};

TEST(PhaseModulationConcurrencyTest, VoicesOnThePoolWhileTheDocumentStoresMatricesAndFlagsAndRebuilds)
{
    test::VoicePoolRig rig(BLOCK);
    core::NodeManager* const manager = rig.manager.get();
    test::VoicesDeviceModule module(VOICES);
    engine::Context context = test::blockContext(BLOCK);

    // These outports are read by the voices until the audio thread is joined, so they have to live
    // in the test's scope and not in the loop that connects them.
    engine::AudioOutport signal(BLOCK, 1);
    signal.getBuffer()->setConstant(69.0f);
    engine::AudioOutport decay(BLOCK, 1);
    decay.getBuffer()->setConstant(0.1f);
    engine::EventOutport triggers(engine::createEventBuffer(FLOAT_EVENTS, 4));
    // The test adds this event once, before the audio thread starts, and does not clear it between
    // blocks.
    triggers.getEvents<engine::FloatEvent>()->add({0, 1.0f});

    auto bank = test::newObject<PhasemodOscillatorBankAtom>("kestrel_common_atoms.phasemod_oscillator_bank_atom");
    auto resonator = test::newObject<SineResonatorAtom>("kestrel_common_atoms.sine_resonator_atom");
    core::AbstractAtomNode* nodes[2] = {};
    // The nodes are captured by reference because the array is still null here; the lambda may run
    // only once its entries are filled.
    const auto rebuild = [&] {
        manager->sendMessageToNode(nodes[0], core::AbstractAtomNode::PROCESSORS_MESSAGE, bankProcessors(*bank));
        manager->sendMessageToNode(nodes[1], core::AbstractAtomNode::PROCESSORS_MESSAGE,
                                   resonatorProcessors(*resonator));
    };
    core::Atom* const atoms[2] = {bank.get(), resonator.get()};
    test::makeNodesInOneBatch(*manager, atoms, nodes, module, rebuild);

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    std::atomic<int> rebuilds{0};
    PoolVoices voices;
    voices.context = &context;
    // This thread plays the part of the audio callback: it takes over published batches, connects
    // new processors, then runs the voices.
    std::thread audio([&] {
        base::core::Semaphore done;
        base::core::ThreadPool::ParallelFor<PoolVoices, &PoolVoices::voice> task;
        task.setOwner(&voices, &done);
        // The address of the list last connected for each atom, by which a replaced list is
        // noticed.
        const core::ProcessorList* connected[2] = {};
        while (!stop.load(std::memory_order_acquire)) {
            // Batches are applied at the head of the pass, before this pass hands any voice to the
            // pool.
            applied.fetch_add(static_cast<int>(manager->applyPublishedBatchesRtSafe()), std::memory_order_release);
            bool ready = true;
            for (std::uint32_t a = 0; a < 2; ++a) {
                const core::ProcessorList& processors = nodes[a]->getProcessors();
                // A list of another size than VOICES is neither connected nor run.
                if (&processors != connected[a] && processors.size() == VOICES) {
                    for (engine::Processor* processor : processors) {
                        for (std::uint32_t k = 0; k < processor->getNumInports(); ++k) {
                            engine::Outport* source = &signal;
                            if (a == 1) {
                                // The resonator takes events at inport 0, the decay at 2 and the
                                // signal at 1; the bank takes the signal everywhere. The cast
                                // gives the branches a common pointer type.
                                source = k == 0 ? static_cast<engine::Outport*>(&triggers) : k == 2 ? &decay : &signal;
                            }
                            processor->connectInport(k, source);
                        }
                        // The choice is renewed once the inports are connected, so it can take
                        // them into account.
                        processor->refreshProcessFunc();
                    }
                    connected[a] = &processors;
                    // Counted per atom and list, so one rebuild adds 2 and the first pair of lists
                    // counts too.
                    rebuilds.fetch_add(1, std::memory_order_relaxed);
                }
                ready = ready && processors.size() == VOICES;
                voices.processors[a] = &processors;
            }
            // Until both atoms have their eight voices nothing runs, since the tasks index both
            // lists without checking.
            if (ready) {
                task.runAll(rig.engine.getAudioPool(), 2 * VOICES, 4);
            }
        }
    });

    rig.storeEdits(EDITS, applied, [&](int edit) {
        // Every seventh edit stores the matrix of the edit before it, so an unchanged value goes
        // the same way: edit 7 stores matrix 6 again.
        bank->setOperatorMatrix(matrixOf(edit % 7 == 0 ? edit - 1 : edit));
        // The flag is false at multiples of 3 and true at the two edits between, so it too is
        // stored twice with one value.
        resonator->setIsFreqExponentialPitch(edit % 3 != 0);
        // The rebuild follows both stores, so the processors it makes carry this edit's values.
        if (edit % 30 == 0) {
            rebuild();
        }
    });
    stop.store(true, std::memory_order_release);
    // After the join no thread touches the nodes or the counters, and what the audio thread wrote
    // is visible here.
    audio.join();

    // Ten rebuilds of two atoms give 20, and the first pair of lists takes the count beyond it.
    EXPECT_GT(rebuilds.load(), 2 * EDITS / 30);
    EXPECT_EQ(voices.bad.load(), 0);
    EXPECT_EQ(voices.torn.load(), 0);
    // 300 leaves 6 on division by 7, so the last matrix is that of edit 300 itself, with rows from
    // 0.3 to 4.3.
    const std::vector<float> last = matrixOf(EDITS % 7 == 0 ? EDITS - 1 : EDITS);
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        // The cast to a reference throws if a voice is of another type, where a pointer cast would
        // need a check.
        const auto& processor = dynamic_cast<const PhasemodOscillatorBankAtomProcessor&>(*nodes[0]->getProcessors()[voice]);
        for (std::uint32_t k = 0; k < 20; ++k) {
            EXPECT_EQ(processor.getMatrix(k / 4, k % 4), last[k]) << voice << " " << k;
        }
        const auto& struck = dynamic_cast<const SineResonatorAtomProcessor&>(*nodes[1]->getProcessors()[voice]);
        // 300 is a multiple of 3, so the voices must end with the flag off.
        EXPECT_EQ(struck.isExponentialPitch(), EDITS % 3 != 0) << voice;
    }

    rig.release(bank, resonator);
}

} // namespace
} // namespace kst::common_atoms
