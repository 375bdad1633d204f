/*
 * Edits relationships of small linked objects and checks the stored state, the ownership and the
 * exact order of the notices each edit sends. A test usually fetches a definition by name from an
 * object, edits through it, then compares the drained events with a literal list. Listener calls
 * and attach or detach hooks share the global linkEvents, so their relative order is part of what
 * is tested. Setup steps that raise events must be drained before the edit under test, or they
 * show up in its expectation. Further tests cover schema metadata, embedded member instances,
 * objects that outlive their owner and edits that abort.
 */
#include "orrery/core/MovableOneToOneRelationshipDefinition.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelChangeListener.h"
#include "orrery/core/ModelPath.h"
#include "orrery/core/Relationship.h"
#include "orrery/core/TypeIdentifier.h"
#include "orrery/core/Type.h"
#include "orrery/core/tests/LinkSchema.h"
#include "orrery/core/tests/RecordingChangeRecorder.h"

#include "base/core/Value.h"
#include "base/core/tests/ReportPattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orrery::core {
namespace {

using base::core::SmartPtr;
using test_links::createLink;
using test_links::definitionOf;
using test_links::LinkObject;
using test_links::linkEvents;
using test_links::tagOf;

/// Writes what it hears into linkEvents, so that listener calls and observer hooks appear in one order.
class EventListener final : public ModelChangeListener {
public:
    // The old value is read back from the relationship itself, which works because the call comes
    // before the new value is stored. A null on either side is written as "-", so a first
    // assignment reads "replaced - by first".
    void relationshipValueReplaced(Relationship& relationship, ModelObject* newValue, bool deleted) override
    {
        record("replaced " + tagOf(relationship.getItem(0)) + " by " + tagOf(newValue), relationship, deleted);
    }
    void childAdded(Relationship& relationship, ModelObject* child) override
    {
        record("added " + tagOf(child), relationship, false);
    }
    // The count still includes the item being removed: taking b out of a, b, c gives "removed b #1
    // of 3".
    void itemRemoved(Relationship& relationship, ModelObject* item, std::size_t index, bool deleted) override
    {
        // Told before the removal: the item is still at index.
        record("removed " + tagOf(item) + " #" + std::to_string(index) + " of " +
                   std::to_string(relationship.getItemCount()),
               relationship, deleted);
    }
    // The count is read while the items are still in place, so emptying a list of one item writes
    // "cleared 1", not "cleared 0".
    void allItemsRemoved(Relationship& relationship) override
    {
        record("cleared " + std::to_string(relationship.getItemCount()), relationship, false);
    }

private:
    // Callbacks that receive no deleted flag pass false, so their lines never end in " deleted".
    static void record(const std::string& what, Relationship& relationship, bool deleted)
    {
        linkEvents.push_back("listener: " + relationship.getName().toUtf8() + " " + what + (deleted ? " deleted" : ""));
    }
};

/// A root that observes its descendants and is listened to, holding "holder" in its list "children".
class RelationshipTest : public ::testing::Test {
protected:
    // The holder is inserted before the listener is registered, and the events are cleared last,
    // so each test starts with an empty log whatever the setup or an earlier test wrote.
    RelationshipTest()
    {
        mRoot->mObserves = true;
        children(*mRoot).insertItem(*mRoot, mHolder.get(), 0);
        mRoot->addModelChangeListener(&mListener);
        linkEvents.clear();
    }
    // Members are destroyed in reverse order, so mListener goes before mRoot. It has to be
    // unregistered here, while both still exist, or the root would be left with a dangling
    // pointer.
    ~RelationshipTest() override { mRoot->removeModelChangeListener(&mListener); }

    // The new node has no owner yet; a test that drops the returned pointer must have stored the
    // object in an owning or sharing link first.
    SmartPtr<LinkObject> link(const std::string& tag) const { return createLink(*mModel, "node", tag); }
    // The object serves to look up the definition, but the edit calls take it again as their first
    // argument, to say whose value changes.
    static MovableOneToOneRelationshipDefinition& child(ModelObject& object)
    {
        return definitionOf<MovableOneToOneRelationshipDefinition>(object, "child");
    }
    static OneToManyRelationshipDefinition& children(ModelObject& object)
    {
        return definitionOf<OneToManyRelationshipDefinition>(object, "children");
    }
    static std::vector<std::string> tags(const std::vector<SmartPtr<ModelObject>>& items)
    {
        std::vector<std::string> result;
        for (const auto& item : items) {
            result.push_back(tagOf(item.get()));
        }
        return result;
    }
    // Swaps in an empty list, so each expectation covers just the events since the previous call.
    static std::vector<std::string> takeEvents() { return std::exchange(linkEvents, {}); }

    // Must be declared before mRoot and mHolder, whose initialisers call link(), which reads
    // mModel. The reverse destruction order also lets this reference outlive theirs.
    const SmartPtr<Model> mModel = test_links::newLinkModel();
    const SmartPtr<LinkObject> mRoot = link("root");
    const SmartPtr<LinkObject> mHolder = link("holder");
    EventListener mListener;
};

TEST_F(RelationshipTest, DefinitionsDescribeTheirKindStrengthCountsAndTypes)
{
    struct Case {
        const char* className;
        const char* name;
        const base::core::String* strength;
        bool oneToOne;
        std::uint64_t minimum;
        bool hasMaximum;
        std::uint64_t maximum;
        bool required;
        const char* type;
    };
    // An unbounded relationship is listed with hasMaximum false and a maximum of 0, so 0 must not
    // be read as a limit by itself. The pair row has both bounds: at least 2 items, at most 3, and
    // so it is required.
    const Case cases[] = {
        {"node", "child", &STRENGTH_STRONG, true, 0, true, 1, false, "value<test_links.node>"},
        {"node", "partner", &STRENGTH_SHARED, true, 0, true, 1, false, "value<test_links.node>"},
        {"node", "buddy", &STRENGTH_WEAK, true, 0, true, 1, false, "value<test_links.node>"},
        {"strict", "required", &STRENGTH_STRONG, true, 1, true, 1, true, "value<test_links.node>"},
        {"node", "children", &STRENGTH_STRONG, false, 0, false, 0, false, "value<list<test_links.node>>"},
        {"node", "weak_items", &STRENGTH_WEAK, false, 0, false, 0, false, "value<list<test_links.node>>"},
        {"strict", "pair", &STRENGTH_STRONG, false, 2, true, 3, true, "value<list<test_links.node>>"},
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.name);
        const SmartPtr<LinkObject> object = createLink(*mModel, expected.className, "x");
        auto& relationship = definitionOf<RelationshipDefinition>(*object, expected.name);
        // Strengths are compared by address, so the definition has to return the shared constant
        // itself and not an equal string.
        EXPECT_EQ(relationship.getStrength(), expected.strength);
        EXPECT_EQ(relationship.isOneToOne(), expected.oneToOne);
        EXPECT_EQ(relationship.getMinimumCount(), expected.minimum);
        EXPECT_EQ(relationship.hasMaximumCount(), expected.hasMaximum);
        EXPECT_EQ(relationship.getMaximumCount(), expected.maximum);
        EXPECT_EQ(relationship.isRequired(), expected.required);
        // In these schemas a relationship has a default exactly when it is not required, yet the
        // next check shows that a new object counts as being at its default in both cases.
        EXPECT_EQ(relationship.hasDefaultValue(), !expected.required);
        EXPECT_TRUE(relationship.isDefaultValue(*object));
        EXPECT_EQ(relationship.getType()->toString().toUtf8(), expected.type);
        EXPECT_EQ(relationship.getTargetClass(), mModel->getClass(base::core::String("test_links.node")));
        if (!expected.oneToOne) {
            EXPECT_EQ(relationship.getTypeIdentifier(), &io::ObjectListTypeIdentifier::INSTANCE);
        }
    }
    // Only child and children appear, in that order; the weak and shared relationships of the same
    // class are left out.
    const std::vector<RelationshipDefinition*>& strong = mRoot->getClassDefinition()->getStrongRelationships();
    ASSERT_EQ(strong.size(), 2u);
    EXPECT_EQ(strong[0]->getName().toUtf8(), "child");
    EXPECT_EQ(strong[1]->getName().toUtf8(), "children");
}

TEST_F(RelationshipTest, StrongSetterNotifiesBeforeStoringAndAttachesAfterOwning)
{
    const SmartPtr<LinkObject> first = link("first");
    const SmartPtr<LinkObject> second = link("second");
    const SmartPtr<LinkObject> grandchild = link("grandchild");
    // first is not below the observed root yet, so this edit raises no event. It gives first a
    // descendant, whose hooks can then be followed when first is attached and detached.
    child(*first).replaceValue(*first, grandchild.get());
    MovableOneToOneRelationshipDefinition& definition = child(*mHolder);

    definition.setValueFromClient(*mHolder, first.get());
    // The listener speaks while the old value, none, is still stored, and the flag is set although
    // nothing was replaced. The hooks then run deepest first, and "owned by holder" shows that
    // ownership is already in place when first is attached.
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"listener: child replaced - by first deleted",
                                                       "attached grandchild to root owned by first",
                                                       "attached first to root owned by holder"}));
    EXPECT_EQ(first->getOwner(), mHolder.get());
    // The holder is item 0 of the root's children, and first is that holder's child, hence the two
    // steps.
    EXPECT_EQ(first->getPath()->toString(false).toUtf8(), "children#0/child");

    // For a replacement the old subtree is detached before the listener hears of it, again
    // grandchild before first, and the new value is attached last.
    definition.replaceValue(*mHolder, second.get());
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"detached grandchild from root deleted",
                                                       "detached first from root deleted",
                                                       "listener: child replaced first by second deleted",
                                                       "attached second to root owned by holder"}));
    EXPECT_EQ(first->getOwnerReference(), nullptr);
    EXPECT_EQ(definition.getValue(*mHolder), second.get());

    // Storing the value already held must do nothing; otherwise second would be detached and
    // attached again.
    definition.replaceValue(*mHolder, second.get());
    EXPECT_TRUE(takeEvents().empty());

    // A release for a move keeps the detach-then-notify order but drops the deleted mark, since
    // the object is meant to live on elsewhere. The owner reference is cleared, so the object can
    // be given a new owner.
    definition.releaseValueForMove(*mHolder);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"detached second from root",
                                                       "listener: child replaced second by -"}));
    EXPECT_EQ(second->getOwnerReference(), nullptr);
    EXPECT_TRUE(definition.isDefaultValue(*mHolder));
    // Releasing an empty relationship is allowed and silent.
    definition.releaseValueForMove(*mHolder);
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(RelationshipTest, StrongListInsertsRemovesAndShiftsItems)
{
    OneToManyRelationshipDefinition& list = children(*mHolder);
    std::vector<SmartPtr<LinkObject>> items;
    // The tags are created out of order so that b can later be inserted between a and c, at index
    // 1.
    for (const char* tag : {"a", "c", "b"}) {
        items.push_back(link(tag));
    }
    list.insertItem(*mHolder, items[0].get(), 0);
    list.insertItem(*mHolder, items[1].get(), 1);
    takeEvents();
    // Inserting at 1 moves c from 1 to 2. The listener is told first and the attach hook runs
    // afterwards, with the owner already set.
    list.insertItem(*mHolder, items[2].get(), 1);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"listener: children added b",
                                                       "attached b to root owned by holder"}));
    // Reads the whole list through the untyped value. The local pointer keeps that value alive
    // while the tags are copied out of it.
    const auto held = [&] {
        const SmartPtr<const base::core::Object> value = list.getValueAsObject(*mHolder);
        return tags(static_cast<const base::core::Vector<SmartPtr<ModelObject>>&>(*value).get());
    };
    EXPECT_EQ(held(), (std::vector<std::string>{"a", "b", "c"}));

    // The caller passes both the item and its index. The detach hook runs before the listener,
    // which still sees three items.
    list.removeItem(*mHolder, items[2].get(), 1, true);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"detached b from root deleted",
                                                       "listener: children removed b #1 of 3 deleted"}));
    EXPECT_EQ(held(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(items[2]->getOwnerReference(), nullptr);
    // c has moved from index 2 back to 1, and its path follows without c being edited.
    EXPECT_EQ(items[1]->getPath()->toString(false).toUtf8(), "children#0/children#1");
    // An item that is not in the list yields the item count, here 2, not a negative or special
    // value.
    EXPECT_EQ(list.indexOf(*mHolder, items[2].get()), 2u);

    // With false as the last argument neither line carries the deleted mark.
    list.removeItem(*mHolder, items[0].get(), 0, false);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"detached a from root",
                                                       "listener: children removed a #0 of 2"}));

    // Clearing marks each detached item as deleted, while the listener gets one call for the whole
    // list, and that call has no flag.
    list.removeAllItems(*mHolder);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"detached c from root deleted", "listener: children cleared 1"}));
    EXPECT_EQ(items[1]->getOwnerReference(), nullptr);
    EXPECT_EQ(list.getItemCount(*mHolder), 0u);
    // Clearing an empty list sends nothing.
    list.removeAllItems(*mHolder);
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(RelationshipTest, WeakAndSharedEditsNotifyButNeitherOwnNorAttach)
{
    // owned gets a real owner first, the root, so that the weak and shared links can be shown to
    // leave that ownership alone.
    const SmartPtr<LinkObject> owned = link("owned");
    children(*mRoot).insertItem(*mRoot, owned.get(), 1);
    takeEvents();
    Relationship* realOwner = owned->getOwnerReference();

    definitionOf<OneToOneRelationshipDefinition>(*mHolder, "buddy").setValueFromClient(*mHolder, owned.get());
    definitionOf<OneToOneRelationshipDefinition>(*mHolder, "partner").setValueFromClient(*mHolder, owned.get());
    definitionOf<OneToManyRelationshipDefinition>(*mHolder, "weak_items").insertItem(*mHolder, owned.get(), 0);
    definitionOf<OneToManyRelationshipDefinition>(*mHolder, "shared_items").insertItem(*mHolder, owned.get(), 0);
    definitionOf<OneToOneRelationshipDefinition>(*mHolder, "partner").setValueFromClient(*mHolder, nullptr);
    definitionOf<OneToManyRelationshipDefinition>(*mHolder, "weak_items").removeAllItems(*mHolder);
    // No attached or detached line appears: these links reach the listener but not the observer
    // hooks. The deleted flag is set on one-to-one edits even here, where the object stays alive
    // under the root.
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"listener: buddy replaced - by owned deleted",
                                                       "listener: partner replaced - by owned deleted",
                                                       "listener: weak_items added owned",
                                                       "listener: shared_items added owned",
                                                       "listener: partner replaced owned by - deleted",
                                                       "listener: weak_items cleared 1"}));
    EXPECT_EQ(owned->getOwnerReference(), realOwner);
    EXPECT_EQ(mHolder->mBuddy, owned.get());
    EXPECT_EQ(mHolder->mSharedItems.front(), owned);
    std::vector<ModelObject*> descendants;
    // The holder now links to owned through buddy and shared_items, but descendants are gathered
    // without following such links, so none are found.
    mHolder->collectDescendants(descendants);
    EXPECT_TRUE(descendants.empty());
}

TEST_F(RelationshipTest, SharedLinksKeepTheirObjectAliveAndTheEngineOnlyRecordsItsWish)
{
    {
        // The local pointer ends with this block, leaving the shared link as what keeps the object
        // alive for the check below.
        const SmartPtr<LinkObject> partner = link("partner");
        definitionOf<OneToOneRelationshipDefinition>(*mHolder, "partner").setValueFromClient(*mHolder, partner.get());
    }
    EXPECT_EQ(tagOf(mHolder->mPartner.get()), "partner");

    tests::RecordingChangeRecorder recorder(*mRoot);
    const SmartPtr<LinkObject> wished = link("wished");
    const SmartPtr<Relationship> member = mHolder->getRelationship("child");
    // Setting through the member instance, with a recorder on the root, turns into a "pointer"
    // request. The count of 0 afterwards shows that the value itself was not stored.
    member->setValue(wished.get());
    EXPECT_EQ(recorder.requests(), std::vector<std::string>{"pointer"});
    EXPECT_EQ(member->getItemCount(), 0u);
    EXPECT_TRUE(static_cast<OneToOneRelationship&>(*member).isSettable());
    EXPECT_FALSE(definitionOf<OneToOneRelationshipDefinition>(*mHolder, "partner").isSettable());
}

TEST_F(RelationshipTest, MemberInstancesAreEmbeddedAndForwardToTheirDefinition)
{
    const SmartPtr<LinkObject> item = link("item");
    children(*mHolder).insertItem(*mHolder, item.get(), 0);
    const SmartPtr<Relationship> list = mHolder->getRelationship("children");
    // The instance is a field of its object, so looking it up by name or by number returns the
    // same address, and the item's owner reference points at it too.
    EXPECT_EQ(list.get(), &mHolder->mChildrenRelationship);
    EXPECT_EQ(mHolder->getRelationship(9414).get(), list.get());
    EXPECT_EQ(item->getOwnerReference(), list.get());
    EXPECT_EQ(list->getItemCount(), 1u);
    EXPECT_EQ(list->getItem(0), item.get());
    // The root is not in the list, so the result is again the item count, here 1.
    EXPECT_EQ(list->indexOf(mRoot.get()), 1u);
    EXPECT_FALSE(list->isObservable());
    const SmartPtr<const base::core::Object> value = static_cast<OneToManyRelationship&>(*list).getValue();
    EXPECT_EQ(tags(static_cast<const base::core::Vector<SmartPtr<ModelObject>>&>(*value).get()),
              std::vector<std::string>{"item"});

    const SmartPtr<LinkObject> strict = createLink(*mModel, "strict", "strict");
    auto& required = definitionOf<OneToOneRelationshipDefinition>(*strict, "required");
    // The definition and the member instance count differently for the same empty state: the
    // definition reports 1 with a null item, the member reports 0. Code that loops over the
    // definition's count must expect that null.
    EXPECT_EQ(required.getItemCount(*strict), 1u) << "a required value counts while absent";
    EXPECT_EQ(required.getItem(*strict, 0), nullptr);
    const SmartPtr<Relationship> member = strict->getRelationship("required");
    EXPECT_EQ(member->getItemCount(), 0u);
    EXPECT_EQ(member->getPath()->toString(false).toUtf8(), "$required");
    EXPECT_FALSE(member->isObservable());
}

TEST_F(RelationshipTest, ObjectsThatOutliveTheirOwnerNoLongerNameIt)
{
    SmartPtr<LinkObject> owner = link("owner");
    const SmartPtr<LinkObject> value = link("value");
    const SmartPtr<LinkObject> item = link("item");
    child(*owner).replaceValue(*owner, value.get());
    // The temporary pointer dies with this statement, so the list holds the last reference to
    // "dropped". It is freed with the owner, while its neighbour item is kept alive by the test.
    children(*owner).insertItem(*owner, link("dropped").get(), 0);
    children(*owner).insertItem(*owner, item.get(), 1);
    const SmartPtr<LinkObject> shared = link("shared");
    children(*mRoot).insertItem(*mRoot, shared.get(), 1);
    // shared belongs to the root and is merely linked from owner, so the loss of owner must not
    // clear its owner reference.
    definitionOf<OneToManyRelationshipDefinition>(*owner, "shared_items").insertItem(*owner, shared.get(), 0);
    // Drops the last reference and destroys the owner while value and item are still held by the
    // locals above.
    owner = nullptr;
    EXPECT_EQ(shared->getOwner(), mRoot.get());
    for (const LinkObject* survivor : {value.get(), item.get()}) {
        SCOPED_TRACE(survivor->mTag);
        // The owner reference is cleared when the owner dies, so a survivor reports no owner and
        // the root path instead of following a dangling pointer.
        EXPECT_EQ(survivor->getOwnerReference(), nullptr);
        EXPECT_EQ(survivor->getOwner(), nullptr);
        EXPECT_EQ(survivor->getPath().get(), RootPath::instance.get());
    }
}

TEST_F(RelationshipTest, EditsTheSchemaDoesNotAllowEndTheProcess)
{
    // In this style the child process runs the test again from its start, including the fixture,
    // instead of continuing from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Builds the full expected abort text, including source file and line. The numbers passed
    // below therefore have to change whenever code moves in the named files.
    const auto report = [](const std::string& message, const std::string& file, int line) {
        return base::core::tests::reportPattern(
            "Abort in process ", "\nIllegal state: " + message + "\n\nFile: orrery/lib/cpp/core/src/main/cpp/" + file +
                                     "\nLine: " + std::to_string(line) +
                                     "\n\n(stack trace not available on this platform)");
    };
    EXPECT_DEATH(mHolder->getRelationship("partner")->setValue(nullptr),
                 report("partner is not settable", "OneToOneRelationshipDefinition", 287));
    // A list is refused as a whole, whatever value is passed; its contents change through the
    // insert and remove calls instead.
    EXPECT_DEATH(mHolder->getRelationship("children")->setValue(nullptr),
                 report("Cannot set value of a 1-many relationship", "OneToManyRelationship", 76));
    EXPECT_DEATH(mHolder->getRelationship("buddy")->addValueListener(&mListener),
                 report("buddy is not observable", "OneToOneRelationshipDefinition", 273));
}

} // namespace
} // namespace orrery::core
