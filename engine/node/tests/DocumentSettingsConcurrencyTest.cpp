// The project directory that the sample writer thread copies while the document thread replaces it.
#include "engine/node/DocumentSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace kst::node_test {
namespace {

constexpr int REPLACEMENTS = 10'000;
const std::string PREFIX = "/projects/";

TEST(DocumentSettingsConcurrencyTest, ACopyIsAlwaysAWholeTextAndTheTextsComeInOrder)
{
    core::gCurrentProjectDirPath.store(base::core::String());
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    int copies = 0;
    int outOfOrder = 0;
    int torn = 0;
    std::thread reader([&] {
        int last = -1;
        while (!done.load(std::memory_order_acquire)) {   // pairs with the release below
            const std::string text = core::gCurrentProjectDirPath.load().toUtf8();
            ++copies;
            started.store(true, std::memory_order_relaxed);   // only a go-ahead: nothing is read through it
            if (text.empty()) {
                continue;
            }
            if (text.rfind(PREFIX, 0) != 0) {
                ++torn;
                continue;
            }
            const int number = std::stoi(text.substr(PREFIX.size()));
            outOfOrder += number < last ? 1 : 0;
            last = number;
        }
    });
    while (!started.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }
    for (int number = 0; number < REPLACEMENTS; ++number) {
        core::gCurrentProjectDirPath.store(base::core::String((PREFIX + std::to_string(number)).c_str()));
    }
    done.store(true, std::memory_order_release);   // pairs with the reader's acquire
    reader.join();

    EXPECT_EQ(torn, 0);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(core::gCurrentProjectDirPath.load().toUtf8(), PREFIX + std::to_string(REPLACEMENTS - 1));
    core::gCurrentProjectDirPath.store(base::core::String());
}

} // namespace
} // namespace kst::node_test
