// Launch requests, stop requests and removed clips sent from the document thread, each in a batch of the real node
// manager, while an audio thread applies the published batches between blocks and runs the track sequencer over a
// playing transport: the audio thread makes no heap call, every start it writes meets one stop before the next, at
// most one clip counts as started, and nothing it names is a clip the document removed before the block (TSan sees
// the rest).
#include "engine/sequencer/tests/TrackSequencerHarness.h"

#include "engine/node/NodeManager.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace kst::sequencer_test {
namespace {

constexpr int REQUESTS = 2000;
constexpr std::uint32_t LAUNCH_MESSAGE = 0;
constexpr std::uint32_t STOP_MESSAGE = 3;
constexpr std::uint32_t FORGET_MESSAGE = 17;

/// Stands where a track's node stands: it turns its messages into the sequencer's requests and owns nothing the
/// sequencer tells it but counts.
class RequestNode final : public core::EngineObjectNode, public core::TrackSequencerOwner {
public:
    explicit RequestNode(core::TrackSequencerProcessor& sequencer) : mSequencer(sequencer)
    {
        mSequencer.setTrackOwner(this);
    }

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override
    {
        auto* clip = arguments != nullptr && arguments->getCount() > 0
                         ? static_cast<core::ClipEventNode*>(arguments->getEngineObject(0))
                         : nullptr;
        switch (messageId) {
        case LAUNCH_MESSAGE:
            mSequencer.requestLaunchClip(clip);
            break;
        case STOP_MESSAGE:
            mSequencer.requestLaunchClip(nullptr);
            break;
        case FORGET_MESSAGE:
            mSequencer.forgetClip(clip);
            break;
        default:
            break;
        }
    }

    void appendLaunchReport(std::int32_t, std::int32_t, core::EngineObjectInterface*) noexcept override { ++reports; }
    core::LauncherStatus& getLauncherStatus() noexcept override { return status; }
    void sendMessageToModel(std::uint32_t, engine::Arguments* arguments) noexcept override
    {
        ++messages;
        delete arguments;
    }
    const core::EngineObjectNode* getLauncherSlots() const noexcept override { return nullptr; }
    base::core::MersenneTwister* getRandomGenerator() noexcept override { return nullptr; }
    const engine::TimeSignature* getCurrentTimeSignature() const noexcept override { return nullptr; }
    void followLauncherTimeSignature(const engine::TimeSignature&, std::int32_t) noexcept override {}

    std::uint64_t reports = 0;
    std::uint64_t messages = 0;
    core::LauncherStatus status;

private:
    core::TrackSequencerProcessor& mSequencer;
};

TEST(TrackSequencerConcurrencyTest, RequestsAndRemovalsFromDocumentBatchesReachAPlayingSequencerBetweenBlocks)
{
    TrackSequencerRig rig;
    std::vector<core::ClipEventNode*> clips;
    for (const char* name : {"a", "b", "c", "d"}) {
        ClipSetup setup;
        setup.audio = name[0] % 2 == 0;
        setup.quantization = name[0] == 'a' ? "off" : "sixteenth";
        setup.followAction = "stop";
        setup.followActionDelay = 0.5;
        clips.push_back(&rig.clip(name, setup));
    }
    RequestNode node(rig.sequencer);
    rig.transport.start();

    core::NodeManager::setNodeEditsEnabled(true);
    {
        core::NodeManager manager;
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> applied{0};
        std::size_t allocations = 0;
        std::uint64_t unmatched = 0;
        std::uint64_t starts = 0;
        std::uint64_t badCounts = 0;
        std::thread audio([&] {
            rig.run(256);   // the transport's tables get their room
            const engine::tests::AllocationCounter counter;
            bool sounding = false;
            while (!stop.load(std::memory_order_acquire)) {
                const std::size_t batches = manager.applyPublishedBatchesRtSafe();
                const engine::Context& context = rig.transport.next(256);
                rig.sequencer.processf(&context);
                const auto& written = rig.sequencer.getEvents();
                for (std::uint32_t index = 0; index < written.getCount(); ++index) {
                    const std::uint32_t kind = written[index].kind;
                    if (kind == engine::ClipEvent::LAUNCH_CLIP) {
                        unmatched += sounding ? 1 : 0;
                        sounding = true;
                        ++starts;
                    } else if (kind == engine::ClipEvent::STOP_CLIP) {
                        unmatched += sounding ? 0 : 1;
                        sounding = false;
                    }
                }
                const std::int32_t started = rig.sequencer.getStartedClipCount();
                badCounts += started < 0 || started > 1 ? 1 : 0;
                applied.fetch_add(batches, std::memory_order_release);   // pairs with the acquire below
            }
            allocations = counter.getCount();
        });

        std::minstd_rand random(0x5eed);
        std::uint64_t published = 0;
        for (int request = 0; request < REQUESTS; ++request) {
            core::ClipEventNode* clip = clips[random() % clips.size()];
            const std::uint32_t choice = random() % 8;
            const std::uint32_t message = choice < 5 ? LAUNCH_MESSAGE : choice < 7 ? FORGET_MESSAGE : STOP_MESSAGE;
            auto* arguments = new engine::Arguments();
            arguments->addEngineObject(clip);
            manager.beginBatch();
            manager.sendMessageToNode(&node, message, arguments);
            manager.publishBatch();
            ++published;
            if (request % 16 == 0) {
                while (applied.load(std::memory_order_acquire) < published) {   // pairs with the release above
                    std::this_thread::yield();
                }
                manager.deliverComponentMessages();
            }
        }
        while (applied.load(std::memory_order_acquire) < published) {
            std::this_thread::yield();
        }
        stop.store(true, std::memory_order_release);
        audio.join();
        manager.deliverComponentMessages();
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(unmatched, 0u);
        EXPECT_EQ(badCounts, 0u);
        EXPECT_GT(starts, 0u);
        EXPECT_GT(node.messages, 0u);
    }
    core::NodeManager::setNodeEditsEnabled(false);
}

} // namespace
} // namespace kst::sequencer_test
