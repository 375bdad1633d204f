#include "platform/run_loop/RunLoop.h"

#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using platform::RunLoop;
using namespace std::chrono_literals;

// Each case runs the loop of a thread of its own, so that no loop outlives its case with work left in it.
template <typename Body>
void onFreshThread(Body body)
{
    std::thread thread(body);
    thread.join();
}

TEST(RunLoopTest, StopAndPostedWork)
{
    struct Case {
        const char* name;
        bool stopBeforeRun;
        bool postFromTask;
    };
    const Case cases[] = {
        {"stop inside a task", false, false},
        {"stop before run", true, false},
        {"task posted by a task runs after those queued", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        onFreshThread([&] {
            RunLoop& loop = RunLoop::current();
            std::vector<int> ran;
            if (c.stopBeforeRun) {
                loop.stop();
            }
            loop.post([&] {
                ran.push_back(1);
                if (c.postFromTask) {
                    loop.post([&] { ran.push_back(3); loop.stop(); });
                }
            });
            loop.post([&] {
                ran.push_back(2);
                if (!c.postFromTask) {
                    loop.stop();
                }
            });
            loop.run();
            if (c.stopBeforeRun) {
                // The early stop returned before any task; what is left runs on the next run().
                EXPECT_TRUE(ran.empty());
                loop.run();
            }
            const std::vector<int> expected = c.postFromTask ? std::vector<int>{1, 2, 3} : std::vector<int>{1, 2};
            EXPECT_EQ(ran, expected);
        });
    }
}

TEST(RunLoopTest, TasksAfterAStopWaitForTheNextRun)
{
    onFreshThread([] {
        RunLoop& loop = RunLoop::current();
        int ran = 0;
        loop.post([&] { ++ran; loop.stop(); });
        loop.post([&] { ++ran; loop.stop(); });
        loop.run();
        EXPECT_EQ(ran, 1);
        loop.run();
        EXPECT_EQ(ran, 2);
    });
}

TEST(RunLoopTest, TimersRepeatUntilRemoved)
{
    onFreshThread([] {
        RunLoop& loop = RunLoop::current();
        int once = 0;
        int repeating = 0;
        RunLoop::TimerId onceId = 0;
        onceId = loop.addTimer(1ms, [&] { ++once; loop.removeTimer(onceId); });
        loop.addTimer(2ms, [&] {
            if (++repeating == 5) {
                loop.stop();
            }
        });
        loop.removeTimer(12345);
        loop.run();
        EXPECT_EQ(repeating, 5);
        EXPECT_EQ(once, 1);
    });
}

TEST(RunLoopTest, DescriptorSourcesRunWhileReadableUntilRemoved)
{
    onFreshThread([] {
        RunLoop& loop = RunLoop::current();
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        std::string read;
        RunLoop::SourceId id = 0;
        id = loop.addSource(pipeEnds[0], [&] {
            char byte = 0;
            ASSERT_EQ(::read(pipeEnds[0], &byte, 1), 1);
            read += byte;
            if (byte == 'b') {
                loop.removeSource(id);
                loop.post([&] { loop.stop(); });
            }
        });
        ASSERT_EQ(write(pipeEnds[1], "ab", 2), 2);
        loop.run();
        EXPECT_EQ(read, "ab");
        // Removed: a byte written now waits unread, and the loop times out with it.
        ASSERT_EQ(write(pipeEnds[1], "c", 1), 1);
        EXPECT_EQ(loop.runFor(20ms, false), RunLoop::RunResult::TIMED_OUT);
        EXPECT_EQ(read, "ab");
        close(pipeEnds[0]);
        close(pipeEnds[1]);
    });
}

TEST(RunLoopTest, AParentWatchWithAHandlerRunsItInPlaceOfEndingTheProcess)
{
    onFreshThread([] {
        RunLoop& loop = RunLoop::current();
        int ended = 0;
        // A process that is not this one's parent reads as a parent that has already ended.
        loop.watchParent(getppid() == 1 ? 2 : 1, [&] { ++ended; loop.stop(); });
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(loop.runFor(20ms, false), RunLoop::RunResult::STOPPED);
        EXPECT_EQ(loop.runFor(20ms, false), RunLoop::RunResult::TIMED_OUT) << "the handler runs once";
        EXPECT_EQ(ended, 1);
    });
}

TEST(RunLoopConcurrencyTest, PostsRunOnTheLoopThreadInEachThreadsOrder)
{
    constexpr std::uint32_t PRODUCERS = 4;
    constexpr std::uint32_t COUNT = 2000;
    onFreshThread([] {
        RunLoop& loop = RunLoop::current();
        const auto loopThread = std::this_thread::get_id();
        std::vector<std::uint32_t> next(PRODUCERS, 0);
        std::uint32_t total = 0;
        std::uint32_t faults = 0;
        std::vector<std::thread> producers;
        for (std::uint32_t producer = 0; producer < PRODUCERS; ++producer) {
            producers.emplace_back([&, producer] {
                for (std::uint32_t sequence = 0; sequence < COUNT; ++sequence) {
                    loop.post([&, producer, sequence] {
                        faults += std::this_thread::get_id() != loopThread || next[producer] != sequence;
                        next[producer] = sequence + 1;
                        if (++total == PRODUCERS * COUNT) {
                            loop.stop();
                        }
                    });
                }
            });
        }
        loop.run();
        for (auto& producer : producers) {
            producer.join();
        }
        EXPECT_EQ(faults, 0u);
        EXPECT_EQ(total, PRODUCERS * COUNT);
    });
}

std::string readToEnd(int fd)
{
    std::string text;
    char buffer[256];
    for (;;) {
        pollfd poller{fd, POLLIN, 0};
        // Guards against a hang only: the watched process ends within milliseconds.
        if (poll(&poller, 1, 20'000) <= 0) {
            return text + "<timeout>";
        }
        const auto got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

void writeOne(int fd, char byte)
{
    [[maybe_unused]] const auto written = write(fd, &byte, 1);
}

char readOne(int fd)
{
    char byte = 0;
    [[maybe_unused]] const auto got = read(fd, &byte, 1);
    return byte;
}

// A middle process starts the watcher and ends, either once the watch is armed or, as when the engine is still
// starting, after the watcher has read its parent and before it arms the watch. The watcher's output pipe reaches
// end of file only when the watcher has ended too, and it carries the text that the watcher printed without a
// line end, which only the flush on termination writes out.
void firstHook() noexcept
{
    std::fputs("first ", stderr);
}

void secondHook() noexcept
{
    std::fputs("second ", stderr);
}

// A hook that ends the process itself, as a cleanup that fails might: the process ends at once, with its status.
void endingHook() noexcept
{
    std::fputs("ending ", stderr);
    RunLoop::terminate(5);
}

// Every way out passes through terminate, so the hooks are where files are finished before the process goes.
TEST(RunLoopTest, TerminateRunsTheHooksInTheirOrderFirst)
{
    EXPECT_EXIT(
        {
            RunLoop::addTerminateHook(&firstHook);
            RunLoop::addTerminateHook(&secondHook);
            RunLoop::terminate(3);
        },
        ::testing::ExitedWithCode(3), "^first second $");
    EXPECT_EXIT(
        {
            RunLoop::addTerminateHook(&firstHook);
            RunLoop::addTerminateHook(&endingHook);
            RunLoop::addTerminateHook(&secondHook);
            RunLoop::terminate(3);
        },
        ::testing::ExitedWithCode(5), "^first ending $");
    EXPECT_EXIT(
        {
            for (std::size_t place = 0; place < RunLoop::MAX_TERMINATE_HOOKS; ++place) {
                RunLoop::addTerminateHook(&firstHook);
            }
            if (RunLoop::addTerminateHook(&secondHook)) {
                std::fputs("a hook beyond the places was taken", stderr);
            }
            RunLoop::terminate(0);
        },
        ::testing::ExitedWithCode(0), "^(first ){8}$");
}

TEST(RunLoopConcurrencyTest, TheParentsExitEndsTheWatcherWithItsOutputFlushed)
{
    struct Case {
        const char* name;
        bool parentEndsFirst;
    };
    const Case cases[] = {
        {"the parent ends while watched", false},
        {"the parent ends before the watch is armed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int output[2];
        int ready[2];
        int armNow[2];
        ASSERT_EQ(pipe(output), 0);
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(armNow), 0);
        const pid_t middle = fork();
        ASSERT_GE(middle, 0);
        if (middle == 0) {
            close(output[0]);
            close(armNow[1]);
            if (fork() == 0) {
                close(ready[0]);
                dup2(output[1], STDOUT_FILENO);
                close(output[1]);
                const pid_t parent = getppid();
                base::core::System::getOutputStream()->print("watching");
                RunLoop& loop = RunLoop::current();
                if (c.parentEndsFirst) {
                    writeOne(ready[1], 'r');
                    // Answered once the middle process has ended and been reaped.
                    readOne(armNow[0]);
                }
                const bool watching = loop.watchParent(parent);
                if (!c.parentEndsFirst) {
                    writeOne(ready[1], watching ? 'w' : 'n');
                }
                close(ready[1]);
                loop.run();
                _exit(3);
            }
            close(ready[1]);
            close(output[1]);
            _exit(readOne(ready[0]) == 'n' ? 2 : 0);
        }
        close(output[1]);
        close(ready[1]);
        close(ready[0]);
        close(armNow[0]);
        int status = 0;
        ASSERT_EQ(waitpid(middle, &status, 0), middle);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
            close(output[0]);
            close(armNow[1]);
            GTEST_SKIP() << "no process descriptors on this system";
        }
        if (c.parentEndsFirst) {
            writeOne(armNow[1], 'a');
        }
        close(armNow[1]);
        EXPECT_EQ(readToEnd(output[0]), "watching");
        close(output[0]);
    }
}

} // namespace
