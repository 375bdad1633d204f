// Eight voices of an FFT atom feeding an IFFT atom run on the "audio" pool while the document thread sends window
// and overlap edits through the node manager and rebuilds both atoms' processors at new orders (TSan). Every
// voice plays finite samples (the flat-top windows, squared and overlapping, go far beyond 1), and after the
// last edit every voice's processors have the last order.
#include "engine/atoms/tests/VoicePoolRig.h"
#include "engine/atoms/FftAtomProcessors.h"
#include "engine/atoms/FftAtoms.h"
#include "engine/atoms/tests/AtomsTestModel.h"
#include "engine/model/core/NodeMessage.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/node/AtomNode.h"
#include "engine/node/NodeManager.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/RootGenericModuleNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/Semaphore.h"
#include "base/core/ThreadPool.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"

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

// Plays a chain of FFT into IFFT for eight voices on a thread pool while the main thread keeps
// editing the atoms. Edits and new processor lists are gathered in a batch and published; the
// audio thread applies batches between blocks, wires up a list it has not met before, and then
// runs the voices. The applied counter is the handshake: the main thread waits until each batch
// has been taken before it starts the next. Results are compared only after the audio thread has
// been joined.
constexpr std::uint32_t VOICES = 8;
constexpr std::uint32_t BLOCK = 64;
constexpr int EDITS = 200;
// Frame sizes run from 4 (order 2) to 2048 (order 11), so some frames are shorter than the
// 64-frame block, one is equal to it and others span several blocks.
constexpr std::int32_t ORDERS[] = {6, 9, 4, 11, 2, 8};

/// The processors message of the atom for every voice, built with the atom's settings.
template <class Atom, class P>
core::ProcessorsArguments* processorsOf(Atom& atom, std::int32_t inport, std::int32_t outport, double overlap)
{
    // Reads order, window and square root from the atom at the moment of the call, so it has to
    // run on the thread that edits the atom and after the order has been set. Description and
    // processors are created with new and handed to the returned arguments; nothing here deletes
    // them.
    auto* description = new core::ProcessorDescription();
    description->inportKinds = core::PortKinds(&inport, 1);
    description->outportKinds = core::PortKinds(&outport, 1);
    description->creator = atom.getProcessorCreator();
    auto* processors = new core::ProcessorList;
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        // The static_cast is unchecked: the caller must pair the atom with the processor type that
        // its creator makes.
        auto* processor = static_cast<P*>(description->creator->create(
            description->portLayout(), {static_cast<std::int32_t>(VOICES), static_cast<std::int32_t>(voice)}));
        processors->push_back(processor);
        // Configured here, before the list is sent, so the audio thread does not meet a processor
        // without its settings.
        processor->configure({atom.getEffectiveFftOrder(), core::integerOf(atom.getWindowFunction()),
                              atom.getWindowSqrt(), overlap});
    }
    return new core::ProcessorsArguments(description, processors);
}

// Work shared between the audio thread, which sets the three pointers before each run, and the
// pool's threads, which call voice with a voice index. Each voice touches only its own processors
// and its own counter.
struct PoolVoices {
    void voice(std::uint32_t k)
    {
        engine::Processor& fft = *(*forward)[k];
        engine::Processor& ifft = *(*inverse)[k];
        // The forward processor must run first, because the inverse one reads its outport in the
        // same block.
        fft.runIfChosen(context);
        ifft.runIfChosen(context);
        const engine::AudioBuffer& out = *static_cast<engine::AudioOutport*>(ifft.getOutport(0))->getBuffer();
        // A constant buffer is judged by its first sample alone; otherwise all 64 frames are
        // checked.
        for (std::uint32_t frame = 0; frame < (out.isConstant() ? 1 : BLOCK); ++frame) {
            if (!std::isfinite(out.getSamples()[frame])) {
                // Relaxed order is enough: the counters guard no other data and are read after the
                // audio thread is joined.
                bad[k].fetch_add(1, std::memory_order_relaxed);
            }
        }
    }

    const core::ProcessorList* forward = nullptr;
    const core::ProcessorList* inverse = nullptr;
    const engine::Context* context = nullptr;
    std::atomic<int> bad[VOICES] = {};
};

TEST(FftConcurrencyTest, VoicesOnThePoolWhileTheDocumentEditsWindowsAndOverlapAndRebuildsAtNewOrders)
{
    test::VoicePoolRig rig(BLOCK);
    const std::unique_ptr<core::NodeManager>& manager = rig.manager;
    engine::tests::TestEngine& engine = rig.engine;
    test::VoicesDeviceModule module(VOICES);
    engine::Context context = test::blockContext(BLOCK);

    // One input feeds all the voices. It is filled before the audio thread starts and not written
    // again, so the voices can read it without locking.
    engine::AudioOutport input(BLOCK, 1);
    for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
        input.getBuffer()->getSamples()[frame] = static_cast<float>(std::sin(0.2 * frame));
    }
    input.getBuffer()->setStride(1);

    auto fft = test::newObject<FftAtom>("kestrel_common_atoms.fft_atom");
    auto ifft = test::newObject<IfftAtom>("kestrel_common_atoms.ifft_atom");
    orrery::core::ClassDefinition& fftType = *fft->getClassDefinition();
    orrery::core::ClassDefinition& ifftType = *ifft->getClassDefinition();
    // Both atoms get the same order, since the inverse processor has to work on spectra of the
    // size the forward one produces.
    const auto setOrder = [&](std::int32_t order) {
        AbstractFftAtomClass::EffectiveFftOrderAttributeDefinition::in(fftType).setValueFromClient(*fft, order);
        AbstractFftAtomClass::EffectiveFftOrderAttributeDefinition::in(ifftType).setValueFromClient(*ifft, order);
    };
    // Sends both lists into the batch that is open at the call, so forward and inverse processors
    // change order together. The IFFT side is given a fixed overlap of 0.0.
    const auto rebuild = [&](core::AbstractAtomNode* forwardNode, core::AbstractAtomNode* inverseNode) {
        manager->sendMessageToNode(forwardNode, core::AbstractAtomNode::PROCESSORS_MESSAGE,
                                   processorsOf<FftAtom, FftAtomProcessor>(*fft, 0, engine::SpectrumEvent::PORT_CODE,
                                                                           fft->getOverlap()));
        manager->sendMessageToNode(inverseNode, core::AbstractAtomNode::PROCESSORS_MESSAGE,
                                   processorsOf<IfftAtom, IfftAtomProcessor>(*ifft, engine::SpectrumEvent::PORT_CODE,
                                                                             0, 0.0));
    };
    // Set before the nodes are made, so the first processors are built at order 6, a frame of 64.
    setOrder(ORDERS[0]);
    core::Atom* const atoms[] = {fft.get(), ifft.get()};
    core::AbstractAtomNode* nodes[2] = {};
    test::makeNodesInOneBatch(*manager, atoms, nodes, module, [&] { rebuild(nodes[0], nodes[1]); });
    core::AbstractAtomNode* const forwardNode = nodes[0];
    core::AbstractAtomNode* const inverseNode = nodes[1];

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    std::atomic<int> rebuilds{0};
    PoolVoices voices;
    voices.context = &context;
    std::thread audio([&] {
        base::core::Semaphore done;
        base::core::ThreadPool::ParallelFor<PoolVoices, &PoolVoices::voice> task;
        task.setOwner(&voices, &done);
        // Addresses of the lists wired last. A different address means new processors whose
        // inports are still unconnected.
        const core::ProcessorList* connected[2] = {nullptr, nullptr};
        while (!stop.load(std::memory_order_acquire)) {
            // Batches are applied only here, between blocks, so the lists are fetched after any
            // exchange. The count of batches applied is added with release order to pair with the
            // acquire load in the waiting loop.
            applied.fetch_add(static_cast<int>(manager->applyPublishedBatchesRtSafe()), std::memory_order_release);
            const core::ProcessorList& forward = forwardNode->getProcessors();
            const core::ProcessorList& inverse = inverseNode->getProcessors();
            // Until the first batch has brought both full lists there is nothing to play, so the
            // loop just tries again.
            if (forward.size() != VOICES || inverse.size() != VOICES) {
                continue;
            }
            if (&forward != connected[0] || &inverse != connected[1]) {
                for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
                    // Every voice's forward processor gets the shared input, and its inverse
                    // processor the outport of that same voice. The process function is refreshed
                    // after connecting, once the inport is in place.
                    forward[voice]->connectInport(0, &input);
                    forward[voice]->refreshProcessFunc();
                    inverse[voice]->connectInport(0, forward[voice]->getOutport(0));
                    inverse[voice]->refreshProcessFunc();
                }
                connected[0] = &forward;
                connected[1] = &inverse;
                // The first wiring counts too, so ten rebuilds give a total of eleven.
                rebuilds.fetch_add(1, std::memory_order_relaxed);
            }
            voices.forward = &forward;
            voices.inverse = &inverse;
            task.runAll(engine.getAudioPool(), VOICES, 4);
        }
    });

    auto& window = AbstractFftAtomClass::WindowFunctionAttributeDefinition::in(fftType);
    auto& inverseWindow = AbstractFftAtomClass::WindowFunctionAttributeDefinition::in(ifftType);
    std::int32_t lastOrder = ORDERS[0];
    for (int edit = 1; edit <= EDITS; ++edit) {
        {
            const core::NodeManager::CurrentScope scope(manager.get());
            manager->beginBatch();
            // Walks through the window ids 0 to 34 but replaces 1 by 0: edits 1, 35 and 36 all
            // choose 0, and edit 37 chooses 2.
            const std::int32_t value = edit % 35 == 1 ? 0 : edit % 35;
            window.setValueFromClient(*fft, window.getEnumDefinition()->findValueById(value)->getEnumValue());
            inverseWindow.setValueFromClient(*ifft,
                                             inverseWindow.getEnumDefinition()->findValueById(value)->getEnumValue());
            AbstractFftAtomClass::WindowSqrtAttributeDefinition::in(fftType).setValueFromClient(*fft, edit % 2 == 0);
            // The overlap climbs in steps of 0.09 from 0 to 0.81 and starts over every tenth edit.
            FftAtomClass::OverlapAttributeDefinition::in(fftType).setValueFromClient(*fft, (edit % 10) * 0.09);
            // Happens ten times in 200 edits. Edit 20 picks index 1, order 9; edit 200 picks 10 %
            // 6 = 4, order 2, so the run ends with frames of 4.
            if (edit % 20 == 0) {
                lastOrder = ORDERS[(edit / 20) % std::size(ORDERS)];
                // The order must be set before rebuild, which reads it back from the atoms.
                setOrder(lastOrder);
                rebuild(forwardNode, inverseNode);
            }
            manager->publishBatch();
        }
        manager->deliverComponentMessages();
        core::RetiredProcessors::instance().deleteRetired();
        // The batch that made the nodes counts as one, so after edit n the total has to reach n +
        // 1. Waiting here keeps batches from piling up, and so each rebuild is wired separately.
        while (applied.load(std::memory_order_acquire) < edit + 1) {
            std::this_thread::yield();
        }
    }
    // The flag is looked at only at the top of the audio loop, so the pass that applied the last
    // batch still wires and plays its processors before it ends.
    stop.store(true, std::memory_order_release);
    audio.join();

    // More than ten: the first wiring plus one for each rebuild.
    EXPECT_GT(rebuilds.load(), EDITS / 20);
    for (std::uint32_t voice = 0; voice < VOICES; ++voice) {
        EXPECT_EQ(voices.bad[voice].load(), 0) << voice;
        EXPECT_EQ(static_cast<const FftAtomProcessor&>(*forwardNode->getProcessors()[voice]).getFrameSize(),
                  1 << lastOrder);
        EXPECT_EQ(static_cast<const IfftAtomProcessor&>(*inverseNode->getProcessors()[voice]).getFrameSize(),
                  1 << lastOrder);
    }

    {
        // The atoms are released inside a batch with the manager current, so what their release
        // sends to the manager is published as one unit.
        const core::NodeManager::CurrentScope scope(manager.get());
        manager->beginBatch();
        fft.reset();
        ifft.reset();
        manager->publishBatch();
    }
    // The audio thread is gone, so this thread applies the last batch itself before delivering the
    // messages that come back.
    manager->applyPublishedBatchesRtSafe();
    manager->deliverComponentMessages();
    manager->deliverComponentMessages();
    EXPECT_EQ(manager->getPendingDeletionCount(), 0u);
    core::NodeManager::setRunning(nullptr);
    core::RetiredProcessors::instance().deleteRetired();
}

} // namespace
} // namespace kst::common_atoms
