/*
 * Exercises the engine by calling its block processing directly from the test's thread, so that
 * the number and length of blocks stand in for time and no test waits for an audio callback. A
 * test makes an engine on a device, initialises it, runs blocks and then reads the engine's
 * context, mode or position. Those that need a transport or nodes also build a project document
 * and do the engine's initialisation inside a project action. The attached flag and the current
 * engine are process-wide, so a test that left them set would be seen by the next.
 */
#include "engine/process/KestrelEngine.h"
#include "engine/process/tests/ProjectModel.h"

#include "engine/transport/TransportNodes.h"

#include "engine/audio_io/DummyAudioHostApiIoDevice.h"
#include "engine/io_device/tests/ScriptedIoDevice.h"
#include "engine/graph/AudioBlockSignals.h"
#include "engine/node/ProcessorTables.h"

#include "base/core/FreshPageArena.h"
#include "platform/run_loop/RunLoop.h"
#include "pluginhost/PluginHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace kst::core {
namespace {

using engine::tests::ScriptedIoDevice;

// Serves both as the scripted device's buffer size and as the block length in the transport and
// page tests, so a block there is exactly one device buffer.
constexpr std::int32_t DEVICE_BUFFER = 256;

// An initialised engine without a document, for tests that need only its block bookkeeping.
struct EngineOnDevice {
    explicit EngineOnDevice(double sampleRate)
        : device(new ScriptedIoDevice(false, sampleRate, DEVICE_BUFFER)), engine(device, nullptr)
    {
        engine.init();
    }

    /// The blocks, of those processed now, that carried the display-tick flag.
    std::vector<int> tickingBlocks(int blocks, std::uint32_t frames)
    {
        // Indices count from this call's first block, while the engine's own tick and busy state
        // carries over from earlier calls.
        std::vector<int> ticking;
        for (int block = 0; block < blocks; ++block) {
            engine.processBlock(frames);
            if (engine.getContext().displayTick) {
                ticking.push_back(block);
            }
        }
        return ticking;
    }

    // Declared before the engine because members are built in this order and the engine's
    // initialiser takes the device; the engine is likewise destroyed first.
    base::core::SmartPtr<ScriptedIoDevice> device;
    KestrelEngine engine;
};

TEST(KestrelEngineTest, DisplayTicksUseTheSinglePrecisionFifteenMilliseconds)
{
    // The float nearest 0.015 lies slightly below it, so 48000 frames a second give about
    // 719.99998 frames, cut to 719 rather than 720. In the same way 96000 gives 1439, and 44100
    // gives 661 from 661.5.
    struct Case {
        double sampleRate;
        int framesPerTick;
    };
    for (const Case& test : {Case{48000.0, 719}, Case{44100.0, 661}, Case{96000.0, 1439}}) {
        EngineOnDevice running(test.sampleRate);
        const int ticks = test.framesPerTick;
        // Blocks of one frame make a block's index equal to the frames elapsed. The extra block
        // beyond two periods is the one that carries the third tick.
        EXPECT_EQ(running.tickingBlocks(2 * ticks + 1, 1), (std::vector<int>{0, ticks, 2 * ticks}))
            << test.sampleRate;
    }
}

TEST(KestrelEngineTest, LongBlocksTickEveryBlockAndOfflineRenderingNever)
{
    // A tick is due every 661 frames at this rate, so a block of 1024 is always longer than the
    // period.
    EngineOnDevice running(44100.0);
    EXPECT_EQ(running.tickingBlocks(20, 1024).size(), 20u);
    const std::uint64_t counted = running.engine.getContext().blockCounter;
    running.engine.exchangeMode(engine::Engine::MODE_OFFLINE);
    EXPECT_TRUE(running.tickingBlocks(20, 1024).empty());
    // Offline blocks still advance the counter; only the tick flag is withheld.
    EXPECT_EQ(running.engine.getContext().blockCounter, counted + 20);
}

TEST(KestrelEngineTest, MarkingBusyAgainRestartsTheFiftyTicks)
{
    EngineOnDevice running(44100.0);
    EXPECT_FALSE(running.engine.isBusy());
    running.engine.markBusy();
    running.tickingBlocks(30, 1024);
    running.engine.markBusy();
    // Had the second mark not restarted the count, 30 + 49 = 79 ticks would already have passed
    // the fifty and the engine would no longer be busy. One more block then ends the report
    // exactly on the last tick.
    running.tickingBlocks(KestrelEngine::BUSY_TICKS - 1, 1024);
    EXPECT_TRUE(running.engine.isBusy());
    running.tickingBlocks(1, 1024);
    EXPECT_FALSE(running.engine.isBusy());
    // Offline blocks carry no tick, so they do not count the report down.
    running.engine.markBusy();
    running.engine.exchangeMode(engine::Engine::MODE_OFFLINE);
    running.tickingBlocks(100, 1024);
    EXPECT_TRUE(running.engine.isBusy());
}

TEST(KestrelEngineTest, InitAttachesAndDetachingClearsTheFlag)
{
    {
        // The inner scope destroys the engine before the final checks, which show that no current
        // engine remains after it.
        EngineOnDevice running(48000.0);
        EXPECT_NE(ProcessorTables::getCurveTable(), nullptr);
        EXPECT_EQ(engine::Engine::getCurrent(), &running.engine);
        EXPECT_EQ(running.engine.getMode(), engine::Engine::MODE_RUNNING);
        EXPECT_TRUE(engine::AudioBlockSignals::projectEngineAttached.load());
        EXPECT_EQ(running.engine.getPlayPosition(), 0);
        EXPECT_FALSE(running.engine.checkForHungPlugins(1000));
        running.engine.detach();
        EXPECT_EQ(running.engine.getMode(), engine::Engine::MODE_DETACHED);
        EXPECT_FALSE(engine::AudioBlockSignals::projectEngineAttached.load());
    }
    EXPECT_FALSE(engine::AudioBlockSignals::projectEngineAttached.load());
    EXPECT_EQ(engine::Engine::getCurrent(), nullptr);
}

TEST(KestrelEngineTest, JacksPositionIsTheTransportsOnceABlockRanAndNoneWhileTheDocumentThreadOwnsTheGraph)
{
    process_test::ProjectModel project;
    base::core::SmartPtr<ScriptedIoDevice> device(new ScriptedIoDevice(true, 48000.0, DEVICE_BUFFER));
    KestrelEngine engine(device, &project.document());
    project.action([&] { engine.init(); });
    preferences::MusicalPosition position;
    EXPECT_FALSE(engine.getBlockPosition(position)) << "before the first block";

    engine.processBlock(DEVICE_BUFFER);
    ASSERT_TRUE(engine.getBlockPosition(position));
    EXPECT_EQ(position.beatPosition, 0);
    ASSERT_NE(position.timeSignature, nullptr);
    EXPECT_EQ(position.timeSignature->packed, engine::TimeSignature::getDefault().value);
    EXPECT_EQ(position.beatsPerMinute, TransportNode::FIRST_BLOCK_TEMPO) << "the first block's own tempo";

    // The second block starts 256 frames on: 256 / 24000 beats at 120 beats per minute and 48 kHz.
    engine.startTransport();
    // The position is that of the start of the latest block: the first block after the start
    // begins at beat 0, and the second moves it on.
    engine.processBlock(DEVICE_BUFFER);
    engine.processBlock(DEVICE_BUFFER);
    ASSERT_TRUE(engine.getBlockPosition(position));
    // Beat positions are integers with 2^32 units to a beat, so 256 / 24000 of a beat is
    // 45812984.49 units, rounded to 45812984.
    EXPECT_EQ(position.beatPosition, std::llround(4294967296.0 * DEVICE_BUFFER / 24000.0));
    EXPECT_EQ(engine.getPlayPosition(), position.beatPosition);

    engine.exchangeMode(engine::Engine::MODE_OFFLINE);
    EXPECT_FALSE(engine.getBlockPosition(position));
    engine.stopTransport();
    EXPECT_TRUE(project.node()->getTransportNode()->isPlaying()) << "an offline render's transport is left alone";
    engine.detach();
}

TEST(KestrelEngineTest, TheDocumentsNodesTakeFreshPagesThatAreUnmappedOnlyOnceTheAudioSideLetGoOfTheNodes)
{
    // Taken before the project exists, so that the last check can demand a return to exactly this
    // count.
    const std::size_t mappedBefore = base::core::FreshPageArena::getMappedBlockCount();
    process_test::ProjectModel project;
    base::core::SmartPtr<ScriptedIoDevice> device(new ScriptedIoDevice(true, 48000.0, DEVICE_BUFFER));
    // Held by pointer so that the engine can be destroyed before the final count, while the
    // project is still alive.
    auto engine = std::make_unique<KestrelEngine>(device, &project.document());
    project.action([&] { engine->init(); });
    const std::size_t mapped = base::core::FreshPageArena::getMappedBlockCount();
    EXPECT_GT(mapped, mappedBefore);
    engine->processBlock(DEVICE_BUFFER);
    engine->detach();

    // From here the order matters: dropping the document leaves the nodes held by the audio side,
    // the chunk releases them, and the tick and the engine's end come before the pages are
    // expected back.
    project.action([&] { project.dropDocument(); });
    EXPECT_EQ(base::core::FreshPageArena::getMappedBlockCount(), mapped) << "the audio side still holds the nodes";
    project.chunk();
    EXPECT_EQ(base::core::FreshPageArena::getMappedBlockCount(), mapped) << "released, not yet deleted";
    project.tick();
    engine.reset();
    EXPECT_EQ(base::core::FreshPageArena::getMappedBlockCount(), mappedBefore);
}

TEST(KestrelEngineTest, AStartedEngineTellsThePluginHostItsRateBlockSizeAndDevice)
{
    // Made before the engine starts and never passed to it: the engine has to find the host by
    // itself.
    const base::core::SmartPtr<pluginhost::PluginHost> host = new pluginhost::PluginHost(false);
    EXPECT_EQ(host->getAudioDeviceKind(), pluginhost::PluginHost::NO_AUDIO_DEVICE);
    preferences::DummyDeviceMode mode;
    mode.realtime = false;
    const base::core::SmartPtr<engine::IoDevice> device(
        new preferences::DummyAudioHostApiIoDevice(48000, 512, 2, 2, mode));
    device->open();
    KestrelEngine engine(device, nullptr);
    engine.init();
    EXPECT_EQ(host->getSampleRate(), 0) << "handed over on the host's main thread";
    // The test's thread made the host, so its loop is the host's main loop.
    while (platform::RunLoop::current().runFor(std::chrono::milliseconds(50), true) ==
           platform::RunLoop::RunResult::HANDLED_SOURCE) {
    }
    // The loop above repeats for as long as a pass handled a source, so several queued hand-overs
    // are all delivered before these checks.
    EXPECT_EQ(host->getSampleRate(), 48000);
    EXPECT_EQ(host->getBlockSize(), engine.getInternalBlockSize());
    EXPECT_EQ(host->getBlockSize(), 512);
    EXPECT_EQ(host->getAudioDeviceKind(), engine::IoDevice::DUMMY_DEVICE);
    EXPECT_EQ(host->getAudioDeviceText(0).toUtf8(), "dummy");
    EXPECT_EQ(host->getAudioDeviceText(1).toUtf8(), "dummy");
    engine.detach();
    device->close();
}

} // namespace
} // namespace kst::core
