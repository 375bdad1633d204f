// The cue-marker timeline's node built from its model object, as the arrangement's loop source: the loop switch,
// the loop region's start and length in beat time and the events' nodes in list 0; then the messages and child
// edits the audio thread applies, values that beat time cannot hold among them.
#include "engine/sequencer/TimelineNodes.h"

#include "engine/sequencer/EventNodes.h"

#include "engine/model/core/ArrangementCueMarkerTimeline.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/LoopRegion.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/Model.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/String.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace kst::sequencer_test {
namespace {

using base::core::SmartPtr;
using core::EngineObjectNode;
using orrery::core::ModelObject;
using Timeline = core::ArrangementCueMarkerTimelineClass;

constexpr std::int64_t BEAT = std::int64_t{1} << 32;

class TimelineNodesTest : public ::testing::Test {
protected:
    TimelineNodesTest()
    {
        static std::once_flag pools;
        std::call_once(pools, [] { base::core::createFixedBlockPools(); });
        core::installSequencerNodeFactories();
        core::registerKestrelCoreModule(*mModel);
        mTimeline = make("arrangement_cue_marker_timeline");
        orrery::core::replaceValue<Timeline::LoopRegionRelationshipDefinition>(*mTimeline, make("loop_region").get());
    }
    /// Without an engine the nodes go with the tree's root, before their objects.
    ~TimelineNodesTest() override { delete mNode; }

    /// A new object of the class, as the reader makes it before it reads the members.
    SmartPtr<ModelObject> make(const char* className)
    {
        SmartPtr<ModelObject> object(
            mModel->getClass(base::core::String("kestrel_core.") + className)->newInstance());
        object->initializeProperties();
        return object;
    }
    core::CueMarkerTimelineNode& build()
    {
        mNode = dynamic_cast<core::EngineObject&>(*mTimeline).createNode<core::CueMarkerTimelineNode>();
        return *mNode;
    }
    core::ArrangementCueMarkerTimeline& timeline() const
    {
        return dynamic_cast<core::ArrangementCueMarkerTimeline&>(*mTimeline);
    }
    ModelObject& loopRegion() const { return *timeline().getLoopRegion(); }

    static EngineObjectNode* nodeOf(ModelObject& object) { return dynamic_cast<core::EngineObject&>(object).getNode(); }
    static void sendNumber(EngineObjectNode& node, std::uint32_t id, double value)
    {
        engine::Arguments arguments;
        arguments.addDouble(value);
        node.handleMessage(id, &arguments);
    }

    const SmartPtr<orrery::core::Model> mModel{new orrery::core::Model()};
    SmartPtr<ModelObject> mTimeline;
    core::CueMarkerTimelineNode* mNode = nullptr;
};

TEST_F(TimelineNodesTest, TheNodeTakesTheLoopSwitchTheLoopRegionAndTheEventsFromTheModel)
{
    orrery::core::definitionIn<Timeline::IsLoopEnabledAttributeDefinition>(timeline()).setValueSilently(timeline(),
                                                                                                         true);
    orrery::core::definitionIn<core::LoopRegionClass::TimeAttributeDefinition>(loopRegion())
        .setValueSilently(loopRegion(), 2.5);
    orrery::core::definitionIn<core::LoopRegionClass::DurationAttributeDefinition>(loopRegion())
        .setValueSilently(loopRegion(), 4.0);
    std::vector<SmartPtr<ModelObject>> markers{make("titled_cue_marker"), make("titled_cue_marker")};
    for (const auto& marker : markers) {
        timeline().insertIntoEvents(marker.get(), timeline().getEventsCount());
    }

    core::CueMarkerTimelineNode& node = build();
    EXPECT_TRUE(node.isLoopEnabled());
    const core::EventNode* region = node.getLoopRegionNode();
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region, nodeOf(loopRegion()));
    EXPECT_NE(dynamic_cast<const core::LoopRegionEventNode*>(region), nullptr);
    EXPECT_EQ(region->getOwnerNode(), &node);
    EXPECT_EQ(region->getTime().getRaw(), 5 * BEAT / 2);
    EXPECT_EQ(region->getDuration().getRaw(), 4 * BEAT);
    EXPECT_THAT(std::vector<EngineObjectNode*>(node.getEvents().begin(), node.getEvents().end()),
                ::testing::ElementsAre(nodeOf(*markers[0]), nodeOf(*markers[1])));
    EXPECT_EQ(nodeOf(*markers[1])->getOwnerNode(), &node);
}

TEST_F(TimelineNodesTest, MessagesSwitchTheLoopAndMoveTheRegionUnlessBeatTimeCannotHoldTheValue)
{
    core::CueMarkerTimelineNode& node = build();
    EXPECT_FALSE(node.isLoopEnabled()) << "the model's default";
    engine::Arguments on;
    on.addBool(true);
    node.handleMessage(core::CueMarkerTimelineNode::LOOP_ENABLED_MESSAGE, &on);
    EXPECT_TRUE(node.isLoopEnabled());

    auto& region = const_cast<core::EventNode&>(*node.getLoopRegionNode());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        std::uint32_t message;
        double beats;
        std::int64_t time;
        std::int64_t duration;
    } rows[] = {
        {"half a beat", core::EventNode::TIME_MESSAGE, 0.5, BEAT / 2, 0},
        {"a quarter before 0", core::EventNode::TIME_MESSAGE, -0.25, -BEAT / 4, 0},
        {"eight beats long", core::EventNode::DURATION_MESSAGE, 8.0, -BEAT / 4, 8 * BEAT},
        {"a NaN time", core::EventNode::TIME_MESSAGE, nan, -BEAT / 4, 8 * BEAT},
        {"an infinite duration", core::EventNode::DURATION_MESSAGE, infinity, -BEAT / 4, 8 * BEAT},
        {"2^31 beats", core::EventNode::TIME_MESSAGE, 2147483648.0, -BEAT / 4, 8 * BEAT},
        {"just under -2^31 beats", core::EventNode::DURATION_MESSAGE, -2147483647.5, -BEAT / 4,
         -2147483647 * BEAT - BEAT / 2},
        {"another message", 4, 3.0, -BEAT / 4, -2147483647 * BEAT - BEAT / 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sendNumber(region, row.message, row.beats);
        EXPECT_EQ(region.getTime().getRaw(), row.time);
        EXPECT_EQ(region.getSortTime().getRaw(), row.time);
        EXPECT_EQ(region.getDuration().getRaw(), row.duration);
    }
}

TEST_F(TimelineNodesTest, ChildEditsOfListZeroFollowTheEventListAndOtherListsChangeNothing)
{
    core::CueMarkerTimelineNode& node = build();
    std::vector<SmartPtr<ModelObject>> markers{make("titled_cue_marker"), make("titled_cue_marker"),
                                               make("titled_cue_marker")};
    std::vector<EngineObjectNode*> nodes;
    for (const auto& marker : markers) {
        nodes.push_back(dynamic_cast<core::EngineObject&>(*marker).createNode<EngineObjectNode>());
    }
    const auto events = [&node] {
        return std::vector<EngineObjectNode*>(node.getEvents().begin(), node.getEvents().end());
    };
    node.addChildNode(core::EventTimelineNode::EVENTS, nodes[0], 0);
    node.addChildNode(core::EventTimelineNode::EVENTS, nodes[1], 0);
    node.addChildNode(core::EventTimelineNode::EVENTS, nodes[2], 1);
    node.addChildNode(1, nodes[0], 0);
    EXPECT_THAT(events(), ::testing::ElementsAre(nodes[1], nodes[2], nodes[0]));
    EXPECT_EQ(nodes[2]->getOwnerNode(), &node);

    node.removeChildNode(core::EventTimelineNode::EVENTS, nodes[2], 1);
    EXPECT_THAT(events(), ::testing::ElementsAre(nodes[1], nodes[0]));
    EXPECT_EQ(nodes[2]->getOwnerNode(), nullptr);
    node.clearChildNodes(1);
    EXPECT_EQ(events().size(), 2u);
    node.clearChildNodes(core::EventTimelineNode::EVENTS);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(nodes[0]->getOwnerNode(), nullptr);
    // Out of every list, the nodes go with their test.
    for (EngineObjectNode* made : nodes) {
        delete made;
    }
}

} // namespace
} // namespace kst::sequencer_test
