// The registered classes of "kestrel_common_atoms" against the tables they were transcribed from
// (common_atoms_classes.txt and the family files of common_atoms_members, kept apart from the schema files): ids,
// names, super classes, abstractness, slots and every member in order, the shape of the tree, the objects each
// descriptor makes, and the module's place among the registered modules.
#include "base/core/tests/BesideTestProgram.h"
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/Atom.h"
#include "engine/model/core/Component.h"
#include "engine/model/core/EngineObject.h"
#include "engine/model/tests/ClassTable.h"
#include "engine/model/tests/SchemaModel.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ModuleDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using base::core::tests::besideTestProgram;

namespace kst::model_test {
namespace {

using orrery::core::ClassDefinition;

constexpr std::size_t CLASS_COUNT = 125;
constexpr std::size_t ENUM_COUNT = 21;
constexpr const char* MODULE = "kestrel_common_atoms.";

/// The member blocks of every family file: "class <name>", then the class's member lines.
std::map<std::string, std::vector<TableMember>> readMemberBlocks()
{
    std::map<std::string, std::vector<TableMember>> blocks;
    const std::string folder = besideTestProgram(ENGINE_MODEL_COMMON_ATOMS_MEMBER_TABLES);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".txt") {
            continue;
        }
        std::vector<std::string> names;
        orrery::core::testing::readClassTableLines(
            entry.path().c_str(),
            [&](const std::string& first, std::istringstream& words) {
                std::string name;
                words >> name;
                EXPECT_EQ(first, "class") << entry.path();
                EXPECT_EQ(blocks.count(name), 0u) << name << " has two blocks";
                names.push_back(name);
                blocks[name];
            },
            [&](std::istringstream& words) { blocks[names.back()].push_back(readTableMember(words)); });
    }
    return blocks;
}

class CommonAtomsCatalogueTest : public ::testing::Test {
protected:
    ClassDefinition& atomsClass(const std::string& name) const
    {
        ClassDefinition* found = mModel.getClass(base::core::String((MODULE + name).c_str()));
        EXPECT_TRUE(found) << name;
        return *found;
    }

    /// The members that the tables give a class: its block, or else its super class's members.
    std::vector<TableMember> expectedMembers(const std::string& qualifiedName) const
    {
        const std::string name = qualifiedName.substr(qualifiedName.find('.') + 1);
        if (qualifiedName.rfind(MODULE, 0) == 0) {
            const auto block = mBlocks.find(name);
            if (block != mBlocks.end()) {
                return block->second;
            }
            for (const TableClass& row : mTable) {
                if (row.name == name) {
                    return expectedMembers(row.superClass);
                }
            }
            ADD_FAILURE() << "no row for " << qualifiedName;
            return {};
        }
        for (const TableClass& row : mCoreTable) {
            if (row.qualifiedName == qualifiedName) {
                return row.members;
            }
        }
        // "core.object": the object id alone.
        return {{"managed_object_ID", 14, "attribute", 0, "int32", "-", "transient"}};
    }

    orrery::core::Model& mModel = schemaModel();
    orrery::core::ModuleDefinition& mModule = *mModel.getModule(base::core::String("kestrel_common_atoms"));
    const std::vector<TableClass> mTable = readTable(besideTestProgram(ENGINE_MODEL_COMMON_ATOMS_CLASS_TABLE).c_str());
    const std::vector<TableClass> mCoreTable = readTable(besideTestProgram(ENGINE_MODEL_CLASS_TABLE).c_str());
    const std::map<std::string, std::vector<TableMember>> mBlocks = readMemberBlocks();
};

TEST_F(CommonAtomsCatalogueTest, EveryRowIsTheClassInItsSlotWithEveryMemberInOrder)
{
    ASSERT_EQ(mTable.size(), CLASS_COUNT);
    ASSERT_EQ(mModule.getClasses().size(), CLASS_COUNT);
    static_assert(kst::common_atoms::KestrelCommonAtomsModule::CLASS_COUNT == CLASS_COUNT);
    const orrery::core::GeneratedModule* module = kst::common_atoms::KestrelCommonAtomsModule::instance;
    ASSERT_EQ(module, &mModule);
    for (const auto& [name, members] : mBlocks) {
        EXPECT_NE(mModule.getClass(base::core::String(name.c_str())), nullptr) << "a block of no class: " << name;
    }
    for (const TableClass& row : mTable) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(row.id, 0);
        ClassDefinition* registered = expectTabledClass(mModel, *module, row);
        ASSERT_TRUE(registered);
        EXPECT_EQ(registered->getModule(), &mModule);

        const std::vector<TableMember> members = expectedMembers(row.qualifiedName);
        EXPECT_EQ(registered->getMembers().size(), members.size());
        expectTabledMembers(*registered, members);
    }
}

TEST_F(CommonAtomsCatalogueTest, NoClassIdIsSharedWithAnotherModulesClassOrAnEnumeration)
{
    std::map<std::int32_t, std::string> owners;
    for (const auto& registered : mModel.getModules()) {
        for (const auto& classDefinition : registered->getClasses()) {
            const auto [at, added] =
                owners.emplace(classDefinition->getId(), classDefinition->getQualifiedName().toUtf8());
            EXPECT_TRUE(added || classDefinition->getModule() != &mModule)
                << at->second << " and " << classDefinition->getQualifiedName().toUtf8();
            EXPECT_TRUE(added || at->second.rfind(MODULE, 0) != 0) << at->second;
        }
    }
    for (const orrery::core::EnumDefinition* enumeration : mModel.getEnums()) {
        const auto owner = owners.find(enumeration->getId());
        EXPECT_TRUE(owner == owners.end() || owner->second.rfind(MODULE, 0) != 0)
            << owner->second << " and " << enumeration->getQualifiedName().toUtf8();
    }
}

TEST_F(CommonAtomsCatalogueTest, TheEnumerationsFollowTheClassesAndAreFoundByNameAndId)
{
    const orrery::core::GeneratedModule& module = *kst::common_atoms::KestrelCommonAtomsModule::instance;
    ASSERT_EQ(mModule.getEnums().size(), ENUM_COUNT);
    ASSERT_EQ(module.getSlotCount(), CLASS_COUNT + ENUM_COUNT);
    for (std::size_t index = 0; index < ENUM_COUNT; ++index) {
        orrery::core::EnumDefinition* enumeration = mModule.getEnums()[index].get();
        SCOPED_TRACE(enumeration->getName().toUtf8());
        EXPECT_NE(enumeration->getId(), 0);
        EXPECT_EQ(module.getSlot(CLASS_COUNT + index), enumeration);
        EXPECT_EQ(mModule.getEnum(enumeration->getName()), enumeration);
        EXPECT_EQ(mModel.getEnum(enumeration->getId()), enumeration);
        EXPECT_EQ(mModel.getEnum(enumeration->getQualifiedName()), enumeration);
    }
    EXPECT_EQ(mModel.getEnum(base::core::String("kestrel_common_atoms.interpolation_mode"))->getValue(2)->getName().toUtf8(),
              "fir");
}

TEST_F(CommonAtomsCatalogueTest, TheModuleRequiresTheCoreModuleAndThePropertiesAndIsRegisteredOnceWhateverTheModel)
{
    std::vector<std::string> required;
    for (const auto& dependency : mModule.getDependencies()) {
        required.push_back(dependency->getName().toUtf8());
    }
    EXPECT_THAT(required, ::testing::ElementsAre("kestrel_core", "quench"));

    const std::size_t modules = mModel.getModules().size();
    kst::common_atoms::registerKestrelCommonAtomsModule(mModel);
    EXPECT_EQ(mModel.getModules().size(), modules);
    EXPECT_EQ(kst::common_atoms::KestrelCommonAtomsModule::instance, &mModule);

    const base::core::SmartPtr<orrery::core::Model> other(new orrery::core::Model());
    kst::common_atoms::registerKestrelCommonAtomsModule(*other);
    EXPECT_EQ(other->getModules().size(), 1u) << "the core module alone";
    EXPECT_EQ(kst::common_atoms::KestrelCommonAtomsModule::instance, &mModule);
}

/// The classes whose rows name it as super class, in table order.
std::vector<std::string> subclassRows(const std::vector<TableClass>& table, const std::string& superClass)
{
    std::vector<std::string> names;
    for (const TableClass& row : table) {
        if (row.superClass == superClass) {
            names.push_back(row.name);
        }
    }
    return names;
}

TEST_F(CommonAtomsCatalogueTest, TheTreeHasTheTablesShape)
{
    // The plain objects that serve the atoms stand right below the framework's object class.
    for (const char* name : {"wavetable_resource", "wavetable_resource_preset", "lookup_table_row",
                             "lookup_table_cell"}) {
        const ClassDefinition* superClass = atomsClass(name).getSuperClass();
        ASSERT_TRUE(superClass) << name;
        EXPECT_EQ(superClass->getQualifiedName().toUtf8(), "core.object") << name;
        EXPECT_EQ(superClass->getId(), 10) << name;
    }

    // Each class with subclasses in the module lists exactly those of the table.
    std::vector<std::string> bases;
    for (const TableClass& row : mTable) {
        const std::vector<std::string> expected = subclassRows(mTable, row.qualifiedName);
        if (expected.empty()) {
            continue;
        }
        bases.push_back(row.name);
        std::vector<std::string> subclasses = namesOf(atomsClass(row.name).getSubclasses());
        EXPECT_THAT(subclasses, ::testing::UnorderedElementsAreArray(expected)) << row.name;
    }
    EXPECT_THAT(bases, ::testing::UnorderedElementsAre(
                           "last_voice_atom", "low_or_high_cut_atom", "polyphonic_voice_atom", "monophonic_voice_atom",
                           "transfer_function_atom", "processing_delay_placeholder_component", "panel_value",
                           "lookup_table_atom", "voice_atom", "constant_atom", "panel_only_component",
                           "abstract_fft_atom", "identical_ports_atom", "gain_computer_atom", "wavetable_atom"));

    ClassDefinition& atom = *mModel.getClass(base::core::String("kestrel_core.atom"));
    const ClassDefinition& withChannelCount =
        *mModel.getClass(base::core::String("kestrel_core.component_with_channel_count"));
    EXPECT_TRUE(atomsClass("last_voice_atom").isSameOrSubclassOf(withChannelCount));
    EXPECT_FALSE(atomsClass("last_voice_atom").isSameOrSubclassOf(atom));
    EXPECT_TRUE(atomsClass("arpeggiator_atom")
                    .isSameOrSubclassOf(*mModel.getClass(base::core::String("kestrel_core.abstract_arpeggiator_component"))));
    EXPECT_FALSE(atomsClass("arpeggiator_atom").isSameOrSubclassOf(atom));

    // Below the atom, every class holds the very members the core classes declare.
    const std::map<std::int32_t, std::string> atomMembers{{228, "kestrel_core.component"},
                                                          {229, "kestrel_core.component"},
                                                          {6194, "kestrel_core.component"},
                                                          {607, "kestrel_core.component_with_channel_count"},
                                                          {608, "kestrel_core.atom"}};
    std::size_t atoms = 0;
    for (const TableClass& row : mTable) {
        const ClassDefinition& registered = atomsClass(row.name);
        if (!registered.isSameOrSubclassOf(atom)) {
            continue;
        }
        ++atoms;
        for (const auto& [id, declaringClass] : atomMembers) {
            orrery::core::MemberDefinition* member = registered.getMember(id);
            ASSERT_TRUE(member) << row.name << " " << id;
            EXPECT_EQ(member->getClassDefinition()->getQualifiedName().toUtf8(), declaringClass) << row.name;
            EXPECT_EQ(member, atom.getMember(id)) << row.name;
        }
    }
    EXPECT_EQ(atoms, 104u);
}

TEST_F(CommonAtomsCatalogueTest, EveryConcreteDescriptorMakesAnObjectOfItsOwnClass)
{
    std::size_t concrete = 0;
    for (const TableClass& row : mTable) {
        if (row.abstract) {
            continue;
        }
        ++concrete;
        ClassDefinition& classDefinition = atomsClass(row.name);
        const SmartPtr<orrery::core::ModelObject> object(classDefinition.newInstance());
        ASSERT_TRUE(object) << row.name;
        EXPECT_EQ(object->getClassDefinition(), &classDefinition) << row.name;
        // The records follow the tree: hand-written code takes an atom as an atom, a component as a component.
        const bool isComponent =
            classDefinition.isSameOrSubclassOf(*mModel.getClass(base::core::String("kestrel_core.component")));
        EXPECT_EQ(dynamic_cast<kst::core::Component*>(object.get()) != nullptr, isComponent) << row.name;
        EXPECT_EQ(dynamic_cast<kst::core::EngineObject*>(object.get()) != nullptr, isComponent) << row.name;
    }
    EXPECT_EQ(concrete, 110u);
}

using CommonAtomsCatalogueDeathTest = CommonAtomsCatalogueTest;

TEST_F(CommonAtomsCatalogueDeathTest, AbstractClassesMakeNoObject)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::size_t abstract = 0;
    for (const TableClass& row : mTable) {
        if (!row.abstract) {
            continue;
        }
        ++abstract;
        EXPECT_DEATH(atomsClass(row.name).newInstance(),
                     "Illegal state: Cannot allocate an instance of a class that is abstract")
            << row.name;
    }
    EXPECT_EQ(abstract, 15u);
}

} // namespace
} // namespace kst::model_test
