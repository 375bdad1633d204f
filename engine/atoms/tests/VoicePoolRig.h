// engine/atoms/tests/VoicePoolRig.h — what the atoms' concurrency tests share: the device module that gives the
// voice count, the node manager running with the engine's "audio" pool, the document thread's edit loop that
// waits for the audio thread to apply each batch, and the release of the atom at the end, every node deleted.
#pragma once

#include "engine/atoms/tests/AtomsTestModel.h"

#include "engine/model/core/Atom.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/node/AtomNode.h"
#include "engine/node/NodeManager.h"
#include "engine/node/ProcessorDescription.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/RootGenericModuleNode.h"

#include "engine/graph/Context.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kst::common_atoms::test {

class VoicesDeviceModule final : public core::RootGenericModuleNode {
public:
    explicit VoicesDeviceModule(std::uint32_t voices) { setVoiceCount(voices); }
    bool isTrueMono() const override { return false; }

private:
    void doAddChildNode(std::uint32_t, core::EngineObjectNode*, std::size_t) override {}
    void doRemoveChildNode(std::uint32_t, core::EngineObjectNode*, std::size_t) override {}
    void doClearChildNodes(std::uint32_t) override {}
};

/// The running node manager and an engine of blocks of the given frames at 48 kHz with an "audio" pool of three
/// threads; node edits reach the manager while it lives.
struct VoicePoolRig {
    explicit VoicePoolRig(std::uint32_t blockFrames) : engine(static_cast<std::int32_t>(blockFrames), 48000.0)
    {
        core::NodeManager::setRunning(manager.get());
        engine.setAudioPool(std::make_unique<base::core::ThreadPool>("audio", 3, base::core::Thread::NORMAL));
    }

    static void createPools()
    {
        static std::once_flag pools;
        std::call_once(pools, [] { base::core::createFixedBlockPools(); });
    }

    /// Edits 1 … edits, each stored by edit(k) in a batch of its own; after each, the node-to-model messages are
    /// delivered, retired processors deleted, and the audio thread awaited until applied counts k + 1 batches
    /// (the first, the node's creation, included).
    template <class Edit>
    void storeEdits(int edits, const std::atomic<int>& applied, Edit edit)
    {
        for (int k = 1; k <= edits; ++k) {
            {
                const core::NodeManager::CurrentScope scope(manager.get());
                manager->beginBatch();
                edit(k);
                manager->publishBatch();
            }
            manager->deliverComponentMessages();
            core::RetiredProcessors::instance().deleteRetired();
            while (applied.load(std::memory_order_acquire) < k + 1) {
                std::this_thread::yield();
            }
        }
    }

    /// Releases the atoms in one batch once the audio thread has stopped and expects every node deleted after it.
    template <class... AtomPointers>
    void release(AtomPointers&... atoms)
    {
        {
            const core::NodeManager::CurrentScope scope(manager.get());
            manager->beginBatch();
            (atoms.reset(), ...);
            manager->publishBatch();
        }
        manager->applyPublishedBatchesRtSafe();
        manager->deliverComponentMessages();
        manager->deliverComponentMessages();
        EXPECT_EQ(manager->getPendingDeletionCount(), 0u);
        core::NodeManager::setRunning(nullptr);
        core::RetiredProcessors::instance().deleteRetired();
    }

    /// Made before anything that may take blocks from them.
    const bool pools = (createPools(), true);
    const node_test::NodeEditsEnabled edits;
    std::unique_ptr<core::NodeManager> manager{new core::NodeManager};
    engine::tests::TestEngine engine;
};

/// A block of frames at 48 kHz, the rate the voice tests play at.
inline engine::Context blockContext(std::uint32_t frames)
{
    engine::Context context;
    context.blockFrames = frames;
    context.inverseBlockFrames = 1.0f / static_cast<float>(frames);
    context.sampleRate = 48000.0;
    context.inverseSampleRate = 1.0 / 48000.0;
    return context;
}

/// The processors message of an atom for the given port codes: one processor a voice, each made by the atom's
/// creator and handed to configure (the settings the atom's own createProcessors would give it).
template <class Configure>
core::ProcessorsArguments* voiceProcessorsOf(core::Atom& atom, const std::vector<std::int32_t>& inports,
                                             const std::vector<std::int32_t>& outports, std::uint32_t voices,
                                             Configure configure)
{
    auto* description = new core::ProcessorDescription();
    description->inportKinds = core::PortKinds(inports.data(), static_cast<std::uint32_t>(inports.size()));
    description->outportKinds = core::PortKinds(outports.data(), static_cast<std::uint32_t>(outports.size()));
    description->creator = atom.getProcessorCreator();
    description->atom = &atom;
    auto* processors = new core::ProcessorList;
    for (std::uint32_t voice = 0; voice < voices; ++voice) {
        processors->push_back(description->creator->create(
            description->portLayout(), {static_cast<std::int32_t>(voices), static_cast<std::int32_t>(voice)}));
        configure(*processors->back());
    }
    return new core::ProcessorsArguments(description, processors);
}

/// In one batch of manager: each atom's node, owned by module, then rebuild() (which sends the atoms their
/// processors); the nodes go into nodes in the atoms' order.
template <std::size_t N, typename Rebuild>
void makeNodesInOneBatch(core::NodeManager& manager, core::Atom* const (&atoms)[N], core::AbstractAtomNode* (&nodes)[N],
                         VoicesDeviceModule& module, Rebuild&& rebuild)
{
    const core::NodeManager::CurrentScope scope(&manager);
    manager.beginBatch();
    for (std::size_t a = 0; a < N; ++a) {
        nodes[a] = atoms[a]->template createNode<core::AbstractAtomNode>();
        nodes[a]->setOwner(&module);
    }
    rebuild();
    manager.publishBatch();
}

/// makeNodesInOneBatch for one atom, rebuild(node) sending it its processors; the node.
template <typename Rebuild>
core::AbstractAtomNode* makeNodeInOneBatch(core::NodeManager& manager, core::Atom& atom, VoicesDeviceModule& module,
                                           Rebuild&& rebuild)
{
    core::Atom* const atoms[] = {&atom};
    core::AbstractAtomNode* nodes[1] = {};
    makeNodesInOneBatch(manager, atoms, nodes, module, [&] { rebuild(nodes[0]); });
    return nodes[0];
}

} // namespace kst::common_atoms::test
