/*
 * Checks a small sample module of trees, plants and gardeners from its registration to the
 * behaviour of its objects. The fixture registers the module in a new model for each test and
 * looks up the two classes most tests need; objects are then made through their class definitions.
 * The tests compare two routes to the same data, the typed accessors on the objects and the member
 * definitions found through the class, and check which of them enforce limits, tell listeners or
 * call hand-written code. Copying, default construction and refused edits are covered as well.
 */
#include "orrery/client/tests/sample/SampleGardenModule.h"

#include "orrery/client/tests/sample/Gardener.h"
#include "orrery/client/tests/sample/Plant.h"
#include "orrery/client/tests/sample/Tree.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/GeneratedOperations.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelChangeListener.h"
#include "orrery/core/RelationshipStrength.h"
#include "orrery/core/ValueOutOfRangeException.h"

#include "base/core/PrimitiveValue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orrery::client::sample {
namespace {

using orrery::core::ClassDefinition;

// Lists the names in the order of getMembers, where inherited members stand before the class's
// own: a gardener starts with managed_object_ID and UUID, followed by trees.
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
    // The cast is unchecked, so Record must be the type that classDefinition creates. The object
    // goes into its smart pointer before initializeProperties gives it the declared defaults.
    template <typename Record>
    base::core::SmartPtr<Record> newRecord(ClassDefinition& classDefinition)
    {
        base::core::SmartPtr<Record> record(static_cast<Record*>(classDefinition.newInstance()));
        record->initializeProperties();
        return record;
    }

    const base::core::SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
    // The initializers depend on the order of declaration: the model has to exist before the
    // module is registered in it, and the module before its classes are looked up.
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
    // Slot order is independent of inheritance: tree comes before plant although plant is its
    // superclass.
    EXPECT_EQ(names, (std::vector<std::string>{"tree", "plant", "gardener"}));
    EXPECT_EQ(mTreeClass.getSuperClass(), &PlantClass::in(mModule));
    EXPECT_TRUE(PlantClass::in(mModule).isAbstract());
    EXPECT_EQ(mGardenerClass.getSuperClass(), mModel->getClass("core.unique_object"));
    EXPECT_EQ(memberNames(mTreeClass),
              (std::vector<std::string>{"managed_object_ID", "height", "label", "blooms_in", "rings", "leaf_counts",
                                        "shade", "grow", "age", "nickname", "prune"}));
    EXPECT_EQ(memberNames(mGardenerClass),
              (std::vector<std::string>{"managed_object_ID", "UUID", "trees", "water", "mood", "planted"}));
    EXPECT_EQ(&TreeClass::HeightAttributeDefinition::in(mTreeClass), mTreeClass.getMember("height"));
    // Members can be looked up by name or by number; either way the result must be the very object
    // that the typed facade returns.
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
    // The numbers run 4, 1, 2, so a list sorted by value would fail here.
    EXPECT_EQ(values, (std::vector<std::pair<std::string, std::int32_t>>{{"winter", 4}, {"spring", 1}, {"summer", 2}}));
    EXPECT_EQ(season->findValueById(2)->getEnumValue(), &Season::SUMMER);
}

TEST_F(GeneratedModuleTest, NewObjectsTakeTheDeclaredDefaults)
{
    base::core::SmartPtr<Tree> tree = newRecord<Tree>(mTreeClass);
    EXPECT_EQ(TreeClass::HeightAttributeDefinition::in(mTreeClass).getValue(*tree), 1.5);
    EXPECT_EQ(TreeClass::LabelAttributeDefinition::in(mTreeClass).getValue(*tree).toUtf8(), "unnamed");
    EXPECT_EQ(TreeClass::BloomsInAttributeDefinition::in(mTreeClass).getValue(*tree), &Season::SUMMER);
    EXPECT_EQ(TreeClass::RingsAttributeDefinition::in(mTreeClass).getValue(*tree), 3);
    EXPECT_EQ(TreeClass::ShadeRelationshipDefinition::in(mTreeClass).getValue(*tree), nullptr);
}

TEST_F(GeneratedModuleTest, RowsCarryFlagsLimitsAndNarrowStorage)
{
    auto& rings = TreeClass::RingsAttributeDefinition::in(mTreeClass);
    EXPECT_EQ(rings.getMaximum()->doubleValue(), 99.0);
    base::core::SmartPtr<Tree> tree = newRecord<Tree>(mTreeClass);
    // The silent setter does not apply the maximum of 99. The value is cut to 8 bits instead: 300
    // - 256 = 44.
    rings.setValueSilently(*tree, 300);
    EXPECT_EQ(rings.getValue(*tree), 44);
    EXPECT_TRUE(rings.isSettable());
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
    // Arguments are matched by position, the litres first and the tree second. The reference count
    // lives in the object itself, so a second smart pointer made from tree.get() shares the count
    // with the first.
    orrery::core::OperationDefinition::Arguments arguments{
        base::core::SmartPtr<const base::core::Object>(new base::core::Int32(7)),
        base::core::SmartPtr<const base::core::Object>(tree.get())};
    GardenerClass::WaterOperationDefinition::in(mGardenerClass).invoke(*gardener, arguments);
    EXPECT_EQ(gardener->getWateredLitres(), 7);
    EXPECT_EQ(gardener->getLastWatered(), tree.get());
}

TEST_F(GeneratedModuleTest, DefaultConstructorIsTheClassDefinitionsOwn)
{
    EXPECT_TRUE(mTreeClass.hasDefaultConstructor());
    EXPECT_FALSE(mGardenerClass.hasDefaultConstructor());
    EXPECT_FALSE(PlantClass::in(mModule).hasDefaultConstructor());
    const base::core::SmartPtr<base::core::Object> tree = mTreeClass.newDefaultInstance();
    // The smart pointer holds the only reference, so the new object goes away with it.
    EXPECT_EQ(tree->getRefCount(), 1);
    ASSERT_NE(dynamic_cast<Tree*>(tree.get()), nullptr);
    EXPECT_EQ(static_cast<Tree&>(*tree).getClassDefinition(), &mTreeClass);
    EXPECT_EQ(TreeClass::newDefaultInstance(mModule)->getRefCount(), 1);
}

TEST_F(GeneratedModuleTest, AccessorsTakeTheDefinitionsPaths)
{
    base::core::SmartPtr<Tree> tree = newRecord<Tree>(mTreeClass);
    tree->setHeight(2.5);
    tree->setRingsAndReport(7);
    EXPECT_EQ(tree->getHeight(), 2.5);
    EXPECT_EQ(tree->getRings(), 7);
    // The front end's value outside 0..99 is refused and changes nothing; the engine's own is stored narrow.
    EXPECT_THROW(tree->setRings(200), orrery::core::ValueOutOfRangeException);
    EXPECT_EQ(tree->getRings(), 7);
    // Here 200 becomes 200 - 256 = -56, which even lies below the minimum of 0: this path narrows
    // the value without checking it.
    tree->setRingsAndReport(200);
    EXPECT_EQ(tree->getRings(), -56);
    tree->setBloomsIn(&Season::WINTER);
    EXPECT_EQ(tree->getBloomsIn(), &Season::WINTER);
    EXPECT_EQ(tree->getShade(), nullptr);
}

TEST_F(GeneratedModuleTest, HandWrittenHandlerTakesValuesFromTheFrontEnd)
{
    base::core::SmartPtr<Gardener> gardener = newRecord<Gardener>(mGardenerClass);
    auto& mood = GardenerClass::MoodAttributeDefinition::in(mGardenerClass);
    mood.setValueFromClient(*gardener, base::core::String("calm"));
    // The same value is sent twice on purpose. The handler must run both times, so a count of 2
    // shows that an unchanged value is not filtered out on this path.
    mood.setValueFromClient(*gardener, base::core::String("calm"));
    EXPECT_EQ(gardener->getMood().toUtf8(), "calm");
    EXPECT_EQ(gardener->getMoodsTaken(), 2);
}

class CountingListener final : public orrery::core::ModelChangeListener {
public:
    // Replaced values are left out of the counts; the tests with this listener edit a list only.
    void relationshipValueReplaced(orrery::core::Relationship&, orrery::core::ModelObject*, bool) override {}
    void childAdded(orrery::core::Relationship&, orrery::core::ModelObject*) override { ++mAdded; }
    void itemRemoved(orrery::core::Relationship&, orrery::core::ModelObject*, std::size_t, bool) override
    {
        ++mRemoved;
    }
    void allItemsRemoved(orrery::core::Relationship&) override { ++mCleared; }

    int mAdded = 0;
    int mRemoved = 0;
    int mCleared = 0;
};

TEST_F(GeneratedModuleTest, ListAccessorsEditAndAnnounceThroughTheDefinition)
{
    base::core::SmartPtr<Gardener> gardener = newRecord<Gardener>(mGardenerClass);
    CountingListener listener;
    gardener->addModelChangeListener(&listener);
    base::core::SmartPtr<Tree> first = newRecord<Tree>(mTreeClass);
    base::core::SmartPtr<Tree> second = newRecord<Tree>(mTreeClass);
    gardener->insertIntoTrees(first.get(), 0);
    // Inserting at 0 again moves the first tree up, so the list is now second, first and the first
    // tree has index 1.
    gardener->insertIntoTrees(second.get(), 0);
    EXPECT_EQ(gardener->getTreesCount(), 2u);
    EXPECT_EQ(gardener->getTreesItem(0), second.get());
    EXPECT_EQ(gardener->indexOfTrees(first.get()), 1u);
    EXPECT_EQ(first->getOwner(), gardener.get());
    gardener->removeFromTrees(second.get(), 0, true);
    // An item that is not in the list gets the list's size as its index, here 1 because one tree
    // is left.
    EXPECT_EQ(gardener->indexOfTrees(second.get()), 1u);
    gardener->removeAllTrees();
    gardener->removeAllTrees();
    EXPECT_EQ(gardener->getTreesCount(), 0u);
    EXPECT_EQ(first->getOwner(), nullptr);
    // Two insertions, one single removal and one clearing. Clearing does not report the remaining
    // tree as an item removed, and the second call finds an empty list and reports nothing.
    EXPECT_EQ((std::vector<int>{listener.mAdded, listener.mRemoved, listener.mCleared}), (std::vector<int>{2, 1, 1}));
    // The listener is a local declared after the gardener and is destroyed first, so it has to be
    // taken off before the test ends.
    gardener->removeModelChangeListener(&listener);
}

TEST_F(GeneratedModuleTest, MembersNotClonedTakeTheirDefaultsInACopy)
{
    base::core::SmartPtr<Gardener> gardener = newRecord<Gardener>(mGardenerClass);
    base::core::SmartPtr<Tree> tree = newRecord<Tree>(mTreeClass);
    TreeClass::AgeAttributeDefinition::in(mTreeClass).setValueSilently(*tree, 12);
    tree->setHeight(3.0);
    gardener->insertIntoTrees(tree.get(), 0);
    gardener->plant(tree.get());

    // The copy goes deep along trees: it holds a new tree with the height of 3.0 that was set.
    // Members marked as not cloned start over, so the age of 12 becomes 0 and the planted list is
    // empty.
    const base::core::SmartPtr<orrery::core::ModelObject> copy = mGardenerClass.copy(*gardener);
    auto& copied = static_cast<Gardener&>(*copy);
    EXPECT_EQ(copied.getPlantedCount(), 0u);
    ASSERT_EQ(copied.getTreesCount(), 1u);
    auto& copiedTree = static_cast<Tree&>(*copied.getTreesItem(0));
    EXPECT_NE(&copiedTree, tree.get());
    EXPECT_EQ(copiedTree.getAge(), 0);
    EXPECT_EQ(copiedTree.getHeight(), 3.0);
}

TEST_F(GeneratedModuleTest, OptionalAndNotClonedMembersAreNotRequired)
{
    EXPECT_FALSE(TreeClass::AgeAttributeDefinition::in(mTreeClass).isRequired());
    EXPECT_FALSE(TreeClass::NicknameAttributeDefinition::in(mTreeClass).isRequired());
    EXPECT_TRUE(TreeClass::LabelAttributeDefinition::in(mTreeClass).isRequired() ==
                !TreeClass::LabelAttributeDefinition::in(mTreeClass).hasDefaultValue());
}

TEST_F(GeneratedModuleTest, OperationNamesTheOperationFlushedBeforeIt)
{
    auto& grow = TreeClass::GrowOperationDefinition::in(mTreeClass);
    EXPECT_EQ(TreeClass::PruneOperationDefinition::in(mTreeClass).getFlushedOperation(), &grow);
    EXPECT_EQ(grow.getFlushedOperation(), nullptr);
    EXPECT_TRUE(grow.isReducible());
}

using GeneratedModuleDeathTest = GeneratedModuleTest;

TEST_F(GeneratedModuleDeathTest, ListThatIsNotEditableRefusesEdits)
{
    // In this style the child process starts the test program afresh and runs this test up to the
    // fatal call, rather than going on from a fork of the current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    base::core::SmartPtr<Gardener> gardener = newRecord<Gardener>(mGardenerClass);
    base::core::SmartPtr<Tree> tree = newRecord<Tree>(mTreeClass);
    EXPECT_DEATH(GardenerClass::PlantedRelationshipDefinition::in(mGardenerClass).insertItem(*gardener, tree.get(), 0),
                 "Illegal state: Cannot edit items");
}

} // namespace
} // namespace orrery::client::sample
