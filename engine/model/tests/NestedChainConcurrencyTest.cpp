// Nested chains under load: the document thread inserts chains into a list container and removes them, toggles
// their "active" and swaps a slot's chain, while an audio thread applies the node manager's batches and, every
// pass, runs the container's chains as a container would (their input activity, then each chain that has work)
// and the slot. Whenever the applied batches catch up, list 0 of the container's node is the model's chains and
// the slot's node holds its chain's node; at the end every node goes once (ASan, LSan).
#include "engine/devices/NestedDeviceChainContainerNodes.h"
#include "engine/devices/NestedDeviceChainNode.h"
#include "engine/devices/NestedDeviceChainSlot.h"
#include "engine/model/core/MultiNestedDeviceChainContainer.h"
#include "engine/model/core/NestedDeviceChain.h"
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/ContainerNodeLogSession.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FrontEndBatches.h"
#include "engine/model/tests/RunningDeviceNodes.h"
#include "engine/model/tests/SchemaModel.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;

// Checks that the nodes stay in step with the model while one thread edits and another applies and
// runs. Each step makes at most one random edit, and about one step in three publishes what has
// gathered, waits until the audio thread has applied it and compares nodes with model. Batches
// come only from the document thread, so the node lists hold still during that comparison. The
// nested scopes set the order at the end: the audio thread object goes first, then the model
// objects, and only then is the manager settled.
TEST(NestedChainConcurrencyTest, ChainEditsActiveTogglesAndSlotSwapsWhileTheAudioThreadRunsTheChains)
{
    constexpr int STEPS = 400;
    constexpr std::size_t MOST_CHAINS = 6;
    RunningDeviceNodes<FrontEndBatches> running;
    for (const char* name : UNMADE_STRIP_NODE_CLASSES) {
        core::installNodeFactory(name, &noStripNodeOf);
    }
    auto& manager = running.manager;
    std::int32_t nextId = 1000;
    {
        engine::AudioOutport audio(256, 2);
        // A signal well above silence, so that the slot has cause to wake its chain.
        audio.getBuffer()->setConstant(0.25f);
        auto container = newCoreObject<core::MultiNestedDeviceChainContainer>(
            schemaModel(), "parallel_nested_device_chain_container", 40);
        auto slot = newCoreObject<core::NestedDeviceChainSlot>(schemaModel(), "nested_device_chain_slot", 60);
        slot->setNestedDeviceChain(newCoreObject(schemaModel(), "nested_device_chain", nextId++).get());
        auto* containerNode = dynamic_cast<core::MultiNestedDeviceChainContainerNode*>(
            core::EngineObject::initializedNodeOf(container.get()));
        auto* slotNode =
            dynamic_cast<core::NestedDeviceChainSlotNode*>(core::EngineObject::initializedNodeOf(slot.get()));
        ASSERT_NE(containerNode, nullptr);
        ASSERT_NE(slotNode, nullptr);
        containerNode->connectInport(0, &audio);
        slotNode->connectInport(0, &audio);
        manager.publish();

        std::atomic<std::uint64_t> ran{0};
        std::uint64_t pass = 0;
        engine::Context context;
        context.blockFrames = 256;
        // The fixed seed repeats the same edits on each run with the same standard library; only
        // the interleaving of the threads varies.
        std::mt19937 random(137);
        // Gives 0 to count - 1, so pick(4) gives 0 to 3. The count must not be 0, since count - 1
        // would wrap to the largest size_t.
        const auto pick = [&random](std::size_t count) {
            return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
        };
        {
            const BatchApplyingThread audioThread(manager, [&] {
                // Bit 1 of the pass number changes every second pass: pass 1 is inactive, 2 and 3
                // active, 4 and 5 inactive. Only this callback touches the pass number, so it
                // needs no atomic.
                const bool active = (++pass & 2) != 0;
                for (std::size_t index = 0; index < containerNode->getChainCount(); ++index) {
                    core::NestedDeviceChainNode* chain = containerNode->getChain(index);
                    // Comes before the process function is read, because activity can wake a
                    // sleeping chain, whose function is null until then.
                    chain->setChainState(active, false);
                    if (!chain->getProcessFunc().isNull()) {
                        chain->getProcessFunc()(&context);
                        ran.fetch_add(1, std::memory_order_relaxed);
                    }
                }
                slotNode->runIfChosen(&context);
            });
            for (int step = 0; step < STEPS; ++step) {
                const std::size_t count = container->getNestedDeviceChainsCount();
                switch (pick(4)) {
                case 0:
                    if (count < MOST_CHAINS) {
                        // The index may equal the count, which appends: with 2 chains it is 0, 1
                        // or 2.
                        container->insertIntoNestedDeviceChains(
                            newCoreObject(schemaModel(), "nested_device_chain", nextId++).get(), pick(count + 1));
                    }
                    break;
                case 1:
                    if (count != 0) {
                        // Drawn once, so that the item and the index passed below name the same
                        // chain.
                        const std::size_t index = pick(count);
                        container->removeFromNestedDeviceChains(container->getNestedDeviceChainsItem(index), index,
                                                                true);
                    }
                    break;
                case 2:
                    if (count != 0) {
                        auto& chain =
                            dynamic_cast<core::NestedDeviceChain&>(*container->getNestedDeviceChainsItem(pick(count)));
                        chain.setActive(!chain.getActive());
                    }
                    break;
                default:
                    // One time in four the slot is emptied, otherwise it gets a new chain. The
                    // temporary pointer keeps that chain alive until the call returns.
                    slot->setNestedDeviceChain(
                        pick(4) == 0 ? nullptr : newCoreObject(schemaModel(), "nested_device_chain", nextId++).get());
                }
                // Skips the checks too, as the model is now ahead of the nodes.
                if (pick(3) != 0) {
                    continue;   // this batch grows with the next edit
                }
                manager.publish();
                audioThread.waitForApplied();
                manager.deliverComponentMessages();
                ASSERT_EQ(containerNode->getChainCount(), container->getNestedDeviceChainsCount()) << "at " << step;
                for (std::size_t index = 0; index < containerNode->getChainCount(); ++index) {
                    ASSERT_EQ(containerNode->getChain(index),
                              core::EngineObject::nodeOf(container->getNestedDeviceChainsItem(index)))
                        << "at " << step;
                }
                ASSERT_EQ(slotNode->getChainNode(), core::EngineObject::nodeOf(slot->getNestedDeviceChain()))
                    << "at " << step;
            }
            // The last steps may have left edits unpublished; they are applied while the audio
            // thread still runs.
            manager.publish();
            audioThread.waitForApplied();
        }
        // Without this the test could pass with no chain ever having had work.
        EXPECT_GT(ran.load(), 0u);
        manager.deliverComponentMessages();
    }
    // The container and slot are released by now, so their nodes can be deleted, and none may
    // remain.
    EXPECT_EQ(manager.settle(), 0u);
    // Factories are installed by name outside this test's objects, so they are reset for the tests
    // that follow.
    for (const char* name : UNMADE_STRIP_NODE_CLASSES) {
        core::installNodeFactory(name, nullptr);
    }
}

} // namespace
} // namespace kst::model_test
