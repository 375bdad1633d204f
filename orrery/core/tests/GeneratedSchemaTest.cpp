/*
 * Checks, against a live Model, what registerModule builds from descriptor tables: modules,
 * classes, members, enumerations and name resolution. The fixture registers only test_top by hand
 * and relies on its dependencies coming along. The tests then look definitions up by name, id or
 * qualified name and mostly compare addresses, so they check that it is the same object and not
 * just an equal one. Two tests register a further module, one with a class whose factory arrives
 * later, one with an enumeration that takes over an id already in use. The factory variable
 * installedTriangle and the counter test_schema::newInstanceCalls outlive a single test, so the
 * tests using them must not assume a starting value.
 */
#include "orrery/core/GeneratedSchema.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/UniqueObjectClassDefinition.h"
#include "orrery/core/tests/GraphTestSchema.h"
#include "orrery/core/tests/TestSchema.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace orrery::core {
namespace {

using base::core::String;

// Keeps the order of getMembers(), so comparing the result checks the position of members as well
// as their presence: inherited ones come first, as in managed_object_ID, area, cached_outline,
// radius for circle.
std::vector<std::string> memberNames(const ClassDefinition& classDefinition)
{
    std::vector<std::string> names;
    for (const auto& member : classDefinition.getMembers()) {
        names.push_back(member->getName().toUtf8());
    }
    return names;
}

/// A record that a domain above its module installs at start-up.
class Triangle final : public ModelObject {
public:
    explicit Triangle(ClassDefinition& classDefinition) : mClass(&classDefinition) {}
    ClassDefinition* getClassDefinition() const override { return mClass; }

private:
    ClassDefinition* const mClass;
};

// TRIANGLE stores the address of this variable, not its value, so an assignment made after
// registration still decides whether the class can create objects.
RecordFactory installedTriangle = nullptr;
// The sixth value, the direct factory that other class rows fill in, is null here; the last one
// points at installedTriangle instead. The address can be part of a constexpr row because the
// variable has static storage, although its content changes at run time.
constexpr ClassDescriptor TRIANGLE{"triangle", 9020, ClassRoot::OBJECT, nullptr, {}, nullptr, nullptr,
                                   &installedTriangle};
constexpr const ClassDescriptor* INSTALLED_CLASSES[] = {&TRIANGLE};
constexpr ModuleDescriptor TEST_INSTALLED{"test_installed", INSTALLED_CLASSES, {}, {}};

class GeneratedSchemaTest : public ::testing::Test {
protected:
    GeneratedSchemaTest() : mTop(registerModule(*mModel, test_schema::TEST_TOP)) {}

    // The result is dereferenced unchecked, so this holds only while test_top still pulls in
    // test_shapes.
    ModuleDefinition& shapes() const { return *mModel->getModule("test_shapes"); }
    ClassDefinition& shapesClass(const char* name) const { return *shapes().getClass(String(name)); }

    // Must stay declared before mTop: members are initialised in declaration order, and the
    // initialiser of mTop dereferences this pointer. GoogleTest builds a new fixture for each
    // test, so modules registered in one test do not show up in the next.
    const base::core::SmartPtr<Model> mModel{new Model()};
    ModuleDefinition& mTop;
};

TEST_F(GeneratedSchemaTest, DependenciesRegisterFirstAndOnlyOnce)
{
    std::vector<std::string> names;
    for (const auto& module : mModel->getModules()) {
        names.push_back(module->getName().toUtf8());
    }
    // Dependencies stand before the modules that need them. test_shapes is reachable through both
    // test_left and test_right yet appears once, and core comes first although the fixture never
    // asks for it.
    EXPECT_EQ(names, (std::vector<std::string>{"core", "test_shapes", "test_left", "test_right", "test_top"}));
    // Registering a module again returns the definition that the model already holds; the counts
    // below confirm that nothing was added.
    EXPECT_EQ(&registerModule(*mModel, test_schema::TEST_TOP), &mTop);
    EXPECT_EQ(&registerModule(*mModel, test_schema::TEST_SHAPES), &shapes());
    EXPECT_EQ(mModel->getModules().size(), 5u);
    EXPECT_EQ(mModel->getModuleCount(), 5u);

    std::vector<std::string> dependencies;
    for (const auto& module : mTop.getDependencies()) {
        dependencies.push_back(module->getName().toUtf8());
    }
    // Only direct dependencies are listed, so test_shapes, reached through the other two, is
    // absent.
    EXPECT_EQ(dependencies, (std::vector<std::string>{"test_left", "test_right"}));
}

TEST_F(GeneratedSchemaTest, ClassesAreFoundByNameIdAndQualifiedName)
{
    // sketch is left out on purpose: its id is 0, so the id lookups in this loop would return null
    // for it.
    for (const char* name : {"circle", "shape", "square"}) {
        SCOPED_TRACE(name);
        ClassDefinition& classDefinition = shapesClass(name);
        EXPECT_EQ(classDefinition.getQualifiedName().toUtf8(), std::string("test_shapes.") + name);
        EXPECT_EQ(classDefinition.getModule(), &shapes());
        EXPECT_EQ(classDefinition.getModel(), mModel.get());
        EXPECT_EQ(shapes().getClass(classDefinition.getId()), &classDefinition);
        EXPECT_EQ(mModel->getClass(classDefinition.getId()), &classDefinition);
        EXPECT_EQ(mModel->getClass(classDefinition.getQualifiedName()), &classDefinition);
    }
    // The fourth class is sketch, which counts even though no id leads to it.
    EXPECT_EQ(shapes().getClassCount(), 4u);
    // The model searches ids across its modules: 9010 belongs to a class of test_top, not of
    // test_shapes.
    EXPECT_EQ(mModel->getClass(9010), mTop.getClass("big_circle"));
    // A qualified name takes the declaring module. test_top depends on circle's module indirectly,
    // but that does not make circle one of its own classes.
    EXPECT_EQ(mModel->getClass("test_top.circle"), nullptr);
}

TEST_F(GeneratedSchemaTest, ClassWithIdZeroIsFoundByNameOnly)
{
    ClassDefinition& sketch = shapesClass("sketch");
    EXPECT_EQ(sketch.getId(), 0);
    EXPECT_EQ(mModel->getClass("test_shapes.sketch"), &sketch);
    // Zero means "no id" and is not a key, so looking it up gives null instead of some class that
    // happens to have no id.
    EXPECT_EQ(shapes().getClass(0), nullptr);
    EXPECT_EQ(mModel->getClass(0), nullptr);
    // With id 0 in the identifier, the name decides the lookup.
    EXPECT_EQ(mModel->getClass(io::ClassIdentifier{0, "test_shapes.sketch"}), &sketch);

    EXPECT_EQ(memberNames(sketch), (std::vector<std::string>{"managed_object_ID", "UUID", "revision"}));
    // Members follow the same rule: revision has id 0, so it is found by name and never by id.
    EXPECT_EQ(sketch.getMember(0), nullptr);
    ASSERT_NE(sketch.getMember("revision"), nullptr);
    EXPECT_EQ(sketch.getMember("revision")->getId(), 0);
}

TEST_F(GeneratedSchemaTest, SuperClassesAreSetBeforeMembersAcrossModules)
{
    ClassDefinition& shape = shapesClass("shape");
    ClassDefinition& circle = shapesClass("circle");
    ClassDefinition& square = shapesClass("square");
    const CoreModuleDefinition& core = *mModel->getCoreModule();
    // The cast brings both sides to the same pointer type for the comparison.
    EXPECT_EQ(shape.getSuperClass(), static_cast<ClassDefinition*>(core.getObjectClass()));
    EXPECT_EQ(circle.getSuperClass(), &shape);
    EXPECT_EQ(square.getSuperClass(), &shape);
    // Direct subclasses only: big_circle extends circle, so it is not listed under shape.
    EXPECT_EQ(shape.getSubclasses(), (std::vector<ClassDefinition*>{&circle, &square}));
    // This root is what gives sketch the UUID and revision members that shape and circle lack.
    EXPECT_EQ(shapesClass("sketch").getSuperClass(), static_cast<ClassDefinition*>(core.getUniqueObjectClass()));
    EXPECT_EQ(mTop.getClass("big_circle")->getSuperClass(), &circle);

    EXPECT_EQ(memberNames(shape), (std::vector<std::string>{"managed_object_ID", "area", "cached_outline"}));
    EXPECT_EQ(memberNames(circle),
              (std::vector<std::string>{"managed_object_ID", "area", "cached_outline", "radius"}));
    // Members run from the root down to the class itself, also across a module border: zoom, added
    // by test_top, follows everything inherited from test_shapes.
    EXPECT_EQ(memberNames(*mTop.getClass("big_circle")),
              (std::vector<std::string>{"managed_object_ID", "area", "cached_outline", "radius", "zoom"}));
}

TEST_F(GeneratedSchemaTest, ASubclassSharesTheDefinitionsOfTheMembersItInherits)
{
    ClassDefinition& shape = shapesClass("shape");
    ClassDefinition& circle = shapesClass("circle");
    ClassDefinition& bigCircle = *mTop.getClass("big_circle");
    for (const char* name : {"managed_object_ID", "area", "cached_outline"}) {
        SCOPED_TRACE(name);
        MemberDefinition* inShape = shape.getMember(String(name));
        MemberDefinition* inCircle = circle.getMember(String(name));
        ASSERT_NE(inShape, nullptr);
        ASSERT_NE(inCircle, nullptr);
        // The root's member is the framework's, made per class; the generated ones are made once, in another
        // module too.
        EXPECT_EQ(inShape == inCircle, std::string(name) != "managed_object_ID");
        EXPECT_EQ(bigCircle.getMember(String(name)) == inCircle, std::string(name) != "managed_object_ID");
        EXPECT_EQ(inShape->getId(), inCircle->getId());
        // For managed_object_ID this compares two separate definitions, which still report one and
        // the same class. An inherited member therefore names the class it belongs to, not the
        // class it was fetched from.
        EXPECT_EQ(inCircle->getClassDefinition(), inShape->getClassDefinition());
        EXPECT_EQ(circle.getMember(inCircle->getId()), inCircle);
    }
    // A shared property stands at one place in every class that holds it.
    for (const ClassDefinition* holder : {&shape, &circle, &bigCircle}) {
        // The index stored in a property must equal its position in each holder's list. That works
        // for a shared definition only because inherited properties come first: radius is at index
        // 3 in circle and also in big_circle, where zoom follows at 4.
        for (std::size_t index = 0; index < holder->getProperties().size(); ++index) {
            EXPECT_EQ(holder->getProperties()[index]->getIndexInClass(), index);
        }
    }
    EXPECT_EQ(circle.getMember(903)->getModule(), &shapes());
    EXPECT_EQ(circle.getAttributes().size(), 4u);
    EXPECT_EQ(circle.getProperties().size(), 4u);
    EXPECT_TRUE(circle.getRelationships().empty());
    EXPECT_TRUE(circle.getOperations().empty());
}

TEST_F(GeneratedSchemaTest, RowFlagsReachTheDefinitions)
{
    // The flags are read through circle although shape declares both members, so they must survive
    // inheritance. getMember returns the general member type, hence the casts.
    const auto* cached = dynamic_cast<PropertyDefinition*>(shapesClass("circle").getMember("cached_outline"));
    const auto* area = dynamic_cast<PropertyDefinition*>(shapesClass("circle").getMember("area"));
    ASSERT_NE(cached, nullptr);
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(cached->isTransient());
    EXPECT_FALSE(area->isTransient());
}

TEST_F(GeneratedSchemaTest, OnlyClassesWithAFactoryAreConcrete)
{
    EXPECT_TRUE(shapesClass("shape").isAbstract());
    for (const char* name : {"circle", "square", "sketch"}) {
        EXPECT_FALSE(shapesClass(name).isAbstract()) << name;
    }
    // The counter runs on across tests, so the check compares with the value taken just before and
    // does not depend on test order.
    const int before = test_schema::newInstanceCalls;
    const base::core::SmartPtr<ModelObject> circle(shapesClass("circle").newInstance());
    EXPECT_EQ(test_schema::newInstanceCalls, before + 1);
    EXPECT_EQ(circle->getClassDefinition(), &shapesClass("circle"));
}

TEST_F(GeneratedSchemaTest, AClassWhoseRecordIsInstalledIsAbstractUntilThen)
{
    ClassDefinition& triangle = *registerModule(*mModel, TEST_INSTALLED).getClass(String("triangle"));
    // Clears whatever an earlier run in the same process left behind, so the first check starts
    // from a known state.
    installedTriangle = nullptr;
    EXPECT_TRUE(triangle.isAbstract());
    // The same triangle definition changes its answer without a new registration, which shows that
    // isAbstract reads the variable at the time of the call.
    installedTriangle = &newRecord<Triangle>;
    EXPECT_FALSE(triangle.isAbstract());
    const base::core::SmartPtr<ModelObject> object(triangle.newInstance());
    EXPECT_NE(dynamic_cast<Triangle*>(object.get()), nullptr);
    EXPECT_EQ(object->getClassDefinition(), &triangle);
    // Leaves no factory behind for other models that register TRIANGLE.
    installedTriangle = nullptr;
}

TEST_F(GeneratedSchemaTest, EnumerationsAreFoundAndListTheirConstantsInOrder)
{
    EnumDefinition* colors = mModel->getEnum("test_shapes.shape_color");
    ASSERT_NE(colors, nullptr);
    EXPECT_EQ(mModel->getEnum(9100), colors);
    EXPECT_EQ(shapes().getEnum("shape_color"), colors);
    EXPECT_EQ(shapes().getEnum(9100), colors);
    EXPECT_EQ(colors->getQualifiedName().toUtf8(), "test_shapes.shape_color");
    EXPECT_EQ(colors->getModule(), &shapes());

    ASSERT_EQ(colors->getValueCount(), 3u);
    const EnumValueDefinition* red = colors->getValue(0);
    EXPECT_EQ(red->getName().toUtf8(), "red");
    // The definition holds the constant object itself, so code may compare enumeration values by
    // address.
    EXPECT_EQ(red->getEnumValue(), &test_schema::SHAPE_COLOR_RED);
    EXPECT_EQ(red->getEnumDefinition(), colors);
    EXPECT_EQ(red->getModule(), &shapes());
    // getValue takes a position while findValueById takes the constant's id; the two need not
    // agree, and an unknown id gives null.
    EXPECT_EQ(colors->getValue(2)->getName().toUtf8(), "crimson");
    EXPECT_EQ(colors->findValueById(0), red);
    EXPECT_EQ(colors->findValueById(1), colors->findValueByName("green"));
    EXPECT_EQ(colors->findValueById(7), nullptr);
    // Names are case-sensitive: "green" is found, "Green" is not.
    EXPECT_EQ(colors->findValueByName("Green"), nullptr);

    EXPECT_EQ(test_schema::SHAPE_COLOR_GREEN.toString().toUtf8(), "green");
    // The constant carries the id and qualified name of its enumeration itself, and both must
    // match what the registered definition reports.
    EXPECT_EQ(test_schema::SHAPE_COLOR_GREEN.getEnumId(), colors->getId());
    EXPECT_EQ(test_schema::SHAPE_COLOR_GREEN.getEnumName(), colors->getQualifiedName());
}

// A later module whose enumeration takes the id of graph.mood.
constexpr EnumIdentity LATE_MOOD_IDENTITY{"late_moods.mood", 9509};
// Its id 3 matches none of the constants of graph.mood, which use 0, 1 and 5.
const GeneratedEnumValue<LATE_MOOD_IDENTITY> LATE_MOOD_GLUM{"glum", 3};
constexpr const EnumValue* LATE_MOOD_VALUES[] = {&LATE_MOOD_GLUM};
constexpr EnumDescriptor LATE_MOOD_ENUM{"mood", 9509, LATE_MOOD_VALUES};
constexpr const EnumDescriptor* LATE_MOOD_ENUMS[] = {&LATE_MOOD_ENUM};
const ModuleDescriptor LATE_MOODS{"late_moods", {}, LATE_MOOD_ENUMS, {}};

TEST_F(GeneratedSchemaTest, AnEnumAttributeTakesTheEnumerationTheModelHoldsNow)
{
    const base::core::SmartPtr<Model> model = graph_schema::newGraphModel();
    auto& mood =
        dynamic_cast<EnumAttributeDefinition&>(*model->getClass(String("graph.leaf"))->getMember(String("mood")));
    EnumDefinition* const first = mood.getEnumDefinition();
    EXPECT_EQ(first, model->getEnum(9509));
    // The MOOD row gives no default, and a new leaf starts with the first constant listed, here
    // MOOD_CALM.
    EXPECT_EQ(graph_schema::create(*model, "leaf")->mMood, &graph_schema::MOOD_CALM);

    registerModule(*model, LATE_MOODS);
    // Both enumerations use id 9509 under different qualified names, and the later registration
    // wins the lookup by id. If this failed, the checks below would prove nothing, so it ends the
    // test.
    ASSERT_NE(model->getEnum(9509), first);
    EXPECT_EQ(mood.getEnumDefinition(), model->getEnum(9509));
    // The attribute's default follows the switch too: new leaves get the only constant of the
    // later enumeration, not the earlier MOOD_CALM.
    EXPECT_EQ(graph_schema::create(*model, "leaf")->mMood, &LATE_MOOD_GLUM);
}

TEST_F(GeneratedSchemaTest, ResolveDefinitionFollowsDependencies)
{
    ModuleDefinition& left = *mModel->getModule("test_left");
    ClassDefinition* shape = &shapesClass("shape");
    // A plain name that test_left does not declare itself is searched for in its dependencies.
    EXPECT_EQ(left.resolveDefinition("shape"), shape);
    EXPECT_EQ(left.resolveDefinition("shape_color"), mModel->getEnum(9100));
    // Reached through both test_left and test_right.
    EXPECT_EQ(mTop.resolveDefinition("shape"), nullptr);
    // The qualified name settles what the plain name left ambiguous.
    EXPECT_EQ(mTop.resolveDefinition("test_shapes.shape"), shape);
    EXPECT_EQ(mTop.resolveDefinition("test_shapes.shape_color"), mModel->getEnum(9100));
    EXPECT_EQ(mTop.resolveDefinition("big_circle"), mTop.getClass("big_circle"));
    EXPECT_EQ(mTop.resolveDefinition("no_such"), nullptr);
    EXPECT_EQ(mTop.resolveDefinition("test_shapes.no_such"), nullptr);
    // Classes of core resolve by plain name as well, here the one with id 10.
    EXPECT_EQ(shapes().resolveDefinition("object"), mModel->getClass(10));
}

} // namespace
} // namespace orrery::core
