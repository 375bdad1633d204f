/*
 * Checks how a device picks its internal buffer size, how it stamps callbacks with block and
 * output times, and what happens to its engine when the audio thread is reported dead. The tests
 * set the host clock, call beginCallback themselves and read the resulting times from the context
 * of the attached engine. Block times follow a smoothed prediction, and output times must keep
 * rising whatever the device reports. In the concurrency tests a dummy thread also makes callbacks
 * after a death report, so results are read only after processing has stopped.
 */
#include "engine/io_device/IoDevice.h"

#include "engine/io_device/tests/ScriptedIoDevice.h"
#include "engine/graph/tests/TestEngine.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace engine::tests {
namespace {

constexpr std::int64_t ONE_MS = 1000000;
constexpr std::int64_t START_NS = 1000 * ONE_MS;
constexpr std::uint32_t FRAMES = 512;
constexpr double RATE = 48000.0;
/// 512 frames at 48 kHz, as the device's integer arithmetic has it.
constexpr std::int64_t PERIOD_NS = FRAMES * 1000000000LL / 48000;

// A size from 32 to 1024 is used as it is; a larger one is divided by the smallest whole number
// that leaves no remainder and lands in that range. 1025 gives 205 by 5, and 3000 gives 1000 by 3,
// since half of it is still too large. 15360 works with 15, but 16384 would need 16 and gives 0,
// the answer for no fit.
TEST(IoDeviceTest, InternalBufferSizeIsTheFirstQuotientInRange)
{
    const struct {
        std::int32_t bufferSize;
        std::int32_t expected;
    } cases[] = {{32, 32},     {1024, 1024}, {1025, 205}, {1026, 513}, {2048, 1024}, {1536, 768},
                 {3000, 1000}, {4096, 1024}, {15360, 1024}, {16384, 0}, {16, 0},      {31, 0},
                 {20, 0},      {0, 0},       {-256, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(IoDevice::findInternalBufferSize(c.bufferSize), c.expected) << c.bufferSize;
    }
}

TEST(IoDeviceTest, NoInternalBufferSizeIsAnIOException)
{
    EXPECT_EQ(IoDevice::getInternalBufferSize(3000), 1000);
    try {
        IoDevice::getInternalBufferSize(16384);
        FAIL() << "no exception";
    } catch (const base::core::IOException& exception) {
        EXPECT_EQ(exception.getMessage(),
                  base::core::String("Could not find a suitable internal buffer size for buffer size: 16384"));
    }
}

/// A realtime device at 48 kHz whose callbacks reach a device-less engine, whose context shows the times.
class IoDeviceCallbackTest : public testing::Test {
protected:
    void SetUp() override
    {
        // 576 frames at 48 kHz are exactly 12 ms, the latency behind the expected output times
        // below.
        mDevice->setOutputLatency(FRAMES + 64);
        mDevice->startProcessing();
        mDevice->attachEngine(mEngine);
    }
    // Detaches the engine before the members are destroyed.
    void TearDown() override { mDevice->detachEngine(mEngine); }

    /// A callback at host time now; returns the smoothed block time.
    std::int64_t callbackAt(std::int64_t now, std::int64_t outputTimeNs = 0)
    {
        mDevice->setHostTimeNs(now);
        // A true result means that the callback reached the engine, so the context read afterwards
        // belongs to this callback. An output time of 0 stands for one the device does not know.
        EXPECT_TRUE(mDevice->beginCallback(FRAMES, outputTimeNs));
        return mDevice->getBlockTimeNs();
    }
    std::int64_t outputTime() const { return mEngine.getContext().outputTimeNs; }
    bool outputTimeValid() const { return mEngine.getContext().outputTimeValid; }
    std::int64_t latencyNs() const { return (FRAMES + 64) * 1000000000LL / 48000; }

    // Declared before the device, so the engine outlives it.
    TestEngine mEngine{256};
    base::core::SmartPtr<ScriptedIoDevice> mDevice{new ScriptedIoDevice(true, RATE, FRAMES)};
};

TEST_F(IoDeviceCallbackTest, TheFirstCallbackTakesTheHostTime)
{
    EXPECT_EQ(callbackAt(START_NS), START_NS);
    EXPECT_EQ(mEngine.getContext().blockTimeNs, START_NS);
    EXPECT_EQ(mEngine.getContext().callbackFrames, FRAMES);
    EXPECT_EQ(mDevice->getCallbackStartMs(), START_NS / ONE_MS);
}

TEST_F(IoDeviceCallbackTest, ALateCallbackMovesTheClockByAFractionAndAVeryLateOneResyncs)
{
    // The first callback sets the base of the clock; the next one is predicted one period later,
    // 10,666,666 ns.
    callbackAt(START_NS);
    const std::int64_t predicted = START_NS + PERIOD_NS;
    const std::int64_t moved = callbackAt(predicted + 10 * ONE_MS) - predicted;
    // Of the 10 ms of lateness only 0.32 to 0.33 ms go into the block time, so one late callback
    // hardly disturbs the clock.
    EXPECT_GT(moved, static_cast<std::int64_t>(0.032 * 10 * ONE_MS));
    EXPECT_LT(moved, static_cast<std::int64_t>(0.033 * 10 * ONE_MS));

    const std::int64_t late = START_NS + 500 * ONE_MS;
    EXPECT_EQ(callbackAt(late), late) << "60 ms beyond the prediction";
    // Resyncing works backwards too. A callback 60 ms before its prediction lies about 49.3 ms
    // before the previous one, and the block time still jumps to the host time.
    const std::int64_t early = late + PERIOD_NS - 60 * ONE_MS;
    EXPECT_EQ(callbackAt(early), early);
    // Exactly one period after a resync the prediction has no error, so nothing is left to smooth
    // and the block time equals the host time.
    const std::int64_t onTime = early + PERIOD_NS;
    EXPECT_EQ(callbackAt(onTime), onTime);
}

TEST_F(IoDeviceCallbackTest, APlausibleOutputTimeIsKeptAndOthersArePredicted)
{
    callbackAt(START_NS, START_NS + 5 * ONE_MS);
    EXPECT_EQ(outputTime(), START_NS + 5 * ONE_MS);
    EXPECT_TRUE(outputTimeValid());

    const struct {
        const char* what;
        // The limit is three latencies of 12 ms, or 36 ms ahead of now; 100 ms is well past it. An
        // offset of 0 is passed on as an output time of 0, not as now.
        std::int64_t offsetFromNow;
    } implausible[] = {{"unknown", 0}, {"in the past", -ONE_MS}, {"beyond three latencies", 100 * ONE_MS}};
    std::int64_t now = START_NS;
    for (const auto& c : implausible) {
        now += PERIOD_NS;
        const std::int64_t blockTime = callbackAt(now, c.offsetFromNow == 0 ? 0 : now + c.offsetFromNow);
        // A rejected time is replaced by the smoothed block time plus the latency, and the context
        // marks it as not valid. For the first case that is about 22.7 ms after the start, already
        // later than the 5 ms kept before, so no bump is needed.
        EXPECT_EQ(outputTime(), blockTime + latencyNs()) << c.what;
        EXPECT_FALSE(outputTimeValid()) << c.what;
    }
}

TEST_F(IoDeviceCallbackTest, AnOutputTimeThatDoesNotIncreaseIsBumped)
{
    // Far enough ahead that the next callback's prediction falls short of it.
    callbackAt(START_NS, START_NS + 30 * ONE_MS);
    ASSERT_TRUE(outputTimeValid());
    // The prediction here is 10.67 + 12, about 22.7 ms after the start, and the reported time
    // repeats the last one at 30 ms. Neither is later than the previous output time, so that time
    // plus 1 ns is used and marked as not valid.
    callbackAt(START_NS + PERIOD_NS, START_NS + 30 * ONE_MS);
    EXPECT_EQ(outputTime(), START_NS + 30 * ONE_MS + 1);
    EXPECT_FALSE(outputTimeValid());
}

TEST_F(IoDeviceCallbackTest, OutputTimesStrictlyIncreaseWhateverTheDeviceReports)
{
    // A fixed seed repeats the same sequence on each run, so a failing callback number can be
    // found again.
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::int64_t> jitter(-30 * ONE_MS, 30 * ONE_MS);
    std::int64_t now = START_NS;
    std::int64_t previous = 0;
    for (int i = 0; i < 2000; ++i) {
        // The host clock moves by one period give or take 3 ms, so it always goes forward, while
        // the reported output time is missing for about a third of the callbacks and otherwise up
        // to 30 ms either side of now.
        now += PERIOD_NS + jitter(random) / 10;
        const std::int64_t reported = random() % 3 == 0 ? 0 : now + jitter(random);
        callbackAt(now, reported);
        ASSERT_GT(outputTime(), previous) << "callback " << i;
        previous = outputTime();
    }
}

TEST(IoDeviceTest, ANonRealtimeDeviceStampsBlocksWithTheHostTime)
{
    TestEngine engine(256);
    const base::core::SmartPtr<ScriptedIoDevice> device(new ScriptedIoDevice(false, RATE, FRAMES));
    device->attachEngine(engine);
    device->setHostTimeNs(START_NS);
    device->beginCallback(FRAMES, START_NS + 7 * ONE_MS);
    EXPECT_EQ(engine.getContext().blockTimeNs, START_NS);
    // The reported time, 7 ms ahead, is not used for a device that is not realtime. The output
    // time is 1 ns after the block time and is marked as not valid.
    EXPECT_EQ(engine.getContext().outputTimeNs, START_NS + 1);
    EXPECT_FALSE(engine.getContext().outputTimeValid);
    device->detachEngine(engine);
}

// The result of beginCallback tells whether an engine rendered, while the before-render count
// grows with every callback: three calls give 3, though only the middle one had an engine.
TEST(IoDeviceTest, WithoutAnEngineTheCallbackStillPreparesTheRenderButRendersNothing)
{
    TestEngine engine(256);
    const base::core::SmartPtr<ScriptedIoDevice> device(new ScriptedIoDevice(true, RATE, FRAMES));
    EXPECT_FALSE(device->beginCallback(FRAMES, 0));
    EXPECT_EQ(device->getBeforeRenderCount(), 1);
    device->attachEngine(engine);
    EXPECT_TRUE(device->beginCallback(FRAMES, 0));
    device->detachEngine(engine);
    EXPECT_FALSE(device->beginCallback(FRAMES, 0));
    EXPECT_EQ(device->getBeforeRenderCount(), 3);
}

TEST(IoDeviceTest, ADeathReportOfADeviceThatIsNotProcessingIsIgnored)
{
    const base::core::SmartPtr<ScriptedIoDevice> device(new ScriptedIoDevice(true, RATE, FRAMES));
    // startProcessing was not called on this device, so the report has nothing to end and leaves
    // no trace.
    device->audioThreadDied("Buffer size changed", false, IoDevice::CLOSE_NORMALLY);
    EXPECT_FALSE(device->hasAudioThreadDied());
}

/// Counts the listener's calls and remembers what it was told.
class RecordingErrorListener final : public IoDeviceErrorListener {
public:
    void onAudioThreadDied(const base::core::String& reason, bool flag) override
    {
        mReason = reason;
        mFlag = flag;
        // Raised last on purpose: a test that sees the count above zero can then read the reason
        // and the flag written before it, even from another thread.
        mCalls.fetch_add(1);
    }
    void onAudioThreadHungWhileProcessingAudio() override {}
    void onAudioThreadNoLongerHungWhileProcessingAudio() override {}

    std::atomic<int> mCalls{0};
    base::core::String mReason;
    bool mFlag = false;
};

TEST(IoDeviceConcurrencyTest, TheFirstDeathReportHandsTheEngineToTheDummyAudioThread)
{
    TestEngine engine(64);
    RecordingErrorListener listener;
    const base::core::SmartPtr<ScriptedIoDevice> device(new ScriptedIoDevice(true, RATE, 64));
    device->setErrorListener(&listener);
    device->startProcessing();
    device->attachEngine(engine);

    testing::internal::CaptureStderr();
    // The two reports differ in reason, flag and close mode, so each check below shows whether the
    // first one was kept.
    device->audioThreadDied("Buffer size changed", true, IoDevice::CLOSE_UNRESPONSIVE);
    device->audioThreadDied("Device is no longer responding", false, IoDevice::CLOSE_NORMALLY);
    // The test makes no callbacks itself, so three before-render counts can come only from the
    // dummy thread. The listener's call is awaited separately, as it has no fixed order with them.
    while (device->getBeforeRenderCount() < 3 || listener.mCalls.load() == 0) {
        std::this_thread::yield();
    }
    // Processing is stopped before the engine's context is read, since the dummy thread renders
    // into it until then.
    device->stopProcessing();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Audio thread died: Buffer size changed\n");

    EXPECT_TRUE(device->hasAudioThreadDied());
    EXPECT_EQ(device->getDeathReason(), base::core::String("Buffer size changed"));
    EXPECT_EQ(device->getCloseMode(), IoDevice::CLOSE_UNRESPONSIVE);
    EXPECT_EQ(listener.mCalls.load(), 1);
    EXPECT_EQ(listener.mReason, base::core::String("Buffer size changed"));
    EXPECT_TRUE(listener.mFlag);
    EXPECT_EQ(engine.getContext().callbackFrames, 64u) << "the dummy thread calls back with the buffer size";
    device->detachEngine(engine);
}

TEST(IoDeviceConcurrencyTest, ADeviceThreadThatOutlivesItsDeathReportSharesTheClockWithTheDummyThread)
{
    constexpr int CALLBACKS = 5000;
    constexpr int DUMMY_CALLBACKS = 20;
    constexpr std::int32_t BUFFER = 32;
    TestEngine engine(BUFFER);
    const base::core::SmartPtr<ScriptedIoDevice> device(new ScriptedIoDevice(true, 192000.0, BUFFER));
    // 96 frames at 192 kHz are exactly 0.5 ms, the same distance at which the loop below reports
    // its output times.
    device->setOutputLatency(BUFFER + 64);
    device->startProcessing();
    device->attachEngine(engine);
    // Output times are recorded for the callbacks of both threads, so the number asked for is well
    // above the loop's own 5000.
    device->keepOutputTimes(4 * CALLBACKS);

    testing::internal::CaptureStderr();
    device->audioThreadDied("Simulated audio thread dying", false, IoDevice::CLOSE_NORMALLY);
    // A simulated death leaves the device's own thread calling back beside the dummy thread.
    std::int64_t now = START_NS;
    int callbacks = 0;
    // Runs for at least 5000 callbacks of its own and goes on until the dummy thread has added 20.
    // The before-render count covers both threads, so the excess over callbacks is the dummy
    // thread's share.
    while (callbacks < CALLBACKS || device->getBeforeRenderCount() < callbacks + DUMMY_CALLBACKS) {
        // The clock moves by only 1 µs per callback, against a period of about 167 µs, so the
        // reported times crowd together and the rule that output times rise is put under strain.
        now += 1000;
        device->setHostTimeNs(now);
        device->beginCallback(BUFFER, now + 500000);
        ++callbacks;
    }
    device->stopProcessing();
    // The text is not needed, but the capture has to be ended, as Google Test allows only one at a
    // time.
    testing::internal::GetCapturedStderr();
    device->detachEngine(engine);

    // Read after the stop, when the dummy thread no longer adds to the list.
    const std::vector<std::int64_t>& times = device->getOutputTimes();
    ASSERT_GE(times.size(), static_cast<std::size_t>(callbacks + DUMMY_CALLBACKS));
    for (std::size_t render = 2; render < times.size(); ++render) {
        // The times stand in render order whichever thread made them, so a clock updated by both
        // threads at once would show up here as a repeated or falling value.
        ASSERT_GT(times[render], times[render - 1]) << "render " << render;
    }
}

} // namespace
} // namespace engine::tests
