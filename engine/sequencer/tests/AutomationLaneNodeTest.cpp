// The permanent automation lane between its record and its node: the record's settings of the value atom and the
// timeline, applied as the audio thread applies their messages, bind the lane's chain to the value node with the
// timeline's points, in whichever order they come; a value node that arrives late binds in the document's node
// pass; the chains and timelines let go are deleted once, on the document thread.
#include "engine/sequencer/AutomationLaneNode.h"
#include "engine/sequencer/AutomationTimelineNodes.h"
#include "engine/sequencer/PermanentAutomationLane.h"
#include "engine/sequencer/tests/CoreModel.h"

#include "engine/control/DecimalValueAtomNode.h"
#include "engine/dsp/tests/AllocationCounter.h"

#include "engine/model/core/AutomationTimeline.h"

#include "engine/node/AutomationLaneSequencerChainBase.h"
#include "engine/node/RetiredProcessors.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/core/GeneratedAccessors.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kst::sequencer_test {
namespace {

using base::core::SmartPtr;
using core::AutomationLaneNode;
using core::EngineObject;
using orrery::core::ModelObject;
using Records = node_test::RecordingNodeManager;

class AutomationLaneNodeTest : public ::testing::Test {
protected:
    AutomationLaneNodeTest()
    {
        core::installDecimalValueNodeFactories();
        mLaneObject = mModel.make("permanent_automation_lane");
        mLane = dynamic_cast<core::PermanentAutomationLane*>(mLaneObject.get());
        mNode = dynamic_cast<AutomationLaneNode*>(EngineObject::nodeOf(mLane));
        mTimeline = mModel.make("arrangement_automation_timeline");
        orrery::core::replaceValue<core::AutomationTimelineClass::AutomationEventTimelineRelationshipDefinition>(
            *mTimeline, mModel.make("float_automation_event_timeline").get());
    }
    /// Without an engine the objects go at once; their nodes go here, after them.
    ~AutomationLaneNodeTest() override
    {
        mRecords.records.clear();
        core::EngineObjectNode* timelineNode = dynamic_cast<EngineObject&>(*mTimeline).getNode();
        mLaneObject = nullptr;
        mTimeline = nullptr;
        delete timelineNode;   // with the node of its points
        mAtoms.clear();
        delete mNode;
        core::RetiredProcessors::instance().deleteRetired();
        for (core::EngineObjectNode* node : mNodes) {
            delete node;
        }
    }

    /// A decimal value atom, with its node when made is set.
    ModelObject* atom(bool made)
    {
        mAtoms.push_back(mModel.make("decimal_value_atom"));
        if (made) {
            node(*mAtoms.back());
        }
        return mAtoms.back().get();
    }
    /// The node of object, made on first use; the fixture deletes it.
    core::EngineObjectNode* node(ModelObject& object)
    {
        auto& engineObject = dynamic_cast<EngineObject&>(object);
        if (engineObject.getNode() == nullptr) {
            mNodes.push_back(EngineObject::nodeOf(&object));
        }
        return engineObject.getNode();
    }
    core::DecimalValueAtomNode& valueNode(ModelObject& object)
    {
        return dynamic_cast<core::DecimalValueAtomNode&>(*node(object));
    }
    /// The timeline's points, as its node (made by the record, deleted by the fixture) holds them.
    const void* points()
    {
        auto* timeline = dynamic_cast<core::ArrangementAutomationTimelineNode*>(
            dynamic_cast<EngineObject&>(*mTimeline).getNode());
        return timeline != nullptr ? timeline->getAutomationEventTimelineNode() : nullptr;
    }

    /// What change queues, applied to the lane's node as the audio thread applies its batch; the heap calls that
    /// applying made.
    std::size_t apply(const std::function<void()>& change)
    {
        {
            const core::NodeManager::CurrentScope scope(&mRecords);
            change();
        }
        std::size_t allocations = 0;
        for (const Records::Record& record : mRecords.records) {
            EXPECT_EQ(record.node, mNode);
            const engine::tests::AllocationCounter counter;
            mNode->handleMessage(record.messageId, record.arguments.get());
            allocations += counter.getCount();
        }
        mRecords.records.clear();
        return allocations;
    }

    const CoreModel mModel;
    const node_test::NodeEditsEnabled mEdits;
    Records mRecords;
    core::PermanentAutomationLane* mLane = nullptr;
    SmartPtr<ModelObject> mLaneObject;
    AutomationLaneNode* mNode = nullptr;
    SmartPtr<ModelObject> mTimeline;
    std::vector<SmartPtr<ModelObject>> mAtoms;
    std::vector<core::EngineObjectNode*> mNodes;
};

TEST_F(AutomationLaneNodeTest, TheTimelineSetFirstReachesTheChainWhenTheValueNodeArrives)
{
    EXPECT_EQ(apply([&] { mLane->setArrangementTrackAutomationTimeline(mTimeline.get()); }), 0u);
    EXPECT_NE(mNode->getTimelineNode(), nullptr);
    EXPECT_EQ(mNode->getChain(), nullptr);

    ModelObject* volume = atom(true);
    EXPECT_EQ(apply([&] { mLane->setValueAtom(volume); }), 0u);
    core::AutomationLaneSequencerChainBase* chain = mNode->getChain();
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(mNode->getValueNode(), &valueNode(*volume));
    EXPECT_EQ(valueNode(*volume).getAutomationChain(), chain);
    EXPECT_EQ(chain->getAutomationState(), points());

    // The timeline cleared: the chain keeps no points of it.
    EXPECT_EQ(apply([&] { mLane->setArrangementTrackAutomationTimeline(nullptr); }), 0u);
    EXPECT_EQ(mNode->getTimelineNode(), nullptr);
    EXPECT_EQ(chain->getAutomationState(), nullptr);
    EXPECT_EQ(valueNode(*volume).getAutomationChain(), chain);
}

TEST_F(AutomationLaneNodeTest, AnAtomWithoutANodeBindsInTheNodePassOrAtALaterSetting)
{
    const struct {
        const char* name;
        std::function<void(ModelObject*)> bindLater;
    } rows[] = {
        {"node pass", [this](ModelObject*) { mNode->resolveReferences(mLane); }},
        {"setting again", [this](ModelObject* late) { apply([&] { mLane->setValueAtom(late); }); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        apply([&] { mLane->setArrangementTrackAutomationTimeline(mTimeline.get()); });
        ModelObject* late = atom(false);
        apply([&] { mLane->setValueAtom(late); });
        EXPECT_EQ(mNode->getValueNode(), nullptr) << "the record never makes the atom's node";
        EXPECT_EQ(dynamic_cast<EngineObject&>(*late).getNode(), nullptr);
        EXPECT_EQ(mNode->getChain(), nullptr);

        valueNode(*late);   // the atom's node comes after the lane's
        row.bindLater(late);
        ASSERT_EQ(mNode->getValueNode(), &valueNode(*late));
        EXPECT_TRUE(mNode->isChainAttached());
        EXPECT_EQ(valueNode(*late).getAutomationChain(), mNode->getChain());
        EXPECT_EQ(mNode->getChain()->getAutomationState(), points());
        apply([&] { mLane->setValueAtom(nullptr); });
        EXPECT_EQ(valueNode(*late).getAutomationChain(), nullptr) << "an atom the lane left plays no lane";
    }
}

TEST_F(AutomationLaneNodeTest, ANewValueNodeComesWithItsOwnChainAndTheOldOneGoesBackToTheDocumentThread)
{
    ModelObject* first = atom(true);
    ModelObject* second = atom(true);
    apply([&] { mLane->setValueAtom(first); });
    core::AutomationLaneSequencerChainBase* firstChain = mNode->getChain();
    ASSERT_NE(firstChain, nullptr);

    EXPECT_EQ(apply([&] { mLane->setValueAtom(second); }), 0u) << "the old chain is not freed on the audio thread";
    EXPECT_EQ(valueNode(*first).getAutomationChain(), nullptr);
    EXPECT_EQ(valueNode(*second).getAutomationChain(), mNode->getChain());
    EXPECT_NE(mNode->getChain(), firstChain);
    // The same atom again: a new chain in place of the one it plays.
    core::AutomationLaneSequencerChainBase* secondChain = mNode->getChain();
    apply([&] { mLane->setValueAtom(second); });
    EXPECT_NE(mNode->getChain(), secondChain);
    EXPECT_EQ(valueNode(*second).getAutomationChain(), mNode->getChain());
    core::RetiredProcessors::instance().deleteRetired();   // the two let go, once each (ASan)
}

TEST_F(AutomationLaneNodeTest, ADeletedLaneTakesItsChainBackAndNeverDeletesItsTimelinesNode)
{
    ModelObject* volume = atom(true);
    apply([&] {
        mLane->setArrangementTrackAutomationTimeline(mTimeline.get());
        mLane->setValueAtom(volume);
    });
    ASSERT_TRUE(mNode->isChainAttached());
    // The lane and its timeline deleted in one batch: the lane's record first, then the timeline's.
    mNode->prepareForDelete();
    EXPECT_EQ(valueNode(*volume).getAutomationChain(), nullptr);
    delete mNode;
    mNode = nullptr;
    core::RetiredProcessors::instance().deleteRetired();
    EXPECT_NE(points(), nullptr) << "the timeline's node stays with its object";
}

TEST_F(AutomationLaneNodeTest, TheEnabledSwitchIsOnlyStored)
{
    const core::NodeManager::CurrentScope scope(&mRecords);
    mLane->setIsEnabled(false);
    EXPECT_FALSE(mLane->getIsEnabled());
    EXPECT_TRUE(mRecords.records.empty());
}

} // namespace
} // namespace kst::sequencer_test
