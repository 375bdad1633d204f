#include "base/core/internal/ThreadScheduling.h"

#include <algorithm>
#include <bit>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace base::core::internal {

namespace {

constexpr double NANOSECONDS_PER_SECOND = 1.0e9;
constexpr std::uint32_t ONE_MILLISECOND = 1'000'000;
constexpr double MAX_AUDIO_COMPUTATION = 3.0e6;

// Leaves 81..99 to the audio interface's interrupt threads and to the audio server above us.
constexpr int HIGHEST_FIFO_PRIORITY = 80;

// The timeshare importances 97 (real-time fallback), 63, 48, 31, 20, 10 and 0 scaled onto nice values, with the
// default importance 31 at nice 0 and 32 importance steps to 20 nice steps.
constexpr int NICE_VALUES[] = {-20, -20, -20, -10, 0, 6, 13, 19};

// The kernel keeps 16 bytes of a thread name, the terminating NUL included.
constexpr std::size_t MAX_THREAD_NAME_BYTES = 15;

void applyTimeshare(int nice)
{
    // Leaves a real-time policy that the creating thread may have passed on; never refused.
    const sched_param parameters{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters);
    // Raising the importance needs privileges the process may lack; the thread then keeps its nice value.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
}

} // namespace

TimeConstraint timeConstraintFor(Thread::ThreadPriority priority, double realtimePeriod)
{
    if (priority == Thread::REALTIME_1MS) {
        return {ONE_MILLISECOND, ONE_MILLISECOND / 2, ONE_MILLISECOND};
    }
    const double period = realtimePeriod * NANOSECONDS_PER_SECOND;
    const auto periodUnits = static_cast<std::uint32_t>(period);
    return {periodUnits, static_cast<std::uint32_t>(std::min(MAX_AUDIO_COMPUTATION, period * 0.5)), periodUnits};
}

int fifoPriorityFor(const TimeConstraint& constraint)
{
    // One step per doubling of the period in whole milliseconds: rate-monotonic, so the 1 ms queue is never
    // held up by an audio pool whose block is longer.
    return HIGHEST_FIFO_PRIORITY - static_cast<int>(std::bit_width(constraint.period / ONE_MILLISECOND));
}

int niceFor(Thread::ThreadPriority priority)
{
    return NICE_VALUES[priority];
}

bool applyPriority(Thread::ThreadPriority priority, double realtimePeriod)
{
    const bool realtime = priority <= Thread::REALTIME_AUDIO;
    if (realtime) {
        const sched_param parameters{fifoPriorityFor(timeConstraintFor(priority, realtimePeriod))};
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters) == 0) {
            return true;
        }
    }
    applyTimeshare(niceFor(priority));
    return !realtime;
}

std::string systemThreadName(const String& name)
{
    std::string utf8 = name.toUtf8();
    if (utf8.size() > MAX_THREAD_NAME_BYTES) {
        std::size_t length = MAX_THREAD_NAME_BYTES;
        while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) {
            --length;
        }
        utf8.resize(length);
    }
    return utf8;
}

} // namespace base::core::internal
