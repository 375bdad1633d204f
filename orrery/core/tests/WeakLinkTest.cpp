// Weak links hold no count: an object that goes must leave no link naming its memory, whichever way the link was
// made (an edit, or a copy storing it as a read does), and a holder that goes first must leave nothing behind in
// the objects it named. The faults show under ASan as reads of freed memory, and in the default build as links
// that still name an object after it went.
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelChangeListener.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/tests/GraphTestSchema.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace orrery::core {
namespace {

using base::core::SmartPtr;
using graph_schema::GraphObject;

/// What the holder hears of its relationships' edits: a list that lets go through its own removal is told.
class EditListener final : public ModelChangeListener {
public:
    void relationshipValueReplaced(Relationship& relationship, ModelObject* newValue, bool) override
    {
        heard.push_back(relationship.getName().toUtf8() + (newValue ? " set" : " emptied"));
    }
    void childAdded(Relationship&, ModelObject*) override {}
    void itemRemoved(Relationship& relationship, ModelObject*, std::size_t index, bool deleted) override
    {
        heard.push_back(relationship.getName().toUtf8() + " #" + std::to_string(index) + (deleted ? " deleted" : ""));
    }
    void allItemsRemoved(Relationship&) override {}

    std::vector<std::string> heard;
};

class WeakLinkTest : public ::testing::Test {
protected:
    SmartPtr<GraphObject> node() const { return graph_schema::create(*mModel, "big_node"); }

    OneToOneRelationshipDefinition& oneToOne(const char* name) const
    {
        return static_cast<OneToOneRelationshipDefinition&>(*mNodeClass.getMember(name));
    }
    OneToManyRelationshipDefinition& list(const char* name) const
    {
        return static_cast<OneToManyRelationshipDefinition&>(*mNodeClass.getMember(name));
    }

    /// holder's weak links: buddy and anchor name target, the weak list names it twice around keep.
    void link(GraphObject& holder, GraphObject& target, GraphObject& keep) const
    {
        oneToOne("buddy").replaceValue(holder, &target);
        oneToOne("anchor").replaceValue(holder, &target);
        list("weak_items").insertItem(holder, &target, 0);
        list("weak_items").insertItem(holder, &keep, 1);
        list("weak_items").insertItem(holder, &target, 2);
    }

    const SmartPtr<Model> mModel = graph_schema::newGraphModel();
    ClassDefinition& mNodeClass = *mModel->getClass(base::core::String("graph.big_node"));
};

TEST_F(WeakLinkTest, AnObjectThatGoesLeavesEveryWeakLinkThatNamesIt)
{
    // A root owning the target, a kept object and the holder of the links, as edited, or its copy, which stores
    // its links as a read does, each redirected to the copied objects.
    const bool copies[] = {false, true};
    for (const bool copied : copies) {
        SCOPED_TRACE(copied ? "copied" : "edited");
        SmartPtr<GraphObject> root = node();
        for (std::size_t index = 0; index < 3; ++index) {
            list("children").insertItem(*root, node().get(), index);
        }
        link(static_cast<GraphObject&>(*root->mChildren[2]), static_cast<GraphObject&>(*root->mChildren[0]),
             static_cast<GraphObject&>(*root->mChildren[1]));
        if (copied) {
            root = SmartPtr<GraphObject>(static_cast<GraphObject*>(root->copy().get()));
        }
        ModelObject* target = root->mChildren[0].get();
        ModelObject* keep = root->mChildren[1].get();
        auto& holder = static_cast<GraphObject&>(*root->mChildren[2]);
        ASSERT_EQ(holder.mBuddy, target);
        ASSERT_EQ(holder.mWeakItems, (std::vector<ModelObject*>{target, keep, target}));
        EditListener listener;
        holder.addModelChangeListener(&listener);

        list("children").removeItem(*root, target, 0, true);

        holder.removeModelChangeListener(&listener);
        // The one-to-one links are not the front end's to set: they are emptied as a read stores, untold.
        EXPECT_EQ(listener.heard, (std::vector<std::string>{"weak_items #0", "weak_items #1"}));
        EXPECT_EQ(holder.mBuddy, nullptr);
        EXPECT_EQ(holder.mAnchor, nullptr);
        EXPECT_EQ(holder.mWeakItems, std::vector<ModelObject*>{keep});
        EXPECT_TRUE(keep->isWeaklyHeld());
        list("weak_items").removeItem(holder, keep, 0, false);
        EXPECT_FALSE(keep->isWeaklyHeld());
    }
}

TEST_F(WeakLinkTest, AHolderThatGoesOrLetsGoLeavesNothingInTheObjectsItNamed)
{
    const SmartPtr<GraphObject> target = node();
    const SmartPtr<GraphObject> keep = node();
    {
        const SmartPtr<GraphObject> other = node();
        link(*other, *target, *keep);
        {
            // Eight places name the target now, four of them this holder's.
            const SmartPtr<GraphObject> holder = node();
            link(*holder, *target, *keep);
            oneToOne("anchor").replaceValue(*holder, keep.get());
            list("weak_items").removeAllItems(*holder);
            oneToOne("buddy").replaceValue(*holder, nullptr);
        }
        list("weak_items").removeAllItems(*other);
        oneToOne("buddy").replaceValue(*other, nullptr);
        EXPECT_TRUE(target->isWeaklyHeld()) << "the other holder's anchor";
        oneToOne("anchor").replaceValue(*other, nullptr);
        EXPECT_FALSE(target->isWeaklyHeld());
        EXPECT_FALSE(keep->isWeaklyHeld());
        link(*other, *target, *keep);
    }
    // Both holders went: nothing names either object, and their going touches no freed holder (ASan).
    EXPECT_FALSE(target->isWeaklyHeld());
    EXPECT_FALSE(keep->isWeaklyHeld());
}

} // namespace
} // namespace orrery::core
