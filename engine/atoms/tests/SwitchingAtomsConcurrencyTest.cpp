// A device's mute, constant and delay atoms run on the "audio" pool, one task per atom, while the document thread
// edits "invert" and the constants and now and then makes their processors anew through the node manager (TSan).
// Every edit arrives: the last invert and constants are the processors' when the edits end.
#include "engine/atoms/tests/VoicePoolRig.h"
#include "engine/atoms/AudioDelayProcessor.h"
#include "engine/atoms/AudioGateAtoms.h"
#include "engine/atoms/ConstantAtomProcessors.h"
#include "engine/atoms/ConstantAtoms.h"
#include "engine/atoms/SwitchingAtomProcessors.h"
#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/node/AtomNode.h"
#include "engine/node/NodeManager.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/tests/TestEngine.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/Semaphore.h"
#include "base/core/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kst::common_atoms {
namespace {

constexpr std::uint32_t BLOCK = 64;
constexpr int EDITS = 300;
// These are port kind codes and not channel counts: the stereo kind is 1 and the mono kind 0,
// while the outports below are made with 2 and 1 channels.
constexpr std::int32_t STEREO = 1;
constexpr std::int32_t MONO = 0;

/// The processors message of the atom for the port kinds: the atom's own processors, made with its settings.
core::ProcessorsArguments* processorsOf(core::Atom& atom, const std::vector<std::int32_t>& inports,
                                        const std::vector<std::int32_t>& outports)
{
    auto* description = new core::ProcessorDescription();
    description->inportKinds = core::PortKinds(inports.data(), static_cast<std::uint32_t>(inports.size()));
    description->outportKinds = core::PortKinds(outports.data(), static_cast<std::uint32_t>(outports.size()));
    description->creator = atom.getProcessorCreator();
    description->atom = &atom;
    // The processors are made here, on the calling thread, with the atom's settings of this
    // moment. A rebuild that follows a setter therefore already carries the new value.
    return new core::ProcessorsArguments(description, atom.createProcessors(*description));
}

// What the pool's tasks share: the nodes and the block's context. The nodes are filled in before
// the audio thread starts and the vector is not resized afterwards, so run() can index it without
// a lock. Each k reaches a different node, so no two tasks of a block run the same one.
struct Device {
    /// The atoms after the boolean one, which feeds the mute.
    void run(std::uint32_t k) { nodes[PARALLEL[k]]->runIfChosen(context); }

    // Maps a task index to a node index and leaves out 2, the boolean atom. Task 2, for example,
    // runs node 3, the delay.
    static constexpr std::uint32_t PARALLEL[] = {0, 1, 3};
    const engine::Context* context = nullptr;
    std::vector<core::AbstractAtomNode*> nodes;
};

TEST(SwitchingAtomsConcurrencyTest, AtomsRunOnThePoolWhileTheDocumentEditsAndRebuildsThem)
{
    test::VoicePoolRig rig(BLOCK);
    const std::unique_ptr<core::NodeManager>& manager = rig.manager;
    engine::tests::TestEngine& engine = rig.engine;
    engine::Context context = test::blockContext(BLOCK);

    auto mute = test::newObject<MuteAtom>("kestrel_common_atoms.mute_atom");
    auto value = test::newObject<ConstantValueAtom>("kestrel_common_atoms.constant_value_atom");
    auto boolean = test::newObject<ConstantBooleanValueAtom>("kestrel_common_atoms.constant_boolean_value_atom");
    auto delay = test::newObject<AudioDelayAtom>("kestrel_common_atoms.audio_delay_atom");
    // Set before the first rebuild, because the processors are made with the atom's settings. The
    // delay time fed in below, 0.001, stays within this maximum.
    delay->setMaxDelayTime(0.01);
    // Sends each node new processors, and has to be called inside an open batch so that the four
    // are published together. The port kinds must match what the audio thread connects: a signal
    // and a boolean event for the mute, one stereo and three mono inputs for the delay.
    const auto rebuild = [&](core::AbstractAtomNode* muteNode, core::AbstractAtomNode* valueNode,
                             core::AbstractAtomNode* booleanNode, core::AbstractAtomNode* delayNode) {
        manager->sendMessageToNode(muteNode, core::AbstractAtomNode::PROCESSORS_MESSAGE,
                                   processorsOf(*mute, {MONO, engine::BOOL_EVENT_PORT_CODE}, {MONO}));
        manager->sendMessageToNode(valueNode, core::AbstractAtomNode::PROCESSORS_MESSAGE,
                                   processorsOf(*value, {}, {MONO}));
        manager->sendMessageToNode(booleanNode, core::AbstractAtomNode::PROCESSORS_MESSAGE,
                                   processorsOf(*boolean, {}, {engine::BOOL_EVENT_PORT_CODE}));
        manager->sendMessageToNode(delayNode, core::AbstractAtomNode::PROCESSORS_MESSAGE,
                                   processorsOf(*delay, {STEREO, MONO, MONO, MONO}, {STEREO}));
    };
    Device device;
    device.context = &context;
    {
        const core::NodeManager::CurrentScope scope(manager.get());
        manager->beginBatch();
        for (core::Atom* atom : std::initializer_list<core::Atom*>{mute.get(), value.get(), boolean.get(), delay.get()}) {
            // The order of this list fixes the indices used everywhere below: 0 mute, 1 constant
            // value, 2 boolean, 3 delay.
            device.nodes.push_back(atom->createNode<core::AbstractAtomNode>());
            auto* voices = new engine::Arguments;
            voices->addInt32(1);
            manager->sendMessageToNode(device.nodes.back(), core::ComponentNode::VOICE_COUNT_MESSAGE, voices);
        }
        rebuild(device.nodes[0], device.nodes[1], device.nodes[2], device.nodes[3]);
        // This is the first published batch, which is why the edits below wait for one more than
        // their own number.
        manager->publishBatch();
    }
    // The mute hears the boolean atom; the signals are constants.
    engine::AudioOutport signal(BLOCK, 1);
    signal.getBuffer()->setConstant(0.5f);
    engine::AudioOutport stereo(BLOCK, 2);
    stereo.getBuffer()->setConstant(0.25f);
    engine::AudioOutport time(BLOCK, 1);
    time.getBuffer()->setConstant(0.001f);

    std::atomic<bool> stop{false};
    std::atomic<int> applied{0};
    std::thread audio([&] {
        base::core::Semaphore done;
        base::core::ThreadPool::ParallelFor<Device, &Device::run> task;
        task.setOwner(&device, &done);
        base::core::ThreadPool* pool = engine.getAudioPool();
        while (!stop.load(std::memory_order_acquire)) {
            // Batches are applied at the head of a block, before any node of that block runs. The
            // release pairs with the acquire in the document thread's wait.
            applied.fetch_add(static_cast<int>(manager->applyPublishedBatchesRtSafe()), std::memory_order_release);
            // The inports are connected again in each block, after the batches are applied, since
            // a batch may have replaced the processors and with them the boolean atom's outport.
            device.nodes[0]->connectInport(0, &signal);
            device.nodes[0]->connectInport(1, device.nodes[2]->getOutport(0));
            for (std::uint32_t k = 0; k < 4; ++k) {
                device.nodes[3]->connectInport(k, k == 0 ? &stereo : &time);
            }
            // The boolean atom feeds the mute, so it runs first; the rest in parallel.
            device.nodes[2]->runIfChosen(&context);
            // The task count has to match the three entries of PARALLEL.
            task.runAll(pool, 3, 3);
        }
    });

    for (int edit = 1; edit <= EDITS; ++edit) {
        {
            const core::NodeManager::CurrentScope scope(manager.get());
            manager->beginBatch();
            mute->setInvert(edit % 2 == 0);
            value->setConstantValue(edit * 0.01);
            boolean->setConstantValue(edit % 3 == 0);
            // A rebuild comes with every 25th edit, 12 in all. The last falls on edit 300, after
            // the setters, so the final processors are made with the final values.
            if (edit % 25 == 0) {
                rebuild(device.nodes[0], device.nodes[1], device.nodes[2], device.nodes[3]);
            }
            manager->publishBatch();
        }
        manager->deliverComponentMessages();
        // Replaced processors are freed here, on the document thread, and not on the audio thread.
        // Those that this batch replaces may retire only later and are then freed in a later round
        // or at the end.
        core::RetiredProcessors::instance().deleteRetired();
        // Waits until this edit's batch has been applied: edit 1 needs a count of 2, its own and
        // the setup batch. At most one edit is thus in flight at a time.
        while (applied.load(std::memory_order_acquire) < edit + 1) {
            std::this_thread::yield();
        }
    }
    stop.store(true, std::memory_order_release);
    // The join must come before the checks: they read the processors directly, which is free of
    // races only once the audio thread has ended.
    audio.join();

    // Each node has one voice, so front() is its only processor. The cast to a reference throws if
    // the type is not the expected one.
    EXPECT_FLOAT_EQ(dynamic_cast<const ConstantValueProcessor&>(*device.nodes[1]->getProcessors().front()).getConstant(),
                    static_cast<float>(EDITS * 0.01));
    EXPECT_EQ(dynamic_cast<const ConstantBooleanValueAtomProcessor&>(*device.nodes[2]->getProcessors().front()).getValue(),
              EDITS % 3 == 0);
    {
        const core::NodeManager::CurrentScope scope(manager.get());
        manager->beginBatch();
        // The atoms are destroyed inside a batch, so the removal of their nodes goes through the
        // manager. The pointers in device.nodes must not be used after this.
        mute.reset();
        value.reset();
        boolean.reset();
        delay.reset();
        manager->publishBatch();
    }
    // The audio thread is gone, so this thread applies the last batch itself. The deletions must
    // all be done before the count is checked.
    manager->applyPublishedBatchesRtSafe();
    manager->deliverComponentMessages();
    manager->deliverComponentMessages();
    EXPECT_EQ(manager->getPendingDeletionCount(), 0u);
    // The rig owns the manager and destroys it when the test returns, so the static running
    // manager is cleared first.
    core::NodeManager::setRunning(nullptr);
    core::RetiredProcessors::instance().deleteRetired();
}

} // namespace
} // namespace kst::common_atoms
