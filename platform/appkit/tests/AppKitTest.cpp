/*
 * Exercises the kit's windows, events and run state against a headless backend, so no display
 * server is needed. The fixture gives the application a fresh backend and keeps a raw pointer to
 * it, through which tests read back what the kit passed down. Calls named system... stand for the
 * window system's side, while the setters stand for the host's. Delegates and responders here
 * write down what they hear, and tests compare those lists with the calls made. The last test
 * builds its own application, because it has to watch one being destroyed.
 */
#include "platform/appkit/AppKit.h"
#include "platform/appkit/HeadlessWindowBackend.h"
#include "platform/run_loop/RunLoop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace platform;

// Keeps the callbacks as text in one list, so that a single comparison checks their order, their
// number and the frame seen at the time of each call.
class RecordingDelegate final : public NSWindowDelegate {
public:
    std::vector<std::string> heard;
    bool allowClose = true;
    /// Sizes the window may take: widths in steps of 100.
    bool constrain = false;

    void windowWillClose(NSWindow&) override { heard.push_back("willClose"); }
    bool windowShouldClose(NSWindow&) override
    {
        heard.push_back("shouldClose");
        return allowClose;
    }
    void windowDidMove(NSWindow& window) override
    {
        // The casts drop the fraction; std::to_string of a double would give "50.000000" instead
        // of "50".
        heard.push_back("move " + std::to_string(static_cast<int>(window.frame().origin.x)) + " " +
                        std::to_string(static_cast<int>(window.frame().origin.y)));
    }
    void windowDidResize(NSWindow& window) override
    {
        heard.push_back("resize " + std::to_string(static_cast<int>(window.frame().size.width)) + " " +
                        std::to_string(static_cast<int>(window.frame().size.height)));
    }
    NSSize windowWillResize(NSWindow&, NSSize size) override
    {
        // Integer division rounds the width down to a step: 450 / 100 * 100 is 400. The height
        // passes through unchanged.
        return constrain ? NSSize{static_cast<double>(static_cast<int>(size.width) / 100 * 100), size.height} : size;
    }
};

// Overrides only keyDown, so whatever else is sent to it leaves no entry in the list.
class RecordingResponder final : public NSResponder {
public:
    std::vector<std::uint16_t> downs;
    void keyDown(const NSEvent& event) override { downs.push_back(event.keyCode); }
};

class AppKitTest : public ::testing::Test {
protected:
    AppKitTest()
    {
        auto backend = std::make_unique<HeadlessWindowBackend>();
        // The pointer has to be taken before the move, which leaves the unique_ptr empty. The
        // application owns the backend from then on, so a test that replaces the backend must not
        // use mBackend afterwards.
        mBackend = backend.get();
        mApplication.setBackend(std::move(backend));
    }

    NSApplication mApplication;
    HeadlessWindowBackend* mBackend;
};

TEST_F(AppKitTest, AWindowWithoutABackendIsNotValidAndShowsNothing)
{
    // The backend goes before the panel is made, so the panel has nothing to create its window
    // with.
    mApplication.setBackend(nullptr);
    NSPanel panel({{10, 20}, {300, 200}}, NSWindowStyleMaskTitled);
    EXPECT_FALSE(panel.isValid());
    EXPECT_EQ(panel.contentView(), nullptr);
    panel.orderFront();
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(AppKitTest, FramesChangedByTheHostAndByTheUserReachTheDelegateOnceEach)
{
    NSPanel panel({{10, 20}, {300, 200}}, NSWindowStyleMaskTitled | NSWindowStyleMaskResizable);
    ASSERT_TRUE(panel.isValid());
    RecordingDelegate delegate;
    panel.setDelegate(&delegate);
    // This is the origin the panel already has, so the expected list below holds no entry for it.
    panel.setFrameOrigin({10, 20});
    panel.setFrameOrigin({50, 60});
    // Changes y from 60 to 40 and the height from 200 to 220 in one call; the delegate hears the
    // resize before the move.
    panel.setFrame({{50, 40}, {300, 220}}, true);
    EXPECT_EQ(mBackend->find(panel.nativeHandle())->frame, (NSRect{{50, 40}, {300, 220}}));
    panel.systemChangedFrame({{70, 40}, {300, 220}});
    delegate.constrain = true;
    // The origin stays the same and the delegate cuts the width of 450 to 400, so the one entry
    // this adds is "resize 400 220".
    panel.systemChangedFrame({{70, 40}, {450, 220}});
    EXPECT_EQ(delegate.heard, (std::vector<std::string>{"move 50 60", "resize 300 220", "move 50 40", "move 70 40",
                                                        "resize 400 220"}));
    EXPECT_EQ(mBackend->find(panel.nativeHandle())->frame.size, (NSSize{400, 220}))
        << "the allowed size goes back to the window system";
    EXPECT_EQ(panel.contentView()->frame().size, (NSSize{400, 220}));
}

TEST_F(AppKitTest, TheCloseButtonClosesOnlyWhatTheDelegateAllowsWithItsChildren)
{
    NSPanel panel({{0, 0}, {100, 100}}, NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
    NSPanel child({{0, 0}, {50, 50}}, NSWindowStyleMaskTitled);
    panel.addChildWindow(child);
    RecordingDelegate delegate;
    // The first request is refused and must leave the panel valid; the second is allowed, and only
    // that one may add "willClose".
    delegate.allowClose = false;
    panel.setDelegate(&delegate);
    panel.orderFront();
    panel.systemAskedToClose();
    EXPECT_TRUE(panel.isValid());
    delegate.allowClose = true;
    panel.systemAskedToClose();
    EXPECT_EQ(delegate.heard, (std::vector<std::string>{"shouldClose", "shouldClose", "willClose"}));
    EXPECT_FALSE(panel.isValid());
    // The child was never asked to close itself; it goes because its parent does.
    EXPECT_FALSE(child.isValid());
    EXPECT_EQ(mBackend->windowCount(), 0u);
    EXPECT_TRUE(mApplication.windows().empty());
}

TEST_F(AppKitTest, KeysGoToTheFirstResponderAndTheKeyWindowIsAnnounced)
{
    NSPanel panel({{0, 0}, {100, 100}}, NSWindowStyleMaskTitled);
    RecordingResponder responder;
    panel.makeFirstResponder(&responder);
    NSEvent event;
    event.keyCode = 6;
    event.window = &panel;
    mApplication.sendEvent(event);
    // The same key code sent as a change of modifier flags must not reach keyDown, so the
    // responder still holds a single 6.
    event.type = NSEventType::FLAGS_CHANGED;
    mApplication.sendEvent(event);
    EXPECT_EQ(responder.downs, std::vector<std::uint16_t>{6});
    const void* madeKey = nullptr;
    const auto id = NSNotificationCenter::defaultCenter().addObserver(
        NSWindowDidBecomeKeyNotification, [&](const NSNotification& notification) { madeKey = notification.object; });
    panel.systemMadeKey();
    // The observer refers to the local madeKey and the default center is shared, so it has to be
    // removed before this test returns.
    NSNotificationCenter::defaultCenter().removeObserver(id);
    panel.systemMadeKey();
    EXPECT_EQ(madeKey, &panel);
}

TEST_F(AppKitTest, ATransientParentMustNameAWindow)
{
    NSPanel panel({{0, 0}, {100, 100}}, NSWindowStyleMaskTitled);
    // Makes 77 an id the backend knows, while 78 stays unknown and has to be refused.
    mBackend->addForeignWindow(77);
    EXPECT_FALSE(panel.setTransientFor(78));
    EXPECT_TRUE(panel.setTransientFor(77));
    EXPECT_EQ(mBackend->find(panel.nativeHandle())->transientFor, 77);
    panel.setFloatingPanel(true);
    EXPECT_TRUE(mBackend->find(panel.nativeHandle())->above);
}

TEST_F(AppKitTest, WhenNotRunningWaitsForRunsEndOrTheApplicationsNotForItsStart)
{
    int early = 0;
    mApplication.whenNotRunning([&] { ++early; });
    EXPECT_EQ(early, 0) << "released before run() began";
    // Posted ahead of run(), so it executes inside the loop. It also ends the run; without
    // terminate() the call to run() below would not come back.
    RunLoop::current().post([&] {
        EXPECT_TRUE(mApplication.isRunning());
        EXPECT_EQ(early, 0);
        mApplication.terminate();
    });
    mApplication.run();
    EXPECT_EQ(early, 1);
    // The run is already over here, so the function is called at once and not kept for another
    // end.
    int late = 0;
    mApplication.whenNotRunning([&] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST(AppKitApplicationTest, AnApplicationThatNeverRanReleasesWhatWaitsForItsEndWhenItGoes)
{
    int released = 0;
    {
        // The inner scope destroys the application without a run, and the counter outside it shows
        // that the waiting function was still called once.
        NSApplication application;
        application.setBackend(std::make_unique<HeadlessWindowBackend>());
        application.whenNotRunning([&] { ++released; });
        EXPECT_EQ(released, 0);
    }
    EXPECT_EQ(released, 1);
}

} // namespace
