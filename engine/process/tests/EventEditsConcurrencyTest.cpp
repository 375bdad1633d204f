// Event edits from the front end's side, batch after batch, while an audio thread applies the batches and reads the
// nodes of the arrangement's cue-marker timeline: markers inserted, removed and moved, the loop region moved and
// stretched. After every batch the node's event list holds the markers' nodes in the model's order at the model's
// times, and the loop region's node its start and length.
#include "engine/process/tests/PrepareBlockThread.h"
#include "engine/process/tests/ProjectModel.h"

#include "engine/sequencer/EventNodes.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/model/core/ArrangementCueMarkerTimeline.h"
#include "engine/model/core/EnduringEvent.h"
#include "engine/model/core/TemporalEvent.h"
#include "engine/model/core/TopLevelTimeline.h"
#include "engine/model/core/TrackGroup.h"

#include "engine/graph/BeatTime.h"

#include "orrery/core/GeneratedAccessors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <random>

namespace kst::process_test {
namespace {

using Timeline = core::ArrangementCueMarkerTimelineClass;

/// The raw 32.32 beat time of the event's time.
std::int64_t beatTimeOf(const ModelObject& event)
{
    return engine::BeatTime::fromBeats(dynamic_cast<const core::TemporalEvent&>(event).getTime()).getRaw();
}

/// The node's event list against the timeline's: the same nodes in the same order, each at its event's time.
void expectNodesFollow(const core::ArrangementCueMarkerTimeline& timeline, const core::CueMarkerTimelineNode& node)
{
    ASSERT_EQ(node.getEvents().size(), timeline.getEventsCount());
    for (std::size_t index = 0; index < timeline.getEventsCount(); ++index) {
        ModelObject* event = timeline.getEventsItem(index);
        const auto* eventNode = dynamic_cast<const core::EventNode*>(node.getEvents().at(index));
        ASSERT_NE(eventNode, nullptr);
        EXPECT_EQ(eventNode, core::EngineObject::nodeOf(event)) << index;
        EXPECT_EQ(eventNode->getTime().getRaw(), beatTimeOf(*event)) << index;
    }
    const ModelObject& region = *timeline.getLoopRegion();
    ASSERT_NE(node.getLoopRegionNode(), nullptr);
    EXPECT_EQ(node.getLoopRegionNode()->getTime().getRaw(), beatTimeOf(region));
    EXPECT_EQ(node.getLoopRegionNode()->getDuration().getRaw(),
              engine::BeatTime::fromBeats(dynamic_cast<const core::EnduringEvent&>(region).getDuration()).getRaw());
}

/// One edit of the front end's, chosen by random: a marker inserted at any place, one removed, one moved, or the
/// loop region moved and stretched.
void editOnce(ProjectModel& project, core::ArrangementCueMarkerTimeline& timeline, std::mt19937& random)
{
    using Time = core::TemporalEventClass::TimeAttributeDefinition;
    const auto anyTime = [&random] { return std::uniform_int_distribution<int>(-32, 256)(random) * 0.25; };
    const std::size_t count = timeline.getEventsCount();
    const auto anyIndex = [&random](std::size_t end) {
        return std::uniform_int_distribution<std::size_t>(0, end - 1)(random);
    };
    switch (std::uniform_int_distribution<int>(0, 4)(random)) {
    case 0:
    case 1: {
        const SmartPtr<ModelObject> marker = project.make("titled_cue_marker");
        orrery::core::setFromClient<Time>(*marker, anyTime());
        orrery::core::insertItem<Timeline::EventsRelationshipDefinition>(timeline, marker.get(), anyIndex(count + 1));
        break;
    }
    case 2:
        if (count > 0) {
            orrery::core::removeItemAt<Timeline::EventsRelationshipDefinition>(timeline, anyIndex(count), true);
        }
        break;
    case 3:
        if (count > 0) {
            orrery::core::setFromClient<Time>(*timeline.getEventsItem(anyIndex(count)), anyTime());
        }
        break;
    default:
        orrery::core::setFromClient<Time>(*timeline.getLoopRegion(), anyTime());
        orrery::core::setFromClient<core::EnduringEventClass::DurationAttributeDefinition>(*timeline.getLoopRegion(),
                                                                                          anyTime() + 8.0);
        break;
    }
}

TEST(EventEditsConcurrencyTest, MarkerAndLoopEditsWhileTheProjectRunsLeaveTheNodesAsTheModel)
{
    ProjectModel project;
    core::KestrelDocumentNode& root = project.build();
    const auto& group = dynamic_cast<const core::TrackGroup&>(*project.document().getTrackGroup());
    auto& timeline = dynamic_cast<core::ArrangementCueMarkerTimeline&>(
        *dynamic_cast<const core::TopLevelTimeline&>(*group.getMasterArrangement()).getCueMarkerTimeline());
    const core::CueMarkerTimelineNode* node = root.getCueMarkerTimeline();
    ASSERT_NE(node, nullptr);

    std::mt19937 random(88);
    {
        // The audio thread reads every event node's time and the loop's length as the transport and sequencers
        // do; the sum keeps the reads.
        std::atomic<std::int64_t> sum{0};
        const PrepareBlockThread audio(root, [&] {
            std::int64_t blockSum = node->getLoopRegionNode()->getDuration().getRaw();
            for (core::EngineObjectNode* event : node->getEvents()) {
                blockSum += static_cast<const core::EventNode*>(event)->getTime().getRaw();
            }
            sum.store(blockSum, std::memory_order_relaxed);   // this thread's alone: no partner
        });
        for (int batch = 0; batch < 300; ++batch) {
            project.action([&] {
                const int edits = std::uniform_int_distribution<int>(1, 4)(random);
                for (int edit = 0; edit < edits; ++edit) {
                    editOnce(project, timeline, random);
                }
            });
            audio.waitForAppliedBatches();
            expectNodesFollow(timeline, *node);
            if (::testing::Test::HasFailure()) {
                FAIL() << "after batch " << batch;
            }
            project.tick();
        }
    }
    expectNodesFollow(timeline, *node);
}

} // namespace
} // namespace kst::process_test
