#include "base/core/AsymmetricFence.h"

#include "base/core/ThreadSanitizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Store buffering: each side stores its flag, fences and loads the other's. Without a fence that orders the
// store before the load on both sides, x86 lets both loads miss both stores; the handshakes built on the fence
// (a thread announcing sleep against producers announcing work) rely on that never happening.
TEST(AsymmetricFenceConcurrencyTest, OneSideAlwaysSeesTheOthersStore)
{
#ifdef BASE_CORE_THREAD_SANITIZER
    constexpr int ROUNDS = 1000; // each spinning load goes through the sanitizer
#else
    constexpr int ROUNDS = 20000;
#endif
    const base::core::AsymmetricFence fence;
    // Fresh flags every round, so that nothing needs resetting between rounds.
    std::vector<std::atomic<int>> lightFlags(ROUNDS);
    std::vector<std::atomic<int>> heavyFlags(ROUNDS);
    std::vector<int> seenByLight(ROUNDS);
    std::vector<int> seenByHeavy(ROUNDS);
    std::atomic<int> arrived{0};

    const auto side = [&](std::vector<std::atomic<int>>& own, std::vector<std::atomic<int>>& other,
                          std::vector<int>& seen, bool heavy) {
        for (int r = 0; r < ROUNDS; ++r) {
            // Both sides start each round together, so that their stores and loads overlap.
            arrived.fetch_add(1, std::memory_order_acq_rel);
            while (arrived.load(std::memory_order_acquire) < 2 * (r + 1)) {
            }
            own[static_cast<std::size_t>(r)].store(1, std::memory_order_relaxed);
            heavy ? fence.heavy() : fence.light();
            seen[static_cast<std::size_t>(r)] = other[static_cast<std::size_t>(r)].load(std::memory_order_relaxed);
        }
    };
    std::thread lightSide([&] { side(lightFlags, heavyFlags, seenByLight, false); });
    std::thread heavySide([&] { side(heavyFlags, lightFlags, seenByHeavy, true); });
    lightSide.join();
    heavySide.join();

    int missedBoth = 0;
    for (std::size_t r = 0; r < ROUNDS; ++r) {
        missedBoth += seenByLight[r] == 0 && seenByHeavy[r] == 0 ? 1 : 0;
    }
    EXPECT_EQ(missedBoth, 0) << "rounds in which neither side saw the other's store";
}

} // namespace
