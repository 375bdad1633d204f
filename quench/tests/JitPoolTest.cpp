/*
 * Tests how the pool shares, orders and stops compiles on its worker threads. The cases call
 * getOrCompile(), whose lookup holds a finished component, a task to wait for, or neither for a
 * known failure. A PublishGate passed as the pool's hook records each compile and can hold the
 * worker just before it publishes, which makes otherwise brief states observable. The thread names
 * in /proc show whether workers are running or have ended. A gate has to be declared before its
 * pool and released before the pool stops.
 */
#include "quench/Jit.h"

#include "QuenchFixtures.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "quench/LlvmStartup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quench {
namespace {

using base::core::SmartPtr;
using testing::fixtureProgram;

/// The names of this process's threads that start with "JIT-".
std::multiset<std::string> jitThreadNames()
{
    // A multiset, so that two threads with the same name count as two.
    std::multiset<std::string> names;
    DIR* const tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(tasks)) {
        // A thread may end between readdir() and this open; reading then fails and the entry is
        // skipped. The entry ".." leads to the process's own comm file, which the prefix test
        // filters out.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind("JIT-", 0) == 0) {
            names.insert(name);
        }
    }
    closedir(tasks);
    return names;
}

/// A thread names itself once it runs, and a joined thread's entry may outlast its join for a moment: wait until
/// the expected names show or a generous time has passed.
std::multiset<std::string> awaitJitThreadNames(std::size_t count)
{
    std::multiset<std::string> names = jitThreadNames();
    // Waits at most 500 times 10 ms, about 5 seconds. It returns the last names seen even if the
    // count was not reached, so the caller still has to check the result.
    for (int attempt = 0; attempt < 500 && names.size() != count; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        names = jitThreadNames();
    }
    return names;
}

/// A program that compiles (the gain, told apart by a comment) or, with broken set, one that does not parse.
JitProgram program(int number, bool broken = false)
{
    // The appended comment makes equal numbers equal programs and different numbers different
    // ones, which the tests use to ask for the same program twice.
    JitProgram result = fixtureProgram("gain");
    result.llvmIr += "; program " + std::to_string(number) + "\n" + (broken ? "this is not IR\n" : "");
    result.name = "program " + std::to_string(number);
    return result;
}

/// Counts the compiles that reach the publish step, and can hold them there.
class PublishGate {
public:
    // The returned function keeps a pointer to this gate and runs on the pool's workers, so the
    // gate has to outlive the pool. Failed compiles pass through it as well.
    std::function<void(const JitTask&)> hook()
    {
        return [this](const JitTask& task) {
            std::unique_lock<std::mutex> lock(mMutex);
            mNames.push_back(task.getProgram().name);
            // Wakes awaitCompiles() before the worker itself may block. The wait below gives up
            // the mutex, so that release(), names() and other workers can get in.
            mCondition.notify_all();
            mCondition.wait(lock, [this] { return !mHeld; });
        };
    }

    // Call this before the first request; a worker that has already passed the gate is not brought
    // back.
    void hold()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mHeld = true;
    }

    // Must come before anything that joins the workers, since a worker held in the hook cannot
    // end. The flag changes under the mutex so that a worker about to wait cannot miss it, and
    // notify_all() reaches all that are held.
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mHeld = false;
        }
        mCondition.notify_all();
    }

    // Returns once count compiles in total have reached the hook, whether or not they are still
    // held there. It has no timeout.
    void awaitCompiles(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mCondition.wait(lock, [&] { return mNames.size() >= count; });
    }

    std::vector<std::string> names()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mNames;
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    std::vector<std::string> mNames;
    bool mHeld = false;
};

// Captures stdout and stderr around each test. Pools are locals of the test body and so are gone
// before TearDown() ends the captures.
class JitPoolTest : public ::testing::Test {
protected:
    /// Output of the compiles goes to the captured streams, not the test log.
    void SetUp() override
    {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
    }

    void TearDown() override
    {
        if (!mOutputTaken) {
            takeOutput();
        }
    }

    // Ends both captures and returns stdout; stderr is dropped. Call it at most once per test, as
    // there is no capture left to end afterwards. The flag tells TearDown() that this has
    // happened.
    std::string takeOutput()
    {
        base::core::System::getOutputStream()->flush();
        base::core::System::getErrorStream()->flush();
        mOutputTaken = true;
        ::testing::internal::GetCapturedStderr();
        return ::testing::internal::GetCapturedStdout();
    }

    bool mOutputTaken = false;
};

TEST_F(JitPoolTest, OneWorkerPerProcessorUpToFourEachOnANamedThread)
{
    struct Case {
        long processors;
        std::size_t workers;
    };
    // The processor count is limited to the range 1 to 4: 16 gives 4 workers and 3 gives 3. Zero
    // and -1, which sysconf() returns on failure, still give one.
    for (const Case c : {Case{1, 1}, Case{16, 4}, Case{0, 1}, Case{-1, 1}, Case{3, 3}}) {
        SCOPED_TRACE(c.processors);
        EXPECT_EQ(Jit::workerCountFor(c.processors), c.workers);
        Jit jit(Jit::Options{c.processors, nullptr, nullptr});
        EXPECT_EQ(jit.getWorkerCount(), c.workers);
        std::multiset<std::string> expected;
        // Thread names count from 1, while the workers' own indices start at 0.
        for (std::size_t i = 1; i <= c.workers; ++i) {
            expected.insert("JIT-" + std::to_string(i));
        }
        EXPECT_EQ(awaitJitThreadNames(c.workers), expected);
        jit.shutdown();
        EXPECT_TRUE(awaitJitThreadNames(0).empty());
    }
    EXPECT_EQ(Jit::onlineProcessors(), sysconf(_SC_NPROCESSORS_ONLN));
    // Worker 0 of each pool names the processor and its features, one entry of two lines.
    const std::string output = takeOutput();
    std::size_t cpuLines = 0;
    for (std::size_t at = output.find("LLVM CPU: "); at != std::string::npos; at = output.find("LLVM CPU: ", at + 1)) {
        ++cpuLines;
        EXPECT_NE(output.find("\nLLVM CPU Features: ", at), std::string::npos);
    }
    // One line from each of the five pools above, however many workers each pool had.
    EXPECT_EQ(cpuLines, 5U);
}

// Every program compiles once however many ask for it at once; every waiter learns the outcome, and later
// requests answer from the map without a compile.
TEST_F(JitPoolTest, ConcurrentRequestsShareOneCompilePerProgram)
{
    PublishGate gate;
    Jit jit(Jit::Options{4, gate.hook(), nullptr});
    const std::vector<JitProgram> programs = {program(1), program(2), program(3, true)};
    std::atomic<int> wrong{0};
    std::vector<std::thread> requesters;
    std::atomic<int> requests{0};
    for (int thread = 0; thread < 8; ++thread) {
        requesters.emplace_back([&] {
            // The shared counter hands out the numbers 0 to 19 across all eight threads. Modulo 3,
            // programs 1 and 2 are requested seven times each and the broken one six times.
            for (int request = requests++; request < 20; request = requests++) {
                const std::size_t which = static_cast<std::size_t>(request) % programs.size();
                const Jit::Lookup lookup = jit.getOrCompile(programs[which]);
                const JitTask::State expected = which == 2 ? JitTask::FAILED : JitTask::COMPILED;
                // A task has to be waited for; without one the lookup is already final, and a
                // missing component then means failure.
                const JitTask::State state = lookup.task != nullptr ? lookup.task->wait()
                                             : lookup.component != nullptr ? JitTask::COMPILED
                                                                           : JitTask::FAILED;
                wrong += state != expected;
            }
        });
    }
    for (std::thread& requester : requesters) {
        requester.join();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(gate.names().size(), 3U);

    // Expects the outcome to be in the map once wait() has returned to the requesters. A success
    // then answers with the component alone, and a failure with neither component nor task.
    const Jit::Lookup compiled = jit.getOrCompile(programs[0]);
    EXPECT_NE(compiled.component, nullptr);
    EXPECT_EQ(compiled.task, nullptr);
    const Jit::Lookup failed = jit.getOrCompile(programs[2]);
    EXPECT_EQ(failed.component, nullptr);
    EXPECT_EQ(failed.task, nullptr);
    JitProgram renamed = programs[1];
    // Name and sample rate do not tell programs apart: the request gets the component built for
    // the first one, whose descriptor still says 48000.
    renamed.name = "another name";
    renamed.sampleRate = 44100;
    const Jit::Lookup shared = jit.getOrCompile(renamed);
    EXPECT_NE(shared.component, nullptr);
    EXPECT_EQ(shared.component->getDescriptor().sampleRate, 48000);
    EXPECT_EQ(gate.names().size(), 3U);
    EXPECT_THAT(takeOutput(), ::testing::Not(::testing::HasSubstr("[another name]")));
}

TEST_F(JitPoolTest, ACompiledTaskNotYetPublishedAnswersWithItsComponent)
{
    PublishGate gate;
    gate.hold();
    Jit jit(Jit::Options{1, gate.hook(), nullptr});
    const Jit::Lookup first = jit.getOrCompile(program(1));
    ASSERT_NE(first.task, nullptr);
    EXPECT_EQ(first.component, nullptr);
    // From here on the compile is done but not published, as its worker stands in the hook. This
    // is the state the next lookup has to meet.
    gate.awaitCompiles(1);
    const Jit::Lookup held = jit.getOrCompile(program(1));
    EXPECT_EQ(held.task, first.task);
    ASSERT_NE(held.component, nullptr);
    EXPECT_EQ(held.component, first.task->getComponent());
    // Frees the worker before the test waits for the task and before the pool is destroyed.
    gate.release();
    EXPECT_EQ(first.task->wait(), JitTask::COMPILED);
}

TEST_F(JitPoolTest, OneWorkerCompilesInRequestOrderAndTheFirstNameIsLogged)
{
    PublishGate gate;
    gate.hold();
    Jit jit(Jit::Options{1, gate.hook(), nullptr});
    std::vector<SmartPtr<JitTask>> tasks;
    // With the gate held, the only worker stops at the first program and the other four have to
    // queue, so their order is decided by the queue.
    for (int number = 0; number < 5; ++number) {
        tasks.push_back(jit.getOrCompile(program(number)).task);
    }
    // Same text as program 0 under another name: the request joins the existing task, and the log
    // keeps the name that came first.
    JitProgram renamed = program(0);
    renamed.name = "second name";
    EXPECT_EQ(jit.getOrCompile(renamed).task, tasks[0]);
    gate.release();
    for (const SmartPtr<JitTask>& task : tasks) {
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->wait(), JitTask::COMPILED);
    }
    EXPECT_EQ(gate.names(),
              (std::vector<std::string>{"program 0", "program 1", "program 2", "program 3", "program 4"}));
    const std::string output = takeOutput();
    EXPECT_THAT(output, ::testing::HasSubstr("ms [program 0]"));
    EXPECT_THAT(output, ::testing::Not(::testing::HasSubstr("[second name]")));
}

// Stopping a pool lets the running compile finish and fails what waits in the queue or comes later, so that
// no waiter hangs and no worker outlives the pool.
TEST_F(JitPoolTest, ShutdownFinishesTheRunningCompileAndFailsTheRest)
{
    PublishGate gate;
    gate.hold();
    Jit jit(Jit::Options{1, gate.hook(), nullptr});
    const SmartPtr<JitTask> running = jit.getOrCompile(program(1)).task;
    const SmartPtr<JitTask> queued = jit.getOrCompile(program(2)).task;
    // Makes sure that the worker has taken program 1, so that program 2 is certainly the one left
    // in the queue.
    gate.awaitCompiles(1);
    // shutdown() waits for the held compile, and only this thread can release it, so it has to be
    // called from another one.
    std::thread stopper([&] { jit.shutdown(); });
    // Gives shutdown() time to begin. Released earlier, the worker could go on to program 2 before
    // the pool is stopping.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.release();
    stopper.join();
    EXPECT_EQ(running->wait(), JitTask::COMPILED);
    EXPECT_EQ(queued->wait(), JitTask::FAILED);
    EXPECT_EQ(queued->getErrorText(), "the JIT pool has shut down");
    // A request after the shutdown gets a task that has already failed, so wait() returns at once,
    // while published programs are still answered from the map.
    const Jit::Lookup later = jit.getOrCompile(program(3));
    ASSERT_NE(later.task, nullptr);
    EXPECT_EQ(later.task->wait(), JitTask::FAILED);
    EXPECT_NE(jit.getOrCompile(program(1)).component, nullptr);
    EXPECT_TRUE(awaitJitThreadNames(0).empty());
}

TEST_F(JitPoolTest, AWorkerThatCannotBeBuiltStopsThoseBeforeIt)
{
    // The third option is called with the index of each worker being built. Throwing at index 2
    // leaves workers 0 and 1 behind, and the wait makes sure that both threads are running and
    // named by then.
    Jit::Options options{4, nullptr, [](std::size_t worker) {
                             if (worker == 2) {
                                 awaitJitThreadNames(2);
                                 throw std::runtime_error("lookupTarget() failed!");
                             }
                         }};
    // The exception has to leave the constructor. No destructor runs for an object that was not
    // fully built, so the constructor itself has to stop the threads it started.
    EXPECT_THROW(Jit jit(std::move(options)), std::runtime_error);
    EXPECT_TRUE(awaitJitThreadNames(0).empty());
    // The failed pool is not among those that LLVM's shutdown would stop.
    Jit jit(Jit::Options{1, nullptr, nullptr});
    Jit::shutdownAll();
    EXPECT_TRUE(awaitJitThreadNames(0).empty());
}

// LLVM's shutdown, which the engine runs while other threads may still be alive, stops the pools first: their
// workers are joined before LLVM releases its state.
TEST(JitPoolDeathTest, LlvmsShutdownStopsThePoolsFirst)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Runs in a child process, because LLVM cannot be used again after its shutdown. The task may
    // end compiled or failed, but wait() has to return. _Exit() skips destructors and exit
    // handlers, so the exit status reflects this check alone.
    EXPECT_EXIT(
        {
            Jit jit(Jit::Options{4, nullptr, nullptr});
            const SmartPtr<JitTask> task = jit.getOrCompile(program(1)).task;
            awaitJitThreadNames(4);
            shutdownLlvm();
            const bool stopped = jitThreadNames().empty() && task->wait() != JitTask::QUEUED;
            std::fprintf(stderr, stopped ? "workers stopped\n" : "workers alive\n");
            std::_Exit(stopped ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "workers stopped");
}

} // namespace
} // namespace quench
