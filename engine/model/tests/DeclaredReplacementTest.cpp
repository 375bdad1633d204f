// A class that replaces inherited members: the replacements stand in the inherited members' places with their
// own default, range and target, while the class above keeps its own.
#include "engine/model/tests/engine_objects/DoublePortHolder.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/engine_objects/EngineObjectTestModule.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/ValueOutOfRangeException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kst::model_test {
namespace {

using base::core::SmartPtr;
using base::core::String;

class DeclaredReplacementTest : public ::testing::Test {
protected:
    DeclaredReplacementTest() { EngineObjectTestModule::registerIn(mModel); }

    orrery::core::ClassDefinition& type(const char* name) const
    {
        return *mModel.getClass(String("engine_object_test.") + name);
    }
    SmartPtr<orrery::core::ModelObject> make(const char* name) const
    {
        SmartPtr<orrery::core::ModelObject> object(type(name).newInstance());
        object->initializeProperties();
        return object;
    }
    SmartPtr<orrery::core::ModelObject> makeCore(const char* name) const
    {
        SmartPtr<orrery::core::ModelObject> object(mModel.getClass(String("kestrel_core.") + name)->newInstance());
        object->initializeProperties();
        return object;
    }

    // The core modules exist once per process: a model of its own could not take them once another test of
    // the binary has registered them in the shared one.
    orrery::core::Model& mModel = schemaModel();
};

std::vector<std::string> memberNames(const orrery::core::ClassDefinition& type)
{
    std::vector<std::string> names;
    for (const auto& member : type.getMembers()) {
        names.push_back(member->getName().toUtf8());
    }
    return names;
}

TEST_F(DeclaredReplacementTest, ReplacementsTakeTheInheritedPlacesWithTheirOwnDefinitions)
{
    orrery::core::ClassDefinition& holder = type("port_holder");
    orrery::core::ClassDefinition& narrow = type("double_port_holder");
    EXPECT_EQ(memberNames(narrow), memberNames(holder));
    EXPECT_EQ(narrow.getProperties().size(), holder.getProperties().size());
    for (const char* name : {"level", "port"}) {
        SCOPED_TRACE(name);
        orrery::core::MemberDefinition* above = holder.getMember(String(name));
        orrery::core::MemberDefinition* below = narrow.getMember(String(name));
        EXPECT_NE(below, above);
        // A replacement narrows the inherited member and stays the member of the class that declared it.
        EXPECT_EQ(below->getClassDefinition(), &holder);
        EXPECT_EQ(narrow.getMember(below->getId()), below);
        EXPECT_EQ(dynamic_cast<orrery::core::PropertyDefinition&>(*below).getIndexInClass(),
                  dynamic_cast<orrery::core::PropertyDefinition&>(*above).getIndexInClass());
    }
    EXPECT_EQ(type("port_holder").getMember(String("level"))->getClassDefinition(), &holder);
}

TEST_F(DeclaredReplacementTest, EachClassKeepsItsOwnDefaultRangeAndTarget)
{
    const struct {
        const char* className;
        std::int32_t defaultLevel;
        std::int32_t refusedLevel;
        const char* portClass;
    } cases[] = {
        {"port_holder", 1, 11, "audio_port"},
        {"double_port_holder", 5, 1, "double_audio_port"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.className);
        const SmartPtr<orrery::core::ModelObject> object = make(row.className);
        auto& holder = dynamic_cast<PortHolder&>(*object);
        EXPECT_EQ(holder.getLevel(), row.defaultLevel);
        EXPECT_THROW(holder.setLevel(row.refusedLevel), orrery::core::ValueOutOfRangeException);
        EXPECT_EQ(holder.getLevel(), row.defaultLevel);
        holder.setLevel(7);
        EXPECT_EQ(holder.getLevel(), 7);

        // The target the front end's edits and the readers check against.
        EXPECT_EQ(PortHolderClass::PortRelationshipDefinition::in(*object->getClassDefinition()).getTargetClass(),
                  mModel.getClass(String("kestrel_core.") + row.portClass));
        const SmartPtr<orrery::core::ModelObject> port = makeCore("double_audio_port");
        holder.setPort(port.get());
        EXPECT_EQ(holder.getPort(), port.get());
    }
}

} // namespace
} // namespace kst::model_test
