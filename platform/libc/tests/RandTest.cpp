/*
 * Tests the process-wide generator and the private states taken from it. Each test reseeds with
 * srand before it draws, because the shared state carries over from whatever ran before. The first
 * test compares sequences on one thread, the second compares what several threads draw together
 * with a single-threaded run from the same seed.
 */
#include "platform/libc/Rand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace platform {
namespace {

std::vector<std::int32_t> draw(std::size_t count)
{
    std::vector<std::int32_t> values(count);
    std::generate(values.begin(), values.end(), [] { return platform::rand(); });
    return values;
}

TEST(RandTest, ASeedRepeatsItsSequenceOf31BitValuesAndATakenStateRepeatsInItsCopies)
{
    platform::srand(7);
    const std::vector<std::int32_t> first = draw(4096);
    platform::srand(7);
    EXPECT_EQ(draw(4096), first);
    platform::srand(8);
    EXPECT_NE(draw(4096), first);

    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](std::int32_t v) { return v >= 0; }));
    // Both halves of the range and the top bit of the 31 are reached.
    EXPECT_LT(*std::min_element(first.begin(), first.end()), RAND_MAX_VALUE / 64);
    // With 4096 draws, about 64 are expected in each outer 1/64 of the range.
    EXPECT_GT(*std::max_element(first.begin(), first.end()), RAND_MAX_VALUE - RAND_MAX_VALUE / 64);

    // Taking the state uses up the step that gave first[0], so the next shared draw must be
    // first[1].
    platform::srand(7);
    RandomState own = takeRandomState();
    RandomState copy = own;
    const std::int32_t shared = platform::rand();
    EXPECT_EQ(shared, first[1]) << "a taken state is one step of the shared generator";
    std::vector<std::int32_t> ownValues;
    for (int i = 0; i < 16; ++i) {
        ownValues.push_back(own.next());
        EXPECT_EQ(copy.next(), ownValues.back());
    }
    EXPECT_EQ(std::set<std::int32_t>(ownValues.begin(), ownValues.end()).size(), ownValues.size());
}

TEST(RandConcurrencyTest, ThreadsDrawingAtOnceShareOutTheSequenceEachValueOnce)
{
    constexpr std::size_t THREADS = 4;
    constexpr std::size_t PER_THREAD = 20000;
    platform::srand(99);
    std::vector<std::int32_t> expected = draw(THREADS * PER_THREAD);
    platform::srand(99);
    // Sized before the threads start, so each one assigns its own element and needs no lock.
    std::vector<std::vector<std::int32_t>> drawn(THREADS);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < THREADS; ++t) {
        threads.emplace_back([&drawn, t] { drawn[t] = draw(PER_THREAD); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<std::int32_t> all;
    for (const auto& values : drawn) {
        all.insert(all.end(), values.begin(), values.end());
    }
    // Which thread gets which step varies from run to run, so only the sorted values can match.
    // Sorting keeps duplicates, which 80000 draws of 31 bits can contain.
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

} // namespace
} // namespace platform
