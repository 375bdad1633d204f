/*
 * Runs small bodies on real threads and compares what the system reports about them (name, stack
 * size, detach state, policy, nice value) with what was asked for. Bodies write their findings
 * into locals captured by reference, and a join or a semaphore makes those readable on the test
 * thread. The tests about names and priorities also call the mapping functions in internal
 * directly, and the live checks then use some of these to work out what a thread should have got.
 * Two tests capture stderr, so a thread's messages must be complete before the capture ends.
 */
#include "base/core/Thread.h"

#include "base/core/Semaphore.h"
#include "base/core/internal/ThreadScheduling.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace base::core {
namespace {

/// Runs body on a started LambdaThread and joins it.
void runOnThread(const char* name, Thread::ThreadPriority priority, std::function<void()> body)
{
    SmartPtr<Thread> thread = makeSmart<LambdaThread>(std::move(body), name, priority);
    thread->start();
    // Bodies capture the caller's locals by reference; this join keeps those alive until the body
    // has ended and makes its writes visible to the caller.
    thread->join();
}

std::string currentThreadName()
{
    // Linux thread names take at most 16 bytes with the terminating NUL, so this buffer holds any
    // of them. Zero-filled, it reads as an empty name if the call fails.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(ThreadConcurrencyTest, BodyRunsNamedOnAnEightMebibyteStack)
{
    std::string name;
    std::size_t stackSize = 0;
    // Starts as the test thread's own id, so the inequality below fails unless the body has
    // replaced it.
    ThreadId bodyId = ThreadId::current();
    runOnThread("Object Manager", Thread::NORMAL, [&] {
        name = currentThreadName();
        bodyId = ThreadId::current();
        pthread_attr_t attributes;
        // Reads the attributes of the running thread, not those it was created with. The call may
        // allocate, hence the destroy once the size is copied out.
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stackSize);
        pthread_attr_destroy(&attributes);
    });
    EXPECT_EQ(name, "Object Manager");
    EXPECT_GE(stackSize, Thread::STACK_SIZE);
    EXPECT_FALSE(bodyId == ThreadId::current());
    EXPECT_TRUE(ThreadId::current() == ThreadId::current());
}

TEST(ThreadTest, LongNamesAreCutToFifteenBytesOnACharacterBoundary)
{
    // Each row pairs a requested name with the one the system should get. The second is exactly 15
    // bytes and stays whole; the third has 18 and loses its last three. In the last, a cut at byte
    // 15 would split a character, so seven characters, 14 bytes, remain.
    const struct {
        const char* name;
        const char* systemName;
    } cases[] = {
        {"Media Queue", "Media Queue"},
        {"Fifteen bytes!!", "Fifteen bytes!!"},
        {"Midi Sender Thread", "Midi Sender Thr"},
        // Eight two-byte characters: the eighth would end at byte 16.
        {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
         "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"},
    };
    for (const auto& [name, systemName] : cases) {
        EXPECT_EQ(internal::systemThreadName(name), systemName) << name;
    }
    std::string applied;
    // The same cut seen from a live thread: the system refuses a name that is too long instead of
    // shortening it, so an uncut one would not show up here.
    runOnThread("Midi Sender Thread", Thread::NORMAL, [&] { applied = currentThreadName(); });
    EXPECT_EQ(applied, "Midi Sender Thr");
}

TEST(ThreadConcurrencyTest, ReleasingTheLastReferenceJoins)
{
    Semaphore go;
    bool finished = false;  // plain on purpose: without the join ThreadSanitizer reports the read below
    SmartPtr<Thread> thread = makeSmart<LambdaThread>(
        [&] {
            go.wait();
            finished = true;
        },
        "Joined", Thread::NORMAL);
    thread->start();
    // Must precede the reset: releasing the last reference waits for the body, and the body waits
    // for this signal, so the other order would hang.
    go.signal();
    thread.reset();
    EXPECT_TRUE(finished);
}

TEST(ThreadConcurrencyTest, UnstartedThreadIsDeletedWithoutJoin)
{
    bool ran = false;
    makeSmart<LambdaThread>([&] { ran = true; }, "Never started", Thread::NORMAL).reset();
    EXPECT_FALSE(ran);
}

// State shared by the test and a thread that drops the reference to itself. The semaphores order
// the access: thread belongs to the body once handedOver is signalled, and detachState may be read
// once done is.
struct SelfRelease {
    SmartPtr<Thread> thread;
    bool joinFirst = false;
    Semaphore handedOver;
    Semaphore done;
    int detachState = -1;
};

void releaseOwnThread(void* argument)
{
    auto* selfRelease = static_cast<SelfRelease*>(argument);
    // The test stores the reference only after starting the thread, so the body must not touch it
    // before this wait returns.
    selfRelease->handedOver.wait();
    if (selfRelease->joinFirst) {
        selfRelease->thread->join();
    }
    // From here on the body uses only selfRelease, which the test keeps alive, since the Thread
    // object may be gone.
    selfRelease->thread.reset();
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getdetachstate(&attributes, &selfRelease->detachState);
    pthread_attr_destroy(&attributes);
    // Comes after detachState is stored, because the test reads it as soon as its wait returns.
    selfRelease->done.signal();
}

// A join from the body itself cannot wait: it says so and leaves the handle, which the release then detaches.
TEST(ThreadConcurrencyTest, ThreadReleasedFromItsOwnBodyIsDetached)
{
    for (const bool joinFirst : {false, true}) {
        SCOPED_TRACE(joinFirst ? "joined first" : "released");
        SelfRelease selfRelease;
        selfRelease.joinFirst = joinFirst;
        SmartPtr<Thread> thread =
            makeSmart<GenericThread>("Self release", Thread::NORMAL, &releaseOwnThread, &selfRelease);
        ::testing::internal::CaptureStderr();
        thread->start();
        // Moved only after start, which is called through this pointer. The test then keeps no
        // reference of its own, so the body's reset is the deciding one.
        selfRelease.thread = std::move(thread);
        selfRelease.handedOver.signal();
        // Takes the place of a join, which a detached thread does not allow, and ensures that any
        // message is printed before the capture ends.
        selfRelease.done.wait();
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(selfRelease.detachState, PTHREAD_CREATE_DETACHED);
        EXPECT_EQ(printed, joinFirst ? "Could not join thread Self release: " + std::string(std::strerror(EDEADLK)) + "\n"
                                     : "");
    }
}

TEST(ThreadConcurrencyTest, RunnableThreadRunsOnceAtNormalPriorityAndDeletesItsRunnable)
{
    auto runs = std::make_shared<int>(0);
    SmartPtr<Thread> thread = makeSmart<RunnableThread>([runs] { ++*runs; }, "Runnable");
    EXPECT_EQ(thread->getPriority(), Thread::NORMAL);
    thread->start();
    thread->join();
    EXPECT_EQ(*runs, 1);
    // The lambda's copy had raised the count to 2. It is back to 1 while thread is still in scope,
    // so the runnable goes when the run ends, not with the Thread object.
    EXPECT_EQ(runs.use_count(), 1);
}

TEST(ThreadPriorityTest, RealtimeRequestsFollowThePeriod)
{
    // Times are in nanoseconds, fractions dropped: 512 / 48000 s gives 10'666'666. Computation is
    // half the period, as 666'666 of 1'333'333, but 3'000'000 for the long block, whose half would
    // be 5'333'333. REALTIME_1MS keeps its 1 ms although a longer period is passed.
    const struct {
        Thread::ThreadPriority priority;
        double realtimePeriod;
        internal::TimeConstraint expected;
    } cases[] = {
        {Thread::REALTIME_AUDIO, 512.0 / 48000, {10'666'666, 3'000'000, 10'666'666}},
        {Thread::REALTIME_AUDIO, 64.0 / 48000, {1'333'333, 666'666, 1'333'333}},
        {Thread::REALTIME_1MS, 512.0 / 48000, {1'000'000, 500'000, 1'000'000}},
    };
    for (const auto& [priority, realtimePeriod, expected] : cases) {
        const internal::TimeConstraint constraint = internal::timeConstraintFor(priority, realtimePeriod);
        EXPECT_EQ(constraint.period, expected.period) << realtimePeriod;
        EXPECT_EQ(constraint.computation, expected.computation) << realtimePeriod;
        EXPECT_EQ(constraint.constraint, expected.constraint) << realtimePeriod;
    }
}

TEST(ThreadPriorityTest, ShorterPeriodsGetHigherFifoPriorities)
{
    const int queue = internal::fifoPriorityFor(internal::timeConstraintFor(Thread::REALTIME_1MS, 0.0));
    const auto audio = [](double realtimePeriod) {
        return internal::fifoPriorityFor(internal::timeConstraintFor(Thread::REALTIME_AUDIO, realtimePeriod));
    };
    // The blocks last about 10.7 ms and 0.67 ms, on either side of the 1 ms queue, so the expected
    // order is shortBlock, queue, longBlock. The range checks on the two ends therefore cover
    // queue as well.
    const int longBlock = audio(512.0 / 48000);
    const int shortBlock = audio(32.0 / 48000);
    EXPECT_GT(queue, longBlock);
    EXPECT_GT(shortBlock, queue);
    EXPECT_LE(shortBlock, sched_get_priority_max(SCHED_FIFO));
    EXPECT_GE(longBlock, sched_get_priority_min(SCHED_FIFO));
}

// The -1 defaults match neither SCHED_OTHER nor SCHED_FIFO, so a policy that was not read fails
// the comparisons.
struct AppliedPolicy {
    int policy = -1;
    int fifoPriority = -1;
    int nice = 0;
};

AppliedPolicy policyOfThreadWith(Thread::ThreadPriority priority)
{
    AppliedPolicy applied;
    runOnThread("Priority", priority, [&] {
        sched_param parameters{};
        pthread_getschedparam(pthread_self(), &applied.policy, &parameters);
        applied.fifoPriority = parameters.sched_priority;
        // Linux keeps a nice value per thread, and PRIO_PROCESS with a thread id addresses just
        // that one; this has to run inside the body.
        applied.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    });
    return applied;
}

TEST(ThreadPriorityTest, TimesharePrioritiesRunAtTheirNiceValue)
{
    const int inherited = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    for (const auto priority :
         {Thread::HIGHEST, Thread::HIGH, Thread::NORMAL, Thread::LOW, Thread::LOWER, Thread::LOWEST}) {
        const AppliedPolicy applied = policyOfThreadWith(priority);
        EXPECT_EQ(applied.policy, SCHED_OTHER) << int(priority);
        // A lower nice value means a higher priority. With 0 inherited, a wanted -5 may end as 0,
        // but a wanted 5 must be exactly 5, as lowering oneself needs no privilege.
        const int wanted = internal::niceFor(priority);
        // Without the privilege to raise itself, a thread keeps the nice value it was created with.
        EXPECT_TRUE(applied.nice == wanted || (wanted < inherited && applied.nice == inherited))
            << int(priority) << ": " << applied.nice;
    }
}

TEST(ThreadPriorityTest, RealtimePriorityUsesFifoOrSaysSoAndFallsBack)
{
    // The period is static and shared by all threads, so it is put back at the end for the tests
    // that follow.
    const double savedPeriod = Thread::realtimePeriod;
    Thread::realtimePeriod = 512.0 / 48000;
    for (const auto priority : {Thread::REALTIME_1MS, Thread::REALTIME_AUDIO}) {
        ::testing::internal::CaptureStderr();
        const AppliedPolicy applied = policyOfThreadWith(priority);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        // Whether the system grants SCHED_FIFO depends on the privileges of the process, so both
        // outcomes pass, provided the output agrees: silence when granted, the message when not.
        if (applied.policy == SCHED_FIFO) {
            EXPECT_EQ(applied.fifoPriority,
                      internal::fifoPriorityFor(internal::timeConstraintFor(priority, Thread::realtimePeriod)));
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_EQ(applied.policy, SCHED_OTHER);
            EXPECT_EQ(printed, "Err or setting realtime priority.\n");
        }
    }
    Thread::realtimePeriod = savedPeriod;
}

} // namespace
} // namespace base::core
