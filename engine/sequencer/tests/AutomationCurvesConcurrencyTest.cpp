// In a process of its own, two logins fill the curve table at once while each starts an audio thread that reads
// all of it as soon as its own fill returned: both read the whole, finished table, which TSan sees as published to
// them (a read of a table still being written is a race it reports).
#include "engine/sequencer/AutomationCurves.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace kst::sequencer_test {
namespace {

/// The sum of every entry, read by the calling thread.
double tableSum()
{
    double sum = 0.0;
    for (std::int32_t row = 0; row < core::AUTOMATION_CURVE_ROWS; ++row) {
        for (std::int32_t column = 0; column < core::AUTOMATION_CURVE_COLUMNS; ++column) {
            sum += core::automationCurveEntry(row, column);
        }
    }
    return sum;
}

TEST(AutomationCurvesConcurrencyTest, TwoLoginsFillTheTableOnceAndTheirAudioThreadsReadItWhole)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a new process: the table is still empty there.
    EXPECT_EXIT(
        {
            std::atomic<bool> go{false};
            double sums[2] = {};
            std::vector<std::thread> logins;
            for (double& sum : sums) {
                logins.emplace_back([&go, &sum] {
                    while (!go.load(std::memory_order_acquire)) {
                        std::this_thread::yield();
                    }
                    core::fillAutomationCurveTable();
                    std::thread audio([&sum] { sum = tableSum(); });
                    audio.join();
                });
            }
            go.store(true, std::memory_order_release);
            for (std::thread& login : logins) {
                login.join();
            }
            const double whole = tableSum();
            std::exit(whole > 30000.0 && sums[0] == whole && sums[1] == whole ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kst::sequencer_test
