// Readers of two revisions fill one cache at once, as readers do across a revision change: each gets the pointer
// its own revision's lookup finds, never the one another revision kept.
#include "orrery/core/RevisionCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace orrery::core {
namespace {

TEST(RevisionCacheConcurrencyTest, ReadersOfTwoRevisionsEachGetTheirRevisionsPointer)
{
    constexpr int THREADS = 4;
    constexpr int READS = 200000;
    // One answer per revision; revision 0 is none.
    int answers[3] = {0, 1, 2};
    RevisionCache<int> cache;
    std::atomic<int> wrong{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < THREADS; ++thread) {
        threads.emplace_back([&, thread] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int read = 0; read < READS; ++read) {
                const std::uint64_t revision = 1 + static_cast<std::uint64_t>((read + thread) % 2);
                const int* found = cache.get(revision, [&] { return &answers[revision]; });
                wrong.fetch_add(found != &answers[revision] ? 1 : 0, std::memory_order_relaxed);
            }
        });
    }
    go.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // Alone, a reader is answered from the cache once it is filled.
    int lookups = 0;
    const auto lookup = [&] {
        ++lookups;
        return &answers[2];
    };
    cache.get(2, lookup);
    EXPECT_EQ(cache.get(2, lookup), &answers[2]);
    EXPECT_LE(lookups, 1);
}

} // namespace
} // namespace orrery::core
