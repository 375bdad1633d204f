/*
 * Checks how CFRunLoopRunInMode drives the RunLoop of the calling thread: which result it returns,
 * how many posted tasks run before it does, and that tasks it leaves behind are still delivered by
 * later calls. Both tests work on a thread started for the purpose, so a task or stop left pending
 * by one case cannot reach the next.
 */
#include "platform/run_loop/CFRunLoop.h"

#include "platform/run_loop/RunLoop.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using platform::RunLoop;

TEST(CFRunLoopTest, RunInModeReturnsAsAskedAndLeavesTheRestQueued)
{
    struct Case {
        const char* name;
        int posted;
        bool stopFirst;
        bool otherMode;
        bool returnAfterSource;
        platform::CFRunLoopRunResult result;
        int ranFirst;
    };
    // Three tasks with returnAfterSource set give HandledSource after one and leave two; without
    // it all three run and the call reports the timeout.
    const Case cases[] = {
        {"nothing ready times out at once", 0, false, false, true, platform::kCFRunLoopRunTimedOut, 0},
        {"one task per call when asked", 3, false, false, true, platform::kCFRunLoopRunHandledSource, 1},
        {"all ready tasks otherwise", 3, false, false, false, platform::kCFRunLoopRunTimedOut, 3},
        {"a pending stop wins", 2, true, false, true, platform::kCFRunLoopRunStopped, 0},
        {"another mode has no sources", 2, false, true, true, platform::kCFRunLoopRunFinished, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread([&] {
            RunLoop& loop = RunLoop::current();
            int ran = 0;
            for (int i = 0; i < c.posted; ++i) {
                loop.post([&] { ++ran; });
            }
            // The first call uses this stop up; were it still pending, the drain below would get
            // Stopped and leave both tasks unrun.
            if (c.stopFirst) {
                loop.stop();
            }
            const platform::CFStringRef other = platform::CFStringCreateWithCString(
                platform::kCFAllocatorDefault, "other", platform::kCFStringEncodingUTF8);
            const platform::CFStringRef mode = c.otherMode ? other : platform::kCFRunLoopDefaultMode;
            EXPECT_EQ(platform::CFRunLoopRunInMode(mode, 0.0, c.returnAfterSource), c.result);
            EXPECT_EQ(ran, c.ranFirst);
            platform::CFRelease(other);
            // Whatever the first call left still runs, one task at a time.
            while (platform::CFRunLoopRunInMode(platform::kCFRunLoopDefaultMode, 0.0, true) ==
                   platform::kCFRunLoopRunHandledSource) {
            }
            EXPECT_EQ(ran, c.posted);
        }).join();
    }
}

TEST(CFRunLoopTest, RunInModeWaitsForWorkPostedFromAnotherThread)
{
    std::thread([] {
        RunLoop& loop = RunLoop::current();
        bool ran = false;
        std::thread poster([&] { loop.post([&] { ran = true; }); });
        // The 60 seconds only bound a failure, as the post ends the wait. The task runs on this
        // thread inside the call, so ran needs no lock.
        EXPECT_EQ(platform::CFRunLoopRunInMode(platform::kCFRunLoopDefaultMode, 60.0, true),
                  platform::kCFRunLoopRunHandledSource);
        EXPECT_TRUE(ran);
        poster.join();
    }).join();
}

} // namespace
