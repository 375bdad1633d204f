// The host application with the in-process host: editors open in panels of the headless window system (and, in
// the X11 cases, of a real X server), and what a user does to them reaches the instance and the front end.
#include "platform/appkit/HeadlessWindowBackend.h"
#include "platform/appkit/tests/XvfbServer.h"
#include "platform/run_loop/RunLoop.h"
#include "pluginhost/CocoaPluginHost.h"
#include "pluginhost/MacPluginWindow.h"
#include "pluginhost/PluginHostReply.h"
#include "pluginhost/tests/requests/RequestFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;
using namespace platform;

// The id the fixture registers with the headless backend as a window of another process, so that
// it is accepted as a parent.
constexpr std::int64_t FRONT_END_WINDOW = 4242;
const char* const UNSIZED = "product Synth\neditor-without-size\n";
// The editor starts at 300 x 200. The last number is the step its width is brought down to: 555
// becomes 500 and 450 becomes 400, while the height is left as asked.
const char* const RESIZABLE = "product Synth\neditor 300 200\nresizable-editor 100\n";

// Milliseconds, moved by hand. It outlives a test, so a test that installs fakeClock sets a
// starting value first.
std::int64_t fakeNow = 0;

std::int64_t fakeClock()
{
    return fakeNow;
}

// Runs a host application on a headless window system and gathers what leaves it by three routes:
// replies in mReplies, instance notifications through sent(), and distributed notifications for
// the front end in mFrontEnd. Requests go in through mProxy and take effect once posted work has
// run.
class CocoaPluginHostTest : public RequestFixture {
protected:
    CocoaPluginHostTest() : mApplication(std::make_unique<CocoaPluginHostApplication>(*mHost))
    {
        auto backend = std::make_unique<HeadlessWindowBackend>();
        // The raw pointer has to be taken before the move below hands the backend to the
        // application.
        mBackend = backend.get();
        mBackend->addForeignWindow(FRONT_END_WINDOW);
        mApplication->application().setBackend(std::move(backend));
        mFrontEndObserver = NSDistributedNotificationCenter::defaultCenter().addObserver(
            PLUGIN_WINDOW_WILL_CLOSE, [this](const NSNotification& n) { mFrontEnd.push_back(n); });
        for (const char* name : {PLUGIN_WINDOW_KEY_DOWN, PLUGIN_WINDOW_KEY_UP}) {
            mKeyObservers.push_back(NSDistributedNotificationCenter::defaultCenter().addObserver(
                name, [this](const NSNotification& n) { mFrontEnd.push_back(n); }));
        }
    }
    ~CocoaPluginHostTest() override
    {
        // The observers capture this, so they must be gone before the fixture is. Removing them
        // first also keeps the closing of editors below from adding to mFrontEnd.
        NSDistributedNotificationCenter::defaultCenter().removeObserver(mFrontEndObserver);
        for (auto id : mKeyObservers) {
            NSDistributedNotificationCenter::defaultCenter().removeObserver(id);
        }
        // The loop walks a copy, so it stays valid even if closing an editor changes the registry.
        for (const auto& instance : std::vector(mHost->getInstanceRegistry().getObjects())) {
            instance->closeEditor();
        }
        // Work posted by the closing editors runs while the application still exists; only then is
        // the application destroyed, ahead of the host that the base fixture holds.
        runPosted();
        mApplication.reset();
    }

    /// Opens the editor of a new instance of the file, centred in a 1920 × 1080 screen.
    std::int32_t openEditor(const char* lines, std::int64_t parent = FRONT_END_WINDOW)
    {
        const std::int32_t id = create(writePlugin("synth.fixture", lines), mReplies);
        mProxy->openGui(id, parent, "Synth", false, 0, 0, 1.0, false, 0, 0, 0, 0, 1920, 1080);
        // The proxy's request is carried out as posted work, so the panel can be looked up only
        // after this.
        runPosted();
        return id;
    }
    // Null when the instance has no window, since dynamic_cast passes null through, or when the
    // window is of another kind.
    CocoaPluginWindow* panel(std::int32_t id)
    {
        auto* window = dynamic_cast<MacPluginWindow*>(instance(id)->getWindow());
        return window != nullptr ? window->getCocoaWindow() : nullptr;
    }
    /// The notifications the instance sent since the last call, flushed as the next host action ends.
    std::vector<std::string> sent()
    {
        runPosted();
        asAction([] {});
        // A batch holds one notification per line. Splitting the batches lets a test compare the
        // sequence without depending on how the notifications were grouped.
        std::vector<std::string> lines;
        for (const std::string& batch : mNotifications->texts) {
            std::istringstream text(batch);
            for (std::string line; std::getline(text, line);) {
                lines.push_back(line);
            }
        }
        // Clearing makes each call return only what is new, so an empty result proves that nothing
        // was sent since the last one.
        mNotifications->texts.clear();
        return lines;
    }
    /// Runs the work while the application runs, then stops it.
    void whileRunning(std::function<void()> work)
    {
        // The work and terminate share one posted step, so run returns after it. Anything the work
        // itself posts may still be waiting then and needs another turn, as the close button test
        // shows. References captured by the work stay valid because run blocks until it is done.
        mHost->postToMainThread([this, work] {
            work();
            mApplication->application().terminate();
        });
        mApplication->run();
    }

    std::unique_ptr<CocoaPluginHostApplication> mApplication;
    // Not owned: the application holds the backend. A test that gives the application another
    // backend must not use this pointer afterwards.
    HeadlessWindowBackend* mBackend;
    SmartPtr<RecordedReplies> mReplies = new RecordedReplies();
    // Close and key notifications arrive in this one list in order, so a test clears it before
    // counting.
    std::vector<NSNotification> mFrontEnd;
    NSNotificationCenter::ObserverId mFrontEndObserver;
    std::vector<NSNotificationCenter::ObserverId> mKeyObservers;
};

bool contains(const std::vector<std::string>& texts, const std::string& part)
{
    for (const std::string& text : texts) {
        if (text.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(CocoaPluginHostTest, OpenGuiMakesACentredTitledFloatingPanelThatShowHideAndRaisingFollow)
{
    const std::int32_t id = openEditor(UNSIZED);
    CocoaPluginWindow* window = panel(id);
    ASSERT_NE(window, nullptr);
    // The state is looked up once and read again after hiding, showing and raising, so it must
    // stay the same record for as long as the window exists.
    const HeadlessWindowBackend::State* state = mBackend->find(window->nativeHandle());
    ASSERT_NE(state, nullptr);
    // x is (1920 - 400) / 2 = 760 and y is (1080 - 300) / 2 = 390. An editor that tells no size
    // gets 400 x 300.
    EXPECT_EQ(state->frame, (NSRect{{760, 390}, {400, 300}})) << "400 x 300 centred in the screen";
    EXPECT_EQ(state->title, "Synth");
    EXPECT_TRUE(state->visible);
    EXPECT_TRUE(state->above);
    EXPECT_EQ(state->transientFor, FRONT_END_WINDOW);
    EXPECT_EQ(window->styleMask(), 19u);
    EXPECT_EQ(window->collectionBehavior(), 261u);
    EXPECT_FALSE(window->hidesOnDeactivate());
    EXPECT_EQ(window->delegate(), &mApplication->delegate());
    auto* pluginWindow = static_cast<MacPluginWindow*>(instance(id)->getWindow());
    EXPECT_EQ(pluginWindow->getParentView(), reinterpret_cast<void*>(window->contentView()->nativeHandle()));
    // y counts upwards from the bottom of the screen, so the top edge is 390 + 300 = 690.
    EXPECT_EQ(pluginWindow->getPosition(), (PluginEditorPoint{760, 690})) << "x and the top edge";

    mProxy->hideGui(id);
    runPosted();
    EXPECT_FALSE(state->visible);
    mProxy->showGui(id);
    runPosted();
    EXPECT_TRUE(state->visible);
    EXPECT_TRUE(sent().empty()) << "showing moves nothing";

    // The level is lowered first, so that finding the window above the others afterwards is the
    // work of raising it and not left over from opening.
    window->setLevel(NSNormalWindowLevel);
    window->systemMadeKey();
    EXPECT_EQ(sent(), std::vector<std::string>{"PluginWindowRaisedByUserNotification"});
    EXPECT_TRUE(state->above) << "kept above once raised";
    EXPECT_GE(state->raises, 1);
}

TEST_F(CocoaPluginHostTest, MovesAndSizesAreReportedByWhoMadeThemAndWithinBounds)
{
    const std::int32_t id = openEditor(RESIZABLE);
    CocoaPluginWindow* window = panel(id);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->styleMask(), 27u);
    const NSRect frame = window->frame();
    EXPECT_TRUE(sent().empty()) << "opening reports nothing";

    window->systemChangedFrame({{100, 150}, frame.size});
    EXPECT_EQ(sent(), std::vector<std::string>{"PluginWindowMovedNotification(100, 150)"});
    // The move made while hidden is dropped for good, not held back: nothing is reported once the
    // window is shown as visible again.
    instance(id)->setWindowHidden(true);
    window->systemChangedFrame({{120, 150}, frame.size});
    EXPECT_TRUE(sent().empty()) << "a hidden window's moves";
    instance(id)->setWindowHidden(false);

    // The origin is already 120, 150 from the hidden move, so only the size changes and no move is
    // reported. The asked width of 450 comes down to 400, and the notification's last value is
    // true for a size the user made.
    window->systemChangedFrame({{120, 150}, {450, 200}});
    EXPECT_EQ(sent(), std::vector<std::string>{"PluginWindowSizedNotification(400, 200, true)"})
        << "the user's size, as the plug-in constrains it";
    EXPECT_EQ(instance(id)->editorSizes, (std::vector<PluginEditorSize>{{400, 200}}));
    // The delegate is asked directly here, as during a drag, and only answers; the window keeps
    // its size.
    EXPECT_EQ(mApplication->delegate().windowWillResize(*window, {555, 321}), (NSSize{500, 321}));

    // The flag marks the resize as the host's, which turns the last value of the size notification
    // to false. The top edge lies at 150 + 200 = 350, so a height of 250 moves the origin to y =
    // 100.
    instance(id)->setHostResizingWindow(true);
    instance(id)->getWindow()->setContentSize({300, 250});
    instance(id)->setHostResizingWindow(false);
    EXPECT_EQ(sent(), (std::vector<std::string>{"PluginWindowSizedNotification(300, 250, false)",
                                                "PluginWindowMovedNotification(120, 100)"}))
        << "the host's resize keeps the top edge";
    // The top edge is still at 350, so a height of 500 puts the origin at 350 - 500 = -150. The
    // move is reported although the size is not.
    instance(id)->getWindow()->setContentSize({5, 500});
    EXPECT_EQ(sent(), std::vector<std::string>{"PluginWindowMovedNotification(120, -150)"}) << "5 x 500 is no size";
    // Still the one entry from the user's resize: neither size set from the host's side was passed
    // on to the plug-in.
    EXPECT_EQ(instance(id)->editorSizes.size(), 1u);
}

TEST_F(CocoaPluginHostTest, TheCloseButtonLeavesTheWindowOpenUntilTheEditorClosesIt)
{
    const std::int32_t id = openEditor(UNSIZED);
    CocoaPluginWindow* window = panel(id);
    ASSERT_NE(window, nullptr);
    // Kept as a number because the window object must not be used once the editor has closed,
    // while the backend can still be asked about the handle.
    const std::uint64_t native = window->nativeHandle();
    // The first run only delivers the click and shows that the window survives it. The closing is
    // separate work, which the second run carries out.
    whileRunning([&] {
        window->systemAskedToClose();
        EXPECT_TRUE(window->isValid()) << "the kit does not close it";
        EXPECT_NE(mBackend->find(native), nullptr);
    });
    whileRunning([&] { runPosted(); });
    EXPECT_EQ(instance(id)->editorCloses, 1);
    EXPECT_EQ(instance(id)->getWindow(), nullptr);
    EXPECT_EQ(mBackend->find(native), nullptr);
    EXPECT_EQ(sent(), std::vector<std::string>{"PluginWindowClosedNotification"});
    // The closing is told twice by different routes: to the instance's notification handler above,
    // and to the front end as a distributed notification here.
    ASSERT_EQ(mFrontEnd.size(), 1u);
    EXPECT_EQ(mFrontEnd[0].name, PLUGIN_WINDOW_WILL_CLOSE);
}

// Stands for the plug-in's view as first responder and records the keys that reach it. takesText
// makes it pose as a field being typed into, which keeps note keys away from the front end.
class TextField final : public NSResponder {
public:
    std::vector<std::string> got;
    bool takesText = false;
    void keyDown(const NSEvent& event) override { got.push_back("down " + std::to_string(event.keyCode)); }
    void keyUp(const NSEvent& event) override { got.push_back("up " + std::to_string(event.keyCode)); }
    bool conformsToTextInput() const override { return takesText; }
};

TEST_F(CocoaPluginHostTest, NoteKeysGoToTheFrontEndAndEveryOtherKeyToThePlugin)
{
    const std::int32_t id = openEditor(UNSIZED);
    CocoaPluginWindow* window = panel(id);
    ASSERT_NE(window, nullptr);
    TextField editor;
    window->makeFirstResponder(&editor);
    // Events go in through the application, not straight to the window, so that the choice between
    // front end and plug-in is exercised. The characters are "z" for every key; only the key code
    // tells them apart.
    const auto key = [&](NSEventType type, std::uint16_t code, NSUInteger flags = 0, bool repeat = false) {
        NSEvent event;
        event.type = type;
        event.keyCode = code;
        event.modifierFlags = flags;
        event.isARepeat = repeat;
        event.characters = event.charactersIgnoringModifiers = "z";
        event.window = window;
        mApplication->application().sendEvent(event);
    };
    const auto down = NSEventType::KEY_DOWN;
    const auto up = NSEventType::KEY_UP;
    struct Case {
        const char* what;
        bool noteInput;
        bool takesText;
        std::function<void()> keys;
        std::vector<std::string> toFrontEnd;
        std::vector<std::string> toPlugin;
    };
    // In the first case three events give two notifications: the repeat is swallowed and reaches
    // neither side. A release follows its press, so key 5, never forwarded when pressed, goes to
    // the plug-in. The remaining cases each break one condition for forwarding and expect the
    // press at the plug-in.
    const Case cases[] = {
        {"note key, its repeat and its release", true, false,
         [&] { key(down, 6), key(down, 6, 0, true), key(up, 6); },
         {PLUGIN_WINDOW_KEY_DOWN, PLUGIN_WINDOW_KEY_UP}, {}},
        {"a release never forwarded", true, false, [&] { key(up, 5); }, {}, {"up 5"}},
        {"a modifier", true, false, [&] { key(down, 6, NSEventModifierFlagShift); }, {}, {"down 6"}},
        {"keyboard input off", false, false, [&] { key(down, 6); }, {}, {"down 6"}},
        {"a code above 6", true, false, [&] { key(down, 7); }, {}, {"down 7"}},
        {"a text field", true, true, [&] { key(down, 6); }, {}, {"down 6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mHost->setComputerKeyboardNoteInputEnabled(c.noteInput);
        editor.takesText = c.takesText;
        editor.got.clear();
        mFrontEnd.clear();
        c.keys();
        std::vector<std::string> names;
        for (const NSNotification& notification : mFrontEnd) {
            names.push_back(notification.name);
        }
        EXPECT_EQ(names, c.toFrontEnd);
        EXPECT_EQ(editor.got, c.toPlugin);
    }
    mFrontEnd.clear();
    mHost->setComputerKeyboardNoteInputEnabled(true);
    editor.takesText = false;
    // Key code 0 is a real key and must be forwarded like the others, not taken for a missing
    // code.
    key(down, 0);
    ASSERT_EQ(mFrontEnd.size(), 1u);
    const NSDictionary& description = mFrontEnd[0].userInfo;
    EXPECT_EQ(description.size(), 9u);
    // The window named is the front end's own, the parent given to openGui, and not the plug-in's
    // panel.
    EXPECT_EQ(std::get<std::int64_t>(description.at("windowId")), FRONT_END_WINDOW);
    EXPECT_EQ(std::get<std::int64_t>(description.at("keyCode")), 0);
    EXPECT_EQ(std::get<std::string>(description.at("characters")), "z");
    EXPECT_FALSE(std::get<bool>(description.at("isARepeat")));
    // Releases the forwarded key, so that no press is left open for the steps below.
    key(up, 0);

    // Drops what the keys above may have caused, so that the comparison below sees caps lock
    // changes alone.
    sent();
    key(NSEventType::FLAGS_CHANGED, 57, NSEventModifierFlagCapsLock);
    // A press that carries the caps lock flag is no change of state, so it must add nothing
    // between the true and the false.
    key(down, 8, NSEventModifierFlagCapsLock);
    key(NSEventType::FLAGS_CHANGED, 57, 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"CapsLockStateChanged(true)", "CapsLockStateChanged(false)"}))
        << "once per change";
}

TEST_F(CocoaPluginHostTest, IdleTicksIdleReadyInstancesAndUnloadLibrariesDeferredPastThreeSeconds)
{
    const std::int32_t id = create(writePlugin("synth.fixture", UNSIZED), mReplies);
    // Creating the instance may already have called idle, so the count is compared with this
    // starting value and not with zero.
    const std::int32_t idles = instance(id)->idleCount;
    CocoaIdleTimer timer(*mHost);
    timer.pluginIdle();
    EXPECT_EQ(instance(id)->idleCount, idles + 1);

    mProxy->destroyPluginInstance(id);
    runPosted();
    // The clock is replaced before the library is let go, so that the deferral is stamped with the
    // fake time of 1,000,000.
    mHost->setClock(&fakeClock);
    fakeNow = 1'000'000;
    asAction([&] { mHost->getLoadedPlugins().clear(); });
    ASSERT_EQ(mHost->getDeferredUnloads().size(), 1u);
    // The limit is strict: at exactly 3,000 ms the library stays, and at 3,001 ms the next tick
    // unloads it.
    fakeNow += 3'000;
    timer.pluginIdle();
    EXPECT_EQ(mHost->getDeferredUnloads().size(), 1u) << "3,000 ms: one more tick";
    fakeNow += 1;
    // Capturing starts only now, so the message found below can come from this tick alone.
    startCapture();
    timer.pluginIdle();
    const auto [output, errors] = stopCapture();
    EXPECT_TRUE(mHost->getDeferredUnloads().empty());
    EXPECT_NE(output.find("PluginHost: Unloading plugin "), std::string::npos);
}

TEST_F(CocoaPluginHostTest, SleepWakeAndShutdownReachTheHost)
{
    // Static, so that the callbacks can use it without capturing anything. It is reset because a
    // static keeps its value when the test is repeated in one process.
    static int sleeps;
    sleeps = 0;
    mHost->setSleepAndWakeCallbacks([] { ++sleeps; }, [] { sleeps += 10; });
    NSWorkspace::sharedWorkspace().notificationCenter().postNotification({NSWorkspaceWillSleepNotification});
    NSWorkspace::sharedWorkspace().notificationCenter().postNotification({NSWorkspaceDidWakeNotification});
    // Sleep adds 1 and wake adds 10, so 11 means that each ran exactly once.
    EXPECT_EQ(sleeps, 11);
    // The shutdown is asked for before run starts, so run has to act on it and return by itself;
    // otherwise the test would hang here.
    mProxy->shutdown();
    mApplication->run();
    EXPECT_FALSE(mApplication->application().isRunning());
    EXPECT_EQ(mApplication->application().activationPolicy(), NSApplicationActivationPolicyAccessory);
}

TEST_F(CocoaPluginHostTest, WithoutADisplayNoWindowIsMadeAndTheHostRunsOn)
{
    mApplication->application().setBackend(nullptr);
    const std::int32_t id = openEditor(UNSIZED);
    EXPECT_EQ(instance(id)->getWindow(), nullptr);
    mProxy->ping(mReplies);
    runPosted();
    EXPECT_TRUE(mReplies->errors().empty());
    EXPECT_EQ(mReplies->count(), 2u) << "the creation and the ping are answered";
}

// 999 was never registered with the backend. The capture encloses the opening because the
// complaint is written while the window is made.
TEST_F(CocoaPluginHostTest, ABadParentIdGivesAWindowWithoutParentAndOneLine)
{
    startCapture();
    const std::int32_t id = openEditor(UNSIZED, 999);
    const auto [output, errors] = stopCapture();
    ASSERT_NE(panel(id), nullptr);
    EXPECT_EQ(mBackend->find(panel(id)->nativeHandle())->transientFor, 0);
    EXPECT_NE(errors.find("Plugin window parent 999 names no window"), std::string::npos);
}

TEST(CocoaPluginHostConcurrencyTest, StopFromAnotherThreadReturnsOnceTerminateRanWhileTicksAndActionsRun)
{
    for (int round = 0; round < 20; ++round) {
        // Each round gets a thread of its own to act as main thread, so host, application and run
        // loop start fresh every time.
        std::thread main([round] {
            const SmartPtr<PluginHost> host = new PluginHost(false);
            // Declared outside the inner block because posted actions that refer to it may still
            // run after the application is gone, when the loop is emptied at the end.
            std::atomic<int> actions{0};
            {
                CocoaPluginHostApplication application(*host);
                application.application().setBackend(std::make_unique<HeadlessWindowBackend>());
                std::atomic<bool> stopped{false};
                std::thread poster([&] {
                    // Keeps posting until the stop has returned, so that stopping always competes
                    // with new actions.
                    while (!stopped.load()) {
                        runOnPluginHostMainThread([&] { actions.fetch_add(1); });
                        std::this_thread::yield();
                    }
                });
                std::thread stopper([&] {
                    // Waits 0, 20, 40, 60 or 80 ms depending on the round, so the stop can arrive
                    // around the start of run as well as well into it.
                    std::this_thread::sleep_for(std::chrono::milliseconds(round % 5 * 20));
                    host->stopCocoaApplication();
                    EXPECT_FALSE(application.application().isRunning()) << "returned before terminate ran";
                    stopped.store(true);
                });
                application.run();
                // The stopper is joined first because the poster ends only once the stopper has
                // set the flag.
                stopper.join();
                poster.join();
            }
            // What was posted after the end waits in the loop: run it before the host goes.
            platform::RunLoop::current().runFor(std::chrono::milliseconds(0), false);
        });
        main.join();
    }
}

class CocoaPluginHostX11Test : public CocoaPluginHostTest {
protected:
    void SetUp() override
    {
        if (!mServer.isRunning()) {
            GTEST_SKIP() << "no Xvfb";
        }
        // The headless backend is let go before the X11 one is opened. The latter may come back
        // null, hence the check.
        mApplication->application().setBackend(nullptr);
        mApplication->application().setBackend(openX11WindowBackend());
        ASSERT_NE(mApplication->application().backend(), nullptr);
    }
    /// The windows and the connection go before the server does.
    void TearDown() override
    {
        // The server is a member of this class and is destroyed before the base fixture's
        // destructor runs, so the closing of editors there would come too late.
        for (const auto& instance : std::vector(mHost->getInstanceRegistry().getObjects())) {
            instance->closeEditor();
        }
        mApplication->application().setBackend(nullptr);
    }

    platform::test::XvfbServer mServer;
};

TEST_F(CocoaPluginHostX11Test, OpenGuiShowsAFloatingWindowTransientForTheFrontEndsOnTheServer)
{
    const platform::test::Window frontEnd = mServer.createForeignWindow();
    const std::int32_t id = openEditor(UNSIZED, static_cast<std::int64_t>(frontEnd));
    CocoaPluginWindow* window = panel(id);
    ASSERT_NE(window, nullptr);
    // Mapping happens on the server's side and takes time, so the run loop is turned for up to 500
    // x 10 ms, about five seconds, before giving up.
    const auto mapped = [&] {
        for (int tries = 0; tries < 500 && !mServer.isMapped(window->nativeHandle()); ++tries) {
            platform::RunLoop::current().runFor(std::chrono::milliseconds(10), false);
        }
        return mServer.isMapped(window->nativeHandle());
    };
    ASSERT_TRUE(mapped());
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    mServer.geometry(window->nativeHandle(), x, y, width, height);
    EXPECT_EQ(width, 400u);
    EXPECT_EQ(height, 300u);
    EXPECT_EQ(x, 760);
    EXPECT_EQ(mServer.title(window->nativeHandle()), "Synth");
    EXPECT_EQ(mServer.transientFor(window->nativeHandle()), frontEnd);
    EXPECT_TRUE(mServer.isKeptAbove(window->nativeHandle()));

    // The server counts y downwards from the top and the host upwards from the bottom, hence
    // screen height - 40 - 300 for the 300 high window: 740 on a screen 1080 high.
    mServer.move(window->nativeHandle(), 30, 40);
    std::vector<std::string> texts;
    for (int tries = 0; tries < 500 && texts.empty(); ++tries) {
        platform::RunLoop::current().runFor(std::chrono::milliseconds(10), false);
        texts = sent();
    }
    EXPECT_EQ(texts, std::vector<std::string>{"PluginWindowMovedNotification(30, " +
                                              std::to_string(mServer.screenHeight() - 40 - 300) + ")"});

    mServer.sendDelete(window->nativeHandle());
    // The request travels through the server and the run loop, so the editor closes some turns
    // later. The window pointer must not be used from here on.
    for (int tries = 0; tries < 500 && instance(id)->getWindow() != nullptr; ++tries) {
        platform::RunLoop::current().runFor(std::chrono::milliseconds(10), false);
    }
    EXPECT_EQ(instance(id)->getWindow(), nullptr) << "the close button closes the editor";
}

} // namespace
} // namespace pluginhost::test
