// The registered classes of "quench", "quench_cache" and "quench_test" against the table they were transcribed from
// (quench_classes.txt, kept apart from the schema files): ids, names, super classes, abstractness, slots and every
// member in order; the one "name" that every property kind holds; the lists' item classes; and the modules' places
// among the registered modules. The port kinds are checked with the other enumerations (enumerations.txt).
#include "base/core/tests/BesideTestProgram.h"
#include "engine/model/quench/QuenchModule.h"
#include "engine/model/quench_cache/QuenchCacheModule.h"
#include "engine/model/quench_test/QuenchTestModule.h"
#include "engine/model/tests/ClassTable.h"
#include "engine/model/tests/SchemaModel.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ModuleDefinition.h"
#include "orrery/core/RelationshipDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

using base::core::tests::besideTestProgram;

namespace kst::model_test {
namespace {

using base::core::String;
using orrery::core::ClassDefinition;

class QuenchCatalogueTest : public ::testing::Test {
protected:
    ClassDefinition& quenchClass(const char* qualifiedName) const
    {
        ClassDefinition* found = mModel.getClass(String(qualifiedName));
        EXPECT_TRUE(found) << qualifiedName;
        return *found;
    }

    /// The module of a row: the one its qualified name starts with.
    static const orrery::core::GeneratedModule& moduleOf(const TableClass& row)
    {
        if (row.qualifiedName.rfind("quench.", 0) == 0) {
            return *quench::QuenchModule::instance;
        }
        return row.qualifiedName.rfind("quench_cache.", 0) == 0 ? *quench_cache::QuenchCacheModule::instance
                                                                 : *quench_test::QuenchTestModule::instance;
    }

    orrery::core::Model& mModel = schemaModel();
    const std::vector<TableClass> mTable = readTable(besideTestProgram(ENGINE_MODEL_QUENCH_CLASS_TABLE).c_str());
};

TEST_F(QuenchCatalogueTest, EveryRowIsTheClassInItsSlotWithEveryMemberInOrder)
{
    static_assert(quench::QuenchModule::CLASS_COUNT == 5 && quench::QuenchModule::ENUM_COUNT == 0);
    static_assert(quench_cache::QuenchCacheModule::CLASS_COUNT == 3);
    static_assert(quench_cache::QuenchCacheModule::ENUM_COUNT == 1);
    static_assert(quench_test::QuenchTestModule::CLASS_COUNT == 3 && quench_test::QuenchTestModule::ENUM_COUNT == 0);
    ASSERT_EQ(mTable.size(), 11u);
    ASSERT_EQ(mModel.getModule(String("quench")), quench::QuenchModule::instance);
    ASSERT_EQ(mModel.getModule(String("quench_cache")), quench_cache::QuenchCacheModule::instance);
    ASSERT_EQ(mModel.getModule(String("quench_test")), quench_test::QuenchTestModule::instance);
    EXPECT_EQ(quench::QuenchModule::instance->getClasses().size(), 5u);
    EXPECT_EQ(quench_cache::QuenchCacheModule::instance->getClasses().size(), 3u);
    EXPECT_EQ(quench_test::QuenchTestModule::instance->getClasses().size(), 3u);
    for (const TableClass& row : mTable) {
        SCOPED_TRACE(row.name);
        ClassDefinition* registered = expectTabledClass(mModel, moduleOf(row), row);
        ASSERT_TRUE(registered);
        EXPECT_EQ(registered->getModule(), &moduleOf(row));
        EXPECT_EQ(registered->getMembers().size(), row.members.size());
        expectTabledMembers(*registered, row.members);
        if (!row.abstract) {
            const base::core::SmartPtr<orrery::core::ModelObject> object(registered->newInstance());
            EXPECT_EQ(object->getClassDefinition(), registered);
        }
    }
}

TEST_F(QuenchCatalogueTest, EveryPropertyKindHoldsOneNameOfTheAbstractProperty)
{
    ClassDefinition& property = quenchClass("quench.quench_property");
    EXPECT_EQ(property.getSuperClass(), mModel.getCoreModule()->getObjectClass());
    EXPECT_THAT(namesOf(property.getSubclasses()),
                ::testing::UnorderedElementsAre("quench_bool_property", "quench_enum_property",
                                                "quench_float_property", "quench_integer_property"));
    EXPECT_EQ(mModel.getClass(3542)->getSuperClass(), &property);
    for (const ClassDefinition* kind : property.getSubclasses()) {
        SCOPED_TRACE(kind->getName().toUtf8());
        const auto& members = kind->getMembers();
        EXPECT_EQ(std::count_if(members.begin(), members.end(),
                                [](const auto& member) { return member->getName() == String("name"); }),
                  1);
        orrery::core::MemberDefinition* name = kind->getMember(9970);
        ASSERT_TRUE(name);
        EXPECT_EQ(members[1].get(), name);
        EXPECT_EQ(name->getClassDefinition(), &property);
        // Each kind makes a definition of its own, in the place of the inherited one.
        EXPECT_NE(name, property.getMember(9970));
    }
}

TEST_F(QuenchCatalogueTest, TheListsHoldPortsAndPropertiesAndTheKindIsAPortKind)
{
    ClassDefinition& entry = quenchClass("quench_cache.quench_compiler_cache_entry");
    ClassDefinition& port = quenchClass("quench_cache.port_info");
    for (const std::int32_t list : {8548, 8549, 8550, 8551}) {
        auto& relationship = dynamic_cast<orrery::core::RelationshipDefinition&>(*entry.getMember(list));
        EXPECT_EQ(relationship.getTargetClass(), &port) << list;
    }
    auto& properties = dynamic_cast<orrery::core::RelationshipDefinition&>(*entry.getMember(9988));
    EXPECT_EQ(properties.getTargetClass(), &quenchClass("quench.quench_property"));
    auto& kind = dynamic_cast<orrery::core::EnumAttributeDefinition&>(*port.getMember(8561));
    EXPECT_EQ(kind.getEnumDefinition(), mModel.getEnum(2431));
    EXPECT_EQ(kind.getEnumDefinition()->getQualifiedName(), String("quench_cache.port_kind"));
}

TEST_F(QuenchCatalogueTest, TheCommonAtomsRegisterThePropertiesBeforeThemselvesAndTheRestComeAfter)
{
    const std::vector<std::string> modules = namesOf(mModel.getModules());
    const auto at = [&](const char* name) { return std::find(modules.begin(), modules.end(), name) - modules.begin(); };
    EXPECT_LT(at("kestrel_core"), at("quench"));
    EXPECT_LT(at("quench"), at("kestrel_common_atoms"));
    EXPECT_LT(at("kestrel_common_atoms"), at("quench_cache"));
    EXPECT_LT(at("quench_cache"), at("quench_test"));
    const auto required = [&](const char* name) {
        return namesOf(mModel.getModule(String(name))->getDependencies());
    };
    EXPECT_THAT(required("quench"), ::testing::ElementsAre("core"));
    EXPECT_THAT(required("quench_cache"), ::testing::ElementsAre("quench"));
    EXPECT_THAT(required("quench_test"), ::testing::ElementsAre("quench", "quench_cache"));
    EXPECT_THAT(required("kestrel_common_atoms"), ::testing::ElementsAre("kestrel_core", "quench"));
}

} // namespace
} // namespace kst::model_test
