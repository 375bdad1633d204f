// base/core/internal/ThreadScheduling.h — how the thread priorities and names meet the Linux scheduler. The
// real-time priorities are periodic requests (a period, a computation per period, a deadline) that the
// kernel serves with SCHED_FIFO; the timeshare ones are SCHED_OTHER at a nice value. Private to base/core;
// split out so that tests can check the requests without the privileges to apply them.
#pragma once

#include "base/core/String.h"
#include "base/core/Thread.h"

#include <cstdint>
#include <string>

namespace base::core::internal {

/// The periodic request of a real-time priority, in nanoseconds.
struct TimeConstraint {
    std::uint32_t period;
    std::uint32_t computation;
    std::uint32_t constraint;
};

/// REALTIME_1MS: 1 ms period, half of it computation. REALTIME_AUDIO: the device block (realtimePeriod in
/// seconds) as period, with at most 3 ms computation and never more than half the period.
TimeConstraint timeConstraintFor(Thread::ThreadPriority priority, double realtimePeriod);

/// The SCHED_FIFO priority that serves a time constraint: the shorter the period, the higher the priority.
int fifoPriorityFor(const TimeConstraint& constraint);

/// The nice value of a timeshare priority; for the real-time ones, the value they fall back to.
int niceFor(Thread::ThreadPriority priority);

/// Puts the calling thread under the priority's policy. false when the system refused a real-time policy;
/// the thread then runs timeshare at its fallback nice value, as far as it may raise itself.
bool applyPriority(Thread::ThreadPriority priority, double realtimePeriod);

/// The name as the kernel can keep it: UTF-8, cut to 15 bytes without splitting a character.
std::string systemThreadName(const String& name);

} // namespace base::core::internal
