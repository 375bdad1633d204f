// The dummy device: what construction makes of its arguments, its modes' failures, its silent inputs and latency;
// and its clock loop, run on its own "Dummy Audio" thread against a clock that the test steps: the pace of each
// mode, the transport's effect, catching up, a simulated hang, a dead audio thread, and a stop that waits for
// nothing.
#include "engine/audio_io/DummyAudioHostApiIoDevice.h"

#include "engine/io_device/DeviceEngine.h"
#include "engine/dsp/AudioBuffer.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

namespace kst::preferences {
namespace {

using base::core::SmartPtr;
using Mode = DummyAudioHostApiIoDevice::Mode;

constexpr std::int64_t MS = 1000000;
constexpr Mode TESTING{.realtime = false};
/// Long enough for a thread to do a few steps on a loaded machine; a test that waits this long has failed.
constexpr std::chrono::seconds PATIENCE(10);

/// Time that only moves when the device sleeps or the test's engine spends some. What the clock thread does is
/// written down, as a line of words: "R" a block rendered on it, "Q" silenced outputs, "S<ns>" a sleep, until the
/// line has its length; then the test reads it.
class SteppedClock final : public DeviceClock {
public:
    explicit SteppedClock(std::size_t words) : mWords(words), mLineDone(mDone.get_future()) {}

    std::int64_t nowNs() override
    {
        mClockThread.store(std::this_thread::get_id());
        return mNow;
    }
    void sleepFor(std::int64_t ns) override
    {
        write("S" + std::to_string(ns));
        mNow += ns;
        std::unique_lock<std::mutex> lock(mGateMutex);
        mParked = true;
        mGateChanged.notify_all();
        mGateChanged.wait(lock, [this] { return !mGated; });
        mParked = false;
    }

    /// On the clock thread.
    void spend(std::int64_t ns) { mNow += ns; }
    void write(const std::string& word)
    {
        if (std::this_thread::get_id() != mClockThread.load() || mLine.size() == mWords) {
            return;
        }
        mLine.push_back(mLine.empty() ? word : " " + word);
        if (mLine.size() == mWords) {
            mDone.set_value();
        }
    }
    bool onClockThread() const { return std::this_thread::get_id() == mClockThread.load(); }
    bool clockRead() const { return mClockThread.load() != std::thread::id(); }

    /// The line, once complete; empty when it was not complete in time.
    std::string line()
    {
        if (mLineDone.wait_for(PATIENCE) != std::future_status::ready) {
            return "";
        }
        std::string text;
        for (const std::string& word : mLine) {
            text += word;
        }
        return text;
    }

    /// From now on each sleep waits until open() is called.
    void close()
    {
        const std::lock_guard<std::mutex> lock(mGateMutex);
        mGated = true;
    }
    void open()
    {
        const std::lock_guard<std::mutex> lock(mGateMutex);
        mGated = false;
        mGateChanged.notify_all();
    }
    /// Waits until the clock thread sleeps at the closed gate.
    bool waitUntilParked()
    {
        std::unique_lock<std::mutex> lock(mGateMutex);
        return mGateChanged.wait_for(lock, PATIENCE, [this] { return mParked && mGated; });
    }

private:
    const std::size_t mWords;
    std::atomic<std::thread::id> mClockThread{};
    // The clock thread's until the line is complete.
    std::int64_t mNow = 0;
    std::vector<std::string> mLine;
    std::promise<void> mDone;
    std::future<void> mLineDone;
    std::mutex mGateMutex;
    std::condition_variable mGateChanged;
    bool mGated = false; // under mGateMutex
    bool mParked = false; // under mGateMutex
};

/// A dummy device whose silence, transport and end the test sees.
class ObservedDevice final : public DummyAudioHostApiIoDevice {
public:
    ObservedDevice(std::int32_t sampleRate, std::int32_t blockSize, Mode mode, SmartPtr<SteppedClock> clock)
        : DummyAudioHostApiIoDevice(sampleRate, blockSize, 2, 2, mode, clock), mClock(std::move(clock))
    {
    }
    ~ObservedDevice() override { mEnded->set_value(); }

    using DummyAudioHostApiIoDevice::setTransportPlaying;
    void silenceOutputs() override { mClock->write("Q"); }
    std::shared_future<void> ended() const { return mEndedFuture; }

private:
    SmartPtr<SteppedClock> mClock;
    std::unique_ptr<std::promise<void>> mEnded = std::make_unique<std::promise<void>>();
    std::shared_future<void> mEndedFuture = mEnded->get_future().share();
};

/// Writes "R" for each block the clock thread renders and runs the test's script for it; blocks that another
/// thread renders (the device base's own after a death) are not the clock loop's and are left out.
class ScriptedEngine final : public engine::DeviceEngine {
public:
    ScriptedEngine(SteppedClock& clock, std::function<void(int block)> script = {})
        : mClock(clock), mScript(std::move(script))
    {
    }

    void processRealtime(std::uint32_t, std::int64_t, std::int64_t, bool) override
    {
        if (!mClock.onClockThread()) {
            return;
        }
        mClock.write("R");
        if (mScript) {
            mScript(mBlock++);
        }
    }

private:
    SteppedClock& mClock;
    std::function<void(int block)> mScript;
    int mBlock = 0;
};

/// words copies of text, one space apart.
std::string repeated(const std::string& text, int words)
{
    std::string line;
    for (int word = 0; word < words; ++word) {
        line += (word > 0 ? " " : "") + text;
    }
    return line;
}

TEST(DummyAudioHostApiIoDeviceTest, ConstructionClampsItsArgumentsIntoAUsableDevice)
{
    const struct {
        std::int32_t rate, block, inputs, outputs;
        double expectedRate;
        std::int32_t expectedBlock, expectedInputs, expectedOutputs;
    } cases[] = {
        {22050, 8, -3, 40, 44100.0, 256, 0, 16},     {48000, 16, 16, 0, 48000.0, 16, 16, 0},
        {44099, 15, 17, 1, 44100.0, 256, 16, 1},     {44100, 4096, 12, 16, 44100.0, 4096, 12, 16},
        {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, 44100.0, 256, 0, 16},
    };
    for (const auto& row : cases) {
        const SmartPtr<DummyAudioHostApiIoDevice> device(
            new DummyAudioHostApiIoDevice(row.rate, row.block, row.inputs, row.outputs));
        SCOPED_TRACE(row.rate);
        EXPECT_EQ(device->getSampleRate(), row.expectedRate);
        EXPECT_EQ(device->getBufferSize(), row.expectedBlock);
        EXPECT_EQ(device->getInputChannelCount(), row.expectedInputs);
        EXPECT_EQ(device->getOutputChannelCount(), row.expectedOutputs);
        EXPECT_TRUE(device->isRealtime());
        EXPECT_FALSE(device->isDeviceOpen());
    }
}

TEST(DummyAudioHostApiIoDeviceTest, TheErrorModesFailWithTheirTextsAndLeaveNothingOpenOrRunning)
{
    const struct {
        Mode mode;
        const char* failure;
        bool deviceOpen;
    } cases[] = {
        {{.errorOnOpen = true}, "Dummy error opening device", false},
        {{.errorOnStart = true}, "Dummy error starting processing", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.failure);
        const SmartPtr<SteppedClock> clock(new SteppedClock(1));
        const SmartPtr<ObservedDevice> device(new ObservedDevice(48000, 512, row.mode, clock));
        try {
            device->startProcessing();
            ADD_FAILURE() << "no failure";
        } catch (const base::core::IOException& exception) {
            EXPECT_EQ(exception.getMessage().toUtf8(), row.failure);
        }
        EXPECT_EQ(device->isDeviceOpen(), row.deviceOpen);
        EXPECT_FALSE(clock->clockRead()) << "a clock thread ran";
    }
}

TEST(DummyAudioHostApiIoDeviceTest, InputsAreConstantSilenceAndTheLatencyIsTheOpenedBlockAnd64Frames)
{
    const SmartPtr<SteppedClock> clock(new SteppedClock(1));
    const SmartPtr<ObservedDevice> device(new ObservedDevice(48000, 512, TESTING, clock));
    EXPECT_EQ(device->getInputLatency(), 64);
    device->startProcessing();
    EXPECT_EQ(device->getInputLatency(), 576);
    EXPECT_EQ(device->getOutputLatency(), 576);

    engine::AudioBuffer* buffer = engine::AudioBuffer::allocate(512, 2);
    const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const std::int32_t identity[2] = {0, 1};
    buffer->fromChannelArray(ones, 2, 2, identity);
    device->readInputs(*buffer, identity, 2, 512, 0);
    EXPECT_TRUE(buffer->isConstant());
    for (std::uint32_t index = 0; index < engine::AudioBuffer::VECTOR_FLOATS; ++index) {
        EXPECT_EQ(buffer->getSamples()[index], 0.0f) << index;
    }
    std::free(buffer);

    device->setTransportPlaying(true);
    device->stopProcessing();
    device->close();
    EXPECT_FALSE(device->isDeviceOpen());
    EXPECT_FALSE(device->isTransportPlaying());
}

/// A transport that records how the device started it; waitsForLink: it follows a Link session with no start pending.
class RecordedTransport final : public DeviceTransport {
public:
    explicit RecordedTransport(bool waitsForLink) : mWaitsForLink(waitsForLink) {}
    void play() noexcept override { log += "play "; }
    void stop() noexcept override { log += "stop "; }
    bool waitForLinkStart() noexcept override
    {
        log += mWaitsForLink ? "wait " : "";
        return mWaitsForLink;
    }
    std::string log;

private:
    bool mWaitsForLink;
};

TEST(DummyAudioHostApiIoDeviceTest, AStartLeavesATransportThatFollowsLinkWaitingAndPlaysAnyOther)
{
    const SmartPtr<SteppedClock> clock(new SteppedClock(1));
    const struct {
        bool waitsForLink;
        const char* log;
    } cases[] = {{true, "wait "}, {false, "play "}};
    for (const auto& test : cases) {
        const SmartPtr<ObservedDevice> device(new ObservedDevice(48000, 512, TESTING, clock));
        RecordedTransport transport(test.waitsForLink);
        device->startTransport(transport);
        EXPECT_EQ(transport.log, test.log);
        EXPECT_TRUE(device->isTransportPlaying()) << "the device's flag in either case";
        device->stopTransport(transport);
        EXPECT_FALSE(device->isTransportPlaying());
    }
}

TEST(DummyAudioHostApiIoDeviceTest, ThePluginHostIsToldOfTheDummyDevice)
{
    const SmartPtr<DummyAudioHostApiIoDevice> device(new DummyAudioHostApiIoDevice(48000, 512, 2, 2));
    EXPECT_EQ(device->getDeviceType(), engine::IoDevice::DUMMY_DEVICE);
    EXPECT_EQ(device->getDeviceIdentifier().toUtf8(), "dummy");
    EXPECT_EQ(device->getDeviceName().toUtf8(), "dummy");
}

TEST(DummyClockLoopConcurrencyTest, EachModeKeepsItsPaceAndCatchesUpAfterAFastStretch)
{
    using Script = std::function<void(SteppedClock&, ObservedDevice&, int block)>;
    const Script playThenStopAtBlock9 = [](SteppedClock& clock, ObservedDevice& device, int block) {
        if (block == 0) {
            device.setTransportPlaying(true);
        } else if (block < 10) {
            clock.spend(5 * MS);
            device.setTransportPlaying(block < 9);
        }
    };
    const struct {
        const char* name;
        std::int32_t rate, block;
        Mode mode;
        Script script;
        int words;
        std::string line;
    } cases[] = {
        // The first deadline lies one period ahead of the start and moves on by one before the first sleep.
        {"real time, 480 frames at 48 kHz", 48000, 480, {}, {}, 6, "R S20000000 " + repeated("R S10000000", 2)},
        {"four times real time", 48000, 480, {.speedFactor = 4.0}, {}, 8, "R S5000000 " + repeated("R S2500000", 3)},
        {"real time, rendering slowly", 48000, 480, {},
         [](SteppedClock& clock, ObservedDevice&, int) { clock.spend(4 * MS); }, 4, "R S16000000 R S6000000"},
        {"real time, the transport playing", 44100, 441, {},
         [](SteppedClock&, ObservedDevice& device, int) { device.setTransportPlaying(true); }, 4,
         "R S20000000 R S10000000"},
        {"testing, the transport stopped", 48000, 480, TESTING, {}, 4, "R S20000000 R S10000000"},
        // Ten blocks back to back take 45 ms; after the stop the deadline, still at 10 ms, catches up by 10 ms
        // a block without sleeping until it passes the clock.
        {"testing, playing then stopped", 48000, 480, TESTING, playThenStopAtBlock9, 16,
         repeated("R", 13) + " S5000000 R S10000000"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const SmartPtr<SteppedClock> clock(new SteppedClock(static_cast<std::size_t>(row.words)));
        const SmartPtr<ObservedDevice> device(new ObservedDevice(row.rate, row.block, row.mode, clock));
        ObservedDevice& observed = *device;
        ScriptedEngine engine(*clock, [&, script = row.script](int block) {
            if (script) {
                script(*clock, observed, block);
            }
        });
        device->attachEngine(engine);
        device->startProcessing();
        EXPECT_EQ(clock->line(), row.line);
        device->stopProcessing();
        device->detachEngine(engine);
    }
}

TEST(DummyClockLoopConcurrencyTest, ASimulatedHangSilencesAndSleepsTheDeviceSettingBeforeTheNextBlock)
{
    const SmartPtr<SteppedClock> clock(new SteppedClock(7));
    const SmartPtr<ObservedDevice> device(new ObservedDevice(48000, 480, {}, clock));
    ScriptedEngine engine(*clock);
    device->attachEngine(engine);
    device->setSimulatedHang(std::chrono::milliseconds(35));
    device->simulateDeviceHangOnce();
    device->startProcessing();
    // After the hang the clock is at 35 ms: the blocks due at 20 and 30 ms follow at once, then 5 ms to 40 ms.
    EXPECT_EQ(clock->line(), "Q S35000000 R R R S5000000 R");
    device->stopProcessing();
    device->detachEngine(engine);
}

TEST(DummyClockLoopConcurrencyTest, ADeadAudioThreadGetsSilenceFromTheClockThreadAndNeverTheEngine)
{
    const SmartPtr<SteppedClock> clock(new SteppedClock(11));
    const SmartPtr<ObservedDevice> device(new ObservedDevice(48000, 480, {}, clock));
    ObservedDevice& observed = *device;
    // The base's own fallback thread renders from then on, at the device's real pace.
    ScriptedEngine engine(*clock, [&observed](int block) {
        if (block == 1) {
            observed.audioThreadDied("gone", false, engine::IoDevice::CLOSE_UNRESPONSIVE);
        }
    });
    device->attachEngine(engine);
    device->startProcessing();
    EXPECT_EQ(clock->line(), "R S20000000 R Q S10000000 Q S10000000 Q S10000000 Q S10000000");
    device->stopProcessing();
    device->stopProcessingAndClose();
    device->detachEngine(engine);
}

TEST(DummyClockLoopConcurrencyTest, StopProcessingAndCloseReturnsWhileTheClockThreadSleepsAndTheThreadEndsAlone)
{
    const SmartPtr<SteppedClock> clock(new SteppedClock(1));
    SmartPtr<ObservedDevice> device(new ObservedDevice(48000, 480, {}, clock));
    const std::shared_future<void> ended = device->ended();
    clock->close();
    device->startProcessing();
    ASSERT_TRUE(clock->waitUntilParked());

    // Should the call wait for the clock thread, this opens the gate after a while, and the check below fails.
    std::atomic<bool> openedByGuard{false};
    std::promise<void> returned;
    const std::future<void> returnedFuture = returned.get_future();
    std::thread guard([&] {
        if (returnedFuture.wait_for(PATIENCE) != std::future_status::ready) {
            openedByGuard = true;
            clock->open();
        }
    });
    device->stopProcessingAndClose();
    returned.set_value();
    guard.join();
    EXPECT_FALSE(openedByGuard.load());
    EXPECT_FALSE(device->isDeviceOpen());

    device = nullptr;
    clock->open();
    EXPECT_EQ(ended.wait_for(PATIENCE), std::future_status::ready);
}

TEST(DummyClockLoopConcurrencyTest, AShortRealRunRendersOnTheDummyAudioThread)
{
    class NamingEngine final : public engine::DeviceEngine {
    public:
        void processRealtime(std::uint32_t, std::int64_t, std::int64_t, bool) override
        {
            if (!mNamed.exchange(true)) {
                char name[16] = {};
                pthread_getname_np(pthread_self(), name, sizeof name);
                mName.set_value(name);
            }
        }
        std::future<std::string> name() { return mName.get_future(); }

    private:
        std::atomic<bool> mNamed{false};
        std::promise<std::string> mName;
    };
    NamingEngine engine;
    std::future<std::string> name = engine.name();
    const SmartPtr<DummyAudioHostApiIoDevice> device(new DummyAudioHostApiIoDevice(48000, 480, 2, 2));
    device->attachEngine(engine);
    device->startProcessing();
    ASSERT_EQ(name.wait_for(PATIENCE), std::future_status::ready);
    EXPECT_EQ(name.get(), "Dummy Audio");
    device->stopProcessing();
    device->detachEngine(engine);
}

} // namespace
} // namespace kst::preferences
