// Launches and lane-delay changes sent from the document thread, each in a batch of the real node manager, while an
// audio thread applies the published batches between blocks and plays the note lane chain: the delay lines are
// made on the document thread and the replaced ones freed there, the audio thread makes no heap call, all four lanes
// always share one delay, a pair's voices stay within their contract and the mixed audio stays finite (TSan sees
// the rest).
#include "engine/sequencer/tests/NoteLaneChainRig.h"

#include "engine/node/NodeManager.h"

#include "engine/dsp/SampleDelay.h"
#include "engine/dsp/tests/AllocationCounter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace kst::sequencer_test {
namespace {

using core::NoteLaneSequencerChain;

constexpr int REQUESTS = 1500;
constexpr std::uint32_t LAUNCH_MESSAGE = 0;
constexpr std::uint32_t DELAY_MESSAGE = 20;
constexpr std::uint32_t FRAMES = 256;

/// Brings the lanes a delay and its four lines; after the node took them it holds the replaced lines, which go
/// with the message on the document thread.
class LaneDelayMessage final : public engine::Arguments {
public:
    explicit LaneDelayMessage(std::int32_t samples) : samples(samples)
    {
        for (auto& line : lines) {
            line = core::AudioNoteLane::makeGainDelay(samples);
        }
    }

    const std::int32_t samples;
    NoteLaneSequencerChain::DelayLines lines;
};

/// Stands where a track's node stands: message 0 launches its clip on the pair and with the crossfade it names in
/// the next block, message 20 hands the chain a new lane delay.
class ChainOwnerNode final : public core::EngineObjectNode {
public:
    explicit ChainOwnerNode(NoteLaneSequencerChain& chain) : mChain(chain) {}

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override
    {
        if (messageId == DELAY_MESSAGE) {
            auto* message = static_cast<LaneDelayMessage*>(arguments);
            refused += mChain.setDelay(message->samples, message->lines) ? 0 : 1;
        } else if (messageId == LAUNCH_MESSAGE && pendingCount < pending.size()) {
            pending[pendingCount++] = {static_cast<core::ClipEventNode*>(arguments->getEngineObject(0)),
                                       arguments->getInt32(1), arguments->getDouble(2)};
        }
    }

    struct Launch {
        core::ClipEventNode* clip;
        std::int32_t pair;
        double crossfade;
    };
    std::array<Launch, 8> pending{};
    std::size_t pendingCount = 0;
    std::uint64_t refused = 0;

private:
    NoteLaneSequencerChain& mChain;
};

class NoteLaneChainConcurrencyTest : public NoteLaneChainFixture {
};

TEST_F(NoteLaneChainConcurrencyTest, LaunchesAndLaneDelaysFromDocumentBatchesReachAPlayingChainBetweenBlocks)
{
    std::vector<core::ClipEventNode*> clips;
    for (std::uint8_t key = 60; key < 64; ++key) {
        clips.push_back(&clip(key % 2 == 0, {playbackEvent(1, 0, 0, key, 0.8f),
                                            playbackEvent(2, WHOLE_BEAT / 8, 0, key, 0.2f)}));
    }
    ChainOwnerNode node(*chain);

    core::NodeManager::setNodeEditsEnabled(true);
    {
        core::NodeManager manager;
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> applied{0};
        std::size_t allocations = 0;
        std::uint64_t mixedDelays = 0;
        std::uint64_t brokenVoices = 0;
        std::uint64_t notFinite = 0;
        std::uint64_t launches = 0;
        std::thread audio([&] {
            block(FRAMES); // the transport's tables and the note gathering get their room
            mEmitted.reserve(1 << 20);
            const engine::tests::AllocationCounter counter;
            while (!stop.load(std::memory_order_acquire)) {
                const std::size_t batches = manager.applyPublishedBatchesRtSafe();
                std::array<ChainInput, 8> inputs{};
                for (std::size_t index = 0; index < node.pendingCount; ++index) {
                    const auto& launch = node.pending[index];
                    inputs[index] = {engine::ClipEvent::LAUNCH_CLIP, launch.pair, launch.clip,
                                     static_cast<std::uint32_t>(index * 16)};
                    inputs[index].crossfade = launch.crossfade;
                }
                launches += node.pendingCount;
                block(FRAMES, inputs.data(), node.pendingCount);
                node.pendingCount = 0;
                const std::int32_t delay = chain->getLane(0, 0).getDelay();
                for (std::uint32_t pair = 0; pair < 2; ++pair) {
                    const std::int32_t voice = chain->getCurrentVoice(pair);
                    brokenVoices += voice == 0 || voice == 1 ? 0 : 1;
                    for (std::uint32_t v = 0; v < 2; ++v) {
                        const core::AudioNoteLane& lane = chain->getLane(pair, v);
                        mixedDelays += lane.getDelay() == delay ? 0 : 1;
                        const bool counting = chain->getStopCountdown(pair, v) != NoteLaneSequencerChain::NO_COUNTDOWN;
                        brokenVoices += counting && lane.getEvents() == nullptr ? 1 : 0;
                    }
                }
                const auto& output = *static_cast<engine::AudioOutport*>(chain->getOutport(0))->getBuffer();
                // The whole mixed block: a constant buffer holds one frame, a per-sample one the block's.
                const std::size_t samples = static_cast<std::size_t>(output.getChannelCount()) *
                                            (output.isConstant() ? 1u : static_cast<std::size_t>(FRAMES));
                notFinite += std::all_of(output.getSamples(), output.getSamples() + samples,
                                         [](float sample) { return std::isfinite(sample); })
                                 ? 0
                                 : 1;
                applied.fetch_add(batches, std::memory_order_release); // pairs with the acquire below
            }
            allocations = counter.getCount();
        });

        std::minstd_rand random(0xc4a1);
        std::uint64_t published = 0;
        std::int32_t lastDelay = 0;
        for (int request = 0; request < REQUESTS; ++request) {
            manager.beginBatch();
            if (random() % 4 == 0) {
                lastDelay = static_cast<std::int32_t>(random() % 300);
                manager.sendMessageToNode(&node, DELAY_MESSAGE, new LaneDelayMessage(lastDelay));
            } else {
                auto* arguments = new engine::Arguments();
                arguments->addEngineObject(clips[random() % clips.size()]);
                arguments->addInt32(static_cast<std::int32_t>(random() % 2));
                arguments->addDouble(static_cast<double>(random() % 3) / 4.0);
                manager.sendMessageToNode(&node, LAUNCH_MESSAGE, arguments);
            }
            manager.publishBatch();
            ++published;
            if (request % 16 == 0) {
                while (applied.load(std::memory_order_acquire) < published) { // pairs with the release above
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
        EXPECT_EQ(node.refused, 0u);
        EXPECT_EQ(mixedDelays, 0u);
        EXPECT_EQ(chain->getLane(1, 1).getDelay(), lastDelay) << "the last delay sent is the one in force";
        EXPECT_EQ(brokenVoices, 0u);
        EXPECT_EQ(notFinite, 0u);
        EXPECT_GT(launches, 0u);
        EXPECT_FALSE(mEmitted.empty());
    }
    core::NodeManager::setNodeEditsEnabled(false);
}

} // namespace
} // namespace kst::sequencer_test
