/*
 * Runs the kit's X11 backend against a real Xvfb server, with a second connection acting as user
 * and window manager. A test makes a panel, changes it from one side and checks the result on the
 * other: the server's view of the window, or what a recorder heard. The two connections are not
 * ordered against each other, so tests wait with runUntil, which also runs the loop that brings
 * events to the kit. The server must exist before the application and outlast it, which the
 * fixture takes care of. Without Xvfb the tests are skipped.
 */
#include "platform/appkit/AppKit.h"
#include "platform/appkit/tests/XvfbServer.h"
#include "platform/run_loop/RunLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace platform;
using platform::test::XvfbServer;
using namespace std::chrono_literals;

/// Runs the main loop until the condition holds, at most five seconds; whether it held.
bool runUntil(const std::function<bool()>& condition)
{
    // A steady clock keeps the limit at five seconds even if the system time is changed meanwhile.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!condition() && std::chrono::steady_clock::now() < end) {
        RunLoop::current().runFor(10ms, false);
    }
    // Asked once more after the loop, so a condition that came true during the last pass still
    // counts.
    return condition();
}

// Is both delegate and responder, so window callbacks and keys land in one list in the order they
// arrive. allowClose starts out false: a close request is recorded, but the window stays.
class Recorder final : public NSWindowDelegate, public NSResponder {
public:
    std::vector<std::string> heard;
    bool allowClose = false;

    bool windowShouldClose(NSWindow&) override
    {
        heard.push_back("shouldClose");
        return allowClose;
    }
    void windowDidMove(NSWindow& window) override
    {
        heard.push_back("move " + std::to_string(static_cast<int>(window.frame().origin.x)) + " " +
                        std::to_string(static_cast<int>(window.frame().origin.y)));
    }
    void windowDidResize(NSWindow& window) override
    {
        heard.push_back("resize " + std::to_string(static_cast<int>(window.frame().size.width)));
    }
    void keyDown(const NSEvent& event) override
    {
        // Gives the key code, an optional " repeat", the characters and the modifier flags, as in
        // "down 6 repeat z 0".
        heard.push_back("down " + std::to_string(event.keyCode) + (event.isARepeat ? " repeat" : "") + " " +
                        event.characters + " " + std::to_string(event.modifierFlags));
    }
    void keyUp(const NSEvent& event) override { heard.push_back("up " + std::to_string(event.keyCode)); }
};

class X11WindowBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!mServer.isRunning()) {
            GTEST_SKIP() << "no Xvfb";
        }
        // Made here and not in a constructor, because mServer has to have put its display into
        // DISPLAY first, and because a skipped test needs no application.
        mApplication = std::make_unique<NSApplication>();
        ASSERT_NE(mApplication->backend(), nullptr);
    }
    // Lets the application go while the server still runs; mServer is destroyed later, with the
    // fixture.
    void TearDown() override { mApplication.reset(); }

    // Compares in the server's coordinates, where y counts down from the top of the screen.
    bool isAt(test::Window window, int wantedX, int wantedY) const
    {
        int x = 0;
        int y = 0;
        unsigned width = 0;
        unsigned height = 0;
        mServer.geometry(window, x, y, width, height);
        return x == wantedX && y == wantedY;
    }

    XvfbServer mServer;
    std::unique_ptr<NSApplication> mApplication;
};

TEST_F(X11WindowBackendTest, APanelIsATitledTopLevelWindowWithAContentAreaInTheKitsCoordinates)
{
    NSPanel panel({{100, 200}, {400, 300}}, NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
    ASSERT_TRUE(panel.isValid());
    panel.setTitle("Gain");
    panel.setFloatingPanel(true);
    panel.orderFront();
    // orderFront only sends requests, so the window is not necessarily viewable when it returns.
    ASSERT_TRUE(runUntil([&] { return mServer.isMapped(panel.nativeHandle()); }));
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    mServer.geometry(panel.nativeHandle(), x, y, width, height);
    EXPECT_EQ(x, 100);
    // On the 1024 pixel high screen this is 1024 - 200 - 300 = 524: the distance from the top of
    // the screen to the top edge of the window.
    EXPECT_EQ(y, mServer.screenHeight() - 200 - 300) << "the kit's y counts up from the bottom";
    EXPECT_EQ(width, 400u);
    EXPECT_EQ(height, 300u);
    // The content view has a native window of its own, which has to be as wide as the panel.
    mServer.geometry(panel.contentView()->nativeHandle(), x, y, width, height);
    EXPECT_EQ(width, 400u);
    EXPECT_EQ(mServer.title(panel.nativeHandle()), "Gain");
    EXPECT_TRUE(mServer.isKeptAbove(panel.nativeHandle()));
    panel.orderOut();
    EXPECT_TRUE(runUntil([&] { return !mServer.isMapped(panel.nativeHandle()); }));
}

TEST_F(X11WindowBackendTest, AParentIdThatNamesNoWindowIsRefusedAndTheProcessLivesOn)
{
    NSPanel panel({{0, 0}, {100, 100}}, NSWindowStyleMaskTitled);
    const test::Window foreign = mServer.createForeignWindow();
    // The first id belongs to no window made here, and a negative number cannot be a window id.
    // Both calls must answer false and leave the process running, although Xlib's default error
    // handler would end it.
    EXPECT_FALSE(panel.setTransientFor(0x1234567));
    EXPECT_FALSE(panel.setTransientFor(-5));
    EXPECT_TRUE(panel.setTransientFor(static_cast<std::int64_t>(foreign)));
    // The server orders requests within a connection, not across the kit's and this one.
    EXPECT_TRUE(runUntil([&] { return mServer.transientFor(panel.nativeHandle()) == foreign; }));
}

TEST_F(X11WindowBackendTest, TheUsersMovesAndResizesCloseButtonAndFocusReachTheWindow)
{
    NSPanel panel({{100, 200}, {400, 300}}, NSWindowStyleMaskTitled | NSWindowStyleMaskResizable);
    Recorder recorder;
    panel.setDelegate(&recorder);
    panel.orderFront();
    ASSERT_TRUE(runUntil([&] { return mServer.isMapped(panel.nativeHandle()); }));
    panel.setFrameOrigin({150, 200});
    // The user's move must reach the server after the kit's: requests of two connections have no order.
    ASSERT_TRUE(runUntil([&] { return isAt(panel.nativeHandle(), 150, mServer.screenHeight() - 200 - 300); }));
    // This y is measured from the top, so the kit should report 1024 - 40 - 300 = 684 from the
    // bottom.
    mServer.move(panel.nativeHandle(), 30, 40);
    // Two entries are expected by now: the host's own move and the user's.
    ASSERT_TRUE(runUntil([&] { return recorder.heard.size() >= 2; }));
    mServer.resize(panel.nativeHandle(), 500, 300);
    ASSERT_TRUE(runUntil([&] { return recorder.heard.size() >= 3; }));
    const std::string moved = "move 30 " + std::to_string(mServer.screenHeight() - 40 - 300);
    EXPECT_EQ(recorder.heard, (std::vector<std::string>{"move 150 200", moved, "resize 500"}))
        << "the host's own move is heard once, when it is made";
    // The recorder refuses, so the request is heard and the panel is still valid afterwards.
    mServer.sendDelete(panel.nativeHandle());
    ASSERT_TRUE(runUntil([&] { return recorder.heard.back() == "shouldClose"; }));
    EXPECT_TRUE(panel.isValid());
    const void* madeKey = nullptr;
    const auto id = NSNotificationCenter::defaultCenter().addObserver(
        NSWindowDidBecomeKeyNotification, [&](const NSNotification& notification) { madeKey = notification.object; });
    // The X server accepts the focus only for a viewable window, which the wait for mapping above
    // has ensured.
    mServer.focus(panel.nativeHandle());
    EXPECT_TRUE(runUntil([&] { return madeKey == &panel; }));
    NSNotificationCenter::defaultCenter().removeObserver(id);
}

TEST_F(X11WindowBackendTest, KeysArriveWithTheTargetsKeyCodesModifiersAndRepeats)
{
    NSPanel panel({{0, 0}, {100, 100}}, NSWindowStyleMaskTitled);
    Recorder recorder;
    panel.makeFirstResponder(&recorder);
    panel.orderFront();
    ASSERT_TRUE(runUntil([&] { return mServer.isMapped(panel.nativeHandle()); }));
    // Keys go first to the content area and then to the top-level window; both ways have to lead
    // to the panel's first responder.
    const test::Window content = panel.contentView()->nativeHandle();
    mServer.sendKey(content, "z", true);
    // A second press with no release between them is what the kit has to report as a repeat.
    mServer.sendKey(content, "z", true);
    mServer.sendKey(content, "z", false);
    // Shift changes the characters to "A" as well as the flags, whereas Super in the next call
    // arrives as the Command flag with a plain "x".
    mServer.sendKey(panel.nativeHandle(), "a", true, XvfbServer::SHIFT);
    mServer.sendKey(panel.nativeHandle(), "x", true, XvfbServer::SUPER);
    ASSERT_TRUE(runUntil([&] { return recorder.heard.size() >= 5; }));
    // The numbers 6, 0 and 7 are the kit's key codes for z, a and x, not the keycodes that the X
    // server sent.
    EXPECT_EQ(recorder.heard, (std::vector<std::string>{"down 6 z 0", "down 6 repeat z 0", "up 6",
                                                        "down 0 A " + std::to_string(NSEventModifierFlagShift),
                                                        "down 7 x " + std::to_string(NSEventModifierFlagCommand)}));
}

} // namespace
