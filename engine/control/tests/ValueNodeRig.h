// engine/control/tests/ValueNodeRig.h — what the value-node tests share: the core module's model with the value
// atoms they build nodes from, a running node manager whose component messages a test delivers to the atoms, a
// document node stand-in above the nodes that owns real user-input pools, and a track node with a recorder that
// keeps the automation-write events it is given.
#pragma once

#include "engine/control/tests/TestValueNodes.h"

#include "engine/analysis/AnalysisNodes.h"

#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/ValueAtom.h"

#include "engine/node/AutomationLaneSequencerChainBase.h"
#include "engine/node/DocumentNodeServices.h"
#include "engine/node/EngineObjectNode.h"
#include "engine/node/NodeManager.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/TrackNodeLink.h"
#include "engine/node/UserInputPool.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/String.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kst::control_test {

/// Stands in for the document node: the owner that lends user-input buffers.
class PoolOwnerNode final : public core::EngineObjectNode, public core::DocumentNodeServices {
public:
    core::UserInputPools& getUserInputPools() noexcept override { return pools; }

    core::UserInputPools pools;
};

/// A track node whose recorder keeps every event.
class RecordingTrackNode final : public core::EngineObjectNode,
                                 public core::TrackNodeLink,
                                 public core::AutomationRecorder {
public:
    struct Event {
        std::int32_t time;
        std::int32_t kind;
        double newValue;
        double previousValue;
        bool operator==(const Event&) const = default;
    };

    core::AutomationRecorder* getAutomationRecorder() noexcept override { return recording ? this : nullptr; }
    bool isMidiRecordingActive() noexcept override { return recordingMidi; }
    void addAutomationEvent(core::ValueAtomNode&, std::int32_t time, std::int32_t kind, double newValue,
                            double previousValue) noexcept override
    {
        events.push_back({time, kind, newValue, previousValue});
    }

    bool recording = true;
    bool recordingMidi = false;
    std::vector<Event> events;
};

class ValueNodeRig {
public:
    ValueNodeRig()
    {
        static std::once_flag pools;
        std::call_once(pools, [] { base::core::createFixedBlockPools(); });
        core::registerKestrelCoreModule(*mModel);
        core::installAnalysisNodeFactories();
        core::NodeManager::setRunning(mManager.get());
        // The track node stands in for the controller mappings' node too: both lie under the document.
        track.setOwner(&document);
    }
    ~ValueNodeRig() { core::NodeManager::setRunning(nullptr); }

    /// A new atom of the core class with its defaults, kept by the rig.
    template <typename Atom = core::ValueAtom>
    Atom& make(const char* className)
    {
        base::core::SmartPtr<orrery::core::ModelObject> object(
            mModel->getClass(base::core::String("kestrel_core.") + className)->newInstance());
        object->initializeProperties();
        mObjects.push_back(object);
        return dynamic_cast<Atom&>(*object);
    }

    /// A new object of the core class that the rig does not keep.
    base::core::SmartPtr<orrery::core::ModelObject> makeLoose(const char* className)
    {
        base::core::SmartPtr<orrery::core::ModelObject> object(
            mModel->getClass(base::core::String("kestrel_core.") + className)->newInstance());
        object->initializeProperties();
        return object;
    }

    /// Delivers the messages the nodes sent to their atoms, as the document thread's tick does.
    void deliver()
    {
        const core::NodeManager::CurrentScope scope(mManager.get());
        mManager->beginBatch();
        mManager->deliverComponentMessages();
        mManager->publishBatch();
    }

    /// After edit number edit (from 1), the document thread's tick while an audio thread may be in its block, then
    /// a wait until that thread applied the edit's batch: each tick publishes a batch of its own, so it has once
    /// applied, which that thread raises by the batches it applied, counts twice the edits less one.
    void tickAndWaitForAudio(const std::atomic<int>& applied, int edit)
    {
        deliver();
        while (applied.load(std::memory_order_acquire) < 2 * edit - 1) {
            std::this_thread::yield();
        }
    }

    /// f inside an action of the document thread, whose batch is published when f returns.
    template <typename F>
    void action(F&& f)
    {
        const core::NodeManager::CurrentScope scope(mManager.get());
        mManager->beginBatch();
        f(*mManager);
        mManager->publishBatch();
    }
    /// The audio thread's step before a chunk: the batches published so far applied; how many.
    std::size_t applyPublished() noexcept { return mManager->applyPublishedBatchesRtSafe(); }

    /// Keeps node until the rig's objects are gone, as a node outlives its object in the engine.
    template <typename Node>
    Node& keep(std::unique_ptr<Node> node)
    {
        Node& kept = *node;
        mNodes.push_back(std::move(node));
        return kept;
    }

private:
    /// Deletes the chains that the rig's nodes retired, after the nodes: a chain left retired would be deleted by a
    /// later test, writing to a counter that is gone by then.
    struct RetiredSweep {
        ~RetiredSweep() { core::RetiredProcessors::instance().deleteRetired(); }
    } mRetiredSweep;
    const node_test::NodeEditsEnabled mEdits;

public:
    PoolOwnerNode document;
    RecordingTrackNode track;

private:
    std::vector<std::unique_ptr<core::EngineObjectNode>> mNodes;
    const base::core::SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
    std::vector<base::core::SmartPtr<orrery::core::ModelObject>> mObjects;
    std::unique_ptr<core::NodeManager> mManager{new core::NodeManager};
};

/// An automation chain with three lanes that counts its deletions.
class CountingChain final : public core::AutomationLaneSequencerChainBase {
public:
    class Interpolator final : public core::AutomationInterpolator {
    public:
        bool hasOutput() const noexcept override { return false; }
    };

    explicit CountingChain(int& deletions)
        : AutomationLaneSequencerChainBase(core::AutomationValueKind::DECIMAL), mDeletions(deletions)
    {
    }
    ~CountingChain() override { ++mDeletions; }

    std::uint32_t getLaneCount() const noexcept override { return 3; }
    core::AutomationInterpolator& getInterpolator(std::uint32_t lane) noexcept override { return lanes[lane]; }
    const engine::EventBufferBase* getLaneOutput(std::uint32_t) const noexcept override { return nullptr; }

    Interpolator lanes[3];

private:
    int& mDeletions;
};

/// A new message record of one double (with the preset flag after it for a value from the document), one int32
/// or one bool, as the document thread hands it to the node manager, which frees it.
inline engine::Arguments* doubleRecord(double value, bool withPresetFlag = false)
{
    auto* arguments = new engine::Arguments;
    arguments->addDouble(value);
    if (withPresetFlag) {
        arguments->addBool(false);
    }
    return arguments;
}

inline engine::Arguments* int32Record(std::int32_t value)
{
    auto* arguments = new engine::Arguments;
    arguments->addInt32(value);
    return arguments;
}

inline engine::Arguments* boolRecord(bool value)
{
    auto* arguments = new engine::Arguments;
    arguments->addBool(value);
    return arguments;
}

/// A message record of values, as the atom or the helper sends it.
inline std::unique_ptr<engine::Arguments> boolArguments(bool value)
{
    auto arguments = std::make_unique<engine::Arguments>();
    arguments->addBool(value);
    return arguments;
}

inline std::unique_ptr<engine::Arguments> int32Arguments(std::int32_t value)
{
    auto arguments = std::make_unique<engine::Arguments>();
    arguments->addInt32(value);
    return arguments;
}

inline std::unique_ptr<engine::Arguments> nodeArguments(core::EngineObjectNode* node)
{
    auto arguments = std::make_unique<engine::Arguments>();
    arguments->addEngineObject(node);
    return arguments;
}

} // namespace kst::control_test
