// Sixty-four decimal nodes render block after block on an audio thread while the document thread edits their
// values, ranges, domains and smoothing and switches their modulation mappings on and off. The two meet only
// through the node manager (TSan); the audio side makes no heap call and never renders a sample that is not
// finite, and every node ends as the document's last edits left it.
#include "engine/control/DecimalValueAtomNode.h"
#include "engine/control/tests/ValueNodeRig.h"

#include "engine/modulation/DeviceModulationMappingNode.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace kst::control_test {
namespace {

using core::DecimalValueAtomNode;

// Drives the nodes from two threads in step: the test's thread queues a batch of edits and waits
// for the audio thread to apply it before queuing the next. The audio thread renders only when a
// batch has arrived, so blocks and edits stay interleaved. Its tallies and the context are plain
// variables that change hands at the join, after which the test's thread applies the final edits,
// renders and checks the nodes itself.
constexpr std::size_t NODES = 64;
constexpr std::size_t MAPPINGS = 8;
constexpr int EDITS = 300;

TEST(DecimalValueConcurrencyTest, SixtyFourNodesRenderWhileTheDocumentEditsThem)
{
    std::vector<std::unique_ptr<core::DeviceModulationMappingNode>> mappings;   // outlive the nodes' lists
    for (std::size_t index = 0; index < MAPPINGS; ++index) {
        mappings.push_back(std::make_unique<core::DeviceModulationMappingNode>(
            nullptr, core::DeviceModulationMappingNode::Settings{0.5f, 0, true, false, 0}));
    }
    ValueNodeRig rig;
    std::vector<DecimalValueAtomNode*> nodes;
    for (std::size_t index = 0; index < NODES; ++index) {
        auto& atom = rig.make("decimal_value_atom");
        DecimalValueAtomNode& node = rig.keep(std::make_unique<DecimalValueAtomNode>(atom));
        node.setOwner(&rig.document);
        if (index < MAPPINGS) {
            node.addChildNode(0, mappings[index].get(), 0);
        }
        nodes.push_back(&node);
    }

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    // The audio thread writes this and notFinite, and they are read here only after the join,
    // which orders the accesses; neither needs to be atomic.
    std::size_t audioAllocations = 0;
    std::size_t notFinite = 0;
    engine::Context context;
    context.blockFrames = 64;
    context.sampleRate = 48000.0;
    std::thread audio([&] {
        std::size_t allocations = 0;
        while (!stop.load(std::memory_order_acquire)) {
            // Counting starts before the batch is applied, so heap calls made while taking in
            // edits are included as well as those of rendering. Passes that find no batch leave
            // without adding to the sum.
            const engine::tests::AllocationCounter counter;
            const std::size_t batches = rig.applyPublished();
            if (batches == 0) {
                std::this_thread::yield();
                continue;
            }
            ++context.blockCounter;
            for (DecimalValueAtomNode* node : nodes) {
                if (!node->getProcessFunc().isNull()) {
                    node->getProcessFunc()(&context);
                }
                const engine::AudioBuffer& block = *node->getBuffer();
                // A constant block has one meaningful sample, so just that one is tested.
                for (std::uint32_t frame = 0; frame < (block.isConstant() ? 1u : context.blockFrames); ++frame) {
                    notFinite += std::isfinite(block.getSamples()[frame]) ? 0 : 1;
                }
            }
            allocations += counter.getCount();
            // Added after the render and with release order, so a thread that acquires the new
            // count also sees the finished block. It counts batches and not blocks, since one pass
            // may take several batches.
            applied.fetch_add(static_cast<int>(batches), std::memory_order_release);
        }
        audioAllocations = allocations;
    });

    for (int edit = 1; edit <= EDITS; ++edit) {
        rig.action([&](core::NodeManager& manager) {
            for (std::size_t step = 0; step < 8; ++step) {
                // Each edit takes the next eight nodes, 8 to 15 for edit 1, and comes round to the
                // same ones after eight edits. The switch mixes kinds of edit within a batch:
                // steps 0 to 7 of edit 1 select 1, 2, 3, 4, 5, 0, 1 and 2.
                DecimalValueAtomNode* node = nodes[(static_cast<std::size_t>(edit) * 8 + step) % NODES];
                switch ((edit + static_cast<int>(step)) % 6) {
                case 0: manager.sendMessageToNode(node, core::ValueAtom::VALUE_MESSAGE, doubleRecord(edit % 13 - 3, true)); break;
                case 1: manager.sendMessageToNode(node, core::DecimalValueType::MIN_MESSAGE, doubleRecord(-(edit % 4))); break;
                // When edit is a multiple of 5 the maximum goes to -9, below the minimums sent
                // here (0 to -3), so crossed bounds are rendered too. Values run from -3 to 9 and
                // so also pass the usual maximum of 8.
                case 2: manager.sendMessageToNode(node, core::DecimalValueType::MAX_MESSAGE, doubleRecord(edit % 5 == 0 ? -9.0 : 8.0)); break;
                case 3: manager.sendMessageToNode(node, core::DecimalValueType::DOMAIN_MESSAGE, int32Record(edit % 2)); break;
                case 4: manager.sendMessageToNode(node, core::DecimalValueType::PARAMETER_SMOOTHING_MESSAGE, boolRecord(edit % 3 != 0)); break;
                default:
                    manager.sendMessageToNode(mappings[static_cast<std::size_t>(edit) % MAPPINGS].get(),
                                              core::DeviceModulationMappingNode::ENABLED_MESSAGE, boolRecord(edit % 2 == 0));
                    break;
                }
            }
        });
        rig.tickAndWaitForAudio(applied, edit);
    }
    stop.store(true, std::memory_order_release);
    audio.join();

    // The last edits: every node back to one range, domain and value, without smoothing; this thread takes the
    // audio thread's place for two blocks.
    rig.action([&](core::NodeManager& manager) {
        for (DecimalValueAtomNode* node : nodes) {
            manager.sendMessageToNode(node, core::DecimalValueType::MIN_MESSAGE, doubleRecord(0.0));
            manager.sendMessageToNode(node, core::DecimalValueType::MAX_MESSAGE, doubleRecord(10.0));
            manager.sendMessageToNode(node, core::DecimalValueType::DOMAIN_MESSAGE, int32Record(0));
            // Without smoothing the output is at its target at once, which is why two blocks are
            // enough below; a slew can take thousands of frames.
            manager.sendMessageToNode(node, core::DecimalValueType::PARAMETER_SMOOTHING_MESSAGE, boolRecord(false));
            manager.sendMessageToNode(node, core::ValueAtom::VALUE_MESSAGE, doubleRecord(2.5, true));
        }
    });
    rig.applyPublished();
    for (int block = 0; block < 2; ++block) {
        ++context.blockCounter;
        for (DecimalValueAtomNode* node : nodes) {
            if (!node->getProcessFunc().isNull()) {
                node->getProcessFunc()(&context);
            }
        }
    }
    rig.deliver();

    EXPECT_EQ(audioAllocations, 0u);
    EXPECT_EQ(notFinite, 0u);
    for (DecimalValueAtomNode* node : nodes) {
        EXPECT_EQ(node->getMinimum(), 0.0);
        EXPECT_EQ(node->getMaximum(), 10.0);
        EXPECT_EQ(node->getCurrentValue(), 2.5f);
        EXPECT_EQ(node->getBuffer()->getSamples()[0], 2.5f);   // the mappings have no source: they add nothing
        node->clearChildNodes(0);
    }
}

} // namespace
} // namespace kst::control_test
