// The front end switches a gain computer's range on and off and hands its helper new slots, and now and then the
// atom's processors are made anew, through the node manager, while an audio thread publishes the range from
// every block of four voices (TSan). After the helper lets its last slot go, no block writes any slot; the atom
// then goes with its helper node, freed once.
#include "engine/atoms/DynamicsAtomProcessors.h"
#include "engine/atoms/DynamicsAtoms.h"
#include "engine/atoms/TransferFunctionAtomNode.h"
#include "engine/atoms/tests/AtomsTestModel.h"
#include "engine/atoms/tests/VoicePoolRig.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/node/NodeManager.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"

#include "orrery/core/GeneratedRelationships.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace kst::common_atoms {
namespace {

constexpr std::uint32_t VOICES = 4;
constexpr std::uint32_t BLOCK = 64;
constexpr int EDITS = 300;
constexpr std::uint32_t SLOTS = 3;

core::ProcessorsArguments* processorsOf(core::Atom& atom)
{
    // Seven mono inports and one mono outport. The callback is empty because these processors are
    // given no settings from the atom.
    return test::voiceProcessorsOf(atom, {0, 0, 0, 0, 0, 0, 0}, {0}, VOICES, [](engine::Processor&) {});
}

TEST(GainComputerRangeConcurrencyTest, HelperMessagesAndRebuildsWhileEveryBlockPublishes)
{
    core::installAnalysisNodeFactories();
    test::VoicePoolRig rig(BLOCK);
    const std::unique_ptr<core::NodeManager>& manager = rig.manager;
    test::VoicesDeviceModule module(VOICES);
    engine::AudioOutport level(BLOCK, 1);
    for (std::uint32_t frame = 0; frame < BLOCK; ++frame) {
        // A ramp in whole steps from -60 to -60 + 63 = 3. Floats hold these values exactly, so the
        // range can be compared for equality at the end.
        level.getBuffer()->getSamples()[frame] = -60.0f + static_cast<float>(frame);
    }
    level.getBuffer()->setStride(1);
    engine::AudioOutport threshold(BLOCK, 1);
    threshold.getBuffer()->setConstant(-20.0f);
    engine::AudioOutport slope(BLOCK, 1);
    slope.getBuffer()->setConstant(0.5f);
    // The helper is given raw addresses into this vector, so it must not grow or be reassigned
    // while the audio thread runs.
    std::vector<std::array<float, 2>> slots(SLOTS, {0.0f, 0.0f});

    auto atom = test::newObject<DynamicsGainComputerAtom>("kestrel_common_atoms.dynamics_gain_computer_atom");
    // The helper object is set before createNode, so that the node made below has a helper node to
    // give.
    orrery::core::replaceValue<TransferFunctionAtomClass::EngineAnalysisHelperRelationshipDefinition>(
        *atom, test::newObject("kestrel_core.engine_shared_memory_helper").get());
    TransferFunctionAtomAtomNode* node = nullptr;
    core::EngineSharedMemoryHelperNode* helper = nullptr;
    {
        const core::NodeManager::CurrentScope scope(manager.get());
        manager->beginBatch();
        node = atom->createNode<TransferFunctionAtomAtomNode>();
        node->setOwner(&module);
        helper = node->getHelperNode();
        manager->sendMessageToNode(node, core::AbstractAtomNode::PROCESSORS_MESSAGE, processorsOf(*atom));
        manager->publishBatch();
    }
    // Checked before the thread starts: a failed assertion returns from the test, and a
    // std::thread destroyed while joinable ends the program.
    ASSERT_NE(helper, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    std::atomic<std::uint64_t> blocks{0};
    // A plain count is enough: the audio thread alone adds to it, and it is read after the join.
    std::size_t allocations = 0;
    std::thread audio([&] {
        engine::Context context;
        context.blockFrames = BLOCK;
        context.sampleRate = 48000.0;
        // With the display tick on in every block, a publishing block writes its range at once
        // instead of gathering it over several.
        context.displayTick = true;
        const core::ProcessorList* connected = nullptr;
        while (!stop.load(std::memory_order_acquire)) {
            // The helper's messages are applied on the thread that runs the voices, so its slot
            // and flag change between blocks and not within one.
            applied.fetch_add(static_cast<int>(manager->applyPublishedBatchesRtSafe()), std::memory_order_release);
            const core::ProcessorList& processors = node->getProcessors();
            if (&processors != connected) {
                for (engine::Processor* processor : processors) {
                    processor->connectInport(0, &level);
                    processor->connectInport(4, &threshold);
                    processor->connectInport(5, &slope);
                    processor->refreshProcessFunc();
                }
                connected = &processors;
            }
            // Made after the batch is applied and the inports are wired, so the count covers just
            // the processors' runs.
            const engine::tests::AllocationCounter counter;
            for (engine::Processor* processor : processors) {
                processor->runIfChosen(&context);
            }
            allocations += counter.getCount();
            // Released after the voices have run, so a thread that acquires the new count also
            // sees what the block wrote.
            blocks.fetch_add(1, std::memory_order_release);
        }
    });

    const auto sendSlot = [&](void* slot) {
        auto* record = new engine::Arguments;
        record->addPointer(slot);
        manager->sendMessageToNode(helper, core::EngineSharedMemoryHelperNode::RECORD_MESSAGE, record);
    };
    // One edit more than EDITS: the extra last one takes the slot away.
    rig.storeEdits(EDITS + 1, applied, [&](int edit) {
        if (edit > EDITS) {
            // The helper lets its slot go: the blocks after that write no slot.
            sendSlot(nullptr);
            return;
        }
        auto* flag = new engine::Arguments;
        // Publishing is off after edits 1, 6, 11 and so on, and on after the rest. Edit 300 leaves
        // it on.
        flag->addBool(edit % 5 != 1);
        manager->sendMessageToNode(helper, core::EngineAnalysisHelperNode::PUBLISHING_MESSAGE, flag);
        if (edit % 3 == 0) {
            // Edit 3 hands over slot 1, edit 6 slot 2, edit 9 slot 0; edit 300 hands over slot 100
            // % 3 = 1.
            sendSlot(slots[static_cast<std::uint32_t>(edit / 3) % SLOTS].data());
        }
        if (edit % 40 == 0) {
            manager->sendMessageToNode(node, core::AbstractAtomNode::PROCESSORS_MESSAGE, processorsOf(*atom));
        }
    });
    // The slots are plain floats and the audio thread is still running, so reading and writing
    // them here relies on the edit with the null slot having been applied.
    const std::vector<std::array<float, 2>> after = slots;
    for (std::array<float, 2>& slot : slots) {
        // 99 lies outside the levels -60 to 3, so a late write of a range would show.
        slot = {99.0f, 99.0f};
    }
    const std::uint64_t seen = blocks.load(std::memory_order_acquire);
    // The first block counted may have begun before the slots were marked; the two after it run
    // wholly later, so a slot still held would be overwritten.
    while (blocks.load(std::memory_order_acquire) < seen + 3) {
        std::this_thread::yield();
    }
    stop.store(true, std::memory_order_release);
    audio.join();

    EXPECT_EQ(allocations, 0u);
    for (const std::array<float, 2>& slot : slots) {
        EXPECT_EQ(slot[0], 99.0f);
        EXPECT_EQ(slot[1], 99.0f);
    }
    // The last slot that had one holds the range of a block: the levels -60 … 3.
    const std::array<float, 2>& last = after[static_cast<std::uint32_t>(EDITS / 3) % SLOTS];
    EXPECT_EQ(last[0], -60.0f);
    EXPECT_EQ(last[1], 3.0f);
    rig.release(atom);
}

} // namespace
} // namespace kst::common_atoms
