// Registering the Quench modules as the engine starts: after the common atoms, which registered "quench", the
// compiler-cache entries and then the execution tests, each once per process, the model kept as the Quench model; a
// later call only stores the model it is given. And the Quench model's release when the process exits, after what
// was made later and with a Quench object still held.
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/quench_cache/QuenchCompilerCacheEntry.h"
#include "engine/model/quench_test/ExecutionTestAudio.h"
#include "engine/model/quench_test/ExecutionTestCase.h"
#include "engine/model/quench_test/tests/ExecutionTests.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModuleDefinition.h"
#include "orrery/core/RelationshipDefinition.h"
#include "orrery/core/tests/ModuleNames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

namespace quench_test {
namespace {

using base::core::SmartPtr;
using base::core::String;
using orrery::core::ClassDefinition;
using orrery::core::Model;
using orrery::core::ModuleDefinition;
using orrery::core::testing::dependencyNames;
using orrery::core::testing::memberCount;
using orrery::core::testing::moduleNames;

std::vector<std::string> memberNames(const ClassDefinition& classDefinition)
{
    std::vector<std::string> names;
    for (const auto& member : classDefinition.getMembers()) {
        names.push_back(member->getName().toUtf8());
    }
    return names;
}

std::string targetOf(ClassDefinition& classDefinition, const char* relationship)
{
    auto* definition =
        dynamic_cast<orrery::core::RelationshipDefinition*>(classDefinition.getMember(String(relationship)));
    return definition ? definition->getTargetClass()->getQualifiedName().toUtf8() : "(none)";
}

/// A fresh model registered in the engine's start-up order.
class QuenchTestRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(kst::common_atoms::KestrelCommonAtomsModule::instance, nullptr);
        ASSERT_EQ(QuenchTestModule::instance, nullptr);
        kst::common_atoms::registerKestrelCommonAtomsModule(*mModel);
        quench::registerQuenchTestModule(*mModel);
    }
    void TearDown() override { testing::releaseQuenchModel(); }

    ModuleDefinition* module(const char* name) const { return mModel->getModule(String(name)); }

    SmartPtr<Model> mModel{new Model()};
};

TEST_F(QuenchTestRegistrationTest, TheStartUpOrderGivesTheThreeModulesTheirClassesAndImports)
{
    EXPECT_THAT(moduleNames(*mModel), ::testing::ElementsAre("core", "kestrel_core_enums", "kestrel_core", "quench",
                                                             "kestrel_common_atoms", "quench_cache", "quench_test"));
    EXPECT_EQ(quench::getQuenchModel(), mModel.get());
    ASSERT_EQ(QuenchTestModule::instance, module("quench_test"));
    EXPECT_EQ(module("quench_test")->getRefCount(), 1) << "the model's reference alone";
    const struct {
        const char* module;
        std::vector<std::string> imports;
    } imports[] = {{"quench", {"core"}}, {"quench_cache", {"quench"}}, {"quench_test", {"quench", "quench_cache"}}};
    for (const auto& row : imports) {
        EXPECT_EQ(dependencyNames(*module(row.module)), row.imports) << row.module;
    }

    const struct {
        std::int32_t id;
        const char* qualifiedName;
        std::size_t slot;
    } classes[] = {{2426, "quench_test.execution_test_audio", 0},
                   {2429, "quench_test.execution_test_case", 1},
                   {2430, "quench_test.execution_test_event", 2}};
    ASSERT_EQ(module("quench_test")->getClasses().size(), 3u);
    for (const auto& row : classes) {
        SCOPED_TRACE(row.qualifiedName);
        ClassDefinition* registered = mModel->getClass(row.id);
        ASSERT_TRUE(registered);
        EXPECT_EQ(registered, mModel->getClass(String(row.qualifiedName)));
        EXPECT_EQ(registered->getQualifiedName(), String(row.qualifiedName));
        EXPECT_EQ(module("quench_test")->getClasses()[row.slot].get(), registered);
        EXPECT_EQ(registered->getSuperClass(), mModel->getCoreModule()->getObjectClass());
        EXPECT_FALSE(registered->isAbstract());
    }
    ClassDefinition& testCase = *mModel->getClass(ExecutionTestCaseClass::ID);
    EXPECT_THAT(memberNames(testCase),
                ::testing::ElementsAre("managed_object_ID", "name", "compiler_cache_entry", "num_blocks", "audio_in",
                                       "audio_out", "event_in", "event_out"));
    EXPECT_THAT(memberNames(*mModel->getClass(ExecutionTestAudioClass::ID)),
                ::testing::ElementsAre("managed_object_ID", "audio_port_index", "block", "is_compressed",
                                       "channel_count", "data"));
    EXPECT_THAT(memberNames(*mModel->getClass(ExecutionTestEventClass::ID)),
                ::testing::ElementsAre("managed_object_ID", "ev_port_index", "block", "data", "event_size",
                                       "events_count"));
    EXPECT_EQ(targetOf(testCase, "compiler_cache_entry"), "quench_cache.quench_compiler_cache_entry");
    EXPECT_EQ(targetOf(testCase, "audio_in"), "quench_test.execution_test_audio");
    EXPECT_EQ(targetOf(testCase, "audio_out"), "quench_test.execution_test_audio");
    EXPECT_EQ(targetOf(testCase, "event_in"), "quench_test.execution_test_event");
    EXPECT_EQ(targetOf(testCase, "event_out"), "quench_test.execution_test_event");
}

TEST_F(QuenchTestRegistrationTest, ALaterCallAddsNothingAndKeepsTheModelGivenLast)
{
    const std::size_t classes = mModel->getClassCount();
    const std::size_t members = memberCount(*mModel);
    const std::vector<std::string> modules = moduleNames(*mModel);
    quench::registerQuenchTestModule(*mModel);
    EXPECT_EQ(mModel->getClassCount(), classes);
    EXPECT_EQ(memberCount(*mModel), members);
    EXPECT_EQ(quench::getQuenchModel(), mModel.get());
    EXPECT_EQ(mModel->getRefCount(), 2) << "the test's and the Quench model's";

    const SmartPtr<Model> other(new Model());
    quench::registerQuenchTestModule(*other);
    EXPECT_EQ(quench::getQuenchModel(), other.get());
    EXPECT_THAT(moduleNames(*other), ::testing::ElementsAre("core"));
    EXPECT_EQ(moduleNames(*mModel), modules);
    EXPECT_EQ(mModel->getClassCount(), classes);
    EXPECT_EQ(memberCount(*mModel), members);
    EXPECT_EQ(mModel->getRefCount(), 1) << "the Quench model let go of it";
    EXPECT_EQ(QuenchTestModule::instance, module("quench_test"));
}

// The registration's model held by the Quench model alone, a later registration that stores another model takes
// the modules with the released one and builds them into the new model.
TEST(QuenchModelTest, StoringAnotherModelReleasesTheOnlyHolderOfTheModulesSoTheyAreBuiltAgain)
{
    {
        const SmartPtr<Model> first(new Model());
        quench::registerQuenchTestModule(*first);
    }
    ModuleDefinition* registered = QuenchTestModule::instance;
    ASSERT_NE(registered, nullptr);
    const SmartPtr<Model> second(new Model());
    quench::registerQuenchTestModule(*second);
    EXPECT_EQ(quench::getQuenchModel(), second.get());
    EXPECT_THAT(moduleNames(*second), ::testing::ElementsAre("core", "quench", "quench_cache", "quench_test"));
    EXPECT_EQ(QuenchTestModule::instance, second->getModule(String("quench_test")));
    testing::releaseQuenchModel();
    EXPECT_EQ(QuenchTestModule::instance, second->getModule(String("quench_test"))) << "the test still holds it";
}

/// Made after the registration, as the Quench atom's process-wide state is: going before the Quench model does,
/// it still finds the execution tests' classes there.
struct LateModelReader {
    ~LateModelReader()
    {
        auto* model = static_cast<Model*>(quench::getQuenchModel());
        if (model == nullptr || model->getClass(ExecutionTestCaseClass::ID) == nullptr) {
            std::_Exit(3);
        }
    }
};

/// Made before the entry point and filled afterwards: its test case outlives the model, as objects may.
SmartPtr<orrery::core::ModelObject> earlyHolder;

/// In a process of its own: a test case with an entry and a record held to the end, the model held by the Quench
/// model alone; the exit then runs every static destructor (AddressSanitizer reports what reads freed memory).
[[noreturn]] void exitHoldingATestCase()
{
    {
        const SmartPtr<Model> model(new Model());
        quench::registerQuenchTestModule(*model);
    }
    static const LateModelReader reader;
    {
        const SmartPtr<ExecutionTestCase> testCase =
            ExecutionTestCaseClass::newDefaultInstance(*QuenchTestModule::instance);
        const SmartPtr<orrery::core::ModelObject> entry(
            quench_cache::QuenchCompilerCacheEntryClass::in(*quench_cache::QuenchCacheModule::instance).newInstance());
        entry->initializeProperties();
        testCase->setCompilerCacheEntry(entry.get());
        const SmartPtr<orrery::core::ModelObject> audio(
            ExecutionTestAudioClass::in(*QuenchTestModule::instance).newInstance());
        audio->initializeProperties();
        testCase->insertIntoAudioIn(audio.get(), 0);
        earlyHolder = testCase.get();
    }
    std::exit(0);
}

TEST(QuenchModelTest, TheProcessExitsCleanlyWhileATestCaseIsHeld)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitHoldingATestCase(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace quench_test
