#include "pluginhost/ProcessorToEditorParamUpdateQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace pluginhost::test {
namespace {

constexpr std::int32_t BLOCKS = 1'000'000;
constexpr std::int32_t CHANGES_PER_BLOCK = 3;

struct Kind {
    const char* name;
    std::function<std::unique_ptr<ProcessorToEditorParamUpdateQueue>()> make;
    std::int32_t count;
};

class ProcessorToEditorParamUpdateQueueConcurrencyTest : public testing::TestWithParam<Kind> {};

/// Values exact in single precision, so what the reader holds can be compared with what was set.
double valueOf(std::int32_t block, std::int32_t change)
{
    return static_cast<double>((block * CHANGES_PER_BLOCK + change) % 1'000'000);
}

// One writer sets a few parameters and publishes per simulated block while a reader consumes whenever the flag is
// raised; once the writer's last publish has been consumed, the reader holds the last value of every parameter.
TEST_P(ProcessorToEditorParamUpdateQueueConcurrencyTest, TheReaderEndsWithTheLastValueOfEveryParameter)
{
    const std::int32_t count = GetParam().count;
    auto queue = GetParam().make();
    queue->resize(count);
    std::vector<double> expected(static_cast<std::size_t>(count), -1.0);
    std::vector<double> held(static_cast<std::size_t>(count), -1.0);
    std::atomic<bool> writerDone{false};

    std::thread reader([&] {
        const auto store = [](void* context, std::int32_t index, double value) {
            (*static_cast<std::vector<double>*>(context))[static_cast<std::size_t>(index)] = value;
        };
        while (!writerDone.load(std::memory_order_acquire)) {
            if (queue->isPublished()) {
                queue->consume(&held, store);
            }
        }
        queue->consume(&held, store);
    });
    std::uint32_t seed = 12345;
    for (std::int32_t block = 0; block < BLOCKS; ++block) {
        for (std::int32_t change = 0; change < CHANGES_PER_BLOCK; ++change) {
            seed = seed * 1664525u + 1013904223u;
            const auto index = static_cast<std::int32_t>((seed >> 8) % static_cast<std::uint32_t>(count));
            expected[static_cast<std::size_t>(index)] = valueOf(block, change);
            queue->set(index, valueOf(block, change));
        }
        queue->publish();
    }
    // The last block's changes go out once the reader has given the previous ones back.
    while (queue->isPublished()) {
        std::this_thread::yield();
    }
    queue->publish();
    writerDone.store(true, std::memory_order_release);
    reader.join();
    EXPECT_EQ(held, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ProcessorToEditorParamUpdateQueueConcurrencyTest,
    testing::Values(Kind{"Small", [] { return std::make_unique<SmallProcessorToEditorParamUpdateQueue>(); }, 64},
                    Kind{"Medium", [] { return std::make_unique<MediumProcessorToEditorParamUpdateQueue>(); }, 1000},
                    Kind{"Slow", [] { return std::make_unique<SlowProcessorToEditorParamUpdateQueue>(); }, 5000}),
    [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

} // namespace
} // namespace pluginhost::test
