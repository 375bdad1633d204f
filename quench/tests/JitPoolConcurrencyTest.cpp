/*
 * Puts load on the pool from both sides: eight threads request fifty programs at random while four
 * workers compile and publish them. Each requester takes the component from the lookup or waits
 * for the task, then compares its address with the first one seen for that program. The totals are
 * read after the requesters are joined and the pool is shut down.
 */
#include "quench/Jit.h"

#include "QuenchFixtures.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quench {
namespace {

using base::core::SmartPtr;

// Many requesters and four publishing workers meet in the map and the lists; under ThreadSanitizer this shows
// no race and no lock inversion. Every program compiles once, and all its requesters see one component.
TEST(JitPoolConcurrencyTest, ManyRequestersMeetPublishingWorkers)
{
    constexpr int PROGRAMS = 50;
    constexpr int REQUESTS = 10000;
    constexpr int THREADS = 8;
    std::vector<JitProgram> programs;
    for (int number = 0; number < PROGRAMS; ++number) {
        JitProgram program = testing::fixtureProgram("gain");
        // The comment gives each program its own text, and so its own compile, although the code
        // is the same.
        program.llvmIr += "; program " + std::to_string(number) + "\n";
        program.name = "program " + std::to_string(number);
        programs.push_back(std::move(program));
    }
    std::atomic<int> compiles{0};
    ::testing::internal::CaptureStdout();
    // The hook runs on the worker threads, hence the atomic counter, which is declared before the
    // pool so that it outlives it.
    Jit jit(Jit::Options{4, [&compiles](const JitTask&) { ++compiles; }, nullptr});

    std::mutex seenMutex;
    std::map<int, const ComponentInterface*> seen;
    std::atomic<int> mismatches{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> requesters;
    for (int thread = 0; thread < THREADS; ++thread) {
        requesters.emplace_back([&, thread] {
            // Fixed seeds repeat the same choices in every run. The + 1 matters: minstd_rand turns
            // a seed of 0 into 1, so threads 0 and 1 would otherwise draw the same sequence.
            std::minstd_rand random(static_cast<std::uint32_t>(thread) + 1);
            for (int request = 0; request < REQUESTS / THREADS; ++request) {
                const int which = static_cast<int>(random() % PROGRAMS);
                Jit::Lookup lookup = jit.getOrCompile(programs[static_cast<std::size_t>(which)]);
                SmartPtr<ComponentInterface> component = lookup.component;
                // No component but a task means that the compile is still under way; neither of
                // them means that it is known to have failed.
                if (component == nullptr && lookup.task != nullptr) {
                    if (lookup.task->wait() == JitTask::COMPILED) {
                        component = lookup.task->getComponent();
                    }
                }
                if (component == nullptr) {
                    ++failures;
                    continue;
                }
                std::lock_guard<std::mutex> lock(seenMutex);
                // emplace keeps the first address stored for a program; a later requester with a
                // different one adds 1 to the mismatches.
                const auto [known, added] = seen.emplace(which, component.get());
                mismatches += !added && known->second != component.get();
            }
        });
    }
    for (std::thread& requester : requesters) {
        requester.join();
    }
    jit.shutdown();
    base::core::System::getOutputStream()->flush();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(compiles, PROGRAMS);
}

} // namespace
} // namespace quench
