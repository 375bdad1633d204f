// The transport's, the metronome's and the Link component's settings stored from the front end's side, batch after
// batch, while an audio thread runs the project's blocks: every store's message goes to the audio side and its
// arguments come back to be freed, the transport stays stopped (no setting starts it) and each stored value ends
// as the last store left it. Then the same while the transport plays and the metronome clicks: positions, tempo
// maps and click settings reach the audio thread's nodes, which end with the last values sent.
#include "engine/process/tests/PrepareBlockThread.h"
#include "engine/process/tests/ProjectModel.h"

#include "engine/transport/AbletonLinkComponent.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/transport/Metronome.h"
#include "engine/transport/MetronomeProcessor.h"
#include "engine/transport/Transport.h"
#include "engine/transport/TransportNodes.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace kst::process_test {
namespace {

TEST(TransportModelConcurrencyTest, SettingsStoredWhileTheProjectRunsLeaveTheTransportStoppedAndTheLastValuesStored)
{
    ProjectModel project;
    core::KestrelDocumentNode& root = project.build();
    auto& transport = dynamic_cast<core::Transport&>(*project.document().getTransport());
    auto& metronome = dynamic_cast<core::Metronome&>(*project.document().getMetronome());
    auto& link = dynamic_cast<core::AbletonLinkComponent&>(*transport.getAbletonLinkComponent());
    project.chunk();
    const core::TransportNode* node = root.getTransportNode();
    ASSERT_NE(node, nullptr);

    const orrery::core::EnumValue* modes[] = {&core::AutomationWriteMode::LATCH, &core::AutomationWriteMode::TOUCH,
                                              &core::AutomationWriteMode::WRITE};
    std::mt19937 random(84);
    bool flag = false;
    double seconds = 0.0;
    std::int32_t bars = 0;
    const orrery::core::EnumValue* mode = modes[0];
    double level = -12.0;
    {
        // The audio thread reads the node's run state as its blocks do; counting the playing blocks keeps the read.
        std::atomic<std::uint64_t> playingBlocks{0};
        const PrepareBlockThread audio(root, [&] {
            if (node->isPlaying()) {
                playingBlocks.fetch_add(1, std::memory_order_relaxed);   // this thread's alone: no partner
            }
        });
        for (int batch = 0; batch < 300; ++batch) {
            project.action([&] {
                const int stores = std::uniform_int_distribution<int>(1, 3)(random);
                for (int index = 0; index < stores; ++index) {
                    flag = std::uniform_int_distribution<int>(0, 1)(random) == 1;
                    seconds = std::uniform_real_distribution<double>(0.0, 60.0)(random);
                    bars = std::uniform_int_distribution<std::int32_t>(-2, 4)(random);
                    mode = modes[std::uniform_int_distribution<int>(0, 2)(random)];
                    level = std::uniform_real_distribution<double>(-48.0, 0.0)(random);
                    transport.setRecord(flag);
                    transport.setPunchIn(flag);
                    transport.setWriteClipLauncherAutomation(!flag);
                    transport.setLoopStartTimeInSeconds(seconds);
                    transport.setPlaybackStopAfterDuration(seconds);
                    transport.setPreRollOnTransportStart(bars);
                    transport.setAutomationWriteMode(mode);
                    metronome.setMetronomeEnabled(flag);
                    metronome.setLevel(level);
                    link.setOffsetMs(seconds);
                }
            });
            audio.waitForAppliedBatches();
            project.tick();
        }
        EXPECT_EQ(playingBlocks.load(std::memory_order_relaxed), 0u);
    }
    EXPECT_FALSE(node->isPlaying());
    EXPECT_EQ(transport.getRecord(), flag);
    EXPECT_EQ(transport.getPunchIn(), flag);
    EXPECT_EQ(transport.getWriteClipLauncherAutomation(), !flag);
    EXPECT_EQ(transport.getLoopStartTimeInSeconds(), seconds);
    EXPECT_EQ(transport.getPlaybackStopAfterDuration(), seconds);
    EXPECT_EQ(transport.getPreRollOnTransportStart(), bars);
    EXPECT_EQ(transport.getAutomationWriteMode(), mode);
    EXPECT_EQ(metronome.getMetronomeEnabled(), flag);
    EXPECT_EQ(metronome.getLevel(), level);
    EXPECT_EQ(link.getOffsetMs(), seconds);
}

TEST(TransportModelConcurrencyTest, SettingsStoredWhileTheTransportPlaysAndTheMetronomeClicksReachTheirNodes)
{
    // The processors are built for this engine's rate and block.
    const engine::tests::TestEngine engine(256, 48000.0);
    ProjectModel project;
    core::KestrelDocumentNode& root = project.build();
    auto& transport = dynamic_cast<core::Transport&>(*project.document().getTransport());
    auto& metronome = dynamic_cast<core::Metronome&>(*project.document().getMetronome());
    project.chunk();
    core::TransportNode* node = root.getTransportNode();
    auto* click = dynamic_cast<core::MetronomeNode*>(root.getFixedChild(core::KestrelDocumentNode::METRONOME));
    ASSERT_NE(node, nullptr);
    ASSERT_NE(click, nullptr);
    project.edit([&] {
        metronome.setMetronomeEnabled(true);
        transport.transportReadyToStart();
    });
    ASSERT_TRUE(node->isPlaying());

    std::mt19937 random(115);
    double level = -12.0;
    std::vector<double> map;
    engine::Context engineContext;
    engineContext.sampleRate = 48000.0;
    engineContext.inverseSampleRate = 1.0 / 48000.0;
    engineContext.blockFrames = 256;
    engine::Context context;
    std::uint64_t clickingBlocks = 0;   // the audio thread's alone until it has ended
    {
        const PrepareBlockThread audio(root, [&] {
            node->processBlock(&engineContext, 0);
            node->fillContext(&engineContext, &context, 0);
            node->fillTimeSignatures(context);
            node->clearTicks();
            node->collectTickEvents(&context, 1);
            context.tickCount = node->getTickCount();
            click->getProcessFunc()(&context);
            node->finishBlock(&context);
            const auto* output = static_cast<engine::AudioOutport*>(click->getProcessor()->getOutport(0));
            clickingBlocks += output->getBuffer()->isConstant() ? 0 : 1;
        });
        for (int batch = 0; batch < 200; ++batch) {
            project.action([&] {
                level = std::uniform_real_distribution<double>(-48.0, 0.0)(random);
                const double beat = std::uniform_real_distribution<double>(0.0, 64.0)(random);
                map = {0.0, 0.0, std::uniform_real_distribution<double>(60.0, 180.0)(random), 1.0, 0.0, 0.0, 0.0, 0.0};
                metronome.setLevel(level);
                metronome.setPlayTicks(batch % 2 == 0);
                metronome.setTimeAlignmentDelay(batch % 7);
                transport.setPlaybackStartTime(beat);
                transport.setLoopStartTimeInSeconds(beat / 2.0);
                transport.setTempoMap(map);
            });
            audio.waitForAppliedBatches();
            project.tick();
        }
    }
    EXPECT_TRUE(node->isPlaying()) << "no setting stops it";
    EXPECT_GT(clickingBlocks, 0u);
    EXPECT_EQ(click->getProcessor()->getLevelGain(), static_cast<float>(std::pow(10.0, level * 0.05)));
    EXPECT_EQ(transport.getTempoMap(), map);
    EXPECT_EQ(metronome.getLevel(), level);
}

} // namespace
} // namespace kst::process_test
