// Registering the engine-configuration module: once per process, after the preferences and core modules it needs,
// with exactly "kestrel_preferences" required, its classes findable by id, the abstract ones refusing instances,
// and a failed construction that leaves nothing of the module behind. The preferences module alone: once, after
// the core modules, its super classes wired whatever the registration order.
#include "engine/model/engine_configuration/KestrelEngineConfigurationModule.h"
#include "engine/model/preferences/KestrelPreferencesModule.h"
#include "engine/process/EngineConfiguration.h"
#include "engine/process/tests/ConfigurationModel.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/tests/InjectedSlotFailure.h"

#include "base/core/Exception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using orrery::core::Model;

// Keeps the order of the definitions, so matching the result with ElementsAre checks the order of
// registration as well as the names.
std::vector<std::string> namesOf(const auto& definitions)
{
    std::vector<std::string> names;
    for (const auto& definition : definitions) {
        names.push_back(definition->getName().toUtf8());
    }
    return names;
}

// Gives each test a fresh model without modules. The registered modules are reachable through
// static instance pointers, so tests in one process depend on each other's models having been
// released.
class ConfigurationRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installProcessRecords();
        // Fails here, before the test body runs, if an earlier test left a model alive with its
        // modules.
        ASSERT_EQ(KestrelEngineConfigurationModule::instance, nullptr);
        ASSERT_EQ(kst::preferences::KestrelPreferencesModule::instance, nullptr);
    }
    // The hook is shared by the whole process; clearing it here covers a test that stopped before
    // it could do so itself.
    void TearDown() override { orrery::core::setSlotBuildHookForTesting(nullptr); }

    orrery::core::ModuleDefinition* module(const char* name) const
    {
        return mModel->getModule(base::core::String(name));
    }

    // Released with the fixture, which ends the modules and lets the next SetUp find both instance
    // pointers null.
    SmartPtr<Model> mModel{new Model()};
};

TEST_F(ConfigurationRegistrationTest, FirstRegistrationBringsItsModulesInOrderAndASecondAddsNothing)
{
    registerKestrelEngineConfigurationModule(*mModel);
    registerKestrelEngineConfigurationModule(*mModel);
    // Two calls must give the list that one gives: five modules, each after those it needs.
    EXPECT_THAT(namesOf(mModel->getModules()),
                ::testing::ElementsAre("core", "kestrel_core_enums", "kestrel_core", "kestrel_preferences",
                                       "kestrel_engine_configuration"));
    ASSERT_EQ(KestrelEngineConfigurationModule::instance, module("kestrel_engine_configuration"));
    EXPECT_EQ(kst::preferences::KestrelPreferencesModule::instance, module("kestrel_preferences"));
    EXPECT_EQ(module("kestrel_engine_configuration")->getClasses().size(), 25u);
    EXPECT_TRUE(module("kestrel_engine_configuration")->getEnums().empty());
    // Only the direct dependency is listed; the core modules come in through the preferences.
    EXPECT_THAT(namesOf(module("kestrel_engine_configuration")->getDependencies()),
                ::testing::ElementsAre("kestrel_preferences"));
    // The model holds the one reference: neither the static instance pointer nor the second
    // registration adds another.
    EXPECT_EQ(module("kestrel_engine_configuration")->getRefCount(), 1);
}

TEST_F(ConfigurationRegistrationTest, ReleasingTheModelEndsTheModulesSoANewModelMayHaveThem)
{
    registerKestrelEngineConfigurationModule(*mModel);
    // Drops the only reference to the model, so its destruction has to clear both instance
    // pointers before the checks below.
    mModel = nullptr;
    EXPECT_EQ(KestrelEngineConfigurationModule::instance, nullptr);
    EXPECT_EQ(kst::preferences::KestrelPreferencesModule::instance, nullptr);
    mModel = newConfigurationModel();
    EXPECT_EQ(KestrelEngineConfigurationModule::instance, module("kestrel_engine_configuration"));
}

TEST_F(ConfigurationRegistrationTest, ClassIdsFindTheirDescriptorsAndOnlyConcreteClassesMakeObjects)
{
    registerKestrelEngineConfigurationModule(*mModel);
    // 415 is the id of the root class, engine_configuration; the failure tests use the same id to
    // show that no class is left behind.
    orrery::core::ClassDefinition* root = mModel->getClass(415);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->getQualifiedName().toUtf8(), "kestrel_engine_configuration.engine_configuration");
    const SmartPtr<orrery::core::ModelObject> object(root->newInstance());
    // The cast succeeds only if the object is the process's own EngineConfiguration, the class
    // that installProcessRecords, called in SetUp, is there to supply.
    EXPECT_TRUE(dynamic_cast<EngineConfiguration*>(object.get()));
    // Only the abstract mark is read here. Trying to make an instance ends the process, so that is
    // left to the death test below.
    for (const std::int32_t id : {3513, 3634, 3637, 3551, 3560, 3561, 3573}) {
        ASSERT_TRUE(mModel->getClass(id)) << id;
        EXPECT_TRUE(mModel->getClass(id)->isAbstract()) << id;
    }
}

/// The qualified names of the class with id and its super classes, up to the root.
std::vector<std::string> superChain(Model& model, std::int32_t id)
{
    std::vector<std::string> chain;
    // Ends at the class without a super class, "core.object" in the chains checked below. An id
    // that is not registered gives an empty chain, because getClass answers null.
    for (const orrery::core::ClassDefinition* type = model.getClass(id); type; type = type->getSuperClass()) {
        chain.push_back(type->getQualifiedName().toUtf8());
    }
    return chain;
}

// The abstract classes of the preferences: the device and bus bases, the host-API families, the hardware record.
constexpr std::int32_t ABSTRACT_PREFERENCES[] = {716, 1622, 711, 1618, 742, 1495, 3362, 741, 710};

TEST_F(ConfigurationRegistrationTest, ThePreferencesComeOnceAfterTheCoreModulesWithTheirSuperClassesWired)
{
    // Called directly, without the engine-configuration module, to show that the preferences bring
    // in the core modules themselves and that a repeated call changes nothing.
    kst::preferences::registerKestrelPreferencesModule(*mModel);
    kst::preferences::registerKestrelPreferencesModule(*mModel);
    EXPECT_THAT(namesOf(mModel->getModules()),
                ::testing::ElementsAre("core", "kestrel_core_enums", "kestrel_core", "kestrel_preferences"));
    orrery::core::ModuleDefinition& preferences = *module("kestrel_preferences");
    EXPECT_EQ(preferences.getClasses().size(), 27u);
    EXPECT_THAT(namesOf(preferences.getDependencies()), ::testing::ElementsAre("kestrel_core"));
    EXPECT_THAT(namesOf(preferences.getEnums()),
                ::testing::ElementsAre("recording_quantization_grid", "bar_roll_count", "selectable_audio_device_state",
                                       "audio_io_device_connection_state", "preferences_audio_bus_type",
                                       "controller_take_over_mode", "midi_preferences_timecode_rate"));
    // The dummy host API is registered before its family, the JACK host API's chain runs through three.
    EXPECT_THAT(superChain(*mModel, 3283),
                ::testing::ElementsAre("kestrel_preferences.dummy_audio_host_api",
                                       "kestrel_preferences.combined_audio_host_api",
                                       "kestrel_preferences.audio_host_api", "core.object"));
    // Four steps up from the concrete class, each through getSuperClass(); a link left unwired
    // would cut the chain short.
    EXPECT_THAT(superChain(*mModel, 1496),
                ::testing::ElementsAre("kestrel_preferences.jack_audio_host_api",
                                       "kestrel_preferences.connectable_audio_host_api",
                                       "kestrel_preferences.singleton_audio_host_api",
                                       "kestrel_preferences.audio_host_api", "core.object"));
}

using ConfigurationRegistrationDeathTest = ConfigurationRegistrationTest;

TEST_F(ConfigurationRegistrationDeathTest, AbstractClassesRefuseInstances)
{
    // In this style GoogleTest starts the test program anew for each death statement and runs the
    // test up to it, instead of going on from a fork of the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    registerKestrelEngineConfigurationModule(*mModel);
    for (const std::int32_t id : {3513, 3634, 3637, 3551, 3560, 3561, 3573}) {
        // The abort happens in the child process, so the model here stays usable and the loop can
        // go on to the next id.
        EXPECT_DEATH(mModel->getClass(id)->newInstance(),
                     "Illegal state: Cannot allocate an instance of a class that is abstract")
            << id;
    }
    for (const std::int32_t id : ABSTRACT_PREFERENCES) {
        EXPECT_DEATH(mModel->getClass(id)->newInstance(),
                     "Illegal state: Cannot allocate an instance of a class that is abstract")
            << id;
    }
}

using orrery::core::testing::SlotFailure;

// Adds the parameter through WithParamInterface because the base fixture already derives from
// Test; TestWithParam would bring in a second Test base.
class ConfigurationFailureTest : public ConfigurationRegistrationTest,
                                 public ::testing::WithParamInterface<SlotFailure> {};

TEST_P(ConfigurationFailureTest, AFailedConstructionReachesTheCallerAndLeavesTheModulesBeforeIt)
{
    // The hook must be set before the registration, as the slots are built during that call.
    orrery::core::testing::injectSlotFailure(GetParam());
    try {
        registerKestrelEngineConfigurationModule(*mModel);
        ADD_FAILURE() << "the registration succeeded";
    } catch (const base::core::RuntimeException& exception) {
        // Compares the end of the message only, so text in front of the injected failure's own
        // message is allowed.
        EXPECT_THAT(exception.getMessage().toUtf8(),
                    ::testing::EndsWith(orrery::core::testing::injectedFailureMessage(GetParam())));
    }
    EXPECT_EQ(KestrelEngineConfigurationModule::instance, nullptr);
    EXPECT_EQ(module("kestrel_engine_configuration"), nullptr);
    EXPECT_EQ(mModel->getClass(415), nullptr);
    // Tells how far the registration got. A failure inside the preferences leaves neither module;
    // a failure in the engine configuration comes after the preferences were completed, so they
    // must remain registered. For "PreferencesModule" this is true and both checks below expect
    // null; for the other three cases they expect the module to be there.
    const bool inPreferences = GetParam().module == &kst::preferences::KestrelPreferencesModule::DESCRIPTOR;
    EXPECT_EQ(module("kestrel_preferences") == nullptr, inPreferences);
    EXPECT_EQ(kst::preferences::KestrelPreferencesModule::instance == nullptr, inPreferences);

    // Taken out before the second attempt, which has to succeed on the same model with whatever
    // modules the first one left.
    orrery::core::setSlotBuildHookForTesting(nullptr);
    registerKestrelEngineConfigurationModule(*mModel);
    EXPECT_THAT(namesOf(mModel->getModules()),
                ::testing::ElementsAre("core", "kestrel_core_enums", "kestrel_core", "kestrel_preferences",
                                       "kestrel_engine_configuration"));
    // The full count shows that the second attempt built every slot anew and kept nothing of the
    // first.
    EXPECT_EQ(module("kestrel_engine_configuration")->getClasses().size(), 25u);
}

// The engine configuration has 25 classes, so slots 0 and 24 are its first and last, and slot 8
// lies between, with classes built before it and others still to come. The last case fails inside
// the preferences module instead. The names become part of the test names, so they must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Slots, ConfigurationFailureTest,
    ::testing::Values(SlotFailure{"FirstClass", &KestrelEngineConfigurationModule::DESCRIPTOR, 0},
                      SlotFailure{"Root", &KestrelEngineConfigurationModule::DESCRIPTOR, 8},
                      SlotFailure{"LastClass", &KestrelEngineConfigurationModule::DESCRIPTOR, 24},
                      SlotFailure{"PreferencesModule", &kst::preferences::KestrelPreferencesModule::DESCRIPTOR, 3}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kst::engine_configuration::testing
