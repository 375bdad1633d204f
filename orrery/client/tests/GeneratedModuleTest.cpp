#include "orrery/client/tests/sample/SampleGardenModule.h"

#include "orrery/client/tests/sample/Gardener.h"
#include "orrery/client/tests/sample/Plant.h"
#include "orrery/client/tests/sample/Tree.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/RelationshipStrength.h"

#include "base/core/PrimitiveValue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orrery::client::sample {
namespace {

using orrery::core::ClassDefinition;

std::vector<std::string> memberNames(const ClassDefinition& classDefinition)
{
    std::vector<std::string> names;
    for (const auto& member : classDefinition.getMembers()) {
        names.push_back(member->getName().toUtf8());
    }
    return names;
}

class GeneratedModuleTest : public ::testing::Test {
protected:
    template <typename Record>
    base::core::SmartPtr<Record> newRecord(ClassDefinition& classDefinition)
    {
        base::core::SmartPtr<Record> record(static_cast<Record*>(classDefinition.newInstance()));
        record->initializeProperties();
        return record;
    }

    const base::core::SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
    orrery::core::ModuleDefinition& mModule{SampleGardenModule::registerIn(*mModel)};
    ClassDefinition& mTreeClass{TreeClass::in(mModule)};
    ClassDefinition& mGardenerClass{GardenerClass::in(mModule)};
};

TEST_F(GeneratedModuleTest, ClassesRegisterInSlotOrderWithTheirTree)
{
    std::vector<std::string> names;
    for (const auto& classDefinition : mModule.getClasses()) {
        names.push_back(classDefinition->getName().toUtf8());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"tree", "plant", "gardener"}));
    EXPECT_EQ(mTreeClass.getSuperClass(), &PlantClass::in(mModule));
    EXPECT_TRUE(PlantClass::in(mModule).isAbstract());
    EXPECT_EQ(mGardenerClass.getSuperClass(), mModel->getClass("core.unique_object"));
    EXPECT_EQ(memberNames(mTreeClass), (std::vector<std::string>{"managed_object_ID", "height", "label", "blooms_in",
                                                                 "rings", "leaf_counts", "shade", "grow"}));
    EXPECT_EQ(memberNames(mGardenerClass), (std::vector<std::string>{"managed_object_ID", "UUID", "trees", "water"}));
    EXPECT_EQ(&TreeClass::HeightAttributeDefinition::in(mTreeClass), mTreeClass.getMember("height"));
    EXPECT_EQ(&TreeClass::GrowOperationDefinition::in(mTreeClass), mTreeClass.getMember(937));
    EXPECT_EQ(&GardenerClass::TreesRelationshipDefinition::in(mGardenerClass), mGardenerClass.getMember(938));
}

TEST_F(GeneratedModuleTest, EnumerationKeepsItsDeclarationOrder)
{
    orrery::core::EnumDefinition* season = mModel->getEnum("sample_garden.season");
    ASSERT_NE(season, nullptr);
    EXPECT_EQ(season->getId(), 9300);
    std::vector<std::pair<std::string, std::int32_t>> values;
    for (const auto& value : season->getValues()) {
        values.emplace_back(value->getName().toUtf8(), value->getValue());
    }
    EXPECT_EQ(values, (std::vector<std::pair<std::string, std::int32_t>>{{"winter", 4}, {"spring", 1}, {"summer", 2}}));
    EXPECT_EQ(season->getValueById(2)->getEnumValue(), &SEASON_SUMMER);
}

TEST_F(GeneratedModuleTest, NewObjectsTakeTheDeclaredDefaults)
{
    base::core::SmartPtr<Tree> tree = newRecord<Tree>(mTreeClass);
    EXPECT_EQ(TreeClass::HeightAttributeDefinition::in(mTreeClass).getValue(*tree), 1.5);
    EXPECT_EQ(TreeClass::LabelAttributeDefinition::in(mTreeClass).getValue(*tree).toUtf8(), "unnamed");
    EXPECT_EQ(TreeClass::BloomsInAttributeDefinition::in(mTreeClass).getValue(*tree), &SEASON_SUMMER);
    EXPECT_EQ(TreeClass::RingsAttributeDefinition::in(mTreeClass).getValue(*tree), 3);
    EXPECT_EQ(TreeClass::ShadeRelationshipDefinition::in(mTreeClass).getValue(*tree), nullptr);
}

TEST_F(GeneratedModuleTest, RowsCarryFlagsLimitsAndNarrowStorage)
{
    auto& rings = TreeClass::RingsAttributeDefinition::in(mTreeClass);
    EXPECT_EQ(rings.getMaximum()->doubleValue(), 99.0);
    base::core::SmartPtr<Tree> tree = newRecord<Tree>(mTreeClass);
    rings.setValueSilently(*tree, 300);
    EXPECT_EQ(rings.getValue(*tree), 44);
    EXPECT_TRUE(TreeClass::HeightAttributeDefinition::in(mTreeClass).isSettable());
    EXPECT_FALSE(TreeClass::LabelAttributeDefinition::in(mTreeClass).isSettable());
    EXPECT_TRUE(TreeClass::LeafCountsAttributeDefinition::in(mTreeClass).isTransient());
    auto& shade = TreeClass::ShadeRelationshipDefinition::in(mTreeClass);
    EXPECT_EQ(shade.getStrength(), &orrery::core::STRENGTH_WEAK);
    EXPECT_EQ(shade.getTargetClassName().toUtf8(), "sample_garden.tree");
    EXPECT_TRUE(GardenerClass::TreesRelationshipDefinition::in(mGardenerClass).isStrong());
}

TEST_F(GeneratedModuleTest, OperationFromTheFrontEndRunsTheHandWrittenMethod)
{
    base::core::SmartPtr<Gardener> gardener = newRecord<Gardener>(mGardenerClass);
    base::core::SmartPtr<Tree> tree = newRecord<Tree>(mTreeClass);
    orrery::core::OperationDefinition::Arguments arguments{
        base::core::SmartPtr<const base::core::Object>(new base::core::Int32(7)),
        base::core::SmartPtr<const base::core::Object>(tree.get())};
    GardenerClass::WaterOperationDefinition::in(mGardenerClass).invoke(*gardener, arguments);
    EXPECT_EQ(gardener->getWateredLitres(), 7);
    EXPECT_EQ(gardener->getLastWatered(), tree.get());
}

} // namespace
} // namespace orrery::client::sample
