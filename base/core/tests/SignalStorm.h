// base/core/tests/SignalStorm.h — runs a blocking stream operation on a thread that keeps receiving a signal
// whose handler does not ask for restarts, so that the system calls inside it fail with EINTR again and again.
// The operation must come through as if nothing had happened.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace base::core::tests {

inline std::atomic<int> signalsHandled{0};

inline void countSignal(int)
{
    signalsHandled.fetch_add(1, std::memory_order_relaxed);
}

/// Runs blockingAction on a worker thread and signals it until SIGNAL_COUNT signals have been handled there (or
/// the action has finished), then calls release on this thread, which must let the action finish.
inline void runUnderSignalStorm(const std::function<void()>& blockingAction, const std::function<void()>& release)
{
    constexpr int SIGNAL_COUNT = 200;
    struct sigaction action {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: every signal that lands in a blocked call makes it fail with EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    signalsHandled.store(0);
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        blockingAction();
        finished.store(true);
    });
    while (!finished.load() && signalsHandled.load() < SIGNAL_COUNT) {
        ::pthread_kill(worker.native_handle(), SIGUSR1);
        ::sched_yield();
    }
    release();
    worker.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
}

} // namespace base::core::tests
