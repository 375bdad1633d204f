// engine/model/tests/TreeFixture.h — what the node manager's tests share: the test schema's tree objects, the
// tree log they report to, node edits enabled and a node manager that runs as the engine's.
#pragma once

#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/engine_objects/EngineObjectTestModule.h"
#include "engine/model/tests/engine_objects/TreeNode.h"
#include "engine/model/tests/engine_objects/TreeObject.h"

#include "engine/node/NodeManager.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/core/ClassDefinition.h"

#include <gtest/gtest.h>

#include <memory>

namespace kst::model_test {

class TreeFixture : public ::testing::Test {
protected:
    TreeFixture()
    {
        EngineObjectTestModule::registerIn(mModel);
        treeLog = &mLog;
        core::NodeManager::setRunning(mManager.get());
    }
    ~TreeFixture() override
    {
        core::NodeManager::setRunning(nullptr);
        treeLog = nullptr;
    }

    base::core::SmartPtr<TreeObject> make()
    {
        base::core::SmartPtr<orrery::core::ModelObject> object(
            mModel.getClass(base::core::String("engine_object_test.tree_object"))->newInstance());
        object->initializeProperties();
        return base::core::SmartPtr<TreeObject>(static_cast<TreeObject*>(object.get()));
    }

    orrery::core::Model& mModel = schemaModel();
    const node_test::NodeEditsEnabled mEdits;
    TreeLog mLog;
    std::unique_ptr<core::NodeManager> mManager{new core::NodeManager};
};

} // namespace kst::model_test
