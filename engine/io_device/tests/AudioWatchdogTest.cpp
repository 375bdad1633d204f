// The audio watchdog on stepped time: a scripted device whose host clock the test sets, ticks every 15 ms as the
// configuration's document thread runs them, and the error stream and the listener's calls compared per tick.
#include "engine/io_device/IoDevice.h"

#include "engine/io_device/tests/ScriptedIoDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace engine::tests {
namespace {

// Nanoseconds in a millisecond. The device's clock is set in nanoseconds while the tests count in
// milliseconds, so 5000 ms goes in as 5,000,000,000.
constexpr std::int64_t MS = 1000000;
constexpr std::int64_t START_MS = 5000;
constexpr std::int64_t TICK_MS = 15;

// Only the death count is atomic, because a test polls it in a loop until the call arrives,
// possibly from another thread. The other two counts are read straight after a tick without
// waiting, so those calls have to come on the thread that ticks.
class CountingListener final : public IoDeviceErrorListener {
public:
    void onAudioThreadDied(const base::core::String&, bool) override { died.fetch_add(1); }
    void onAudioThreadHungWhileProcessingAudio() override { ++hung; }
    void onAudioThreadNoLongerHungWhileProcessingAudio() override { ++recovered; }

    std::atomic<int> died{0};
    int hung = 0;
    int recovered = 0;
};

/// Stays inside its render until released; answers the hung-plug-in check as told.
class StuckEngine final : public DeviceEngine {
public:
    explicit StuckEngine(bool handlesHungPlugins) : mHandles(handlesHungPlugins) {}

    void processRealtime(std::uint32_t, std::int64_t, std::int64_t, bool) override
    {
        // Spins on an atomic because the test thread sets the flag while the audio thread is in
        // here. Once released, the engine stays released, so a later callback returns at once.
        while (!released.load()) {
            std::this_thread::yield();
        }
    }
    bool checkForHungPlugins(std::int64_t) override
    {
        // Counted so that a test can tell one question per hang from one question per tick.
        ++checks;
        return mHandles;
    }
    void reportPluginsNoLongerHung() override { ++noLongerHung; }

    std::atomic<bool> released{false};
    int checks = 0;
    int noLongerHung = 0;

private:
    const bool mHandles;
};

class AudioWatchdogTest : public ::testing::Test {
protected:
    AudioWatchdogTest()
    {
        // The clock has to be set before processing starts: with no callback made, silence is
        // measured from this moment, which is why the expected times count from START_MS.
        setNow(START_MS);
        mDevice->setErrorListener(&mListener);
        mDevice->startProcessing();
    }
    ~AudioWatchdogTest() override { mDevice->stopProcessing(); }

    void setNow(std::int64_t ms) { mDevice->setHostTimeNs(ms * MS); }

    /// Ticks every 15 ms from the device's last callback until untilMs after it; answers each error-stream
    /// line with the ms after the callback at which it came.
    std::vector<std::pair<std::int64_t, std::string>> tickUntil(std::int64_t untilMs, std::int32_t timeoutMs,
                                                                bool paused = false)
    {
        std::vector<std::pair<std::int64_t, std::string>> lines;
        // Starts again at 15 ms on each call, so a second call in one test moves the host clock
        // back. The last tick is the largest multiple of 15 not beyond untilMs: for 2000 that is
        // 1995.
        for (std::int64_t after = TICK_MS; after <= untilMs; after += TICK_MS) {
            setNow(START_MS + after);
            ::testing::internal::CaptureStderr();
            mDevice->checkAudioTimeout(timeoutMs, paused);
            std::string text = ::testing::internal::GetCapturedStderr();
            // One tick can log several lines, so the captured text is cut at each newline and
            // every line gets the same tick time.
            for (std::size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
                const std::string line = text.substr(0, end);
                // Drops everything from the first comma, which removes the clock readings of a
                // phase line. A line without a comma is kept whole, since find then gives npos.
                lines.emplace_back(after, line.substr(0, line.find(',')));
            }
        }
        return lines;
    }

    // Declared before the device so that it is destroyed after it; the device holds a pointer to
    // this listener.
    CountingListener mListener;
    const base::core::SmartPtr<ScriptedIoDevice> mDevice{new ScriptedIoDevice(true, 48000.0, 256)};
};

TEST_F(AudioWatchdogTest, ASilentDeviceIsLoggedInThreePhasesThenDeclaredDead)
{
    // Half the timeout of 2000 is 1000, and the first tick past it is 1005. At 1995 only 990 ms
    // have gone by since phase 1, so phase 2 waits for 2010 and shows 1005, the time since phase
    // 1. Phase 3 shows the whole silence, which by then is over 2000 too, so three lines share
    // that tick.
    const std::vector<std::pair<std::int64_t, std::string>> expected = {
        {1005, "Phase 1 of audio timeout elapsed: 1005 ms"},
        {2010, "Phase 2 of audio timeout elapsed: 1005 ms"},
        {2010, "Phase 3 of audio timeout elapsed: 2010 ms"},
        {2010, "Audio thread died: Device is no longer responding"},
    };
    EXPECT_EQ(tickUntil(3000, 2000), expected);
    EXPECT_TRUE(mDevice->hasAudioThreadDied());
    EXPECT_EQ(mDevice->getCloseMode(), IoDevice::CLOSE_UNRESPONSIVE);
    EXPECT_FALSE(mDevice->getDeathFlag());
    // Waits for the listener because its call need not have come by the time the tick returns.
    // Without a call the test would not end.
    while (mListener.died.load() == 0) {
        std::this_thread::yield();
    }
}

TEST_F(AudioWatchdogTest, ThePhasesFollowTheHalfOfAnotherTimeout)
{
    // Half of 3000 is 1500: phase 1 at the first tick after 1500, phase 2 from 1500 ms later, when the timeout
    // has passed too.
    const auto lines = tickUntil(3015, 3000);
    // The fourth line is the death report, which follows phase 3 in the same tick. The tick at
    // exactly 1500 logs nothing, and at 3000 only 1485 ms have passed since phase 1.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::make_pair(std::int64_t{1515}, std::string("Phase 1 of audio timeout elapsed: 1515 ms")));
    EXPECT_EQ(lines[1], std::make_pair(std::int64_t{3015}, std::string("Phase 2 of audio timeout elapsed: 1500 ms")));
    EXPECT_EQ(lines[2].second, "Phase 3 of audio timeout elapsed: 3015 ms");
}

TEST_F(AudioWatchdogTest, ThePhaseLineShowsSecondsWithAtLeastOneDecimal)
{
    setNow(4999000);
    // Moves the last callback to 4999000 ms. The check then finds 1123 ms of silence, more than
    // half of 2000 but less than the whole, so phase 1 is the only line. The reading 5000.123 s is
    // printed as 5000.12, and the whole number 4999 keeps its ".0".
    mDevice->beginCallback(256, 0);
    setNow(5000123);
    ::testing::internal::CaptureStderr();
    mDevice->checkAudioTimeout(2000, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Phase 1 of audio timeout elapsed: 1123 ms, current time: 5000.12, lastProcessCallTime: 4999.0\n");
}

TEST_F(AudioWatchdogTest, NothingIsLoggedWhilePausedOrAsleepOrForADeviceThatIsNotRealtime)
{
    // Ten times the timeout passes here, so a watchdog that ignored the pause would have declared
    // the device dead.
    EXPECT_TRUE(tickUntil(5000, 500, true).empty());
    // The sleep state is static and shared by all devices in the process, so it has to be cleared
    // again below or later tests would run asleep.
    IoDevice::setSystemAsleep(true);
    EXPECT_TRUE(tickUntil(5000, 500).empty());
    IoDevice::setSystemAsleep(false);
    EXPECT_FALSE(mDevice->hasAudioThreadDied());

    const base::core::SmartPtr<ScriptedIoDevice> offline(new ScriptedIoDevice(false, 48000.0, 256));
    offline->setHostTimeNs(START_MS * MS);
    offline->startProcessing();
    offline->setHostTimeNs((START_MS + 60000) * MS);
    ::testing::internal::CaptureStderr();
    offline->checkAudioTimeout(500, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    offline->stopProcessing();
}

TEST_F(AudioWatchdogTest, ATimeoutBelowOneMillisecondActsAsOne)
{
    for (const std::int32_t timeout : {1, 0, -5}) {
        SCOPED_TRACE(timeout);
        // Each round needs a fresh callback, as the silence is counted from it and phase 1 is
        // expected anew for every timeout.
        mDevice->beginCallback(256, 0);   // the clock stands at the last tick: quiet again
        const std::int64_t last = mDevice->getCallbackStartMs();
        setNow(last + 1);
        ::testing::internal::CaptureStderr();
        mDevice->checkAudioTimeout(timeout, false);
        // The 37 characters end within "1 ms", so a value such as 10 or 11 would not match.
        EXPECT_EQ(::testing::internal::GetCapturedStderr().substr(0, 37), "Phase 1 of audio timeout elapsed: 1 m");
        // Puts the clock back on the callback and ticks once with no silence at all, before the
        // next round starts.
        setNow(last);
        mDevice->checkAudioTimeout(timeout, false);
    }
}

TEST_F(AudioWatchdogTest, AHangInsideTheEngineIsReportedOnceAndItsEndUnlessTheEngineHandledIt)
{
    struct Case {
        bool engineHandles;
        int hungReports;
        int recoveredReports;
    };
    // An engine that handles the hang keeps the listener out of both the hang and its end. The log
    // lines and the device's hung state are expected either way.
    for (const Case c : {Case{false, 1, 1}, Case{true, 0, 0}}) {
        SCOPED_TRACE(c.engineHandles);
        CountingListener listener;
        const base::core::SmartPtr<ScriptedIoDevice> device(new ScriptedIoDevice(true, 48000.0, 256));
        device->setErrorListener(&listener);
        device->setHostTimeNs(START_MS * MS);
        device->startProcessing();
        StuckEngine engine(c.engineHandles);
        device->attachEngine(engine);
        std::thread audio([&] { device->beginCallback(256, 0); });
        // Ticking may start only when the callback is inside the engine; before that, the same
        // silence would count as a dead device and not as a hang.
        while (!device->isInsideEngineProcessCall()) {
            std::this_thread::yield();
        }
        ::testing::internal::CaptureStderr();
        // The last tick is at 3990 ms, well past the 2000 ms timeout, so many ticks follow the
        // hang report and would show a repeated one.
        for (std::int64_t after = TICK_MS; after <= 4000; after += TICK_MS) {
            device->setHostTimeNs((START_MS + after) * MS);
            device->checkAudioTimeout(2000, false);
        }
        const std::string hungLog = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(hungLog.find("Audio thread hung inside engine process call\n"), std::string::npos) << hungLog;
        // The search starts at the phase 3 line, so the phase 2 line that belongs before it does
        // not count.
        EXPECT_EQ(hungLog.find("Phase 2", hungLog.find("Phase 3")), std::string::npos)
            << "no phase lines once the hang was reported";
        EXPECT_TRUE(device->isHungWhileProcessing());
        EXPECT_FALSE(device->hasAudioThreadDied());
        EXPECT_EQ(engine.checks, 1);
        EXPECT_EQ(listener.hung, c.hungReports);

        // Has to come before the join, as the audio thread cannot leave its callback until it is
        // released.
        engine.released.store(true);
        audio.join();
        device->setHostTimeNs((START_MS + 4015) * MS);
        device->beginCallback(256, 0);
        ::testing::internal::CaptureStderr();
        device->checkAudioTimeout(2000, false);
        // The second tick checks that the end of the hang is reported once and not on each tick.
        device->checkAudioTimeout(2000, false);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Audio thread no longer hung inside engine process call\n");
        EXPECT_EQ(listener.recovered, c.recoveredReports);
        // The engine hears of the end in both cases, even when the listener does not.
        EXPECT_EQ(engine.noLongerHung, 1);
        EXPECT_FALSE(device->isHungWhileProcessing());
        // The engine is declared after the device and so destroyed first; it must be detached
        // while it still exists.
        device->detachEngine(engine);
        device->stopProcessing();
    }
}

} // namespace
} // namespace engine::tests
