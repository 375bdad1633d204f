// Registering the Quench modules: each once per process, the cache entries after the properties they hold, and a
// later call of either registration, with the same model or another, adds nothing. Each test builds its own
// model, so while it lives the modules are the ones it registered.
#include "engine/model/quench/QuenchModule.h"
#include "engine/model/quench_cache/QuenchCacheModule.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModuleDefinition.h"
#include "orrery/core/tests/ModuleNames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace quench_cache {
namespace {

using base::core::SmartPtr;
using orrery::core::Model;
using orrery::core::ModuleDefinition;
using orrery::core::testing::dependencyNames;
using orrery::core::testing::memberCount;
using orrery::core::testing::moduleNames;

// Checks before each test that no module is left from an earlier one. With an instance still set,
// registration would add nothing to the new model, and the tests would be looking at a model
// without the modules.
class QuenchRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(quench::QuenchModule::instance, nullptr);
        ASSERT_EQ(QuenchCacheModule::instance, nullptr);
    }

    // Looks the name up in mModel itself, so a match with the static instance shows that the
    // process's one module is the one this model holds.
    ModuleDefinition* module(const char* name) const { return mModel->getModule(base::core::String(name)); }

    // Not const, because one test releases the model and puts a new one in its place.
    SmartPtr<Model> mModel{new Model()};
};

TEST_F(QuenchRegistrationTest, ThePropertiesImportTheFrameworkAlone)
{
    quench::registerQuenchModule(*mModel);
    EXPECT_THAT(moduleNames(*mModel), ::testing::ElementsAre("core", "quench"));
    ASSERT_EQ(quench::QuenchModule::instance, module("quench"));
    EXPECT_EQ(module("quench")->getClasses().size(), 5u);
    EXPECT_THAT(dependencyNames(*module("quench")), ::testing::ElementsAre("core"));
    // A count of 1 means that the static instance pointer holds no reference, so the module's life
    // depends on the model alone.
    EXPECT_EQ(module("quench")->getRefCount(), 1) << "the model's reference alone";
}

TEST_F(QuenchRegistrationTest, TheCacheEntriesRegisterThePropertiesFirst)
{
    registerQuenchCacheModule(*mModel);
    EXPECT_THAT(moduleNames(*mModel), ::testing::ElementsAre("core", "quench", "quench_cache"));
    ASSERT_EQ(QuenchCacheModule::instance, module("quench_cache"));
    EXPECT_EQ(quench::QuenchModule::instance, module("quench"));
    EXPECT_EQ(module("quench_cache")->getClasses().size(), 3u);
    EXPECT_EQ(module("quench_cache")->getEnums().size(), 1u);
    // Only the direct import is listed: "core" is reached through "quench" and does not appear
    // here.
    EXPECT_THAT(dependencyNames(*module("quench_cache")), ::testing::ElementsAre("quench"));
    // Two classes of "core", five of "quench" and three of "quench_cache" make 10; a module
    // registered twice would raise the sum.
    EXPECT_EQ(mModel->getClassCount(), 2u + 5u + 3u);
}

TEST_F(QuenchRegistrationTest, WithThePropertiesThereOnlyTheCacheEntriesAreAdded)
{
    quench::registerQuenchModule(*mModel);
    // Kept from before the second registration, so that the comparison at the end would notice a
    // module that was built anew under the same name.
    ModuleDefinition* properties = module("quench");
    registerQuenchCacheModule(*mModel);
    EXPECT_THAT(moduleNames(*mModel), ::testing::ElementsAre("core", "quench", "quench_cache"));
    EXPECT_EQ(module("quench"), properties);
}

TEST_F(QuenchRegistrationTest, ALaterCallOfEitherRegistrationChangesNothingWhateverTheModel)
{
    registerQuenchCacheModule(*mModel);
    // The counts are taken after the first full registration and are the baseline for the repeated
    // calls below.
    const std::size_t classes = mModel->getClassCount();
    const std::size_t members = memberCount(*mModel);
    // This model holds "core" alone. It must stay that way, because the process-wide instances
    // decide whether anything is registered, not what the given model contains.
    const SmartPtr<Model> other(new Model());
    const std::function<void(Model&)> registrations[] = {&quench::registerQuenchModule, &registerQuenchCacheModule};
    // Two registrations with two models make four calls, and the state is checked after each, so a
    // failure shows up at the call that caused it.
    for (const auto& registration : registrations) {
        for (Model* model : {mModel.get(), other.get()}) {
            registration(*model);
            EXPECT_EQ(mModel->getClassCount(), classes);
            EXPECT_EQ(memberCount(*mModel), members);
            EXPECT_THAT(moduleNames(*other), ::testing::ElementsAre("core"));
        }
    }
    EXPECT_EQ(quench::QuenchModule::instance, module("quench"));
    EXPECT_EQ(QuenchCacheModule::instance, module("quench_cache"));
}

TEST_F(QuenchRegistrationTest, ReleasingTheModelClearsBothModulesForTheNextRegistration)
{
    registerQuenchCacheModule(*mModel);
    // This drops the last reference to the model. The modules go with it, and their static
    // instances have to be null again afterwards.
    mModel = nullptr;
    EXPECT_EQ(quench::QuenchModule::instance, nullptr);
    EXPECT_EQ(QuenchCacheModule::instance, nullptr);

    // If an instance had stayed set, the registration below would add nothing and the new model
    // would list "core" alone.
    mModel = new Model();
    registerQuenchCacheModule(*mModel);
    EXPECT_THAT(moduleNames(*mModel), ::testing::ElementsAre("core", "quench", "quench_cache"));
}

} // namespace
} // namespace quench_cache
