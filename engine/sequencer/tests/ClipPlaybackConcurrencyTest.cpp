// A clip's playback events replaced a thousand times from the document thread, each in an action of the real node
// manager, while an audio thread applies the published batches between blocks and reads the content node's list
// and its count of lists every block: each list it reads is whole and the one its count names, the counts it sees
// only grow, it makes no heap call, and every replaced list comes back and is freed here (ASan, LSan and TSan see
// the rest).
#include "engine/sequencer/tests/CoreModel.h"

#include "engine/sequencer/ClipContentTimelineNodes.h"
#include "engine/sequencer/PlaybackEvents.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/model/core/InstrumentNoteClipContentTimeline.h"
#include "engine/model/core/KestrelCoreModule.h"

#include "engine/node/NodeManager.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/GeneratedAccessors.h"
#include "orrery/core/Model.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/String.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace kst::sequencer_test {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

constexpr std::uint32_t REPLACEMENTS = 1000;

/// records events, each with time version * 2^32 + its index, so a reader can tell which list it holds.
std::vector<std::uint8_t> eventsOf(std::uint32_t version, std::size_t records)
{
    std::vector<std::uint8_t> bytes(records * core::PlaybackEvent::SIZE);
    for (std::size_t index = 0; index < records; ++index) {
        core::PlaybackEvent event{};
        event.time = (static_cast<std::int64_t>(version) << 32) + static_cast<std::int64_t>(index);
        event.kind = core::PlaybackEvent::NOTE_ON;
        std::memcpy(bytes.data() + index * core::PlaybackEvent::SIZE, &event, sizeof event);
    }
    return bytes;
}

TEST(ClipPlaybackConcurrencyTest, ListsReplacedFromTheDocumentThreadReachTheAudioThreadWholeAndGoBackToBeFreed)
{
    const CoreModel model;
    const auto make = [&model](const char* className) { return model.make(className); };

    core::NodeManager::setNodeEditsEnabled(true);
    {
        core::NodeManager manager;
        SmartPtr<ModelObject> timelineObject = make("instrument_note_clip_content_timeline");
        auto& timeline = dynamic_cast<core::InstrumentNoteClipContentTimeline&>(*timelineObject);
        std::unique_ptr<core::NoteClipContentTimelineNode> node(
            timeline.createNode<core::NoteClipContentTimelineNode>());

        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> applied{0};
        std::size_t audioAllocations = 0;
        std::uint64_t misread = 0;
        std::uint64_t wentBack = 0;
        std::uint64_t readSum = 0;
        std::thread audio([&] {
            const engine::tests::AllocationCounter counter;
            std::uint32_t lastVersion = 0;
            while (!stop.load(std::memory_order_acquire)) {
                const std::size_t batches = manager.applyPublishedBatchesRtSafe();
                // A block: the list and its count, as a clip sequencer reads them.
                const std::uint32_t version = node->getPlaybackEventsVersion();
                const std::vector<core::PlaybackEvent>& events = node->getPlaybackEvents().getEvents();
                wentBack += version < lastVersion ? 1 : 0;
                lastVersion = version;
                for (std::size_t index = 0; index < events.size(); ++index) {
                    const std::int64_t expected =
                        (static_cast<std::int64_t>(version) << 32) + static_cast<std::int64_t>(index);
                    misread += events[index].time != expected ? 1 : 0;
                    readSum += static_cast<std::uint64_t>(events[index].time);
                }
                applied.fetch_add(batches, std::memory_order_release);   // pairs with the acquire below
            }
            audioAllocations = counter.getCount();
        });

        std::minstd_rand random(0x5eed);
        std::uint64_t published = 0;
        for (std::uint32_t version = 1; version <= REPLACEMENTS; ++version) {
            const std::vector<std::uint8_t> bytes = eventsOf(version, random() % 9);
            manager.beginBatch();
            {
                const core::NodeManager::CurrentScope scope(&manager);
                timeline.setEnginePlaybackEvents(bytes);
            }
            manager.publishBatch();
            ++published;
            while (applied.load(std::memory_order_acquire) < published) {   // pairs with the release above
                std::this_thread::yield();
            }
            // The batch came back with the list it replaced, freed here.
            manager.deliverComponentMessages();
            ASSERT_EQ(node->getPlaybackEventsVersion(), version);
            ASSERT_EQ(node->getPlaybackEvents().getEvents().size(), bytes.size() / core::PlaybackEvent::SIZE);
        }
        stop.store(true, std::memory_order_release);
        audio.join();
        manager.deliverComponentMessages();
        EXPECT_EQ(audioAllocations, 0u);
        EXPECT_EQ(misread, 0u);
        EXPECT_EQ(wentBack, 0u);
        EXPECT_NE(readSum, 0u);

        // Without an engine the object leaves its node to the test, which deletes it with its last list.
        timelineObject = nullptr;
        node.reset();
    }
    core::NodeManager::setNodeEditsEnabled(false);
}

} // namespace
} // namespace kst::sequencer_test
