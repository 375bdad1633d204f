// engine/analysis/tests/AnalysisModel.h — analysis objects of the registered core module with their helpers, as a
// document holds them, their nodes made through the installed factories: node edits are recorded by a node
// manager that deletes what the objects hand over once they go, the current engine runs at 48 kHz, and a real
// segment is the process's shared memory.
#pragma once

#include "engine/analysis/AnalysisNodes.h"
#include "engine/analysis/tests/FrontEndMemory.h"
#include "engine/graph/tests/TestEngine.h"
#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include "base/core/String.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kst::core::tests {

class AnalysisModelTest : public ::testing::Test {
protected:
    AnalysisModelTest()
    {
        registerKestrelCoreModule(*mModel);
        installAnalysisNodeFactories();
    }

    /// A new object of the qualified class, with its defaults.
    base::core::SmartPtr<orrery::core::ModelObject> newObject(const char* className)
    {
        base::core::SmartPtr<orrery::core::ModelObject> object(mModel->getClass(className)->newInstance());
        object->initializeProperties();
        return object;
    }
    /// A helper naming the record of handle, shown or not.
    base::core::SmartPtr<orrery::core::ModelObject> newHelper(std::int32_t handle, bool shown)
    {
        auto helper = newObject("kestrel_core.engine_shared_memory_helper");
        auto& definition = *helper->getClassDefinition();
        EngineSharedMemoryHelperClass::SharedMemoryIdAttributeDefinition::in(definition)
            .setValueSilently(*helper, handle);
        EngineSharedMemoryHelperClass::ShouldBeUpdatedByEngineAttributeDefinition::in(definition)
            .setValueSilently(*helper, shown);
        return helper;
    }
    /// Makes helper the one of object, whose class names it "engine_analysis_helper".
    static void holdHelper(orrery::core::ModelObject& object, orrery::core::ModelObject* helper)
    {
        dynamic_cast<orrery::core::OneToOneRelationshipDefinition&>(
            *object.getClassDefinition()->getMember(base::core::String("engine_analysis_helper")))
            .replaceValue(object, helper);
    }

    const node_test::NodeEditsEnabled mEdits;
    const base::core::SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
    FrontEndMemory mMemory{8};
    // Deletes what the objects hand over when they go, while the model and the memory are still there.
    node_test::RecordingNodeManager mNodes;
    const NodeManager::CurrentScope mAction{&mNodes};
    const engine::tests::TestEngine mEngine{512, 48000.0};
};

} // namespace kst::core::tests
