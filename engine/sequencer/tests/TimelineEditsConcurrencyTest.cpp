// Seeded edits of a cue-marker timeline's events, a launcher column's slots and clips and the shared onset
// timelines, made through their model objects in actions of the real node manager, reach an audio thread that
// applies each batch between blocks, where four sequencers in the event timeline's slots follow the events and every
// block reads the events, slots, clips and onset timelines. After each batch every node list equals the model's and
// each sequencer's copy equals the events; the audio thread makes no heap call; every released node is deleted once,
// after its object (ASan, LSan and TSan see the rest).
#include "engine/sequencer/tests/CoreModel.h"

#include "engine/sequencer/EventNodes.h"
#include "engine/sequencer/EventTimelineObserver.h"
#include "engine/sequencer/LauncherNodes.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/model/core/ArrangementCueMarkerTimeline.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/MatrixSlot.h"
#include "engine/model/core/MatrixTrackSlots.h"
#include "engine/model/core/SharedOnsetTimelines.h"

#include "engine/node/NodeManager.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/Arguments.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/Model.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/String.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace kst::sequencer_test {
namespace {

using base::core::SmartPtr;
using core::EngineObject;
using core::EngineObjectNode;
using orrery::core::ModelObject;

// Each action is one published batch of four random draws, so a run without a failure makes 1200
// draws. Fewer of them become edits, because a draw that meets an empty or full list does nothing.
constexpr int ACTIONS = 300;
/// Below the lists' reserved room, so that the audio thread's inserts stay within it.
constexpr std::size_t MOST_ITEMS = 24;

/// A sequencer that keeps its own copy of the events it hears of, with room reserved, and reads them each block.
class FollowingSequencer final : public core::EventTimelineObserver {
public:
    // Room for 96 pointers, while a list holds at most 24 events, so the inserts in eventAdded do
    // not reallocate. They run on the audio thread, where a reallocation would show in the
    // allocation count expected to be 0.
    FollowingSequencer() { mEvents.reserve(4 * MOST_ITEMS); }

    // Only notes the call. The test reads the flag after it has deleted the timeline's node.
    void detachTimeline() override { mDetached = true; }
    void eventAdded(std::uint32_t index, EngineObjectNode* event) override
    {
        // The index may equal the size, which appends. With 4 events held, index 4 inserts at
        // end().
        mEvents.insert(mEvents.begin() + index, event);
    }
    void eventRemoved(std::uint32_t index, EngineObjectNode* event) override
    {
        // The comparison has to come before the erase, because afterwards the index names the next
        // event. A mismatch is counted instead of asserted here, since this runs on the audio
        // thread; the test checks the count after the join.
        mRemovedElsewhere += mEvents[index] != event ? 1 : 0;
        mEvents.erase(mEvents.begin() + index);
    }
    // No event enters or leaves through this call, so the copy stays as it is.
    void allEventsChanged() override {}
    void eventChanged(core::EventNode& event, bool) override { mLastChanged = event.getTime().getRaw(); }
    void setLoopSource(const core::CueMarkerTimelineNode*) override {}

    /// What a block reads of the events. Audio thread.
    std::int64_t read() const
    {
        // Follows each pointer of the copy, so an event node deleted too early would be touched
        // here. The cast below is unchecked and relies on the list holding event nodes only.
        std::int64_t sum = mLastChanged;
        for (const EngineObjectNode* event : mEvents) {
            sum += static_cast<const core::EventNode*>(event)->getTime().getRaw();
        }
        return sum;
    }

    const std::vector<EngineObjectNode*>& events() const { return mEvents; }
    int removedElsewhere() const { return mRemovedElsewhere; }
    bool detached() const { return mDetached; }

private:
    std::vector<EngineObjectNode*> mEvents;
    std::int64_t mLastChanged = 0;
    int mRemovedElsewhere = 0;
    bool mDetached = false;
};

// Copies a node list into a vector of base pointers, so that lists of different node types compare
// with the nodes collected from the model. It allocates, so only the test's own thread calls it.
template <typename List>
std::vector<EngineObjectNode*> listed(const List& list)
{
    return std::vector<EngineObjectNode*>(list.begin(), list.end());
}

TEST(TimelineEditsConcurrencyTest, SeededEditsReachTheAudioThreadsReadersAndEveryListFollowsItsModel)
{
    // Declared outside the block below, so the model outlives the manager, the objects and the
    // nodes.
    const CoreModel model;
    const auto make = [&model](const char* className) { return model.make(className); };

    // A process-wide switch. It goes off again only after the block below has ended, so the
    // teardown of nodes and objects still runs with it on.
    core::NodeManager::setNodeEditsEnabled(true);
    {
        core::NodeManager manager;
        SmartPtr<ModelObject> timelineObject = make("arrangement_cue_marker_timeline");
        orrery::core::replaceValue<core::ArrangementCueMarkerTimelineClass::LoopRegionRelationshipDefinition>(
            *timelineObject, make("loop_region").get());
        SmartPtr<ModelObject> columnObject = make("matrix_track_slots");
        SmartPtr<ModelObject> sharedObject = make("shared_onset_timelines");
        auto& timeline = dynamic_cast<core::ArrangementCueMarkerTimeline&>(*timelineObject);
        auto& column = dynamic_cast<core::MatrixTrackSlots&>(*columnObject);
        auto& shared = dynamic_cast<core::SharedOnsetTimelines&>(*sharedObject);
        // No node exists yet and no batch is open, so these four items per list reach the nodes
        // through createNode below and not through a batch.
        for (std::size_t index = 0; index < 4; ++index) {
            timeline.insertIntoEvents(make("titled_cue_marker").get(), index);
            column.insertIntoSlots(make("matrix_slot").get(), index);
            shared.insertIntoTimelines(make("onset_event_timeline").get(), index);
        }
        // The three roots have no owner node, so the test owns them. They are declared after the
        // manager and therefore go before it.
        std::unique_ptr<core::CueMarkerTimelineNode> timelineNode(timeline.createNode<core::CueMarkerTimelineNode>());
        std::unique_ptr<core::MatrixTrackSlotsNode> columnNode(column.createNode<core::MatrixTrackSlotsNode>());
        std::unique_ptr<core::SharedOnsetTimelinesNode> sharedNode(
            shared.createNode<core::SharedOnsetTimelinesNode>());
        FollowingSequencer sequencers[4];
        for (FollowingSequencer& sequencer : sequencers) {
            // The first events were in the list before the sequencers came, so they are fed by
            // hand. Without that each copy would start four events short and the later indexes
            // would not fit it.
            EXPECT_TRUE(timelineNode->addObserver(sequencer));
            for (std::size_t index = 0; index < timelineNode->getEvents().size(); ++index) {
                sequencer.eventAdded(static_cast<std::uint32_t>(index), timelineNode->getEvents().at(index));
            }
        }

        // Only these two are shared while both threads run. The two plain values below belong to
        // the audio thread until the join, after which the test reads them.
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> applied{0};
        std::size_t audioAllocations = 0;
        std::int64_t readSum = 0;
        std::thread audio([&] {
            // Made on the audio thread itself. The test's thread allocates all the while, so the 0
            // expected at the end requires a count that leaves that thread out.
            const engine::tests::AllocationCounter counter;
            while (!stop.load(std::memory_order_acquire)) {
                // One turn of the loop is one block: first the published batches, possibly none,
                // then the reads. Lists and copies therefore do not change while the block reads
                // them.
                const std::size_t batches = manager.applyPublishedBatchesRtSafe();
                for (const FollowingSequencer& sequencer : sequencers) {
                    readSum += sequencer.read();
                }
                for (std::size_t index = 0; index < columnNode->getSlots().size(); ++index) {
                    // A slot without a clip has a null clip node and adds 0.
                    readSum += columnNode->getSlots().at(index)->getClipNode() != nullptr ? 1 : 0;
                }
                for (std::size_t index = 0; index < sharedNode->getTimelines().size(); ++index) {
                    const core::OnsetEventTimelineNode& onsets = *sharedNode->getTimelines().at(index);
                    readSum += onsets.getEngineLookupId() + static_cast<std::int64_t>(onsets.getEvents().size());
                }
                // Counted only after the block's reads. The release pairs with the acquire in the
                // waiting loop, so a test thread that sees the count also sees the lists and the
                // sequencers' copies as the batch left them. A block without a batch adds 0.
                applied.fetch_add(batches, std::memory_order_release);
            }
            // Taken before the thread ends; the join makes the plain variable readable for the
            // test.
            audioAllocations = counter.getCount();
        });

        // Builds the expected list from the model side: walks the items by index and takes the
        // node of each. An item that is no EngineObject would throw from the reference cast.
        const auto modelNodes = [](auto count, auto item) {
            std::vector<EngineObjectNode*> nodes;
            for (std::size_t index = 0; index < count; ++index) {
                nodes.push_back(dynamic_cast<EngineObject&>(*item(index)).getNode());
            }
            return nodes;
        };
        // The fixed seed gives the same run of edits each time, so a failing action can be met
        // again under its number.
        std::minstd_rand random(0x7e1a);
        // The count must not be 0, as it is the divisor. Callers check for an empty list first or
        // pass the count plus one.
        const auto pick = [&random](std::size_t count) { return static_cast<std::size_t>(random() % count); };
        std::uint64_t published = 0;
        for (int action = 0; action < ACTIONS; ++action) {
            // The batch opens before the scope and is published after the scope has closed, so all
            // four edits of an action go out together.
            manager.beginBatch();
            {
                const core::NodeManager::CurrentScope scope(&manager);
                // The counts are read anew for each edit, because the one before may have grown,
                // shrunk or cleared a list.
                for (int edit = 0; edit < 4; ++edit) {
                    const std::size_t events = timeline.getEventsCount();
                    const std::size_t slots = column.getSlotsCount();
                    const std::size_t timelines = shared.getTimelinesCount();
                    // Cases 0 to 7 are one edit each; 8 and 9 share the default. A turn that does
                    // nothing still belongs to its batch, and the batch is counted even if it
                    // holds no edit.
                    switch (random() % 10) {
                    case 0:
                        if (events < MOST_ITEMS) {
                            // One more position than there are events, so the end can be drawn
                            // too: with 4 events the index is 0 to 4.
                            timeline.insertIntoEvents(make("titled_cue_marker").get(), pick(events + 1));
                        }
                        break;
                    case 1:
                        if (events > 0) {
                            const std::size_t index = pick(events);
                            timeline.removeFromEvents(timeline.getEventsItem(index), index, true);
                        }
                        break;
                    case 2:
                        if (events > 0) {
                            // Made with new and not deleted here: the message takes it along to
                            // the node.
                            auto* time = new engine::Arguments;
                            // Whole beats from 0 to 63. The message goes to the node and not
                            // through a setter of the model, and the event keeps its index, so the
                            // lists still have to match whatever time is drawn.
                            time->addDouble(static_cast<double>(random() % 64));
                            EngineObject::sendMessageToNode(
                                dynamic_cast<EngineObject&>(*timeline.getEventsItem(pick(events))).getNode(),
                                core::EventNode::TIME_MESSAGE, time);
                        }
                        break;
                    case 3:
                        if (slots < MOST_ITEMS) {
                            column.insertIntoSlots(make("matrix_slot").get(), pick(slots + 1));
                        }
                        break;
                    case 4:
                        if (slots > 0) {
                            const std::size_t index = pick(slots);
                            column.removeFromSlots(column.getSlotsItem(index), index, true);
                        }
                        break;
                    case 5:
                        if (slots > 0) {
                            auto& slot = dynamic_cast<core::MatrixSlot&>(*column.getSlotsItem(pick(slots)));
                            // One draw in three empties the slot, the others put in a new clip.
                            // The pointer from make lives until the end of the statement, so the
                            // object is still there while setClip takes it.
                            slot.setClip(random() % 3 == 0 ? nullptr : make("instrument_note_clip_event").get());
                        }
                        break;
                    case 6:
                        if (timelines < MOST_ITEMS) {
                            shared.insertIntoTimelines(make("onset_event_timeline").get(), pick(timelines + 1));
                        }
                        break;
                    case 7:
                        if (timelines > 0) {
                            const std::size_t index = pick(timelines);
                            shared.removeFromTimelines(shared.getTimelinesItem(index), index, true);
                        }
                        break;
                    default:
                        // Clearing needs a draw of 8 or 9 and then one in four, so about one edit
                        // in twenty, shared among the three lists. More frequent clears would keep
                        // the lists too short for the other edits.
                        if (random() % 4 == 0) {
                            switch (random() % 3) {
                            case 0:
                                timeline.removeAllEvents();
                                break;
                            case 1:
                                column.removeAllSlots();
                                break;
                            default:
                                shared.removeAllTimelines();
                                break;
                            }
                        }
                        break;
                    }
                }
            }
            manager.publishBatch();
            ++published;
            // Waits until the audio thread has applied the batch and finished that block's reads.
            // Comparing earlier would race with its changes to the lists.
            while (applied.load(std::memory_order_acquire) < published) {
                std::this_thread::yield();
            }
            // The audio thread reads the lists from here to the next batch; this thread only reads them too.
            SCOPED_TRACE(action);
            // Collected once and compared twice, with the node's list and with the copy of each
            // sequencer.
            const std::vector<EngineObjectNode*> events = modelNodes(
                timeline.getEventsCount(), [&](std::size_t index) { return timeline.getEventsItem(index); });
            EXPECT_EQ(listed(timelineNode->getEvents()), events);
            for (const FollowingSequencer& sequencer : sequencers) {
                EXPECT_EQ(sequencer.events(), events);
            }
            EXPECT_EQ(listed(columnNode->getSlots()),
                      modelNodes(column.getSlotsCount(),
                                 [&](std::size_t index) { return column.getSlotsItem(index); }));
            for (std::size_t index = 0; index < column.getSlotsCount(); ++index) {
                auto& slot = dynamic_cast<core::MatrixSlot&>(*column.getSlotsItem(index));
                // Checked through the model's clip, so an emptied slot needs null on both sides.
                EXPECT_EQ(columnNode->getSlots().at(index)->getClipNode(), EngineObject::nodeOf(slot.getClip()));
            }
            EXPECT_EQ(listed(sharedNode->getTimelines()),
                      modelNodes(shared.getTimelinesCount(),
                                 [&](std::size_t index) { return shared.getTimelinesItem(index); }));
            // The released nodes are deleted after their objects, each once.
            manager.deliverComponentMessages();
            // Ends the run at the first action that fails, since later ones would mostly repeat
            // the mismatch. It breaks instead of returning: the audio thread must still be stopped
            // and joined, as destroying a joinable thread ends the process.
            if (::testing::Test::HasFailure()) {
                break;
            }
        }
        stop.store(true, std::memory_order_release);
        audio.join();
        // Takes up what the audio thread sent back in its last blocks. Only then can the number of
        // pending deletions be expected to be 0.
        manager.deliverComponentMessages();
        EXPECT_EQ(manager.getPendingDeletionCount(), 0u);
        EXPECT_EQ(audioAllocations, 0u);
        // Shows that the blocks really read something, so the allocation count and the sanitizers
        // had work to watch.
        EXPECT_NE(readSum, 0);
        for (const FollowingSequencer& sequencer : sequencers) {
            EXPECT_EQ(sequencer.removedElsewhere(), 0);
        }

        // Without an engine the objects leave their nodes to the roots, which delete what their lists still hold.
        timelineObject = nullptr;
        columnObject = nullptr;
        sharedObject = nullptr;
        // The sequencers are declared after the node and would be destroyed before it at the end
        // of the block. Deleting the node here means it tells them to detach while they still
        // exist.
        timelineNode.reset();
        for (const FollowingSequencer& sequencer : sequencers) {
            EXPECT_TRUE(sequencer.detached());
        }
    }
    core::NodeManager::setNodeEditsEnabled(false);
}

// The front end decides how long a list grows: hundreds of points or clips, inserted at the front, in the middle
// and at the end, one action each, go far past the room the lists are built with. The audio thread applies every
// batch without a heap call, and the lists follow their models.
TEST(TimelineEditsConcurrencyTest, ListsGrowFarPastTheirRoomWithoutAHeapCallOnTheAudioThread)
{
    // One insert per list and action and no removal, so each list ends with exactly this many
    // items.
    constexpr std::size_t GROWN_ITEMS = 400;
    const CoreModel model;
    core::NodeManager::setNodeEditsEnabled(true);
    {
        core::NodeManager manager;
        SmartPtr<ModelObject> timelineObject = model.make("arrangement_cue_marker_timeline");
        orrery::core::replaceValue<core::ArrangementCueMarkerTimelineClass::LoopRegionRelationshipDefinition>(
            *timelineObject, model.make("loop_region").get());
        SmartPtr<ModelObject> columnObject = model.make("matrix_track_slots");
        SmartPtr<ModelObject> sharedObject = model.make("shared_onset_timelines");
        auto& timeline = dynamic_cast<core::ArrangementCueMarkerTimeline&>(*timelineObject);
        auto& column = dynamic_cast<core::MatrixTrackSlots&>(*columnObject);
        auto& shared = dynamic_cast<core::SharedOnsetTimelines&>(*sharedObject);
        // The nodes are built from empty lists, so all 400 items of each list come through
        // batches.
        std::unique_ptr<core::CueMarkerTimelineNode> timelineNode(timeline.createNode<core::CueMarkerTimelineNode>());
        std::unique_ptr<core::MatrixTrackSlotsNode> columnNode(column.createNode<core::MatrixTrackSlotsNode>());
        std::unique_ptr<core::SharedOnsetTimelinesNode> sharedNode(
            shared.createNode<core::SharedOnsetTimelinesNode>());

        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> applied{0};
        std::size_t audioAllocations = 0;
        std::thread audio([&] {
            const engine::tests::AllocationCounter counter;
            while (!stop.load(std::memory_order_acquire)) {
                // The batches are applied first and counted afterwards, so a waiting test thread
                // sees finished lists.
                applied.fetch_add(manager.applyPublishedBatchesRtSafe(), std::memory_order_release);
            }
            audioAllocations = counter.getCount();
        });
        std::uint64_t published = 0;
        // Waits for whatever has been published up to the call. Only the test's thread changes
        // that number, so it needs no atomic.
        const auto waitForDrain = [&] {
            while (applied.load(std::memory_order_acquire) < published) {
                std::this_thread::yield();
            }
        };
        for (std::size_t item = 0; item < GROWN_ITEMS; ++item) {
            // Front, middle, end, in turn.
            const auto at = [item](std::size_t count) {
                // Each list holds as many items as turns have passed. Item 6 goes to index 0, item
                // 7 to 7 / 2 = 3 and item 8 to index 8, the end.
                return item % 3 == 0 ? 0 : item % 3 == 1 ? count / 2 : count;
            };
            manager.beginBatch();
            {
                const core::NodeManager::CurrentScope scope(&manager);
                timeline.insertIntoEvents(model.make("titled_cue_marker").get(), at(timeline.getEventsCount()));
                column.insertIntoSlots(model.make("matrix_slot").get(), at(column.getSlotsCount()));
                shared.insertIntoTimelines(model.make("onset_event_timeline").get(),
                                           at(shared.getTimelinesCount()));
            }
            manager.publishBatch();
            ++published;
            // Some batches wait for the next drain, which then applies several.
            if (item % 4 == 3) {
                // Reached at items 3, 7, 11 and so on, so up to four batches can stand published
                // before the test waits.
                waitForDrain();
                manager.deliverComponentMessages();
            }
        }
        // All batches must be applied before the stop: the audio loop tests the flag before it
        // applies, so a batch still waiting then would be left behind.
        waitForDrain();
        stop.store(true, std::memory_order_release);
        audio.join();
        manager.deliverComponentMessages();
        EXPECT_EQ(audioAllocations, 0u);

        // The model side of the comparison, as in the test above: the node of each item, in the
        // model's order.
        const auto nodesOf = [](std::size_t count, auto item) {
            std::vector<EngineObjectNode*> nodes;
            for (std::size_t index = 0; index < count; ++index) {
                nodes.push_back(dynamic_cast<EngineObject&>(*item(index)).getNode());
            }
            return nodes;
        };
        // Compared after the join, so the lists need no further synchronisation. The fixed count
        // makes a list with a lost or doubled item fail as well.
        EXPECT_EQ(listed(timelineNode->getEvents()),
                  nodesOf(GROWN_ITEMS, [&](std::size_t index) { return timeline.getEventsItem(index); }));
        EXPECT_EQ(listed(columnNode->getSlots()),
                  nodesOf(GROWN_ITEMS, [&](std::size_t index) { return column.getSlotsItem(index); }));
        EXPECT_EQ(listed(sharedNode->getTimelines()),
                  nodesOf(GROWN_ITEMS, [&](std::size_t index) { return shared.getTimelinesItem(index); }));

        // The objects go first, then the end of the block deletes the root nodes and after them
        // the manager. No sequencer watches here, so no root has to be reset by hand.
        timelineObject = nullptr;
        columnObject = nullptr;
        sharedObject = nullptr;
    }
    core::NodeManager::setNodeEditsEnabled(false);
}

} // namespace
} // namespace kst::sequencer_test
