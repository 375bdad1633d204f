#include "orrery/client/ProtocolModel.h"

#include "orrery/client/OrreryProtocolModule.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace orrery::protocol {
namespace {

// Each test runs in a process of its own, so the calls below are the process's first.
TEST(ProtocolModelConcurrencyTest, ConcurrentFirstCallsShareOneConstruction)
{
    constexpr int THREAD_COUNT = 8;
    std::atomic<int> waiting{THREAD_COUNT};
    std::array<ProtocolModel*, THREAD_COUNT> answers{};
    std::vector<std::thread> threads;
    for (int index = 0; index < THREAD_COUNT; ++index) {
        threads.emplace_back([&, index] {
            // Release all threads together so that their first calls overlap.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
            }
            answers[index] = &ProtocolModel::getInstance();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (ProtocolModel* answer : answers) {
        EXPECT_EQ(answer, answers[0]);
    }
    ProtocolModel& model = *answers[0];
    ASSERT_EQ(model.getModules().size(), 2u);
    EXPECT_EQ(model.getModules()[1].get(), &model.getProtocolModule());
    EXPECT_EQ(model.getProtocolModule().getClasses().size(), OrreryProtocolModule::CLASS_COUNT);
}

} // namespace
} // namespace orrery::protocol
