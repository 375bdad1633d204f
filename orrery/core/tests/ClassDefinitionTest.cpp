/*
 * Checks how ClassDefinition and ModuleDefinition file what is added to them: in lists by kind, in
 * lookups by name and by id, and under the qualified name a class gets from its module. Small
 * member definitions are made by the helpers, added with addMember or addClass and then looked up
 * again. Expected results are mostly raw pointers, so they test identity and, in lists, the order
 * of adding. The last test covers classes without a factory, where asking for an instance ends the
 * process.
 */
#include "orrery/core/ClassDefinition.h"

#include "orrery/core/Member.h"
#include "orrery/core/ModuleDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OperationDefinition.h"
#include "orrery/core/RelationshipDefinition.h"
#include "orrery/core/Type.h"
#include "orrery/core/tests/TestModel.h"

#include "base/core/tests/ReportPattern.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

namespace orrery::core {
namespace {

using base::core::SmartPtr;
using base::core::String;
using base::core::tests::reportPattern;

using test_model::TestRelationshipDefinition;

// The overrides answer null or do nothing, because the test files the operation in a class and
// never invokes it.
class TestOperation final : public OperationDefinition {
public:
    explicit TestOperation(const char* name) : OperationDefinition(name, 40) {}
    SmartPtr<Type> getType() const override { return nullptr; }
    SmartPtr<Member> getMember(ModelObject&) override { return nullptr; }
    void invoke(ModelObject&, const Arguments&) override {}
};

// The value methods ignore the object, as the tests here depend on the attribute's name, id and
// kind, not on a stored value.
class TestAttribute final : public Int32AttributeDefinition {
public:
    TestAttribute(const char* name, std::int32_t id)
        : Int32AttributeDefinition(name, id, false, nullptr, nullptr, nullptr)
    {
    }
    std::int32_t getValue(ModelObject&) override { return 0; }
    void setValueSilently(ModelObject&, std::int32_t) override {}
};

MemberDefinition* attribute(const char* name, std::int32_t id)
{
    return new TestAttribute(name, id);
}

// strength is handed on by reference: a copy would have another address and no longer count as one
// of the STRENGTH constants.
TestRelationshipDefinition* relationship(const char* name, std::int32_t id, const String& strength)
{
    return new TestRelationshipDefinition(name, id, strength, "test.target", false);
}

TEST(ClassDefinitionTest, MembersAreSortedIntoKindListsByDynamicType)
{
    const String strongText("strong");
    const SmartPtr<ClassDefinition> holder(new ClassDefinition("holder", 1));
    auto* size = static_cast<AttributeDefinition*>(attribute("size", 20));
    auto* weak = relationship("weak", 30, STRENGTH_WEAK);
    auto* shared = relationship("shared", 31, STRENGTH_SHARED);
    auto* strong = relationship("strong", 32, STRENGTH_STRONG);
    // Strengths are told apart by identity: equal text is not enough.
    auto* lookalike = relationship("lookalike", 33, strongText);
    auto* operation = new TestOperation("compile");
    for (MemberDefinition* member : std::vector<MemberDefinition*>{size, weak, shared, strong, lookalike, operation}) {
        holder->addMember(member);
        EXPECT_EQ(member->getClassDefinition(), holder.get());
    }

    EXPECT_EQ(holder->getMembers().size(), 6u);
    // Properties are the attributes and relationships together, in the order added; the operation
    // is a member but not a property.
    EXPECT_EQ(holder->getProperties(), (std::vector<PropertyDefinition*>{size, weak, shared, strong, lookalike}));
    EXPECT_EQ(holder->getAttributes(), (std::vector<AttributeDefinition*>{size}));
    EXPECT_EQ(holder->getRelationships(), (std::vector<RelationshipDefinition*>{weak, shared, strong, lookalike}));
    // lookalike is missing here because its strength is strongText, not the STRENGTH_STRONG
    // object.
    EXPECT_EQ(holder->getStrongRelationships(), (std::vector<RelationshipDefinition*>{strong}));
    EXPECT_EQ(holder->getOperations(), (std::vector<OperationDefinition*>{operation}));
    EXPECT_EQ(strong->getStrength(), &STRENGTH_STRONG);
    EXPECT_EQ(strong->getTargetClassName().toUtf8(), "test.target");
}

TEST(ClassDefinitionTest, LastAddedWinsTheMapsWhileTheListKeepsBoth)
{
    const SmartPtr<ClassDefinition> holder(new ClassDefinition("holder", 1));
    MemberDefinition* first = attribute("twin", 5);
    MemberDefinition* second = attribute("twin", 6);
    // sameId takes id 6 from second but has a name of its own, so second can still be found as
    // "twin" and no longer by id. The two maps are replaced independently.
    MemberDefinition* sameId = attribute("other", 6);
    MemberDefinition* noId = attribute("plain", 0);
    for (MemberDefinition* member : {first, second, sameId, noId}) {
        holder->addMember(member);
    }
    EXPECT_EQ(holder->getMembers().size(), 4u);
    EXPECT_EQ(holder->getMember("twin"), second);
    EXPECT_EQ(holder->getMember(5), first);
    EXPECT_EQ(holder->getMember(6), sameId);
    EXPECT_EQ(holder->getMember("plain"), noId);
    // A member with id 0 is left out of the id lookup; noId is found by name only.
    EXPECT_EQ(holder->getMember(0), nullptr);
    EXPECT_EQ(holder->getMember("Twin"), nullptr);
}

TEST(ClassDefinitionTest, MembersAddedInAnyOrderAreFoundByIdAndAbsentIdsAreNot)
{
    const SmartPtr<ClassDefinition> holder(new ClassDefinition("holder", 1));
    const char* const names[] = {"a", "b", "c", "d", "e", "f", "g"};
    std::vector<std::pair<std::int32_t, MemberDefinition*>> added;
    // The ids are unsorted, include a negative one and hold 3 twice: "b" at added[1] gets it first
    // and "f" at added[5] later, so getMember(3) has to answer "f".
    for (const std::int32_t id : {40, 3, 900, 17, -2, 3, 41}) {
        // The index is taken before the new entry goes in, so id 40 gets "a" and id 41 gets "g".
        // The list of ids must not grow longer than names.
        added.emplace_back(id, attribute(names[added.size()], id));
        holder->addMember(added.back().second);
    }
    // The later member of id 3 replaced the earlier one.
    for (const auto& [id, member] : added) {
        if (member != added[1].second) {
            EXPECT_EQ(holder->getMember(id), member) << id;
        }
    }
    // The absent ids lie next to stored ones, such as 39 and 42 around 40 and 41, or at the ends
    // of the int32 range, where a search running one place too far would show.
    for (const std::int32_t absent : {1, 4, 18, 39, 42, 901, -3, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(holder->getMember(absent), nullptr) << absent;
    }
}

TEST(ClassDefinitionTest, ModuleGivesQualifiedNameAndLastAddedClassWins)
{
    const SmartPtr<ModuleDefinition> module(new ModuleDefinition("shop"));
    auto* first = new ClassDefinition("item", 7);
    auto* second = new ClassDefinition("item", 8);
    EXPECT_TRUE(first->getQualifiedName().isEmpty());
    module->addClass(first);
    module->addClass(second);
    EXPECT_EQ(first->getQualifiedName().toUtf8(), "shop.item");
    EXPECT_EQ(first->getModule(), module.get());
    EXPECT_EQ(module->getClass("item"), second);
    // first lost the name "item" to second but keeps its own id. The class list holds both, while
    // getClassCount answers 1, like the single name they share.
    EXPECT_EQ(module->getClass(7), first);
    EXPECT_EQ(module->getClass(8), second);
    EXPECT_EQ(module->getClasses().size(), 2u);
    EXPECT_EQ(module->getClassCount(), 1u);
    EXPECT_EQ(module->findDefinition("item"), second);
}

TEST(ClassDefinitionDeathTest, InstancesOfClassesWithoutAFactoryEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SmartPtr<ModuleDefinition> module(new ModuleDefinition("shop"));
    auto* item = new ClassDefinition("item", 7);
    // Adding the class to the module gives it the qualified name that the first report prints.
    module->addClass(item);
    const char* trailer = "\n\n(stack trace not available on this platform)";
    EXPECT_DEATH(item->newDefaultInstance(),
                 reportPattern("Abort in process ",
                               std::string("\nIllegal state: shop.item does not have a default constructor") +
                                   "\n\nFile: orrery/lib/cpp/core/src/main/cpp/ClassDefinition\nLine: 381" + trailer));
    EXPECT_DEATH(item->newInstance(),
                 reportPattern("Abort in process ",
                               std::string("\nIllegal state: Cannot allocate an instance of a class that is abstract") +
                                   "\n\nFile: orrery/lib/cpp/core/src/main/cpp/ClassDefinition\nLine: 389" + trailer));
}

} // namespace
} // namespace orrery::core
