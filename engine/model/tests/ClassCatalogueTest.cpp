// The registered classes of "kestrel_core" against the tables they were transcribed from (classes.txt, kept
// apart from the schema files): ids, names, super classes, abstractness and slots, the shape of the tree, the
// objects each descriptor makes, and the classes that documents hold although their subclasses make them look
// like bases.
#include "engine/model/core/AudioRenderingSubTask.h"
#include "engine/model/core/DoubleAudioPort.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/TempoValueAtom.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/model/core_enums/KestrelCoreEnumsModule.h"
#include "engine/model/tests/ClassTable.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/SchemaModel.h"

#include "orrery/compact_binary/CompactBinarySerializationFormat.h"
#include "orrery/core/ArrayAttributeDefinition.h"
#include "orrery/core/AttributeDefinition.h"
#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/ObjectInput.h"
#include "orrery/core/ObjectOutput.h"
#include "orrery/core/OperationDefinition.h"
#include "orrery/core/ParameterDefinition.h"
#include "orrery/core/ReadOptions.h"
#include "orrery/core/RelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"
#include "orrery/core/Type.h"
#include "orrery/core/UUIDAttributeDefinition.h"
#include "orrery/core/WriteOptions.h"
#include "orrery/core/tests/ClassTableLines.h"

#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"
#include "base/core/tests/BesideTestProgram.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using base::core::tests::besideTestProgram;

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ClassDefinition;

// Also the slot of the first enumeration: the classes take slots 0 to 446 of the module, and the
// enumerations follow from 447.
constexpr std::size_t CLASS_COUNT = 447;
// Counts the steps up to the root, not the classes on the way: "tempo_value_atom" has eleven
// classes above it, "object" included, so its depth is 11.
constexpr std::size_t MAX_DEPTH = 11;

// GoogleTest builds a new fixture for each test, so the table is read again each time, while the
// model is a reference to one that schemaModel() owns.
class ClassCatalogueTest : public ::testing::Test {
protected:
    // Takes the name without its module, as the table's rows hold it. It has to be the name of a
    // registered class, since the result is a reference and cannot stand for "none".
    ClassDefinition& coreClass(const char* name) const
    {
        ClassDefinition* found = mModel.getClass(base::core::String("kestrel_core.") + name);
        EXPECT_TRUE(found) << name;
        return *found;
    }

    // Compares with the full name of the super class, "core.object" or "kestrel_core.component",
    // although the rows' own names carry no module. The pointers lead into mTable, so they last as
    // long as the fixture, and they keep the table's order, which the comparison of subclasses
    // relies on. A class without rows below it gives an empty list.
    std::vector<const TableClass*> rowsUnder(const std::string& superClass) const
    {
        std::vector<const TableClass*> rows;
        for (const TableClass& row : mTable) {
            if (row.superClass == superClass) {
                rows.push_back(&row);
            }
        }
        return rows;
    }

    // Has to stay declared before mModule, whose initializer looks the module up in it.
    orrery::core::Model& mModel = schemaModel();
    orrery::core::ModuleDefinition& mModule = *mModel.getModule(base::core::String("kestrel_core"));
    const std::vector<TableClass> mTable = readTable(besideTestProgram(ENGINE_MODEL_CLASS_TABLE).c_str());
};

TEST_F(ClassCatalogueTest, EveryRowIsTheClassInItsSlot)
{
    // With both sizes equal and each row then found in the model, a registered class that the
    // table lacks would show as a wrong count, as long as no row occurs twice.
    ASSERT_EQ(mTable.size(), CLASS_COUNT);
    ASSERT_EQ(mModule.getClasses().size(), CLASS_COUNT);
    const orrery::core::GeneratedModule* module = kst::core::KestrelCoreModule::instance;
    // The rows are checked through the generated instance and the model together, so both have to
    // mean the same module object before a slot can be compared.
    ASSERT_EQ(module, &mModule);
    std::size_t abstractCount = 0;
    for (const TableClass& row : mTable) {
        SCOPED_TRACE(row.name);
        ClassDefinition* registered = expectTabledClass(mModel, *module, row);
        ASSERT_TRUE(registered);
        EXPECT_FALSE(registered->hasDefaultConstructor());
        // A row without members sets no count, so a registered class that does have some is not
        // held against it here.
        if (!row.members.empty()) {
            EXPECT_EQ(registered->getMembers().size(), row.members.size());
        }
        expectTabledMembers(*registered, row.members);
        abstractCount += row.abstract ? 1 : 0;
    }
    // Leaves 447 - 122 = 325 concrete classes, the ones whose descriptors are made to build an
    // object further down.
    EXPECT_EQ(abstractCount, 122u);
}

TEST_F(ClassCatalogueTest, TheEnumerationsFollowTheClassesInTheirSlots)
{
    const orrery::core::GeneratedModule& module = *kst::core::KestrelCoreModule::instance;
    // 447 classes and 69 enumerations: 447 + 69 = 516.
    ASSERT_EQ(module.getSlotCount(), 516u);
    ASSERT_EQ(mModule.getEnums().size(), 69u);
    for (std::size_t index = 0; index < mModule.getEnums().size(); ++index) {
        // Compared by address: enumeration 0 has to lie in slot 447 and enumeration 68 in slot
        // 515, the last one.
        EXPECT_EQ(module.getSlot(CLASS_COUNT + index), mModule.getEnums()[index].get()) << index;
    }
    // The index just past the last slot is answered with null.
    EXPECT_EQ(module.getSlot(516), nullptr);
    EXPECT_EQ(kst::core_enums::KestrelCoreEnumsModule::instance->getSlot(0),
              mModel.getEnum(base::core::String("kestrel_core_enums.device_type")));
}

TEST_F(ClassCatalogueTest, ModulesComeInOrderWithExactlyTheirRequiredModules)
{
    const std::vector<std::string> names = namesOf(mModel.getModules());
    // Stops the test before begin() + 3 could run past the end. More modules may follow the three,
    // and their order is not looked at.
    ASSERT_GE(names.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 3),
                ::testing::ElementsAre("core", "kestrel_core_enums", "kestrel_core"));
    const auto required = [&](const char* name) {
        return namesOf(mModel.getModule(base::core::String(name))->getDependencies());
    };
    // "core" is missing from this list because it is reached through "kestrel_core_enums"; the
    // list holds direct requirements.
    EXPECT_THAT(required("kestrel_core"), ::testing::ElementsAre("kestrel_core_enums"));
    EXPECT_THAT(required("kestrel_core_enums"), ::testing::ElementsAre("core"));
}

TEST_F(ClassCatalogueTest, TheTreeHasTheTablesShape)
{
    std::size_t underObject = 0;
    // Modules other than this one may also derive from "core.object", so their classes are left
    // out before counting.
    for (const ClassDefinition* subclass : mModel.getCoreModule()->getObjectClass()->getSubclasses()) {
        underObject += subclass->getModule() == &mModule ? 1 : 0;
    }
    EXPECT_EQ(underObject, 58u);
    // The same number taken from the table, so that a class hung under the wrong parent shows up
    // on one side or the other.
    EXPECT_EQ(rowsUnder("core.object").size(), 58u);

    // Gathers the enumerations of the whole model, not just this module's, because a class id must
    // not equal the id of any of them.
    std::set<std::int32_t> enumIds;
    for (const orrery::core::EnumDefinition* enumeration : mModel.getEnums()) {
        enumIds.insert(enumeration->getId());
    }
    for (const TableClass& row : mTable) {
        EXPECT_EQ(enumIds.count(row.id), 0u) << row.name;
    }

    std::vector<std::string> expected;
    for (const TableClass* row : rowsUnder("kestrel_core.component")) {
        expected.push_back(row->name);
    }
    // Other modules' classes below the core classes are their tables' business.
    const auto coreSubclasses = [this](const ClassDefinition& superClass) {
        // Keeps the order in which the descriptor lists its subclasses; the comparison below
        // depends on it.
        std::vector<const ClassDefinition*> found;
        for (const ClassDefinition* subclass : superClass.getSubclasses()) {
            if (subclass->getModule() == &mModule) {
                found.push_back(subclass);
            }
        }
        return found;
    };
    const std::vector<std::string> subclasses = namesOf(coreSubclasses(coreClass("component")));
    // Fixes the number as well, since two lists that were both empty or both cut short would still
    // compare equal.
    EXPECT_EQ(subclasses.size(), 30u);
    // Vectors compare element by element, so the subclasses have to be registered in the order of
    // the table's rows.
    EXPECT_EQ(subclasses, expected);

    // Engine objects carry a processing node; the six classes that look like bases count as concrete here.
    std::size_t engineObjects = 0;
    std::size_t concreteEngineObjects = 0;
    std::vector<std::string> abstractLeaves;
    for (const TableClass& row : mTable) {
        const ClassDefinition& registered = coreClass(row.name.c_str());
        // isSameOrSubclassOf also holds for the class itself, so "engine_object" is taken out
        // first and enters neither count.
        if (&registered != &coreClass("engine_object") && registered.isSameOrSubclassOf(coreClass("engine_object"))) {
            ++engineObjects;
            concreteEngineObjects += registered.isAbstract() ? 0 : 1;
        }
        // Finds abstract classes with nothing below them in this module, which therefore have no
        // concrete form here. A subclass from another module would not take a class off this list.
        if (registered.isAbstract() && coreSubclasses(registered).empty()) {
            abstractLeaves.push_back(row.name);
        }
    }
    EXPECT_EQ(engineObjects, 294u);
    // The other 294 - 212 = 82 are abstract.
    EXPECT_EQ(concreteEngineObjects, 212u);
    EXPECT_THAT(abstractLeaves, ::testing::UnorderedElementsAre("shared_resource_atom", "note_destination_preset"));

    std::size_t deepest = 0;
    for (const TableClass& row : mTable) {
        std::size_t depth = 0;
        // Walks up until a class has no super class: "drum_pad", directly under "object", gets
        // depth 1.
        for (const ClassDefinition* current = &coreClass(row.name.c_str()); current->getSuperClass();
             current = current->getSuperClass()) {
            ++depth;
        }
        deepest = std::max(deepest, depth);
    }
    EXPECT_EQ(deepest, MAX_DEPTH);
}

TEST_F(ClassCatalogueTest, SuperChainsRunUpToObject)
{
    // Each chain starts with the nearest super class and ends with "object"; the class itself is
    // the key and is not repeated.
    const std::map<std::string, std::vector<std::string>> chains{
        {"tempo_value_atom",
         {"special_decimal_value_atom", "decimal_value_atom", "continuous_value_atom", "numeric_value_atom",
          "value_atom", "control_atom", "atom", "component_with_channel_count", "component", "engine_object",
          "object"}},
        {"double_audio_port", {"audio_port", "signal_port", "port", "object"}},
        {"preview_track_group",
         {"track_group", "track_or_track_group", "channel", "component", "engine_object", "object"}},
        {"engine_hardware_audio_destination",
         {"hardware_audio_destination", "audio_destination", "destination_io_bus", "io_bus", "engine_object",
          "object"}},
        {"tempo_automation_event_timeline",
         {"float_automation_event_timeline", "automation_event_timeline", "value_event_timeline", "event_timeline",
          "timeline", "engine_object", "object"}},
        {"sample_reference", {"file_item_reference", "object"}},
        {"drum_pad", {"object"}},
    };
    for (const auto& [name, expected] : chains) {
        std::vector<std::string> chain;
        // Starts one step above the class, to match the lists, and stops after the root, whose
        // super class is null.
        for (const ClassDefinition* current = coreClass(name.c_str()).getSuperClass(); current;
             current = current->getSuperClass()) {
            chain.push_back(nameOf(current));
        }
        EXPECT_EQ(chain, expected) << name;
    }
}

TEST_F(ClassCatalogueTest, EveryConcreteDescriptorMakesAnObjectOfItsOwnClass)
{
    for (const TableClass& row : mTable) {
        // Asking an abstract class for an instance ends the process, so those rows must be passed
        // over here; the death test covers that refusal.
        if (row.abstract) {
            continue;
        }
        ClassDefinition& classDefinition = coreClass(row.name.c_str());
        const SmartPtr<orrery::core::ModelObject> object(classDefinition.newInstance());
        ASSERT_TRUE(object) << row.name;
        // Compared by address, so a descriptor that built an object of its super class would fail
        // even though the object could be used.
        EXPECT_EQ(object->getClassDefinition(), &classDefinition) << row.name;
    }
    // The record classes follow the tree, so hand-written code may take an object as any of its bases.
    const SmartPtr<orrery::core::ModelObject> tempo(coreClass("tempo_value_atom").newInstance());
    // These casts test the C++ inheritance, which the descriptors' super class links checked above
    // say nothing about.
    EXPECT_TRUE(dynamic_cast<kst::core::DecimalValueAtom*>(tempo.get()));
    EXPECT_TRUE(dynamic_cast<kst::core::EngineObject*>(tempo.get()));
    const SmartPtr<orrery::core::ModelObject> group(coreClass("preview_track_group").newInstance());
    EXPECT_TRUE(dynamic_cast<kst::core::TrackGroup*>(group.get()));
    const SmartPtr<orrery::core::ModelObject> port(coreClass("double_audio_port").newInstance());
    EXPECT_TRUE(dynamic_cast<kst::core::AudioPort*>(port.get()));
    // A port reaches "object" without passing "engine_object", so the cast has to fail.
    EXPECT_FALSE(dynamic_cast<kst::core::EngineObject*>(port.get()));
    const SmartPtr<orrery::core::ModelObject> task(coreClass("audio_rendering_sub_task").newInstance());
    EXPECT_TRUE(dynamic_cast<kst::core::RenderingSubTask*>(task.get()));
}

TEST_F(ClassCatalogueTest, TestDocumentsFillRequiredOwningRelationshipsAndLeaveWeakOnesToTheirCaller)
{
    // A weak target made by the filler would have nothing holding it once the filler returns.
    const struct {
        const char* className;
        // The member is looked up by this number; the name beside each case is for the reader.
        std::int32_t memberId;
        bool filled;
    } cases[] = {
        {"device_chain_meter", 2027, true},        // "vu_meter", strong
        {"device_modulation_mapping", 3635, false}, // "source", weak
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        const SmartPtr<orrery::core::ModelObject> object(coreClass(c.className).newInstance());
        object->initializeProperties();
        std::int32_t nextId = 1;
        fillRequiredRelationships(mModel, *object, nextId);
        orrery::core::MemberDefinition* member = object->getClassDefinition()->getMember(c.memberId);
        // Null both for an id the class does not know and for a member that is no single
        // relationship, so the assertion below covers either.
        auto* single = dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(member);
        ASSERT_NE(single, nullptr);
        // Checks both directions: the strong relationship must have a value, and the weak one must
        // still be empty.
        EXPECT_EQ(single->getValue(*object) != nullptr, c.filled);
    }
}

TEST_F(ClassCatalogueTest, ClassesThatLookLikeBasesRoundTripThroughCompactBinaryAsThemselves)
{
    const SmartPtr<orrery::io::SerializationFormat> compact(
        new orrery::core::CompactBinarySerializationFormat(sharedSchemaModel(), orrery::core::ReadOptions::DEFAULT));
    for (const char* name : {"special_boolean_value_atom", "special_decimal_value_atom", "special_indexed_value_atom",
                             "device_related_audio_source", "track_audio_source", "device_related_note_source"}) {
        SCOPED_TRACE(name);
        ClassDefinition& classDefinition = coreClass(name);
        // Together with the next line this states what makes these six special: they can be
        // instantiated and yet have subclasses.
        EXPECT_FALSE(classDefinition.isAbstract());
        EXPECT_FALSE(classDefinition.getSubclasses().empty());
        const SmartPtr<orrery::core::ModelObject> object(classDefinition.newInstance());
        object->initializeProperties();
        std::int32_t nextId = 1;
        fillRequiredRelationships(mModel, *object, nextId);
        // Written through the output stream and then read in place by the input stream, so it is
        // declared before both and must not change while the copy is read.
        std::vector<std::uint8_t> bytes;
        const SmartPtr<orrery::io::ObjectOutput> output =
            compact->createObjectOutput(base::core::makeSmart<base::core::VectorOutputStream>(bytes));
        orrery::core::writeObject(*object, *output, *orrery::core::WriteOptions::DEFAULT);
        // Has to come before bytes.data() and bytes.size() are taken, or output still held back
        // would be missing from the input.
        output->flush();
        const SmartPtr<orrery::io::ObjectInput> input = compact->createObjectInput(
            base::core::makeSmart<base::core::MemoryInputStream>(bytes.data(), bytes.size()));
        // Reads through the root class, which fits any object, so the class of the copy has to
        // come from the bytes and not from what the caller asks for.
        const SmartPtr<orrery::core::ModelObject> copy =
            mModel.getCoreModule()->getObjectClass()->readObject(*input, *orrery::core::ReadOptions::DEFAULT);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->getClassDefinition(), &classDefinition);
    }
}

using ClassCatalogueDeathTest = ClassCatalogueTest;

TEST_F(ClassCatalogueDeathTest, AbstractClassesAndDefaultInstancesAreRefused)
{
    // In this style the child process starts the test program afresh and runs this test up to the
    // statement, instead of going on from a fork, which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Covers abstract classes with subclasses, such as "channel", as well as the two that have
    // none.
    for (const char* name : {"engine_object", "channel", "shared_resource_atom", "note_destination_preset",
                             "file_item_reference", "file_item_reference_handle", "document_object_reference"}) {
        EXPECT_DEATH(coreClass(name).newInstance(),
                     "Illegal state: Cannot allocate an instance of a class that is abstract")
            << name;
    }
    // A different refusal from the one above, for the missing default constructor. The pattern is
    // a regular expression, hence the escaped dot.
    EXPECT_DEATH(coreClass("track_group").newDefaultInstance(),
                 "Illegal state: kestrel_core\\.track_group does not have a default constructor");
}

} // namespace
} // namespace kst::model_test
