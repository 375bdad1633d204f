// The VST 3 editor view over the test plug-in's view: how it is made, sized, given keys, wheel, focus and content
// scale, attached and detached, resized from the plug-in on any thread, and the run loop its handlers live on;
// under Xvfb, the view's own X11 window inside the plug-in window's content area.
#include "platform/appkit/HeadlessWindowBackend.h"
#include "platform/appkit/WindowBackend.h"
#include "platform/appkit/tests/XvfbServer.h"
#include "platform/run_loop/RunLoop.h"
#include "pluginhost/CocoaPluginHost.h"
#include "pluginhost/MacPluginWindow.h"
#include "pluginhost/vst3/Vst3Host.h"
#include "pluginhost/vst3/tests/Vst3Fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace Steinberg;

// Scripts the test plug-in through a text table, drives the instance as a host would, and compares
// the plug-in's call log with the expected lines. Making an instance configures the library and
// clears its log, so expectations read only what has happened since. A test that needs just a view
// gets it by calling hasEditor(), while one that needs a window goes through openEditor(), which
// also attaches the view. Work that a worker thread hands over takes effect when the test calls
// runPosted(), and timers and descriptors need the real run loop to turn.
class Vst3EditorTest : public Vst3Fixture {
protected:
    /// An open instance whose editor is the named view, with the table's further lines.
    SmartPtr<Vst3PluginInstance> editor(const std::string& table = "")
    {
        SmartPtr<Vst3PluginInstance> made = instance("editor=named\n" + table);
        made->open();
        return made;
    }
    void openEditor(Vst3PluginInstance& made)
    {
        made.openEditor(0, "Editor", true, 10, 20, false, 0, 0, 0, 0, 1920, 1080);
    }
    /// Runs the main loop for a while, for timers and descriptors.
    static void runLoopFor(std::chrono::milliseconds time)
    {
        // Turns the loop in slices of 5 ms and looks at a steady clock between them, so a change
        // of the wall clock can't shorten or stretch the wait.
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) {
            platform::RunLoop::current().runFor(std::chrono::milliseconds(5), false);
        }
    }
};

TEST_F(Vst3EditorTest, theViewComesFromTheNamedCreateViewElseTheUnnamedOneAndGetsTheFrame)
{
    struct Case {
        const char* editor;
        bool hasEditor;
        std::vector<std::string> asked;
    };
    // The "named" row expects a single question, so the null name is tried only after "editor"
    // gave no view. The "none" row expects both questions and still no editor.
    for (const Case& c : {Case{"named", true, {"Controller::createView editor"}},
                          Case{"unnamed", true, {"Controller::createView editor", "Controller::createView null"}},
                          Case{"none", false, {"Controller::createView editor", "Controller::createView null"}}}) {
        SmartPtr<Vst3PluginInstance> made = instance(std::string("editor=") + c.editor);
        EXPECT_EQ(made->hasEditor(), c.hasEditor) << c.editor;
        EXPECT_EQ(calls({"Controller::createView"}), c.asked) << c.editor;
        EXPECT_EQ(calls({"View::setFrame"}), c.hasEditor ? std::vector<std::string>{"View::setFrame frame"}
                                                         : std::vector<std::string>{})
            << c.editor;
        // The second question must reuse the view the first one made: the creation count stays at
        // 1, or at 0 where the plug-in has no view.
        made->hasEditor();
        EXPECT_EQ(calls({"View::create"}).size(), c.hasEditor ? 1u : 0u) << "made once: " << c.editor;
        retire(made);
    }

    SmartPtr<Vst3PluginInstance> scaled = instance("editor=named\ncontent scale=1");
    EXPECT_TRUE(scaled->supportsViewDpiScaling());
    scaled->setContentScaleFactor(2.0f);
    EXPECT_THAT(calls({"View::setContentScaleFactor"}), ElementsAre("View::setContentScaleFactor 2.000000"));
    // Making this second instance clears the shared log, so the scale call of the first had to be
    // checked before this line.
    SmartPtr<Vst3PluginInstance> plain = editor();
    EXPECT_FALSE(plain->supportsViewDpiScaling());
    retire(scaled);
    retire(plain);
}

TEST_F(Vst3EditorTest, sizesAreCheckedAndConstrainedAsTheViewAllows)
{
    // The rectangle 0 0 5 300 gives a width of 5 and a height of 300, the pair the error text
    // repeats.
    SmartPtr<Vst3PluginInstance> made = editor("view size=0 0 5 300");
    made->hasEditor();
    // A start value the view never reports, so the later comparison shows that a failed
    // getPluginSize leaves its argument untouched.
    PluginEditorSize size{1, 1};
    startCapture();
    EXPECT_FALSE(made->getPluginSize(size));
    EXPECT_THAT(stopCapture().second, HasSubstr("IPlugView::getSize returned invalid size: 5, 300"));
    EXPECT_EQ(size, (PluginEditorSize{1, 1}));
    retire(made);

    struct Case {
        std::string table;
        PluginEditorSize constrained;
        bool queryAnswer;
        PluginEditorSize queried;
    };
    // Each row asks for 500x400 from a view of 400x300. A view that isn't resizable is held at
    // 400x300, although the query still answers with the constraint. A resizable view takes the
    // constraint's 480x360, falls back to 400x300 when the constraint is refused, and keeps
    // 500x400 when there is none. After a refusal the query returns false and leaves width and
    // height as they were.
    for (const Case& c : {Case{"view constraint=500 400", {400, 300}, true, {500, 400}},
                          Case{"view resizable=1\nview constraint=480 360", {480, 360}, true, {480, 360}},
                          Case{"view resizable=1\nview constraint=refuse", {400, 300}, false, {500, 400}},
                          Case{"view resizable=1", {500, 400}, true, {500, 400}}}) {
        made = editor(c.table);
        made->hasEditor();
        PluginEditorSize asked{500, 400};
        made->constrainEditorSize(asked);
        EXPECT_EQ(asked, c.constrained) << c.table;
        std::int32_t width = 500;
        std::int32_t height = 400;
        EXPECT_EQ(made->constrainEditorSizeQuery(width, height), c.queryAnswer) << c.table;
        EXPECT_EQ((PluginEditorSize{width, height}), c.queried) << c.table;
        // Asking for a constraint must not resize anything: the view still reports 400x300.
        EXPECT_TRUE(made->getPluginSize(size));
        EXPECT_EQ(size, (PluginEditorSize{400, 300}));
        retire(made);
    }

    // With onSize failing, resizePlugin has to return false, yet both calls must reach the view,
    // each with a rectangle that starts at 0 0.
    made = editor("fail View::onSize=1");
    made->hasEditor();
    startCapture();
    EXPECT_FALSE(made->resizePlugin(320, 240));
    made->setEditorSize(330, 250);
    stopCapture();
    EXPECT_THAT(calls({"View::onSize"}), ElementsAre("View::onSize 0 0 320 240", "View::onSize 0 0 330 250"));
    retire(made);
}

TEST_F(Vst3EditorTest, keysWheelAndFocusReachTheViewWithTheModifiersTranslated)
{
    // Host bits 2 and 8 change places in VST 3, where control is 8 and alternate is 2, while shift
    // and command keep theirs. Hence 10, which is 2 + 8, becomes 8 + 2 and stays 10, as does 15.
    // The bits 16 and 32 have no counterpart and are dropped.
    for (const auto& [host, vst3] : std::vector<std::pair<std::int32_t, int16>>{
             {1, kShiftKey}, {2, kControlKey}, {4, kCommandKey}, {8, kAlternateKey},
             {10, kControlKey | kAlternateKey}, {16 | 32, 0}, {15, 15}}) {
        EXPECT_EQ(Vst3PluginInstance::translateModifiers(host), vst3) << host;
    }
    SmartPtr<Vst3PluginInstance> made = editor();
    PluginEditorEvent event;
    // A key event must not create the view as a side effect; with no view it is simply dropped.
    made->keyDown(event);
    EXPECT_THAT(calls({"View::"}), IsEmpty()) << "no view yet";
    made->hasEditor();
    // The character reaches the log as its code, 97 for 'a', followed by the key code 0 and the
    // translated modifiers 10.
    event.key = u'a';
    event.keyCode = 0;
    event.modifiers = 10;
    made->keyDown(event);
    made->keyUp(event);
    event.wheelDistance = -1.5f;
    made->mouseWheel(event);
    made->setEditorFocus(true);
    EXPECT_THAT(calls({"View::on"}), ElementsAre("View::onKeyDown 97 0 10", "View::onKeyUp 97 0 10",
                                                 "View::onWheel -1.500000", "View::onFocus 1"));
    retire(made);
}

TEST_F(Vst3EditorTest, theEditorAttachesToTheWindowsParentViewAndClosingDetachesIt)
{
    SmartPtr<Vst3PluginInstance> made = editor();
    openEditor(*made);
    ASSERT_NE(made->getWindow(), nullptr);
    // The plug-in logs the parent it was given as a decimal number, so the pointer is turned into
    // an integer to compare the two.
    const auto parent = reinterpret_cast<std::uintptr_t>(made->getWindow()->getParentView());
    EXPECT_THAT(calls({"View::attached"}),
                ElementsAre("View::attached X11EmbedWindowID " + std::to_string(parent)));
    made->closeEditor();
    // The order matters: a VST 3 view has to be told it is removed from its parent before its last
    // reference goes.
    EXPECT_THAT(calls({"View::removed", "View::destroyed"}), ElementsAre("View::removed", "View::destroyed"));
    EXPECT_EQ(made->getWindow(), nullptr);
    EXPECT_EQ(made->getView(), nullptr);

    // Without this the first round's create and attach lines would be counted with the second's.
    mLibrary.clearLog();
    made->hasEditor();
    openEditor(*made);
    // Two lines mean one creation and one attachment, so openEditor used the view that hasEditor
    // had just made.
    EXPECT_THAT(calls({"View::create", "View::attached"}), ::testing::SizeIs(2)) << "a new view for a new window";
    // Here close() runs with the editor still open and has to do the same teardown in the same
    // order by itself.
    made->close();
    EXPECT_THAT(calls({"View::removed", "View::destroyed"}), ElementsAre("View::removed", "View::destroyed"));
    EXPECT_EQ(made->getWindow(), nullptr);
    made = nullptr;
}

TEST_F(Vst3EditorTest, resizeViewTakesSizesWithinLimitsOnTheMainThreadAndFromPluginThreadsUntilClosed)
{
    SmartPtr<Vst3PluginInstance> made = editor();
    openEditor(*made);
    IPlugFrame* frame = made->getVst3Host();
    // The frame compares the pointer it is handed with the instance's current view, so the test
    // has to pass this one.
    IPlugView* view = made->getView();
    struct Case {
        ViewRect rect;
        tresult answer;
    };
    // Each side may be 10 to 16000, both ends included, so 9 and 16001 are refused. The last row
    // shows that the extent counts and not the right edge: 40 - 50 is a width of -10.
    for (const Case& c : {Case{{0, 0, 10, 10}, kResultOk}, Case{{0, 0, 16000, 16000}, kResultOk},
                          Case{{0, 0, 9, 100}, kInvalidArgument}, Case{{0, 0, 100, 16001}, kInvalidArgument},
                          Case{{50, 0, 40, 100}, kInvalidArgument}}) {
        ViewRect rect = c.rect;
        startCapture();
        EXPECT_EQ(frame->resizeView(view, &rect), c.answer) << rect.right << "x" << rect.bottom;
        stopCapture();
        if (c.answer == kResultOk) {
            // The accepted rectangles start at 0 0, so their right and bottom edges equal width
            // and height.
            EXPECT_EQ(RecordingWindow::last.size, (PluginEditorSize{rect.right, rect.bottom}));
        }
    }

    // The worker gets kResultOk at once, before the window has changed. The join makes sure the
    // request is queued before the checks below.
    std::thread([&] {
        ViewRect rect{0, 0, 640, 480};
        EXPECT_EQ(frame->resizeView(view, &rect), kResultOk);
    }).join();
    // 16000x16000 is left over from the second case, the last one that was accepted.
    EXPECT_EQ(RecordingWindow::last.size, (PluginEditorSize{16000, 16000})) << "posted, not done on the worker";
    runPosted();
    EXPECT_EQ(RecordingWindow::last.size, (PluginEditorSize{640, 480})) << "done on the main thread";

    std::thread([&] {
        ViewRect rect{0, 0, 300, 200};
        frame->resizeView(view, &rect);
    }).join();
    // The state changes between the request and its execution, so the queued resize must look at
    // the state when it runs, not only when it was posted.
    made->setProcessingState(PluginInstance::CLOSED);
    runPosted();
    EXPECT_EQ(RecordingWindow::last.size, (PluginEditorSize{640, 480})) << "never after close";
    made->closeEditor();
    made->close();
    made = nullptr;
}

TEST_F(Vst3EditorTest, theRunLoopsHandlersRunOnTheMainThreadAndGoWithTheView)
{
    SmartPtr<Vst3PluginInstance> made = editor("run loop=1");
    openEditor(*made);
    EXPECT_THAT(calls({"View::runLoop"}), ElementsAre("View::runLoop 0 0"));
    // Waits for both handler lines and stops as soon as they are there; 200 tries of 10 ms bound a
    // failing run to roughly two seconds.
    for (int tries = 0; tries < 200 && calls({"LoopHandler::on"}).size() < 2; ++tries) {
        runLoopFor(std::chrono::milliseconds(10));
    }
    // Whether the timer or the descriptor fires first isn't fixed, so the order is left open.
    EXPECT_THAT(calls({"LoopHandler::on"}), ::testing::UnorderedElementsAre("LoopHandler::onFDIsSet 1",
                                                                          "LoopHandler::onTimer"));
    EXPECT_THAT(mLibrary.threads("LoopHandler::on"), Each(static_cast<long>(::gettid())));

    void* answer = nullptr;
    // A successful queryInterface hands over a reference, which the release near the end of the
    // test gives back.
    ASSERT_EQ(made->getVst3Host()->queryInterface(Linux::IRunLoop::iid.data(), &answer), kResultOk);
    auto* loop = static_cast<Linux::IRunLoop*>(answer);
    // A null handler is answered with kInvalidArgument from a worker too, not with the
    // kResultFalse a valid event handler gets there in the next test.
    std::thread([loop] {
        EXPECT_EQ(loop->registerTimer(nullptr, 5), kInvalidArgument);
        EXPECT_EQ(loop->unregisterTimer(nullptr), kInvalidArgument);
    }).join();
    EXPECT_EQ(loop->registerEventHandler(nullptr, 0), kInvalidArgument);

    made->closeEditor();
    EXPECT_THAT(calls({"LoopHandler::destroyed"}), ElementsAre("LoopHandler::destroyed"));
    mLibrary.clearLog();
    // A timer that had survived the view would write to the cleared log during these 50 ms.
    runLoopFor(std::chrono::milliseconds(50));
    EXPECT_THAT(calls({"LoopHandler::"}), IsEmpty()) << "gone with the view";
    loop->release();
    retire(made);
}

TEST_F(Vst3EditorTest, theRunLoopRefusesPluginThreadsAndDescriptorsItCannotWatch)
{
    SmartPtr<Vst3PluginInstance> made = editor();
    void* answer = nullptr;
    // The run loop is reached through the host object, so it answers here although no editor has
    // been opened.
    ASSERT_EQ(made->getVst3Host()->queryInterface(Linux::IRunLoop::iid.data(), &answer), kResultOk);
    auto* loop = static_cast<Linux::IRunLoop*>(answer);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // The loop's own handler interfaces are what a plug-in passes; any FUnknown-shaped object of ours serves.
    struct Handler final : Linux::IEventHandler {
        // The handler lives on the stack and release never deletes it. The count starts at 1 for
        // the test itself, so anything above that is a reference the loop holds.
        std::atomic<int> count{1};
        tresult queryInterface(const TUID, void**) override { return kNoInterface; }
        uint32 addRef() override { return ++count; }
        uint32 release() override { return --count; }
        void onFDIsSet(Linux::FileDescriptor) override {}
    } handler;
    // The arguments are valid and only the thread is wrong, which is why the answer is
    // kResultFalse and not kInvalidArgument.
    std::thread([&] { EXPECT_EQ(loop->registerEventHandler(&handler, pipeEnds[0]), kResultFalse); }).join();
    EXPECT_EQ(loop->registerEventHandler(&handler, -1), kInvalidArgument);
    EXPECT_EQ(loop->registerEventHandler(&handler, 987654), kInvalidArgument);
    EXPECT_EQ(loop->registerEventHandler(&handler, pipeEnds[0]), kResultOk);
    EXPECT_EQ(loop->registerEventHandler(&handler, pipeEnds[0]), kResultOk) << "one descriptor, two watches";
    // One for the test plus one for each of the two watches.
    EXPECT_EQ(handler.count.load(), 3);
    // A single call removes both watches and returns both references, 3 down to 1, so the second
    // call finds nothing to remove. It also comes before the pipe is closed, so no watch is left
    // on a closed descriptor.
    EXPECT_EQ(loop->unregisterEventHandler(&handler), kResultOk);
    EXPECT_EQ(loop->unregisterEventHandler(&handler), kResultFalse);
    EXPECT_EQ(handler.count.load(), 1);
    loop->release();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    retire(made);
}

// Runs the editor over a real X11 backend on a virtual server. The backend is exchanged after the
// server is up and taken away before the application goes.
class Vst3EditorX11Test : public Vst3EditorTest {
protected:
    void SetUp() override
    {
        // GoogleTest still calls TearDown after a skip, with mApplication never set, hence the
        // null check there.
        if (!mServer.isRunning()) {
            GTEST_SKIP() << "no Xvfb";
        }
        mApplication = std::make_unique<CocoaPluginHostApplication>(*mHost);
        // Clearing in a statement of its own lets go of the previous backend before the X11 one is
        // opened; in one call the new one would be opened first.
        mApplication->application().setBackend(nullptr);
        mApplication->application().setBackend(platform::openX11WindowBackend());
        ASSERT_NE(mApplication->application().backend(), nullptr);
    }
    void TearDown() override
    {
        if (mApplication) {
            mApplication->application().setBackend(nullptr);
            mApplication.reset();
        }
    }

    // Declared before the application so that it is destroyed after it: the server outlives what
    // is connected to it.
    platform::test::XvfbServer mServer;
    std::unique_ptr<CocoaPluginHostApplication> mApplication;
};

TEST_F(Vst3EditorX11Test, theViewsOwnWindowLiesInsideThePluginWindowsContentArea)
{
    SmartPtr<Vst3PluginInstance> made = editor("x11=1");
    openEditor(*made);
    auto* window = dynamic_cast<MacPluginWindow*>(made->getWindow());
    ASSERT_NE(window, nullptr);
    const std::uint64_t area = window->getContentView()->nativeHandle();
    ASSERT_NE(area, 0u);
    EXPECT_THAT(calls({"View::attached"}), ElementsAre("View::attached X11EmbedWindowID " + std::to_string(area)));
    const std::vector<std::string> child = calls({"View::x11 child"});
    ASSERT_EQ(child.size(), 1u);
    // The window's number is the rest of the log line after the prefix, so "View::x11 child 123"
    // gives 123.
    const platform::test::Window childWindow = std::stoul(child[0].substr(std::string("View::x11 child ").size()));
    ASSERT_NE(childWindow, 0u);
    // The parent is asked of the X server, not taken from the plug-in's log, which proves where
    // the window really lies.
    EXPECT_EQ(mServer.parentOf(childWindow), area);
    made->closeEditor();
    EXPECT_THAT(calls({"View::removed"}), ElementsAre("View::removed"));
    retire(made);
}

} // namespace
} // namespace pluginhost::test
