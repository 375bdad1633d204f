// An audio thread running blocks of a VST 3 instance while the main thread idles, drains the editor values and
// asks for programs, and plug-in threads edit a parameter: every program request reaches exactly one block.
// Run under TSan.
#include "platform/run_loop/RunLoop.h"
#include "pluginhost/vst3/Vst3Host.h"
#include "pluginhost/vst3/tests/Vst3ProcessFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace pluginhost::test {
namespace {

constexpr int BLOCKS = 100000;
constexpr int EDITORS = 2;

using Vst3ProcessConcurrencyTest = Vst3ProcessFixture;

TEST_F(Vst3ProcessConcurrencyTest, everyProgramRequestReachesExactlyOneBlock)
{
    Vst3MarkedInstance& made = run("quiet=1\ncount param=50\nunits=1\nprogramList=1\nparam count=3\n"
                                   "param 1=50 32768 8 0 Program\nout params=7 1 0.5");
    const auto counted = reinterpret_cast<long (*)()>(dlsym(mLibrary.handle(), "vst3TestPluginCountedPoints"));
    ASSERT_NE(counted, nullptr);
    const long before = counted();
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int block = 0; block < BLOCKS; ++block) {
            addChange(0, static_cast<float>(block % 100) / 100.0f, 0);
            process(32, block % 3 != 0);
        }
        done.store(true);
    });
    auto* handler = static_cast<Steinberg::Vst::IComponentHandler*>(made.getVst3Host());
    std::vector<std::thread> editors;
    for (int editor = 0; editor < EDITORS; ++editor) {
        editors.emplace_back([&, editor] {
            while (!done.load()) {
                handler->performEdit(7, editor * 0.5);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    long requests = 0;
    platform::RunLoop& loop = platform::RunLoop::current();
    while (!done.load()) {
        // Only the main thread asks, so a request seen as taken is never overwritten.
        if (made.getPendingProgram() < 0) {
            made.setCurrentProgram(static_cast<std::int32_t>(requests % 8));
            ++requests;
        }
        made.idle();
        loop.runFor(std::chrono::milliseconds(0), true);
    }
    audio.join();
    for (std::thread& editor : editors) {
        editor.join();
    }
    runPosted();
    made.idle();
    const long untaken = made.getPendingProgram() >= 0 ? 1 : 0;
    EXPECT_GT(requests, 0);
    EXPECT_EQ(counted() - before, requests - untaken);
}

} // namespace
} // namespace pluginhost::test
