// The deletion of a large subtree inside an action, from the removal to the objects' and nodes' deletion after
// the release: a tree of 4,681 engine objects (a root and four levels of eight children each), each with its
// node. Once with the walk that tells every object what goes with it (beforeNodeGoesWith, run while some device
// plays away from the chain that owns it), once without it, the yardstick: the same deletion as it runs in a
// document where no device does. The building of each tree is left out of the timing.
#include "engine/model/core/EngineObject.h"
#include "engine/model/tests/engine_objects/EngineObjectTestModule.h"
#include "engine/model/tests/engine_objects/TreeNode.h"
#include "engine/model/tests/engine_objects/TreeObject.h"

#include "engine/node/NodeManager.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"

#include <benchmark/benchmark.h>

#include <cstddef>

namespace {

using base::core::SmartPtr;
using kst::model_test::TreeObject;

constexpr int DEPTH = 4;
constexpr std::size_t FAN_OUT = 8;

class Trees {
public:
    Trees() : mModel(new orrery::core::Model())
    {
        kst::model_test::EngineObjectTestModule::registerIn(*mModel);
        kst::core::NodeManager::setRunning(&mManager);
        action([&] {
            mHolder = make();
            mHolder->createNode<kst::core::EngineObjectNode>()->initialize();
        });
    }
    ~Trees()
    {
        action([&] { mHolder->removeAllChildren(); });
        settle();
        kst::core::NodeManager::setRunning(nullptr);
        mHolder = nullptr;
    }

    /// A new child of the holder with DEPTH levels of FAN_OUT children below it, every object with its node.
    void build()
    {
        action([&] { fill(*mHolder, DEPTH); });
        settle();
    }
    /// The holder's child goes with its tree, applied and delivered until every object and node is deleted.
    void remove()
    {
        action([&] { mHolder->removeFromChildren(mHolder->getChild(0), 0, true); });
        settle();
    }

private:
    SmartPtr<TreeObject> make()
    {
        SmartPtr<orrery::core::ModelObject> object(
            mModel->getClass(base::core::String("engine_object_test.tree_object"))->newInstance());
        object->initializeProperties();
        return SmartPtr<TreeObject>(static_cast<TreeObject*>(object.get()));
    }
    void fill(TreeObject& parent, int levels)
    {
        const std::size_t children = &parent == mHolder.get() ? 1 : FAN_OUT;
        for (std::size_t index = 0; index < children; ++index) {
            const SmartPtr<TreeObject> child = make();
            parent.insertIntoChildren(child.get(), index);
            if (levels > 0) {
                fill(*child, levels - 1);
            }
        }
    }
    template <typename F>
    void action(F&& f)
    {
        const kst::core::NodeManager::CurrentScope scope(&mManager);
        mManager.beginBatch();
        f();
        mManager.publishBatch();
    }
    /// The audio thread's pass and the document thread's tick, twice: the second deletes what the first released.
    void settle()
    {
        for (int round = 0; round < 2; ++round) {
            mManager.applyPublishedBatchesRtSafe();
            action([&] { mManager.deliverComponentMessages(); });
        }
    }

    const kst::node_test::NodeEditsEnabled mEdits;
    SmartPtr<orrery::core::Model> mModel;
    kst::core::NodeManager mManager;
    SmartPtr<TreeObject> mHolder;
};

/// state.range(0): 1 with the walk, 0 without.
void deleteSubtreeOf4681Objects(benchmark::State& state)
{
    Trees trees;
    const bool walk = state.range(0) != 0;
    if (walk) {
        kst::core::EngineObject::countObjectToTellWhatGoes(1);
    }
    for (auto _ : state) {
        state.PauseTiming();
        trees.build();
        state.ResumeTiming();
        trees.remove();
    }
    if (walk) {
        kst::core::EngineObject::countObjectToTellWhatGoes(-1);
    }
    state.SetItemsProcessed(state.iterations() * 4681);
}
BENCHMARK(deleteSubtreeOf4681Objects)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
