#include "base/core/NamedSemaphore.h"

#include "base/core/Exception.h"
#include "base/core/Thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace base::core {
namespace {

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
    EXPECT_THROW(NamedSemaphore{name}, IOException);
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
    EXPECT_EQ(handedOver, 42);
    thread->join();
}

} // namespace
} // namespace base::core
