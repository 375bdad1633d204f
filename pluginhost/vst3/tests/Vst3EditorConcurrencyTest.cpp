// Plug-in threads asking for context menus and window sizes while the main thread runs the host and the
// instance closes: every caller returns, and nothing reaches the instance or its view once it is closed.
#include "platform/run_loop/RunLoop.h"
#include "pluginhost/vst3/tests/Vst3ContextMenuFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;
using namespace Steinberg;
using namespace Steinberg::Vst;

using Vst3EditorConcurrencyTest = Vst3ContextMenuFixture;

TEST_F(Vst3EditorConcurrencyTest, everyCallerReturnsAndNothingReachesTheClosedInstance)
{
    constexpr int ROUNDS = 5;
    constexpr int THREADS = 3;
    for (int round = 0; round < ROUNDS; ++round) {
        SmartPtr<Vst3PluginInstance> made = ready("view resizable=1");
        mMenuSink->answerWith(new ContextMenuInfo({new ActionContextMenuItemInfo("Learn", true, 3)}));
        made->openEditor(0, "Editor", true, 0, 0, false, 0, 0, 0, 0, 1920, 1080);
        IPlugView* view = made->getView();
        ASSERT_NE(view, nullptr);
        Vst3Host* host = made->getVst3Host();
        host->addRef();
        std::atomic<int> menus{0};
        std::atomic<int> finished{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int thread = 0; thread < THREADS; ++thread) {
            threads.emplace_back([&, thread] {
                const ParamID id = thread == 0 ? 4242 : 7;
                for (int call = 0; !stop.load(); ++call) {
                    if (IContextMenu* menu = host->createContextMenu(nullptr, &id)) {
                        ++menus;
                        menu->release();
                    }
                    ViewRect rectangle{0, 0, 100 + call % 50, 100};
                    host->resizeView(view, &rectangle);
                }
                ++finished;
            });
        }
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // One task at a time: the workers keep posting, and a run until nothing more comes would not end.
        const auto step = [] { platform::RunLoop::current().runFor(std::chrono::milliseconds(5), true); };
        while (menus.load() < 10 && std::chrono::steady_clock::now() < giveUp) {
            step();
        }
        EXPECT_GE(menus.load(), 10);

        made->close();
        made->setProcessingState(PluginInstance::CLOSED);
        mMenuSink->joinAnswers();
        mMenuSink->clear();
        mLibrary.clearLog();
        const PluginEditorSize closedSize = RecordingWindow::last.size;
        stop.store(true);
        while (finished.load() < THREADS && std::chrono::steady_clock::now() < giveUp) {
            step();
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        runPosted();
        asAction([] {});
        EXPECT_TRUE(mMenuSink->texts().empty()) << mMenuSink->texts().front();
        EXPECT_TRUE(calls({"View::", "Controller::createView"}).empty());
        EXPECT_EQ(RecordingWindow::last.size, closedSize);
        made = nullptr;
        host->release();
    }
}

} // namespace
} // namespace pluginhost::test
