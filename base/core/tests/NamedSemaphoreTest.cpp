/*
 * Checks that named semaphores made from the same name share one count, and who may create, open
 * and remove that name. A constructor with a count creates, one with just the name opens, and
 * createExclusive() gives null if the name is taken. The last two tests pass a signal between
 * threads.
 */
#include "base/core/NamedSemaphore.h"

#include "base/core/Exception.h"
#include "base/core/Thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace base::core {
namespace {

// The process id keeps test processes that run at the same time from meeting in one system-wide
// name.
String uniqueName(const char* purpose)
{
    return String(("named-semaphore-test-" + std::string(purpose) + "-" + std::to_string(getpid())).c_str());
}

TEST(NamedSemaphoreTest, CreatorAndOpenerShareTheCount)
{
    const String name = uniqueName("shared");
    NamedSemaphore creator(name, 2);
    NamedSemaphore opener(name);
    EXPECT_EQ(opener.getName(), name);
    // The count runs 2, 1, 0, 1 through the opener, and the creator's wait() takes it back to 0.
    opener.wait();
    opener.wait();
    opener.signal();
    creator.wait();
}

/// Creates the semaphore in a child process that ends without destructors, as a run that crashed would.
void leaveBehind(const String& name)
{
    const pid_t child = fork();
    if (child == 0) {
        new NamedSemaphore(name, 0);
        std::_Exit(0);
    }
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(NamedSemaphoreTest, CreatingOverANameLeftByAnEarlierRunReplacesIt)
{
    const String name = uniqueName("stale");
    leaveBehind(name);
    EXPECT_NO_THROW(NamedSemaphore{name});
    {
        NamedSemaphore creator(name, 1);
        creator.wait();  // the count left behind was 0
    }
    // The creator's destructor has removed the name, so there is nothing to open.
    EXPECT_THROW(NamedSemaphore{name}, IOException);
}

TEST(NamedSemaphoreTest, ExclusiveCreationLeavesAnExistingSemaphoreAlone)
{
    const String name = uniqueName("exclusive-taken");
    NamedSemaphore first(name, 1);
    EXPECT_EQ(NamedSemaphore::createExclusive(name, 0), nullptr);
    NamedSemaphore opener(name);
    EXPECT_TRUE(opener.wait(0.0));  // the count of the first creator, not a new one
    // The count of 1 is used up, and a timeout of 0.0 returns at once instead of blocking.
    EXPECT_FALSE(opener.wait(0.0));
}

TEST(NamedSemaphoreTest, ExclusiveCreatorOwnsAndRemovesTheName)
{
    const String name = uniqueName("exclusive-free");
    {
        const std::unique_ptr<NamedSemaphore> creator = NamedSemaphore::createExclusive(name, 1);
        ASSERT_NE(creator, nullptr);
        EXPECT_EQ(creator->getName(), name);
        NamedSemaphore opener(name);
        EXPECT_TRUE(opener.wait(0.0));
    }
    EXPECT_THROW(NamedSemaphore{name}, IOException);
}

TEST(NamedSemaphoreTest, TimedWaitRunsOutWithoutASignal)
{
    NamedSemaphore semaphore(uniqueName("timed"), 0);
    EXPECT_FALSE(semaphore.wait(0.001));
    semaphore.signal();
    EXPECT_TRUE(semaphore.wait(0.001));
}

TEST(NamedSemaphoreConcurrencyTest, SignalWakesATimedWaiterOnAnotherThread)
{
    const String name = uniqueName("timed-wake");
    NamedSemaphore creator(name, 0);
    int handedOver = 0;
    SmartPtr<Thread> thread = makeSmart<LambdaThread>(
        [&] {
            NamedSemaphore opener(name);
            handedOver = 7;
            opener.signal();
        },
        "Signaller", Thread::NORMAL);
    thread->start();
    // A time-out just tries again, so a slow thread start cannot fail the test.
    while (!creator.wait(0.01)) {
    }
    EXPECT_EQ(handedOver, 7);
    thread->join();
}

TEST(NamedSemaphoreConcurrencyTest, SignalWakesAWaiterOnAnotherThread)
{
    const String name = uniqueName("wake");
    NamedSemaphore creator(name, 0);
    int handedOver = 0;
    SmartPtr<Thread> thread = makeSmart<LambdaThread>(
        [&] {
            NamedSemaphore opener(name);
            handedOver = 42;
            opener.signal();
        },
        "Signaller", Thread::NORMAL);
    thread->start();
    creator.wait();
    // handedOver is a plain int: it is written before signal() and read after wait(), and the
    // semaphore makes that order hold between the threads.
    EXPECT_EQ(handedOver, 42);
    thread->join();
}

} // namespace
} // namespace base::core
