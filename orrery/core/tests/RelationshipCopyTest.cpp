/*
 * Tests what copying an object does to the links that its tree holds. The fixture builds a small
 * tree through the relationship definitions; each test adds further links, copies the root or a
 * subtree, and compares addresses to tell copies from originals. The cases cover links within the
 * copied tree, links up to its owners and links to objects outside it.
 */
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include "orrery/core/tests/LinkSchema.h"

#include <gtest/gtest.h>

namespace orrery::core {
namespace {

using base::core::SmartPtr;
using test_links::createLink;
using test_links::definitionOf;
using test_links::LinkObject;
using test_links::tagOf;

/// root holds "a" and then "c" in its list "children"; "a" holds "b" as its child; "outside" is in no tree.
class RelationshipCopyTest : public ::testing::Test {
protected:
    RelationshipCopyTest()
    {
        // Insertion order fixes the positions the tests rely on: a is child 0 and c is child 1.
        insert(*mRoot, "children", *mA);
        insert(*mRoot, "children", *mC);
        definitionOf<OneToOneRelationshipDefinition>(*mA, "child").replaceValue(*mA, mB.get());
    }

    SmartPtr<LinkObject> link(const char* tag) const { return createLink(*mModel, "node", tag); }
    static void set(LinkObject& holder, const char* relationship, ModelObject* value)
    {
        definitionOf<OneToOneRelationshipDefinition>(holder, relationship).replaceValue(holder, value);
    }
    static void insert(LinkObject& holder, const char* relationship, ModelObject& item)
    {
        auto& list = definitionOf<OneToManyRelationshipDefinition>(holder, relationship);
        // The item count is the index just past the last item, so this appends.
        list.insertItem(holder, &item, list.getItemCount(holder));
    }
    // The cast is unchecked and the pointer is dereferenced, so pass only a non-null LinkObject.
    static LinkObject& as(ModelObject* object) { return static_cast<LinkObject&>(*object); }

    // Must stay ahead of the objects: members are initialised in declaration order, and link uses
    // mModel for each of them.
    const SmartPtr<Model> mModel = test_links::newLinkModel();
    const SmartPtr<LinkObject> mRoot = link("root");
    const SmartPtr<LinkObject> mA = link("a");
    const SmartPtr<LinkObject> mB = link("b");
    const SmartPtr<LinkObject> mC = link("c");
    const SmartPtr<LinkObject> mOutside = link("outside");
};

TEST_F(RelationshipCopyTest, WeakReferencesIntoTheCopiedTreeReachTheCopies)
{
    set(*mB, "buddy", mC.get()); // c is copied after b
    // One list mixes a target inside the tree with one outside, so a single comparison shows both
    // results and their order.
    insert(*mC, "weak_items", *mA);
    insert(*mC, "weak_items", *mOutside);

    const SmartPtr<ModelObject> copy = mRoot->copy();
    LinkObject& root = as(copy.get());
    // Stops the test here if the size is wrong, since the lines below index into the list.
    ASSERT_EQ(root.mChildren.size(), 2u);
    LinkObject& a = as(root.mChildren[0].get());
    LinkObject& c = as(root.mChildren[1].get());
    LinkObject& b = as(a.mChild.get());
    EXPECT_NE(&a, mA.get());
    EXPECT_EQ(a.getOwner(), &root);
    EXPECT_EQ(b.getOwner(), &a);
    EXPECT_EQ(root.getOwnerReference(), nullptr);
    EXPECT_EQ(b.mBuddy, &c);
    // An uncounted link cannot keep a copy of an outside object alive: it keeps the object itself.
    EXPECT_EQ(c.mWeakItems, (std::vector<ModelObject*>{&a, mOutside.get()}));
}

// Copying starts at a, so root lies outside the copied tree although it owns a. Single links to
// root become null in the copy, while its entry in the weak list vanishes: two items go in and one
// comes out.
TEST_F(RelationshipCopyTest, ReferencesToTheCopiedObjectsOwnersStayEmpty)
{
    set(*mA, "buddy", mRoot.get());
    insert(*mA, "weak_items", *mRoot);
    insert(*mA, "weak_items", *mB);
    set(*mB, "partner", mRoot.get());

    const SmartPtr<ModelObject> copy = mA->copy();
    LinkObject& a = as(copy.get());
    EXPECT_EQ(a.getOwnerReference(), nullptr);
    EXPECT_EQ(a.mBuddy, nullptr);
    EXPECT_EQ(a.mWeakItems, std::vector<ModelObject*>{a.mChild.get()});
    EXPECT_EQ(as(a.mChild.get()).mPartner, nullptr);
    set(*mB, "partner", nullptr); // the test's own cycle
}

// Here outside is reached by a shared link, a shared list and a weak link of b, and all three must
// meet in one copy.
TEST_F(RelationshipCopyTest, AnOutsideObjectIsCopiedOnceAndShared)
{
    set(*mA, "partner", mOutside.get());
    insert(*mA, "shared_items", *mOutside);
    insert(*mA, "shared_items", *mC);
    set(*mB, "buddy", mOutside.get());
    // A null item placed in the list survives the copy, unlike the entry for an owner in the test
    // before.
    definitionOf<OneToManyRelationshipDefinition>(*mA, "weak_items").insertItem(*mA, nullptr, 0);

    const SmartPtr<ModelObject> copy = mA->copy();
    LinkObject& a = as(copy.get());
    ModelObject* outside = a.mPartner.get();
    ASSERT_NE(outside, nullptr);
    EXPECT_NE(outside, mOutside.get());
    EXPECT_EQ(tagOf(outside), "");
    EXPECT_EQ(outside->getOwnerReference(), nullptr);
    ASSERT_EQ(a.mSharedItems.size(), 2u);
    EXPECT_EQ(a.mSharedItems[0].get(), outside);
    // c is a sibling of a, so it too lies outside the copied tree and is copied.
    EXPECT_NE(a.mSharedItems[1].get(), mC.get());
    EXPECT_EQ(as(a.mChild.get()).mBuddy, outside) << "a weak link reaches a copy made for a shared one";
    EXPECT_EQ(a.mWeakItems, std::vector<ModelObject*>{nullptr});
}

} // namespace
} // namespace orrery::core
