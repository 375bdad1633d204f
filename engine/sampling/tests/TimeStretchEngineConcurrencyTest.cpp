// The time-stretch engine with its tasks on a real "Audio Task" pool: a render task held past its deadline is an
// underrun (the media indicator at 5, silence, the drain, a new start plays again); many engines started, stopped
// and given new samples at random while the pool renders give only frames of their file or silence; players
// destroyed with tasks still queued leave those tasks their engine; the audio thread's side never allocates; a
// project rendering ahead of real time waits for late renders instead; and
// complex workers keep rendering finite audio while the document thread changes their two tuning values.
#include "engine/sampling/AudioPlayerProcessor.h"
#include "engine/sampling/BackgroundProcessingTimeStretchEngine.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/AudioTask.h"
#include "engine/graph/Context.h"
#include "engine/graph/Engine.h"
#include "engine/io_device/tests/ScriptedIoDevice.h"
#include "engine/media/MediaQueue.h"
#include "engine/media/SimpleSamplePrimeLocation.h"
#include "engine/media/tests/SampleStreamTestSupport.h"
#include "engine/node/NodeManager.h"
#include "engine/node/ProcessSettings.h"

#include "base/core/MersenneTwister.h"
#include "base/core/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace kst::core {
namespace {

constexpr std::uint32_t BLOCK = 128;
constexpr double RATE = 48000.0;

/// An engine over a scripted device: its pools run, nothing calls it back.
class PoolEngine final : public engine::Engine {
public:
    PoolEngine() : Engine(base::core::SmartPtr<engine::IoDevice>(new engine::tests::ScriptedIoDevice(false, RATE, BLOCK)))
    {
        init();
    }

protected:
    std::unique_ptr<engine::RealtimeRenderTask> createRealtimeRenderTask() override { return nullptr; }
    void positionTransportForRender() override {}
    void startTransportForRender() override {}
    void restoreTransportAfterRender() override {}
};

/// Holds a pool worker until released. The counters live in the test's frame: the test waits for every blocker
/// to count itself stopped, its last touch of them, before that frame goes.
class Blocker final : public engine::AudioTask {
public:
    Blocker(std::atomic<int>& started, const std::atomic<bool>& released, std::atomic<int>& stopped)
        : AudioTask(0, nullptr), mStarted(started), mReleased(released), mStopped(stopped)
    {
    }

protected:
    void run() override
    {
        mStarted.fetch_add(1);
        while (!mReleased.load()) {
            std::this_thread::yield();
        }
        mStopped.fetch_add(1);
    }

private:
    std::atomic<int>& mStarted;
    const std::atomic<bool>& mReleased;
    std::atomic<int>& mStopped;
};

class Blocks {
public:
    const engine::Context& next()
    {
        mContext.blockCounter = mCounter++;
        mContext.blockFrames = BLOCK;
        mContext.sampleRate = RATE;
        mContext.tempo = &mTempo;
        mContext.mBeatIncrementSum = static_cast<std::int64_t>(mTempo / 60.0 / RATE * 4294967296.0) * BLOCK;
        return mContext;
    }

private:
    engine::Context mContext;
    double mTempo = 120.0;
    std::uint64_t mCounter = 1;
};

class TimeStretchEngineConcurrencyTest : public engine::tests::SampleStreamTestBase {
protected:
    ~TimeStretchEngineConcurrencyTest() override
    {
        if (mLocation != nullptr) {
            mLocation->dispose();
        }
    }

    engine::SampleStream& rampStream(std::int64_t frames)
    {
        engine::SampleStream& stream = open(writeRamp("ramp.wav", frames));
        mLocation = new engine::SimpleSamplePrimeLocation;
        mLocation->setSampleStream(&stream);
        mLocation->setRange(0, frames, false, true);
        return stream;
    }

    static void start(BackgroundProcessingTimeStretchEngine& engine, engine::SampleStream& stream, double seconds)
    {
        engine.setWarpMode(0, 1);
        engine.setSample(&stream, false, 100.0f, 0.0f);
        engine.setVolume(1.0f, 0.0f);
        engine.setGain(1.0f, 0.0f);
        engine.setPosition(seconds, 0.0);
    }

    /// Waits until the engine's render of the block counted counter has finished.
    static void waitForRender(const BackgroundProcessingTimeStretchEngine& engine, std::uint64_t counter)
    {
        while (engine.getCompletedDeadline() < static_cast<std::int64_t>(counter + engine.getLookAheadBlocks())) {
            std::this_thread::yield();
        }
    }

    /// count players, each started at offsetStep seconds more of the stream than the one before it, looking four
    /// blocks ahead, in the warp mode and grain size modeOf gives its index.
    static std::vector<std::unique_ptr<AudioPlayerProcessor>> startedPlayers(
        engine::SampleStream& stream, int count, double offsetStep,
        const std::function<std::pair<std::int32_t, std::int32_t>(int)>& modeOf)
    {
        std::vector<std::unique_ptr<AudioPlayerProcessor>> players;
        for (int i = 0; i < count; ++i) {
            players.push_back(std::make_unique<AudioPlayerProcessor>());
            BackgroundProcessingTimeStretchEngine& engine = players.back()->getEngine();
            engine.setLookAhead(4 * BLOCK);
            start(engine, stream, offsetStep * i);
            const auto [mode, grainSize] = modeOf(i);
            engine.setWarpMode(mode, grainSize);
        }
        return players;
    }

    /// Renders blocks of every player, each block waiting for the renders, while the front end's thread calls
    /// retune over and over; restart(block, index, engine) may start a player anew before its block. Every
    /// sample must be finite; the count of audible ones.
    static std::size_t renderWhileRetuning(std::vector<std::unique_ptr<AudioPlayerProcessor>>& players, int blocks,
                                           std::uint32_t seed,
                                           const std::function<void(base::core::MersenneTwister&)>& retune,
                                           const std::function<void(int, int, BackgroundProcessingTimeStretchEngine&)>& restart)
    {
        std::atomic<bool> done{false};
        std::thread frontEnd([&done, &retune, seed] {
            base::core::MersenneTwister random(seed);
            while (!done.load()) {
                retune(random);
                std::this_thread::yield();
            }
        });
        Blocks clock;
        std::vector<float> frames(2 * BLOCK);
        std::size_t audible = 0;
        bool finite = true;
        for (int block = 0; block < blocks && finite; ++block) {
            const engine::Context& context = clock.next();
            for (std::size_t i = 0; i < players.size(); ++i) {
                BackgroundProcessingTimeStretchEngine& engine = players[i]->getEngine();
                restart(block, static_cast<int>(i), engine);
                std::fill(frames.begin(), frames.end(), 0.0f);
                engine.process(context, frames.data(), 0, BLOCK, false);
                for (const float value : frames) {
                    finite = finite && std::isfinite(value);
                    audible += value != 0.0f ? 1 : 0;
                }
            }
            for (const std::unique_ptr<AudioPlayerProcessor>& player : players) {
                if (player->getEngine().isPlaying()) {
                    waitForRender(player->getEngine(), context.blockCounter);
                }
            }
        }
        done.store(true);
        frontEnd.join();
        EXPECT_TRUE(finite);
        return audible;
    }

    PoolEngine mEngine;
    base::core::SmartPtr<engine::SimpleSamplePrimeLocation> mLocation;
};

TEST_F(TimeStretchEngineConcurrencyTest, ARenderHeldPastItsDeadlineIsAnUnderrunThatSilencesUntilANewStart)
{
    engine::SampleStream& stream = rampStream(48000);
    AudioPlayerProcessor player;
    BackgroundProcessingTimeStretchEngine& engine = player.getEngine();
    engine.setLookAhead(512);
    start(engine, stream, 0.0);
    Blocks blocks;
    std::vector<float> frames(2 * BLOCK);
    // Running freely first: a render has been seen done, so deadlines are checked.
    for (int block = 0; block < 8; ++block) {
        std::fill(frames.begin(), frames.end(), 0.0f);
        const engine::Context& context = blocks.next();
        EXPECT_TRUE(engine.process(context, frames.data(), 0, BLOCK, false));
        // Each block waits for its tasks: the pool keeps up here.
        waitForRender(engine, context.blockCounter);
    }
    std::atomic<int> started{0};
    std::atomic<bool> released{false};
    std::atomic<int> stopped{0};
    // One per worker of the task pool, which has one per CPU the process may use.
    const auto workers = static_cast<int>(base::core::ThreadPool::usableProcessorCount());
    // However the test ends, every blocker is let go and seen stopped before the counters go.
    struct ReleasedAtEnd {
        std::atomic<bool>& released;
        std::atomic<int>& stopped;
        int workers;
        ~ReleasedAtEnd()
        {
            released.store(true);
            while (stopped.load() < workers) {
                std::this_thread::yield();
            }
        }
    } releasedAtEnd{released, stopped, workers};
    for (int i = 0; i < workers; ++i) {
        mEngine.scheduleTask(base::core::SmartPtr<engine::AudioTask>(new Blocker(started, released, stopped)));
    }
    while (started.load() < workers) {
        std::this_thread::yield();
    }
    // The tasks of the spans before the hold may still be running; their deadlines come first.
    bool underrun = false;
    int blocksToUnderrun = 0;
    for (; blocksToUnderrun < 64 && !underrun; ++blocksToUnderrun) {
        std::fill(frames.begin(), frames.end(), 7.0f);
        underrun = !engine.process(blocks.next(), frames.data(), 0, BLOCK, false);
    }
    ASSERT_TRUE(underrun);
    EXPECT_LE(blocksToUnderrun, 4 + 1) << "at the first deadline that could not be met";
    EXPECT_EQ(frames[0], 7.0f) << "the block of the underrun leaves the output alone";
    EXPECT_EQ(engine::MediaQueue::getInstance().getStatistics().getReadUnderrunCountdown(), 5);
    EXPECT_EQ(engine.getDeadlineUnderrunCount(), 1u);
    EXPECT_FALSE(engine.isPlaying());
    for (int block = 0; block < 4; ++block) {
        EXPECT_TRUE(engine.isActive()) << "draining";
        engine.process(blocks.next(), frames.data(), 0, BLOCK, false);
        for (const float value : frames) {
            ASSERT_EQ(value, 0.0f) << "silence, never stale audio";
        }
    }
    EXPECT_FALSE(engine.isActive());
    released.store(true);

    start(engine, stream, 0.5);
    std::vector<float> out;
    for (int block = 0; block < 8; ++block) {
        const engine::Context& context = blocks.next();
        engine.process(context, frames.data(), 0, BLOCK, false);
        out.insert(out.end(), frames.begin(), frames.end());
        waitForRender(engine, context.blockCounter);
    }
    for (std::int64_t i = 512; i < 8 * BLOCK; ++i) {
        ASSERT_EQ(out[static_cast<std::size_t>(2 * i)], engine::tests::rampSample(24000 + i - 512, 0)) << i;
    }
}

TEST_F(TimeStretchEngineConcurrencyTest, WhileTheProjectRendersAheadOfRealTimeALateRenderIsAwaitedNotAnUnderrun)
{
    engine::SampleStream& stream = rampStream(48000);
    AudioPlayerProcessor player;
    BackgroundProcessingTimeStretchEngine& engine = player.getEngine();
    engine.setLookAhead(512);
    start(engine, stream, 0.0);
    // A render for tests drives the blocks as fast as it can: the node manager says so.
    NodeManager manager;
    manager.setOfflineRendering(true);
    NodeManager::setRunning(&manager);
    struct NotRunningAtEnd {
        ~NotRunningAtEnd() { NodeManager::setRunning(nullptr); }
    } notRunningAtEnd;
    Blocks blocks;
    std::vector<float> frames(2 * BLOCK);
    std::vector<float> out;
    std::atomic<int> started{0};
    std::atomic<bool> released{false};
    std::atomic<int> stopped{0};
    const auto workers = static_cast<int>(base::core::ThreadPool::usableProcessorCount());
    std::thread releaser;
    for (int block = 0; block < 24; ++block) {
        if (block == 8) {
            // Every pool worker held for a while: the renders of the next blocks come late.
            for (int i = 0; i < workers; ++i) {
                mEngine.scheduleTask(base::core::SmartPtr<engine::AudioTask>(new Blocker(started, released, stopped)));
            }
            releaser = std::thread([&] {
                while (started.load() < workers) {
                    std::this_thread::yield();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                released.store(true);
            });
        }
        ASSERT_TRUE(engine.process(blocks.next(), frames.data(), 0, BLOCK, false)) << "block " << block;
        out.insert(out.end(), frames.begin(), frames.end());
    }
    releaser.join();
    while (stopped.load() < workers) {
        std::this_thread::yield();
    }
    EXPECT_EQ(engine.getDeadlineUnderrunCount(), 0u);
    for (std::int64_t i = 512; i < 24 * BLOCK; ++i) {
        ASSERT_EQ(out[static_cast<std::size_t>(2 * i)], engine::tests::rampSample(i - 512, 0)) << i;
    }
}

TEST_F(TimeStretchEngineConcurrencyTest, EnginesStartedStoppedAndResampledAtRandomGiveOnlyTheirFileOrSilence)
{
    engine::SampleStream& stream = rampStream(96000);
    constexpr int ENGINES = 16;
    std::vector<std::unique_ptr<AudioPlayerProcessor>> players;
    for (int i = 0; i < ENGINES; ++i) {
        players.push_back(std::make_unique<AudioPlayerProcessor>());
        players.back()->getEngine().setLookAhead(BLOCK * static_cast<std::uint32_t>(2 + i % 5));
    }
    base::core::MersenneTwister random(174);
    Blocks blocks;
    std::vector<float> frames(2 * BLOCK);
    std::size_t allocations = 0;
    std::size_t audible = 0;
    for (int block = 0; block < 400; ++block) {
        const engine::Context& context = blocks.next();
        for (std::unique_ptr<AudioPlayerProcessor>& player : players) {
            BackgroundProcessingTimeStretchEngine& engine = player->getEngine();
            const std::uint32_t action = random.drawBelow(16);
            engine::tests::AllocationCounter counter;
            if (action == 0) {
                start(engine, stream, static_cast<double>(random.drawBelow(100)) / 100.0);
            } else if (action == 1) {
                engine.stop(context);
            }
            std::fill(frames.begin(), frames.end(), 0.0f);
            engine.process(context, frames.data(), 0, BLOCK, false);
            allocations += counter.getCount();
            for (std::uint32_t i = 0; i < BLOCK; ++i) {
                const float left = frames[2 * i];
                const float right = frames[2 * i + 1];
                if (left == 0.0f && right == 0.0f) {
                    continue;
                }
                ++audible;
                // Channel 1 of the ramp file is channel 0 moved by 4 steps of 1/16384, in every frame.
                ASSERT_FLOAT_EQ(right - left, 4.0f / 16384.0f) << "block " << block;
            }
        }
        if (block % 4 == 3) {
            // Every fourth block waits for the renders, so that some playback meets its deadlines.
            for (const std::unique_ptr<AudioPlayerProcessor>& player : players) {
                if (player->getEngine().isPlaying()) {
                    waitForRender(player->getEngine(), context.blockCounter);
                }
            }
        }
        if (block % 50 == 49) {
            // Destroyed with their tasks queued: the tasks keep their engines.
            players[static_cast<std::size_t>(block / 50)] = std::make_unique<AudioPlayerProcessor>();
        }
        std::this_thread::yield();
    }
    EXPECT_EQ(allocations, 0u) << "the audio thread's side allocates nothing";
    EXPECT_GT(audible, 0u);
}

/// Envelope-following workers rendering on the pool while the front end's thread retunes them.
class SubbandWorkerConcurrencyTest : public TimeStretchEngineConcurrencyTest {
protected:
    ~SubbandWorkerConcurrencyTest() override
    {
        publishSetting(TimeStretchSettings::soloSubband, -1);
        publishSetting(TimeStretchSettings::filterLengthFactor, 1.0);
        publishSetting(TimeStretchSettings::amplifierEnabled, true);
        publishSetting(TimeStretchSettings::minimumFadeTime, 50);
    }
};

TEST_F(SubbandWorkerConcurrencyTest, TheFourTuningValuesChangeWhileWorkersRender)
{
    engine::SampleStream& stream = rampStream(96000);
    std::vector<std::unique_ptr<AudioPlayerProcessor>> players =
        startedPlayers(stream, 3, 0.1, [](int) { return std::pair<std::int32_t, std::int32_t>(4, 1); });
    const std::size_t audible = renderWhileRetuning(
        players, 240, 193,
        [](base::core::MersenneTwister& random) {
            publishSetting(TimeStretchSettings::soloSubband, static_cast<std::int32_t>(random.drawBelow(26)) - 1);
            publishSetting(TimeStretchSettings::filterLengthFactor, 0.1 + random.drawBelow(100) / 10.0);
            publishSetting(TimeStretchSettings::amplifierEnabled, random.drawBelow(2) == 0);
            publishSetting(TimeStretchSettings::minimumFadeTime, static_cast<std::int32_t>(random.drawBelow(401)));
        },
        [&stream](int block, int i, BackgroundProcessingTimeStretchEngine& engine) {
            if (block % 80 == 40 + 10 * i) {
                // A new start in another mode and back builds a worker that reads the values as they are then.
                engine.setWarpMode(block % 160 < 80 ? 0 : 4, 1);
                start(engine, stream, 0.0);
                engine.setWarpMode(4, 1);
            }
        });
    EXPECT_GT(audible, 0u);
}

/// Grain workers rendering on the pool while the front end's thread changes their fade and onset extension.
class ZelsolaConcurrencyTest : public TimeStretchEngineConcurrencyTest {
protected:
    ~ZelsolaConcurrencyTest() override
    {
        publishSetting(TimeStretchSettings::fadeLength, 7.0);
        publishSetting(TimeStretchSettings::onsetExtension, 30.0);
    }
};

TEST_F(ZelsolaConcurrencyTest, TheFadeAndTheOnsetExtensionChangeWhileEightWorkersRender)
{
    engine::SampleStream& stream = rampStream(96000);
    std::vector<std::unique_ptr<AudioPlayerProcessor>> players = startedPlayers(
        stream, 8, 0.05, [](int i) { return std::pair<std::int32_t, std::int32_t>(i % 2 == 0 ? 1 : 3, i % 3); });
    const std::size_t audible = renderWhileRetuning(
        players, 240, 197,
        [](base::core::MersenneTwister& random) {
            publishSetting(TimeStretchSettings::fadeLength, random.drawBelow(500) / 10.0);
            publishSetting(TimeStretchSettings::onsetExtension, random.drawBelow(1000) / 10.0);
        },
        [&stream](int block, int i, BackgroundProcessingTimeStretchEngine& engine) {
            if (block % 40 == 5 * i) {
                // A new start resets the worker, which takes the fade as it is then.
                start(engine, stream, 0.01 * block);
                engine.setWarpMode(i % 2 == 0 ? 1 : 3, i % 3);
            }
        });
    EXPECT_GT(audible, 0u);
}

} // namespace
} // namespace kst::core

namespace kst::core {
namespace {

using ComplexWorkerConcurrencyTest = TimeStretchEngineConcurrencyTest;

TEST_F(ComplexWorkerConcurrencyTest, TheFadeTimeAndTheAmplifierChangeWhileComplexWorkersRenderOnThePool)
{
    engine::SampleStream& stream = rampStream(96000);
    constexpr int ENGINES = 8;
    std::vector<std::unique_ptr<AudioPlayerProcessor>> players;
    for (int i = 0; i < ENGINES; ++i) {
        players.push_back(std::make_unique<AudioPlayerProcessor>());
        BackgroundProcessingTimeStretchEngine& engine = players.back()->getEngine();
        engine.setLookAhead(BLOCK * 4);
        // Complex, grain sizes 0 to 2 and one without a threshold; at half the file's tempo, so the head jumps.
        engine.setWarpMode(7, i % 4);
        engine.setSample(&stream, false, 100.0f, 0.0f);
        engine.setVolume(1.0f, 0.0f);
        engine.setGain(1.0f, 0.0f);
        engine.setPosition(0.01 * i, 0.25);
    }
    const std::int32_t fadeTime = TimeStretchSettings::minimumFadeTime.load();
    const bool amplifier = TimeStretchSettings::amplifierEnabled.load();
    std::atomic<bool> done{false};
    // The document thread's setters, as the engine configuration calls them.
    std::thread tuner([&done] {
        for (std::int32_t round = 0; !done.load(); ++round) {
            publishSetting(TimeStretchSettings::minimumFadeTime, round % 7 == 0 ? -3 : (round * 37) % 401);
            publishSetting(TimeStretchSettings::amplifierEnabled, round % 3 != 0);
            std::this_thread::yield();
        }
    });
    Blocks blocks;
    std::vector<float> frames(2 * BLOCK);
    std::size_t audible = 0;
    for (int block = 0; block < 300; ++block) {
        const engine::Context& context = blocks.next();
        for (const std::unique_ptr<AudioPlayerProcessor>& player : players) {
            std::fill(frames.begin(), frames.end(), 0.0f);
            player->getEngine().process(context, frames.data(), 0, BLOCK, false);
            for (const float value : frames) {
                ASSERT_TRUE(std::isfinite(value)) << "block " << block;
                ASSERT_LT(std::fabs(value), 4.0f) << "block " << block;
                audible += value != 0.0f ? 1 : 0;
            }
        }
        for (const std::unique_ptr<AudioPlayerProcessor>& player : players) {
            if (player->getEngine().isPlaying()) {
                waitForRender(player->getEngine(), context.blockCounter);
            }
        }
    }
    done.store(true);
    tuner.join();
    publishSetting(TimeStretchSettings::minimumFadeTime, fadeTime);
    publishSetting(TimeStretchSettings::amplifierEnabled, amplifier);
    EXPECT_GT(audible, 0u);
}

} // namespace
} // namespace kst::core
