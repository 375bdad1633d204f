// The engine's start-up registration into a fresh model: the modules in the order of their first registration,
// the three Quench modules after the common atoms, and the model kept as the Quench model. The Quench model lets
// go of it as the test ends, so that the modules, which exist once per process, go with the test's model.
#include "engine/model/quench_test/QuenchTestModule.h"
#include "engine/process/EngineProcess.h"
#include "quench/QuenchModel.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/tests/ModuleNames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kst::core {
namespace {

using base::core::SmartPtr;
using orrery::core::Model;

TEST(StartUpRegistrationTest, TheQuenchModulesComeAfterTheCommonAtomsAndKeepTheModel)
{
    ASSERT_EQ(quench_test::QuenchTestModule::instance, nullptr);
    SmartPtr<Model> model(new Model());
    registerModules(*model);
    EXPECT_THAT(orrery::core::testing::moduleNames(*model),
                ::testing::ElementsAre("core", "kestrel_core_enums", "kestrel_core", "kestrel_preferences",
                                       "kestrel_engine_configuration", "quench", "kestrel_common_atoms",
                                       "quench_cache", "quench_test"));
    EXPECT_EQ(quench::getQuenchModel(), model.get());
    for (const std::int32_t id : {2426, 2429, 2430}) {
        ASSERT_NE(model->getClass(id), nullptr) << id;
        EXPECT_EQ(model->getClass(id)->getModule(), quench_test::QuenchTestModule::instance) << id;
    }

    quench::storeQuenchModel(*SmartPtr<Model>(new Model()));
    model = nullptr;
    EXPECT_EQ(quench_test::QuenchTestModule::instance, nullptr);
}

} // namespace
} // namespace kst::core
