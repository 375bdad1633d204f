// A note lane playing while the document thread replaces its clip's playback events (through the content node's
// message, in actions of the real node manager) while it loops, and changes its delay (a message that brings the gain delay line
// built on the document thread): every note-on the lane sends gets exactly one note-off, never one too many, the
// lane's sounding notes are those whose note-on went out last, each delay arrives with a line that holds it, the
// audio thread makes no heap call, and every replaced list and line goes back to the document thread to be freed.
#include "engine/sequencer/tests/NoteLaneFixture.h"

#include "engine/node/NodeManager.h"

#include "engine/dsp/SampleDelay.h"
#include "engine/dsp/tests/AllocationCounter.h"

#include <atomic>
#include <random>
#include <thread>

namespace kst::sequencer_test {
namespace {

using core::AudioNoteLane;

constexpr std::uint32_t EDITS = 300;
constexpr std::uint32_t DELAY_MESSAGE = 20;

/// A new delay and the line built for it; the line it replaces leaves in the message.
class DelayMessage final : public engine::Arguments {
public:
    explicit DelayMessage(std::int32_t samples) : line(AudioNoteLane::makeGainDelay(samples)) { addInt32(samples); }
    std::unique_ptr<engine::SampleDelay> line;
};

/// The lane as its chain holds it, taking the delay messages.
class LaneNode final : public core::EngineObjectNode {
public:
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override
    {
        auto* message = dynamic_cast<DelayMessage*>(arguments);
        if (messageId == DELAY_MESSAGE && message != nullptr) {
            refused += lane.setDelay(message->getInt32(0), message->line) ? 0 : 1;
            lastDelay = message->getInt32(0);
        }
    }

    AudioNoteLane lane{256};
    std::uint32_t refused = 0;
    std::int32_t lastDelay = 0;
};

/// Note events written as the front end writes them: notes of random keys across half a beat, which the lane
/// reaches within its first 48 blocks whatever the threads' speeds.
std::vector<std::uint8_t> randomNotes(std::minstd_rand& random)
{
    std::vector<core::PlaybackEvent> events;
    for (std::uint32_t index = random() % 24; index > 0; --index) {
        const std::int64_t on = static_cast<std::int64_t>(random() % 32) * (WHOLE_BEAT / 64);
        const auto channel = static_cast<std::uint8_t>(random() % 2);
        const auto key = static_cast<std::uint8_t>(60 + random() % 8);
        events.push_back(playbackEvent(1, on, channel, key, 0.5f));
        events.push_back(playbackEvent(2, on + WHOLE_BEAT / 32 * (1 + random() % 8), channel, key, 0.5f));
    }
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    std::vector<std::uint8_t> bytes(events.size() * core::PlaybackEvent::SIZE);
    if (!events.empty()) {
        std::memcpy(bytes.data(), events.data(), bytes.size());
    }
    return bytes;
}

TEST(AudioNoteLaneConcurrencyTest, EditsAndDelaysFromTheDocumentThreadLeaveEveryNoteOnWithOneNoteOff)
{
    const CoreModel model;
    core::installAnalysisNodeFactories();
    core::NodeManager::setNodeEditsEnabled(true);
    {
        core::NodeManager manager;
        base::core::SmartPtr<orrery::core::ModelObject> object = model.make("instrument_note_clip_content_timeline");
        auto& timeline = dynamic_cast<core::InstrumentNoteClipContentTimeline&>(*object);
        std::unique_ptr<core::NoteClipContentTimelineNode> content(
            timeline.createNode<core::NoteClipContentTimelineNode>());
        LaneNode node;

        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> applied{0};
        std::size_t audioAllocations = 0;
        std::uint64_t faults = 0;
        std::uint64_t noteOns = 0;
        std::uint64_t blocks = 0;
        std::thread audio([&] {
            BlockTransport transport;
            AudioNoteLane& lane = node.lane;
            engine::ActiveNoteSet on;
            const auto play = [&](const std::function<void(const engine::Context&)>& body) {
                const engine::Context& context = transport.next(256, blocks == 0);
                lane.beginBlock(context, {});
                body(context);
                lane.flushPending(context);
                const auto& buffer = *lane.getNoteOutport().getEvents<engine::NoteEvent>();
                for (std::uint32_t index = 0; index < buffer.getCount(); ++index) {
                    const engine::NoteEvent& event = buffer[index];
                    const bool sounding = on.contains(event.channel, event.key);
                    if (event.eventType == engine::NoteEvent::NOTE_ON) {
                        faults += sounding ? 1 : 0;
                        on.add(event.channel, event.key);
                        ++noteOns;
                    } else if (event.eventType == engine::NoteEvent::NOTE_OFF) {
                        faults += sounding ? 0 : 1;
                        on.remove(event.channel, event.key);
                    }
                }
                faults += std::memcmp(on.bits, lane.getSoundingNotes().bits, sizeof on.bits) != 0 ? 1 : 0;
                faults += lane.getDelay() != node.lastDelay ||
                                  lane.getGainDelay().getLength() <= static_cast<std::uint32_t>(lane.getDelay())
                              ? 1
                              : 0;
                ++blocks;
            };
            const engine::tests::AllocationCounter counter;
            lane.loadClip(content.get(), true, {});
            play([&](const engine::Context& context) {
                lane.locate(context, 0, context.beatPositions[0].getRaw(), 0, 0);
                lane.processRange(context, 0, 256);
            });
            while (!stop.load(std::memory_order_acquire)) {
                const std::size_t batches = manager.applyPublishedBatchesRtSafe();
                play([&](const engine::Context& context) {
                    // The clip loops over its beat, as the chain relocates a looping clip.
                    if (lane.getContentPosition() >= WHOLE_BEAT) {
                        lane.stopAll(context, 0, true);
                        lane.endExpressions(0);
                        lane.locate(context, 0, context.beatPositions[0].getRaw(), 0, 0);
                    }
                    lane.processRange(context, 0, 100);
                    lane.processRange(context, 100, 256);
                });
                applied.fetch_add(batches, std::memory_order_release);   // pairs with the acquire below
            }
            play([&](const engine::Context& context) {
                lane.stopAll(context, 0, false);
                lane.clearClip();
                lane.processRange(context, 0, 256);
            });
            faults += engine::hasActiveNotes(on) ? 1 : 0;
            audioAllocations = counter.getCount();
        });

        std::minstd_rand random(0x1a9e);
        std::uint64_t published = 0;
        for (std::uint32_t edit = 1; edit <= EDITS; ++edit) {
            const std::vector<std::uint8_t> bytes = randomNotes(random);
            manager.beginBatch();
            {
                const core::NodeManager::CurrentScope scope(&manager);
                timeline.setEnginePlaybackEvents(bytes);
                if (edit % 3 == 0) {
                    manager.sendMessageToNode(&node, DELAY_MESSAGE,
                                              new DelayMessage(static_cast<std::int32_t>(random() % 300)));
                }
            }
            manager.publishBatch();
            ++published;
            while (applied.load(std::memory_order_acquire) < published) {   // pairs with the release above
                std::this_thread::yield();
            }
            // The batch came back with the list and the line it replaced, freed here.
            manager.deliverComponentMessages();
        }
        stop.store(true, std::memory_order_release);
        audio.join();
        manager.deliverComponentMessages();
        EXPECT_EQ(audioAllocations, 0u);
        EXPECT_EQ(faults, 0u);
        EXPECT_EQ(node.refused, 0u);
        EXPECT_GT(noteOns, 20u);
        EXPECT_GE(blocks, EDITS);

        object = nullptr;
        content.reset();
    }
    core::NodeManager::setNodeEditsEnabled(false);
}

} // namespace
} // namespace kst::sequencer_test
