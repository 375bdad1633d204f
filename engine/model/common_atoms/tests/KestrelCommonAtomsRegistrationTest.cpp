// Registering the common atoms: once per process, after the core module and the Quench properties and adding only
// itself when those are there, and a construction that fails at any class reaches the caller naming the class and
// leaves nothing of the module behind. Each test builds its own model, so this binary shares none.
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/quench/QuenchModule.h"

#include "orrery/core/Model.h"
#include "orrery/core/tests/InjectedSlotFailure.h"
#include "orrery/core/tests/ModuleNames.h"

#include "base/core/Exception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kst::common_atoms {
namespace {

using base::core::SmartPtr;
using orrery::core::Model;
using orrery::core::ModuleDefinition;
using orrery::core::testing::moduleNames;

// Module registration is process-wide state, so the tests depend on each model taking its module
// with it when it dies.
class KestrelCommonAtomsRegistrationTest : public ::testing::Test {
protected:
    // A module left over from an earlier test would turn every registration here into a no-op, so
    // the test stops at once.
    void SetUp() override { ASSERT_EQ(KestrelCommonAtomsModule::instance, nullptr); }
    // The hook outlives the fixture; clearing it here keeps a test that ends early from failing
    // slots in later ones.
    void TearDown() override { orrery::core::setSlotBuildHookForTesting(nullptr); }

    ModuleDefinition* module(const char* name) const { return mModel->getModule(base::core::String(name)); }

    SmartPtr<Model> mModel{new Model()};
};

TEST_F(KestrelCommonAtomsRegistrationTest, TwoCallsRegisterTheModuleOnceAfterTheCoreModuleAndTheProperties)
{
    registerKestrelCommonAtomsModule(*mModel);
    registerKestrelCommonAtomsModule(*mModel);
    // The order matters as much as the names: the modules this one builds on must be registered
    // before it.
    EXPECT_THAT(moduleNames(*mModel),
                ::testing::ElementsAre("core", "kestrel_core_enums", "kestrel_core", "quench", "kestrel_common_atoms"));
    ASSERT_EQ(KestrelCommonAtomsModule::instance, module("kestrel_common_atoms"));
    EXPECT_EQ(module("kestrel_common_atoms")->getClasses().size(), 125u);
    EXPECT_EQ(module("kestrel_common_atoms")->getEnums().size(), 21u);
    // The model holds the only reference; the static instance pointer does not count as an owner,
    // so the module can die with its model.
    EXPECT_EQ(module("kestrel_common_atoms")->getRefCount(), 1);
    // A direct call to registerIn must also return the existing module instead of building
    // another.
    EXPECT_EQ(&KestrelCommonAtomsModule::registerIn(*mModel), module("kestrel_common_atoms"));
}

TEST_F(KestrelCommonAtomsRegistrationTest, WithTheModulesItUsesThereOnlyThisModuleIsAdded)
{
    kst::core::registerKestrelCoreModule(*mModel);
    quench::registerQuenchModule(*mModel);
    ModuleDefinition* core = module("kestrel_core");
    // Counted after the two modules are in, so the difference below is this module's 125 classes
    // alone.
    const std::size_t classes = mModel->getClassCount();
    registerKestrelCommonAtomsModule(*mModel);
    EXPECT_THAT(moduleNames(*mModel),
                ::testing::ElementsAre("core", "kestrel_core_enums", "kestrel_core", "quench", "kestrel_common_atoms"));
    EXPECT_EQ(module("kestrel_core"), core);
    EXPECT_EQ(mModel->getClassCount(), classes + 125);
}

// The first model's module blocks registration in any other model until that first model is gone.
TEST_F(KestrelCommonAtomsRegistrationTest, ASecondModelGetsNothingWhileTheFirstLives)
{
    registerKestrelCommonAtomsModule(*mModel);
    const SmartPtr<Model> second(new Model());
    registerKestrelCommonAtomsModule(*second);
    // The refused call must not leave the modules it builds on behind either: the second model
    // keeps just the "core" it started with.
    EXPECT_THAT(moduleNames(*second), ::testing::ElementsAre("core"));
    EXPECT_EQ(KestrelCommonAtomsModule::instance, module("kestrel_common_atoms"));

    // Dropping the only reference destroys the model and its module, which clears the instance and
    // frees the way for the second model.
    mModel = nullptr;
    EXPECT_EQ(KestrelCommonAtomsModule::instance, nullptr);
    registerKestrelCommonAtomsModule(*second);
    EXPECT_THAT(moduleNames(*second),
                ::testing::ElementsAre("core", "kestrel_core_enums", "kestrel_core", "quench", "kestrel_common_atoms"));
}

struct Failure {
    orrery::core::testing::SlotFailure slot;
    /// The report's start: the class that failed, or nothing for an enumeration.
    const char* prefix;
};

// GoogleTest finds this by argument-dependent lookup and prints the slot's name instead of the
// struct's raw bytes.
void PrintTo(const Failure& failure, std::ostream* stream) { *stream << failure.slot.name; }

class KestrelCommonAtomsFailureTest : public KestrelCommonAtomsRegistrationTest,
                                      public ::testing::WithParamInterface<Failure> {};

// Whichever slot fails, the caller gets one exception and the model returns to its state before
// the call, so that a later registration can succeed.
TEST_P(KestrelCommonAtomsFailureTest, AFailedConstructionNamesTheClassAndLeavesNothingOfTheModule)
{
    // The modules underneath are registered before the failure is set up, so the counts compared
    // below concern this module alone.
    kst::core::registerKestrelCoreModule(*mModel);
    quench::registerQuenchModule(*mModel);
    const std::size_t classes = mModel->getClassCount();
    orrery::core::testing::injectSlotFailure(GetParam().slot);
    try {
        registerKestrelCommonAtomsModule(*mModel);
        // Reached only when nothing was thrown; an exception of another type is not caught here
        // and fails the test by itself.
        ADD_FAILURE() << "the registration succeeded";
    } catch (const base::core::RuntimeException& exception) {
        // The whole message is compared: the class prefix, then the injected cause. For an
        // enumeration the prefix is empty and the cause stands alone.
        EXPECT_EQ(exception.getMessage().toUtf8(),
                  GetParam().prefix + orrery::core::testing::injectedFailureMessage(GetParam().slot));
    }
    EXPECT_EQ(KestrelCommonAtomsModule::instance, nullptr);
    EXPECT_EQ(module("kestrel_common_atoms"), nullptr);
    EXPECT_EQ(mModel->getClassCount(), classes);
    // The first class is looked up by name because it was already built when a later slot failed,
    // so it shows whether finished classes are taken out again.
    EXPECT_EQ(mModel->getClass(base::core::String("kestrel_common_atoms.int_delay_compensation_atom")), nullptr);

    // The hook is cleared first so that the retry can build every slot; a leftover of the failed
    // attempt would show up as a wrong count or a missing module.
    orrery::core::setSlotBuildHookForTesting(nullptr);
    registerKestrelCommonAtomsModule(*mModel);
    EXPECT_THAT(moduleNames(*mModel),
                ::testing::ElementsAre("core", "kestrel_core_enums", "kestrel_core", "quench", "kestrel_common_atoms"));
    EXPECT_EQ(module("kestrel_common_atoms")->getClasses().size(), 125u);
}

// Slots number the classes first and the enumerations after them: 125 classes take 0 to 124 and 21
// enumerations 125 to 145. The chosen slots are thus both ends of the classes, one in between and
// the very last slot.
INSTANTIATE_TEST_SUITE_P(
    Slots, KestrelCommonAtomsFailureTest,
    ::testing::Values(
        Failure{{"FirstClass", &KestrelCommonAtomsModule::DESCRIPTOR, 0},
                "Cannot build the class kestrel_common_atoms.int_delay_compensation_atom: "},
        Failure{{"SuperClassOfOthers", &KestrelCommonAtomsModule::DESCRIPTOR, 67},
                "Cannot build the class kestrel_common_atoms.voice_atom: "},
        Failure{{"LastClass", &KestrelCommonAtomsModule::DESCRIPTOR, 124},
                "Cannot build the class kestrel_common_atoms.lookup_table_row: "},
        Failure{{"LastEnumeration", &KestrelCommonAtomsModule::DESCRIPTOR, 145}, ""}),
    [](const auto& info) { return std::string(info.param.slot.name); });

} // namespace
} // namespace kst::common_atoms
