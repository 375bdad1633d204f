// Registering the core modules: once per process, into one model at a time, with the reference counts and
// required modules that the rest of the schema relies on, and a failed construction that leaves nothing behind.
// Each test builds its own model, so this binary shares none.
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core_enums/KestrelCoreEnumsModule.h"

#include "orrery/core/EnumDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/tests/InjectedSlotFailure.h"
#include "orrery/core/tests/ModuleNames.h"

#include "base/core/Exception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kst::core {
namespace {

using base::core::SmartPtr;
using orrery::core::Model;
using orrery::core::ModuleDefinition;
using orrery::core::testing::moduleNames;

// The fixture owns the model through mModel, so the modules a test registers end with the fixture
// object. Both instance pointers belong to the process, not to a model, which is why the tests
// have to follow one another without a surviving model.
class KestrelCoreRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A model kept alive by an earlier test would still hold the modules and spoil the
        // registrations below, so this stops the test at its start.
        ASSERT_EQ(KestrelCoreModule::instance, nullptr);
        ASSERT_EQ(core_enums::KestrelCoreEnumsModule::instance, nullptr);
    }
    // The hook is set outside the fixture and would outlive it. Clearing it here covers a test
    // that a failed assertion ends early.
    void TearDown() override { orrery::core::setSlotBuildHookForTesting(nullptr); }

    // Gives null for a name the model does not have, which the failure tests use to show that a
    // module is gone.
    ModuleDefinition* module(const char* name) const { return mModel->getModule(base::core::String(name)); }

    SmartPtr<Model> mModel{new Model()};
};

TEST_F(KestrelCoreRegistrationTest, TwoCallsLeaveOneOfEachModuleHeldOnlyByTheModelAndItsDependents)
{
    registerKestrelCoreModule(*mModel);
    registerKestrelCoreModule(*mModel);
    // The order matters: "core" is there in a new model, and the enumerations module comes before
    // the core module that needs it.
    EXPECT_THAT(moduleNames(*mModel), ::testing::ElementsAre("core", "kestrel_core_enums", "kestrel_core"));
    ASSERT_EQ(KestrelCoreModule::instance, module("kestrel_core"));
    ASSERT_EQ(core_enums::KestrelCoreEnumsModule::instance, module("kestrel_core_enums"));
    // 447 classes and 69 enumerations make 516 slots. The slot numbers in the failure cases at the
    // end are derived from these two counts, so they have to change together.
    EXPECT_EQ(module("kestrel_core")->getClasses().size(), 447u);
    EXPECT_EQ(module("kestrel_core")->getEnums().size(), 69u);
    EXPECT_EQ(module("kestrel_core_enums")->getClasses().size(), 0u);
    ASSERT_EQ(module("kestrel_core_enums")->getEnums().size(), 1u);
    EXPECT_EQ(module("kestrel_core_enums")->getEnums()[0]->getValues().size(), 4u);
    EXPECT_EQ(core_enums::KestrelCoreEnumsModule::instance->getSlot(0),
              mModel->getEnum(base::core::String("kestrel_core_enums.device_type")));
    // One reference is the model's own, so the second registration call added none. The companion
    // module has two, the model's and that of the core module, which requires it.
    EXPECT_EQ(module("kestrel_core")->getRefCount(), 1);
    EXPECT_EQ(module("kestrel_core_enums")->getRefCount(), 2);
    // Registering into the model that already has the module returns the existing one instead of
    // throwing.
    EXPECT_EQ(&KestrelCoreModule::registerIn(*mModel), module("kestrel_core"));
}

TEST_F(KestrelCoreRegistrationTest, ASecondModelGetsNeitherModuleWhileTheFirstLives)
{
    registerKestrelCoreModule(*mModel);
    const SmartPtr<Model> second(new Model());
    // With the modules held by the first model, this call leaves the second one as it was and
    // throws nothing; registerIn below reports the same situation with an exception.
    registerKestrelCoreModule(*second);
    EXPECT_THAT(moduleNames(*second), ::testing::ElementsAre("core"));
    EXPECT_EQ(KestrelCoreModule::instance, module("kestrel_core"));
    try {
        KestrelCoreModule::registerIn(*second);
        ADD_FAILURE() << "a second model got the core module";
    } catch (const base::core::Exception& exception) {
        EXPECT_EQ(exception.getMessage().toUtf8(),
                  "Illegal state: The module kestrel_core is registered in another model");
    }
    EXPECT_THAT(moduleNames(*second), ::testing::ElementsAre("core"));
}

TEST_F(KestrelCoreRegistrationTest, DestroyingTheModelEndsBothModulesSoANewModelMayHaveThem)
{
    registerKestrelCoreModule(*mModel);
    // Drops the model while the fixture lives on. The two checks that follow need it to be
    // destroyed at once, so the test must hold no other reference to it.
    mModel = nullptr;
    EXPECT_EQ(KestrelCoreModule::instance, nullptr);
    EXPECT_EQ(core_enums::KestrelCoreEnumsModule::instance, nullptr);

    const SmartPtr<Model> next(new Model());
    registerKestrelCoreModule(*next);
    EXPECT_THAT(moduleNames(*next), ::testing::ElementsAre("core", "kestrel_core_enums", "kestrel_core"));
}

using orrery::core::testing::SlotFailure;

// Inherits the fixture's checks and clean-up and runs them once for each SlotFailure in the list
// below.
class KestrelCoreFailureTest : public KestrelCoreRegistrationTest,
                               public ::testing::WithParamInterface<SlotFailure> {};

TEST_P(KestrelCoreFailureTest, AFailedConstructionReachesTheCallerAndLeavesNothingBehind)
{
    orrery::core::testing::injectSlotFailure(GetParam());
    // The module in which the slot fails decides what may remain: the companion module survives a
    // failure in the core module, but not one of its own.
    const bool inCore = GetParam().module == &KestrelCoreModule::DESCRIPTOR;
    try {
        registerKestrelCoreModule(*mModel);
        ADD_FAILURE() << "the registration succeeded";
    } catch (const base::core::RuntimeException& exception) {
        // Only the end is compared, so text placed before the injected message does not matter.
        EXPECT_THAT(exception.getMessage().toUtf8(),
                    ::testing::EndsWith(orrery::core::testing::injectedFailureMessage(GetParam())));
    }
    EXPECT_EQ(KestrelCoreModule::instance, nullptr);
    EXPECT_EQ(module("kestrel_core"), nullptr);
    // Looks a class up through the model as well, since a name left behind there would not show in
    // the module list.
    EXPECT_EQ(mModel->getClass(base::core::String("kestrel_core.engine_object")), nullptr);
    if (inCore) {
        // The companion module was complete before the core module's construction began.
        EXPECT_THAT(moduleNames(*mModel), ::testing::ElementsAre("core", "kestrel_core_enums"));
        EXPECT_EQ(core_enums::KestrelCoreEnumsModule::instance, module("kestrel_core_enums"));
        // The companion module has no classes, so both of these belong to "core" and none of the
        // failed module's were left in the count.
        EXPECT_EQ(mModel->getClassCount(), 2u);
    } else {
        EXPECT_THAT(moduleNames(*mModel), ::testing::ElementsAre("core"));
        EXPECT_EQ(core_enums::KestrelCoreEnumsModule::instance, nullptr);
    }

    // Without the hook the same model has to accept the whole registration, which shows that the
    // failure left nothing that blocks a second attempt.
    orrery::core::setSlotBuildHookForTesting(nullptr);
    registerKestrelCoreModule(*mModel);
    EXPECT_THAT(moduleNames(*mModel), ::testing::ElementsAre("core", "kestrel_core_enums", "kestrel_core"));
    EXPECT_EQ(module("kestrel_core")->getClasses().size(), 447u);
}

// Slots count the classes first and then the enumerations: classes take 0 to 446, with 223 in the
// middle, and enumerations 447 to 447 + 69 - 1 = 515. The cases therefore fail at both ends of
// each range, and once in the companion module's only enumeration.
INSTANTIATE_TEST_SUITE_P(
    Slots, KestrelCoreFailureTest,
    ::testing::Values(SlotFailure{"FirstClass", &KestrelCoreModule::DESCRIPTOR, 0},
                      SlotFailure{"MiddleClass", &KestrelCoreModule::DESCRIPTOR, 223},
                      SlotFailure{"LastClass", &KestrelCoreModule::DESCRIPTOR, 446},
                      SlotFailure{"FirstEnumeration", &KestrelCoreModule::DESCRIPTOR, 447},
                      SlotFailure{"LastEnumeration", &KestrelCoreModule::DESCRIPTOR, 515},
                      SlotFailure{"CompanionModule", &core_enums::KestrelCoreEnumsModule::DESCRIPTOR, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kst::core
