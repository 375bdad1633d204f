// base/core/ConcurrentQueue.h — the lock-free queue (moodycamel ConcurrentQueue) as every module includes it.
//
// The queue orders some of its steps in ways ThreadSanitizer cannot follow: standalone fences (GCC warns about
// them under -fsanitize=thread), and the reuse of a block that two consumers emptied, where only the first
// consumer's counter update is a release and nothing acquires it (reported upstream as a race at the implicit
// producer's enqueue). Both are the library's own business, and x86 orders them; so the warning is kept out and
// races whose accesses lie inside the queue are suppressed. Our accesses never run inside the queue (it holds
// plain pointers and calls none of our code), so no race of ours is hidden. This is the process's one set of
// ThreadSanitizer suppressions: add further entries here.
#pragma once

#include "base/core/ThreadSanitizer.h"

#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include <concurrentqueue/concurrentqueue.h>
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic pop
#endif

#ifdef BASE_CORE_THREAD_SANITIZER
/// Read by the ThreadSanitizer runtime at start-up.
extern "C" inline __attribute__((used)) const char* __tsan_default_suppressions()
{
    return "race:moodycamel::ConcurrentQueue\n";
}
#endif
