// engine/track/tests/TrackTree.h — what the tests of track, group and player nodes share: the core module
// registered for the fixture's life with the track domain's node factories installed, objects of its classes
// made and filled as the reader fills them, and the real node manager, whose published batches an audio thread
// applies.
#pragma once

#include "engine/track/TrackRecords.h"

#include "engine/track/TrackGroupNode.h"

#include "engine/graph/Context.h"

#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/node/NodeManager.h"
#include "engine/node/ProcessingList.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/Model.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/String.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kst::track_test {

using base::core::SmartPtr;
using orrery::core::ModelObject;

class TrackTreeFixture : public ::testing::Test {
protected:
    TrackTreeFixture()
    {
        static std::once_flag pools;
        std::call_once(pools, [] { base::core::createFixedBlockPools(); });
        core::installTrackNodeFactories();
        core::registerKestrelCoreModule(*mModel);
        core::NodeManager::setRunning(mManager.get());
    }
    /// Without a running engine the objects go at once and leave their nodes to the tree, which goes last.
    ~TrackTreeFixture() override { releaseTree(); }

    /// The roots' trees go, objects first; the engine runs again after. The caller holds no object of them.
    void releaseTree()
    {
        core::NodeManager::setRunning(nullptr);
        std::vector<core::EngineObjectNode*> nodes;
        for (const auto& root : mRoots) {
            nodes.push_back(dynamic_cast<core::EngineObject&>(*root).getNode());
        }
        mRoots.clear();
        mDocument = nullptr;
        for (core::EngineObjectNode* node : nodes) {
            delete node;
        }
        core::NodeManager::setRunning(mManager.get());
    }

    /// root's node, its subtree built and initialised as the project root builds its top-level group's; with
    /// underDocument, root is the project root's "track_group".
    core::TrackGroupNode& buildRoot(const SmartPtr<core::TrackGroup>& root, bool underDocument = true)
    {
        if (underDocument) {
            mDocument = make("kestrel_document");
            orrery::core::replaceValue<core::KestrelDocumentClass::TrackGroupRelationshipDefinition>(*mDocument,
                                                                                                    root.get());
        }
        auto* node = makeRoot<core::TrackGroupNode>(root);
        node->addChildNodesFromModel(true);
        return *node;
    }
    /// The node of an object outside any child list, made on first use; the fixture deletes it.
    template <typename T>
    T* makeRoot(const SmartPtr<ModelObject>& root)
    {
        mRoots.push_back(root);
        return dynamic_cast<core::EngineObject&>(*root).createNode<T>();
    }

    /// A new "kestrel_core" object of the class, as the reader makes it.
    template <typename T = ModelObject>
    SmartPtr<T> make(const std::string& className)
    {
        SmartPtr<ModelObject> object(
            mModel->getClass(base::core::String(("kestrel_core." + className).c_str()))->newInstance());
        object->initializeProperties();
        return SmartPtr<T>(&dynamic_cast<T&>(*object));
    }

    SmartPtr<ModelObject> track(bool active = true)
    {
        SmartPtr<ModelObject> made = make("track");
        setActiveAsRead(*made, active);
        return made;
    }

    /// A group, or a preview group, with a master track of its own.
    SmartPtr<core::TrackGroup> group(bool active = true, const char* className = "track_group")
    {
        SmartPtr<core::TrackGroup> made = make<core::TrackGroup>(className);
        setActiveAsRead(*made, active);
        orrery::core::replaceValue<core::TrackGroupClass::MasterTrackRelationshipDefinition>(*made,
                                                                                             track().get());
        return made;
    }

    static void setActiveAsRead(ModelObject& object, bool active)
    {
        orrery::core::definitionIn<core::ChannelClass::ActiveAttributeDefinition>(object).setValueSilently(object,
                                                                                                          active);
    }

    /// f inside an action whose batch is published when f returns.
    template <typename F>
    void action(F&& f)
    {
        const core::NodeManager::CurrentScope scope(mManager.get());
        mManager->beginBatch();
        f();
        mManager->publishBatch();
    }
    /// The audio thread applies every published batch.
    void applyOnAudioThread()
    {
        std::thread([this] { mManager->applyPublishedBatchesRtSafe(); }).join();
    }
    /// The document thread's tick: messages delivered, released nodes deleted with their objects.
    void tick() { mManager->deliverComponentMessages(); }

    const SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
    const node_test::NodeEditsEnabled mEdits;
    std::unique_ptr<core::NodeManager> mManager{new core::NodeManager};
    SmartPtr<ModelObject> mDocument;
    std::vector<SmartPtr<ModelObject>> mRoots;
};

/// The nodes that node's flat list collects, each checked to run with the context it was collected with.
inline std::vector<core::EngineObjectNode*> collectFlatList(core::ComponentNodeWithChildren& node)
{
    const engine::Context context;
    core::ProcessingList list;
    list.reserve();
    node.collectProcessingEntries(&context, list);
    std::vector<core::EngineObjectNode*> nodes;
    for (const core::ProcessingEntry& entry : list) {
        nodes.push_back(entry.node);
        EXPECT_EQ(entry.context, &context);
    }
    return nodes;
}

/// The node of a model object; null when it has none.
template <typename T = core::TrackOrTrackGroupNode>
T* nodeOf(ModelObject* object)
{
    auto* engineObject = dynamic_cast<core::EngineObject*>(object);
    return engineObject != nullptr ? dynamic_cast<T*>(engineObject->getNode()) : nullptr;
}

} // namespace kst::track_test
