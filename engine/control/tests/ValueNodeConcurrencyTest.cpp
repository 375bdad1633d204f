// A value node takes controller input on an audio thread, block after block, while the document thread sends it
// values, override restores, modulation-mapping edits, publishing switches and automation chains, and ticks the
// node's reports out to its atom. The two meet only through the node manager (TSan); the audio side makes no heap
// call, every chain handed over is deleted once on the document thread, and the node ends as the document's last
// edits left it.
#include "engine/control/tests/ValueNodeRig.h"

#include "engine/analysis/AnalysisNodes.h"

#include "engine/modulation/DeviceModulationMappingNode.h"

#include "engine/node/AutomationLaneSequencerChainBase.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/GeneratedAccessors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace kst::control_test {
namespace {

using core::ValueAtomNode;

constexpr int EDITS = 400;
constexpr std::size_t MAPPINGS = 6;

engine::Arguments* valueRecord(double value)
{
    return doubleRecord(value, true);
}

TEST(ValueNodeConcurrencyTest, ControllerInputOnTheAudioThreadMeetsTheDocumentsEdits)
{
    int chainDeletions = 0;   // outlives the rig, whose node counts the chain it still plays when it goes
    ValueNodeRig rig;
    core::ValueAtom& atom = rig.make("decimal_value_atom");
    auto& helper = rig.make<orrery::core::ModelObject>("engine_shared_memory_helper");
    orrery::core::replaceValue<core::ValueAtomClass::EngineSharedMemoryHelperRelationshipDefinition>(atom, &helper);
    TestDecimalNode& node = rig.keep(std::make_unique<TestDecimalNode>(atom, 0.0, 10.0));
    node.setOwner(&rig.document);
    core::EngineSharedMemoryHelperNode* helperNode = node.getSharedMemoryHelper();
    ASSERT_NE(helperNode, nullptr);
    std::vector<std::unique_ptr<core::DeviceModulationMappingNode>> mappings;
    for (std::size_t index = 0; index < MAPPINGS; ++index) {
        mappings.push_back(std::make_unique<core::DeviceModulationMappingNode>(
            nullptr, core::DeviceModulationMappingNode::Settings{0.5f, 0, true, index % 3 == 0, 0}));
    }
    const std::uint64_t droppedBefore = core::NodeManager::getDroppedMessageCount();

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    std::size_t audioAllocations = 0;
    std::thread audio([&] {
        int round = 0;
        std::size_t allocations = 0;
        while (!stop.load(std::memory_order_acquire)) {
            const engine::tests::AllocationCounter counter;
            const std::size_t batches = rig.applyPublished();
            if (batches == 0) {
                std::this_thread::yield();
                continue;
            }
            ++round;
            // Two controller values a block, then the document node's apply and the block's end.
            node.setValueFromUserInput(&rig.track, 0, (round % 10) / 10.0);
            node.setValueFromUserInput(&rig.track, 256, (round % 7) / 7.0);
            rig.document.pools.apply();
            rig.document.pools.recycle();
            if (round % 5 == 0) {
                node.setManualOverride(true);   // as the track recorder takes a touched value
            }
            if (!node.getProcessFunc().isNull()) {
                node.getProcessFunc()(nullptr);
            }
            allocations += counter.getCount();
            applied.fetch_add(static_cast<int>(batches), std::memory_order_release);
        }
        audioAllocations = allocations;
    });

    int chainsMade = 0;
    std::vector<core::DeviceModulationMappingNode*> listed;
    bool publishing = false;
    for (int edit = 1; edit <= EDITS; ++edit) {
        rig.action([&](core::NodeManager& manager) {
            manager.sendMessageToNode(&node, core::ValueAtom::VALUE_MESSAGE, valueRecord(edit % 9));
            if (edit % 3 == 0) {
                manager.sendMessageToNode(&node, core::ValueAtom::RESTORE_AUTOMATION_CONTROL_MESSAGE, nullptr);
            }
            core::DeviceModulationMappingNode* mapping = mappings[static_cast<std::size_t>(edit) % MAPPINGS].get();
            const auto at = std::find(listed.begin(), listed.end(), mapping);
            if (at == listed.end()) {
                const std::size_t index = static_cast<std::size_t>(edit) % (listed.size() + 1);
                manager.queueAddChildNode(&node, 0, mapping, index);
                listed.insert(listed.begin() + static_cast<std::ptrdiff_t>(index), mapping);
            } else if (edit % 4 == 0) {
                manager.queueRemoveChildNode(&node, 0, mapping, static_cast<std::size_t>(at - listed.begin()));
                listed.erase(at);
            }
            if (edit % 2 == 0) {
                publishing = !publishing;
                manager.sendMessageToNode(helperNode, core::EngineAnalysisHelperNode::PUBLISHING_MESSAGE,
                                          boolRecord(publishing));
            }
            if (edit % 5 == 0) {
                ++chainsMade;
                manager.sendMessageToNode(&node, ValueAtomNode::ATTACH_AUTOMATION_CHAIN_MESSAGE,
                                          new core::AutomationChainArguments(new CountingChain(chainDeletions)));
            } else if (edit % 7 == 0) {
                manager.sendMessageToNode(&node, ValueAtomNode::DETACH_AUTOMATION_CHAIN_MESSAGE, nullptr);
            }
        });
        rig.tickAndWaitForAudio(applied, edit);
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    // The last edit, a value with control restored, after the last controller input: this thread takes the audio
    // thread's place.
    rig.action([&](core::NodeManager& manager) {
        manager.sendMessageToNode(&node, core::ValueAtom::VALUE_MESSAGE, valueRecord(4.5));
        manager.sendMessageToNode(&node, core::ValueAtom::RESTORE_AUTOMATION_CONTROL_MESSAGE, nullptr);
    });
    rig.applyPublished();
    rig.deliver();

    EXPECT_EQ(audioAllocations, 0u);
    EXPECT_EQ(core::NodeManager::getDroppedMessageCount(), droppedBefore);
    EXPECT_EQ(node.getCurrentValue(), 4.5f);
    EXPECT_FALSE(node.hasFlag(ValueAtomNode::MANUAL_OVERRIDE));
    EXPECT_FALSE(atom.getIsManualOverride());
    std::vector<core::DeviceModulationMappingNode*> nodeList(node.getModulationMappings().size());
    for (std::size_t index = 0; index < nodeList.size(); ++index) {
        nodeList[index] = node.getModulationMappings().at(index);
    }
    EXPECT_EQ(nodeList, listed);
    EXPECT_EQ(node.hasFlag(ValueAtomNode::HAS_MODULATION), !listed.empty());
    EXPECT_EQ(node.hasFlag(ValueAtomNode::POLYPHONIC_MODULATION),
              std::any_of(listed.begin(), listed.end(), [](auto* mapping) { return mapping->getSettings().polyphonic; }));
    EXPECT_EQ(node.keepsParentAwake(), publishing);
    const int stillPlayed = node.getAutomationChain() != nullptr ? 1 : 0;
    EXPECT_EQ(chainDeletions, chainsMade - stillPlayed);
    node.clearChildNodes(0);
}

} // namespace
} // namespace kst::control_test
