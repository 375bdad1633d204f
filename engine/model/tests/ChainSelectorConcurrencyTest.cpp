// An effect selector under load: the document thread changes its mode, MIDI learn and manual override, requests
// indices and inserts and removes chains, while an audio thread applies the node manager's batches and runs the
// selector's block with a playing input and a note-on now and then. Whenever the batches catch up, the node holds
// the model's chains, a fade per chain and only running chains in range; at the end the selector learns the
// node's index and every node goes once (TSan, ASan, LSan).
#include "engine/model/tests/BatchApplyingThread.h"
#include "engine/model/tests/ChainSelectorRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>

namespace kst::model_test {
namespace {

TEST(ChainSelectorConcurrencyTest, ModeLearnIndexAndChainEditsWhileTheAudioThreadRunsTheSelector)
{
    constexpr int STEPS = 400;
    constexpr std::size_t MOST_CHAINS = 6;
    SelectorRig rig("effect_selector", 2);
    core::EffectSelectorNode& node = rig.effect();
    auto& manager = rig.running.manager;
    auto& notes = *rig.notes.getEvents<NoteEvent>();
    rig.node->start();
    std::atomic<std::uint64_t> blocks{0};
    // Cleared while the document thread reads the node: a pass that sees it cleared runs no block.
    std::atomic<bool> processing{true};
    std::uint64_t pass = 0;
    std::mt19937 random(139);
    const auto pick = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    const auto sendToNode = [&](std::uint32_t id, std::int32_t value) {
        auto* arguments = new engine::Arguments;
        arguments->addInt32(value);
        manager.sendMessageToNode(rig.node, id, arguments);
    };
    {
        const BatchApplyingThread audioThread(manager, [&] {
            if (!processing.load(std::memory_order_acquire)) {
                return;
            }
            ++pass;
            rig.play((pass & 4) != 0 ? 0.5f : 0.0f);
            notes.clear();
            if (pass % 3 == 0) {
                notes.add(noteOn(static_cast<std::int32_t>(pass % 128)));
            }
            if (pass % 5 == 0) {
                notes.add(wrapped(0xB0, 1, static_cast<std::int32_t>(pass % 128)));
            }
            rig.node->getProcessFunc()(&rig.context);
            blocks.fetch_add(1, std::memory_order_relaxed);
        });
        for (int step = 0; step < STEPS; ++step) {
            const std::size_t count = rig.selector->getNestedDeviceChainsCount();
            switch (pick(6)) {
            case 0:
                if (count < MOST_CHAINS) {
                    rig.addChain(static_cast<std::int32_t>(pick(count + 1)));
                }
                break;
            case 1:
                if (count != 0) {
                    rig.removeChain(static_cast<std::int32_t>(pick(count)));
                }
                break;
            case 2:
                sendToNode(core::ChainSelector::MODE_MESSAGE, static_cast<std::int32_t>(pick(9)));
                break;
            case 3:
                rig.selector->setMidiLearn(pick(2) == 0);
                break;
            case 4:
                rig.selector->setManualOverride(pick(2) == 0);
                break;
            default:
                rig.selector->requestEffectiveIndex(static_cast<std::int32_t>(pick(12)) - 3);
            }
            if (pick(3) != 0) {
                continue;   // this batch grows with the next edit
            }
            processing.store(false, std::memory_order_release);
            manager.publish();
            audioThread.waitForApplied();
            manager.deliverComponentMessages();
            const std::size_t chains = rig.selector->getNestedDeviceChainsCount();
            ASSERT_EQ(node.getChainCount(), chains) << "at " << step;
            ASSERT_EQ(node.getChainFades().size(), chains) << "at " << step;
            for (const std::int32_t running : node.getActiveChains()) {
                ASSERT_LT(static_cast<std::size_t>(running), chains) << "at " << step;
            }
            const std::int32_t index = node.getEffectiveIndex();
            ASSERT_TRUE(chains == 0 ? index == -1 : index >= 0 && static_cast<std::size_t>(index) < chains)
                << "at " << step << ": " << index;
            processing.store(true, std::memory_order_release);
        }
        // The last edits applied and one more block run, which reports what they changed.
        manager.publish();
        audioThread.waitForApplied();
        audioThread.waitForApplied();
        processing.store(false, std::memory_order_release);
        audioThread.waitForApplied();
    }
    EXPECT_GT(blocks.load(), 0u);
    manager.deliverComponentMessages();
    EXPECT_EQ(rig.stored(), node.getEffectiveIndex());
    rig.node->stop();
}

} // namespace
} // namespace kst::model_test
