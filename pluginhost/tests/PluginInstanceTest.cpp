// The instance's rules for what its plug-in reports: edits and values from the main thread and from others, the
// misbehaving texts, state changes and restarts with their throttle, the editor window and the debug actions.
#include "pluginhost/PluginInstance.h"

#include "pluginhost/PluginHostNotification.h"
#include "pluginhost/PluginParameterInfo.h"
#include "pluginhost/tests/HostFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>
#include <unistd.h>
#include <utility>

namespace pluginhost::test {
namespace {

using Strings = std::vector<std::string>;

PluginScript twoParameters()
{
    // Index and id differ on purpose (0 with 100, 1 with 101): notifications name a parameter by
    // its index, so a mix-up of the two numbers would show in the expected texts.
    PluginScript script;
    script.vendor = "Vendor";
    script.product = "Product";
    script.parameters = {{0, 100, "Gain", 0.5, "0 dB"}, {1, 101, "Pan", 0.5, "C"}};
    script.inputBuses = {{"In", {0, 1}}};
    script.outputBuses = {{"Out", {0, 1}}};
    return script;
}

// In milliseconds. Only the throttle test moves it, so for every other test the host's time stands
// still.
std::int64_t fakeNow = 0;
std::int64_t fakeClock()
{
    return fakeNow;
}

class PluginInstanceTest : public HostFixture {
protected:
    // Set before a test builds its first instance, so restarts are timed by fakeNow and not by how
    // fast the test runs.
    PluginInstanceTest() { mHost->setClock(&fakeClock); }

    /// Runs the calls on another thread, then what they posted on the main thread.
    void fromOtherThread(const std::function<void()>& calls)
    {
        // The join comes first: all that the calls posted is then queued, and the main thread can
        // touch the sink and the instance without racing the other thread.
        std::thread(calls).join();
        runPosted();
    }

    /// The misbehaving lines that the error stream got while the function ran.
    std::string errorsOf(const std::function<void()>& function)
    {
        startCapture();
        function();
        // A capture ends in a pair, standard output first and the error stream second.
        return stopCapture().second;
    }
};

// Edits do not nest. In round one the second begin is refused with a reason, the first end closes
// the edit, and the second end finds none open and gives the other reason. Round two makes the
// same four calls but adds only its begin and end, because each reason is told once per instance.
TEST_F(PluginInstanceTest, NestedBeginsAndAnEndWithoutBeginAreReportedOnceEach)
{
    const auto plugin = readyInstance(twoParameters());
    const std::string errors = errorsOf([&] {
        asAction([&] {
            for (int round = 0; round < 2; ++round) {
                plugin->pluginBeginEditParameter(0, 100);
                plugin->pluginBeginEditParameter(0, 100);
                plugin->pluginEndEditParameter(0, 100);
                plugin->pluginEndEditParameter(0, 100);
            }
        });
    });
    EXPECT_EQ(mSink->notifications,
              (Strings{"BeginParameterEditNotification(0)", "PluginMisbehaving(Sent nested begin parameter edits)",
                       "EndParameterEdit(0)", "PluginMisbehaving(Sent end parameter edit without a begin)",
                       "BeginParameterEditNotification(0)", "EndParameterEdit(0)"}));
    // Notifications made during an action are collected and reach the sink together when the
    // outermost call is done, so eight calls still make a single batch.
    EXPECT_EQ(mSink->batches, 1) << "one flush at the end of the action";
    EXPECT_NE(errors.find("Vendor Product is misbehaving: Sent nested begin parameter edits\n"), std::string::npos);
    EXPECT_NE(errors.find("Vendor Product is misbehaving: Sent end parameter edit without a begin\n"),
              std::string::npos);
}

// Each row readies a new instance, brings it into a state with prepare, makes the report on the
// chosen thread and compares everything the sink got, in order. An empty list therefore means that
// the report was dropped without even a misbehaving reason.
TEST_F(PluginInstanceTest, EditsAndValuesFollowTheirRulesOnEveryThread)
{
    struct Case {
        const char* what;
        const char* vendor;
        // Runs on the main thread in an action of its own, which ends before the report starts.
        // What it sends would count against the expected list too.
        std::function<void(ScriptedPluginInstance&)> prepare;
        // True runs the report on a second thread and then the calls it posted; false runs it
        // inside an action on the main thread.
        bool otherThread;
        std::function<void(ScriptedPluginInstance&)> report;
        Strings expected;
    };
    // Index 1 with id 101 is "Pan" from twoParameters; the notifications carry only the index and
    // the value.
    const auto editValueEdit = [](ScriptedPluginInstance& plugin) {
        plugin.pluginBeginEditParameter(1, 101);
        plugin.pluginChangedNormalizedValue(1, 101, 0.75);
        plugin.pluginEndEditParameter(1, 101);
    };
    const auto value = [](ScriptedPluginInstance& plugin) { plugin.pluginChangedNormalizedValue(1, 101, 0.25); };
    const auto nothing = [](ScriptedPluginInstance&) {};
    // The two quirk rows spell the vendor differently, "ACQUA" and "acqua", so they also rely on
    // the match ignoring case. Between them they show that the quirk looks at the calling thread:
    // the same three calls vanish from another thread and pass on the main one.
    const Case cases[] = {
        {"an edit on the main thread", "Vendor", nothing, false, editValueEdit,
         {"BeginParameterEditNotification(1)", "UpdateParameterNotification(1, 0.75)", "EndParameterEdit(1)"}},
        {"an edit from another thread", "Vendor", nothing, true, editValueEdit,
         {"BeginParameterEditNotification(1)", "UpdateParameterNotification(1, 0.75)", "EndParameterEdit(1)"}},
        {"a value without an edit", "Vendor", nothing, true, value, {"UpdateParameterNotification(1, 0.25)"}},
        {"the off-thread quirk drops edits from other threads and values outside them", "ACQUA", nothing, true,
         editValueEdit, {}},
        {"the off-thread quirk keeps main-thread edits", "acqua", nothing, false, editValueEdit,
         {"BeginParameterEditNotification(1)", "UpdateParameterNotification(1, 0.75)", "EndParameterEdit(1)"}},
        {"a value while a list change is pending and no edit is open", "Vendor",
         [](ScriptedPluginInstance& plugin) { plugin.markParameterListChanged(); }, false, value, {}},
        {"an index without a parameter", "Vendor", nothing, false,
         [](ScriptedPluginInstance& plugin) {
             // The script has indexes 0 and 1 only, so 7 lies past the end and -1 before the
             // start. The end without a known parameter must not be mistaken for an end without a
             // begin.
             plugin.pluginBeginEditParameter(7, 7);
             plugin.pluginChangedNormalizedValue(-1, 7, 0.5);
             plugin.pluginEndEditParameter(7, 7);
         },
         {}},
        {"a host operation", "Vendor", [](ScriptedPluginInstance& plugin) { plugin.setHostOperationInProgress(true); },
         false, editValueEdit, {}},
        {"a preset load", "Vendor", [](ScriptedPluginInstance& plugin) { plugin.setLoadingPreset(true); }, false,
         [](ScriptedPluginInstance& plugin) {
             // Only the begin gives a reason. The value is dropped, and the end stays silent
             // although the refused begin opened no edit.
             plugin.pluginBeginEditParameter(1, 101);
             plugin.pluginChangedNormalizedValue(1, 101, 0.75);
             plugin.pluginEndEditParameter(1, 101);
         },
         {"PluginMisbehaving(Plug-in called begin edit of parameter while loading a preset)"}},
        {"missing begin and end edits, simulated", "Vendor",
         [](ScriptedPluginInstance& plugin) { plugin.invokeDebugAction("simulate-missing-begin-end-edit"); }, false,
         editValueEdit, {"UpdateParameterNotification(1, 0.75)"}},
        {"transport play and modified", "Vendor", nothing, true,
         [](ScriptedPluginInstance& plugin) {
             // Neither call names a parameter, yet both go through the posted path and arrive in
             // the order in which they were made.
             plugin.requestTransportPlay();
             plugin.modified();
         },
         {"TransportPlayRequest()", "PluginModifiedNotification"}},
    };
    for (const Case& c : cases) {
        // A new script and instance for each row, since prepare leaves flags set, such as a host
        // operation in progress, that would silence the rows after it.
        PluginScript script = twoParameters();
        script.vendor = c.vendor;
        mSink->notifications.clear();
        const auto plugin = readyInstance(script);
        // Keeps the misbehaving lines out of the test's output; the captured text is dropped, as
        // this test looks at the sink only.
        startCapture();
        asAction([&] { c.prepare(*plugin); });
        if (c.otherThread) {
            fromOtherThread([&] { c.report(*plugin); });
        } else {
            asAction([&] { c.report(*plugin); });
        }
        stopCapture();
        EXPECT_EQ(mSink->notifications, c.expected) << c.what;
    }
}

/// An instance whose plug-in, like one with threads of its own, calls back from such a thread while the
/// instance's last release destroys it; what that thread saw of the count is kept.
class CallingBackWhileGoing final : public ScriptedPluginInstance {
public:
    // countAfter is kept as a reference and written by the destructor, so the caller's variable
    // has to outlive the instance.
    CallingBackWhileGoing(PluginHost* host, PluginScript script, std::function<void(PluginInstance&)> callBack,
                          std::int32_t& countAfter)
        : ScriptedPluginInstance(host, 1, std::move(script)), mCallBack(std::move(callBack)), mCountAfter(countAfter)
    {
    }
    ~CallingBackWhileGoing() override
    {
        // The count is already zero here, but the object is still whole, because members and bases
        // go only after this body. Joining before the body ends keeps the callback from reaching
        // into a half-destroyed instance.
        std::thread([this] { mCallBack(*this); }).join();
        // Had the callback posted a call that holds the instance, the count would be above zero
        // here.
        mCountAfter = getRefCount();
    }

private:
    std::function<void(PluginInstance&)> mCallBack;
    std::int32_t& mCountAfter;
};

// Every report a plug-in thread makes is posted to the main thread with the instance held: while the instance
// goes, that hold would revive it and the posted call would run on freed memory (ASan), so nothing is posted.
TEST_F(PluginInstanceTest, APlugInCallingBackWhileItsInstanceGoesPostsNothing)
{
    const std::pair<const char*, std::function<void(PluginInstance&)>> reports[] = {
        {"an edit", [](PluginInstance& plugin) { plugin.pluginBeginEditParameter(1, 101); }},
        {"a value", [](PluginInstance& plugin) { plugin.pluginChangedNormalizedValue(1, 101, 0.25); }},
        {"an edit's end", [](PluginInstance& plugin) { plugin.pluginEndEditParameter(1, 101); }},
        {"transport play", [](PluginInstance& plugin) { plugin.requestTransportPlay(); }},
        {"modified", [](PluginInstance& plugin) { plugin.modified(); }},
    };
    for (const auto& [what, reported] : reports) {
        SCOPED_TRACE(what);
        // A structured binding cannot be captured by a lambda in C++17, so the lambda below uses
        // this named reference instead.
        const std::function<void(PluginInstance&)>& report = reported;
        mSink->notifications.clear();
        // Starts at -1 so that a destructor that never ran cannot pass for a count of 0.
        std::int32_t countAfter = -1;
        base::core::SmartPtr<CallingBackWhileGoing> going =
            new CallingBackWhileGoing(mHost.get(), twoParameters(), report, countAfter);
        makeReady(*going);
        // Drops the only reference, so the destructor, its thread and the write to countAfter are
        // all over when this returns.
        going.reset();
        EXPECT_EQ(countAfter, 0) << "the last release is not undone";
        // Runs whatever was posted by mistake while the instance went. Without it, a stray call
        // would stay in the queue unnoticed.
        runPosted();

        // The host's order: the flag first, then closing and the registry's release.
        const auto closing = readyInstance(twoParameters());
        // Here the count is still 1 when the report arrives, so a check for a zero count would let
        // it through; the flag alone has to stop it.
        closing->setBeingDestroyed();
        fromOtherThread([&] { report(*closing); });
        EXPECT_EQ(closing->getRefCount(), 1);
        EXPECT_TRUE(mSink->notifications.empty());
    }
}

// Before ready, notifications are thrown away, but the edit state is still tracked and a reason
// found on the main thread is kept. Reasons from other threads take a different way: before ready
// they are only logged, afterwards they wait for idle.
TEST_F(PluginInstanceTest, NotificationsBeforeReadyAreDroppedAndReasonsWaitForTheirTurn)
{
    // Built step by step instead of with readyInstance, so that the test can act between
    // finishInitialization and markReady.
    base::core::SmartPtr<ScriptedPluginInstance> plugin = new ScriptedPluginInstance(mHost.get(), 1, twoParameters());
    plugin->takeNames();
    plugin->finishInitialization(mSink.get());
    startCapture();
    asAction([&] {
        // The begin opens an edit and the first end closes it, both unseen by the sink. The second
        // end then finds no open edit, which shows that the calls were counted although nothing
        // was sent.
        plugin->pluginBeginEditParameter(0, 100);
        plugin->pluginEndEditParameter(0, 100);
        plugin->pluginEndEditParameter(0, 100);
    });
    fromOtherThread([&] { plugin->reportMisbehaving(nullptr, "off the main thread before ready", false); });
    EXPECT_TRUE(mSink->notifications.empty());
    // Becoming ready delivers the kept reason, while the dropped begin and end do not come back.
    asAction([&] { plugin->markReady(); });
    EXPECT_EQ(mSink->notifications, (Strings{"PluginMisbehaving(Sent end parameter edit without a begin)"}));
    // fromOtherThread also runs the posted calls, so the reason's absence afterwards shows that it
    // sits in the instance until idle and not in the host's queue.
    fromOtherThread([&] { plugin->reportMisbehaving(nullptr, "late", false); });
    EXPECT_EQ(mSink->notifications.size(), 1u) << "off-thread reasons wait for the idle call";
    asAction([&] { plugin->idle(); });
    const std::string errors = stopCapture().second;
    EXPECT_EQ(mSink->notifications.back(), "PluginMisbehaving(late)");
    EXPECT_EQ(mSink->notifications.size(), 2u) << "a reason from another thread before ready is only logged";
    EXPECT_NE(errors.find("is misbehaving: off the main thread before ready"), std::string::npos);
}

// Each row replays restarts at set times and expects either one throttling reason or none. To
// count, ten restarts that change nothing have to fall within five seconds with no real change
// between them.
TEST_F(PluginInstanceTest, TenRestartsThatChangeNothingWithinFiveSecondsAreThrottledForGood)
{
    struct Case {
        const char* what;
        // Milliseconds on the fake clock, in rising order, one restart each.
        std::vector<std::int64_t> restartTimes;
        /// The restart (1-based) before which the latency changes; 0 for none.
        int latencyChangeAt;
        bool throttled;
    };
    // In the first row the tenth restart comes 4,999 ms after the first and is throttled; in the
    // second the distance is 6,000 ms. The third has ten restarts without a change within 1,000
    // ms, nine before the latency change and one after it, and is still not throttled, so a real
    // change starts the count afresh.
    const Case cases[] = {
        {"ten within 4,999 ms", {0, 500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4999}, 0, true},
        {"ten over 6 s", {0, 600, 1200, 1800, 2400, 3000, 3600, 4200, 4800, 6000}, 0, false},
        {"nine and then a latency change", {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}, 10, false},
    };
    for (const Case& c : cases) {
        mSink->notifications.clear();
        const auto plugin = readyInstance(twoParameters());
        startCapture();
        for (std::size_t restart = 0; restart < c.restartTimes.size(); ++restart) {
            fakeNow = c.restartTimes[restart];
            // restart counts from 0 and latencyChangeAt from 1: the value 10 matches restart 9, at
            // 900 ms. A 0 never matches.
            if (static_cast<int>(restart) + 1 == c.latencyChangeAt) {
                plugin->script().latency = 64;
            }
            asAction([&] {
                // The full round in the host's order: the mark records the plug-in's report,
                // processStateChanges turns it into a restart request, and
                // readyToRestartProcessing carries it out and compares the state before and after.
                plugin->markIOBusesChanged();
                plugin->processStateChanges();
                // Set to the opposite of what is expected, so the check fails if the call leaves
                // it untouched.
                bool parametersChanged = true;
                plugin->readyToRestartProcessing(parametersChanged);
                EXPECT_FALSE(parametersChanged);
            });
        }
        const std::string output = stopCapture().first;
        const auto throttles = std::count(mSink->notifications.begin(), mSink->notifications.end(),
                                          std::string("PluginMisbehaving(Plug-in reported that IO bus or latency "
                                                      "changed 10 times in 5 seconds but in all cases nothing "
                                                      "actually changed. This notification will be ignored in the "
                                                      "future to prevent audio drop outs.)"));
        EXPECT_EQ(throttles, c.throttled ? 1 : 0) << c.what;
        EXPECT_EQ(plugin->areIOChangesIgnored(), c.throttled) << c.what;
        EXPECT_NE(output.find("PluginHost: Requesting restart of audio processing\n"), std::string::npos);
        EXPECT_NE(output.find("PluginHost: Ready to restart audio processing\n"), std::string::npos);
        // Equal to all the rounds played, so the restart that sets off the throttle is itself
        // still carried out.
        EXPECT_EQ(plugin->restartCount(), static_cast<std::int32_t>(c.restartTimes.size()));
    }
}

// One instance goes through three kinds of change, from light to heavy: new bus names need one
// notification, new values one update of all parameters, and a new bus a restart that the host has
// to confirm.
TEST_F(PluginInstanceTest, StateChangesBecomeRenamesUpdatesOrARestartRequest)
{
    auto plugin = readyInstance(twoParameters());
    asAction([&] {
        plugin->script().inputBuses[0].name = "Renamed";
        // Changing the script alone does nothing visible; the instance reads the buses again only
        // after the mark, at the next idle.
        plugin->markIOBusNamesChanged();
        plugin->idle();
    });
    EXPECT_EQ(mSink->notifications, (Strings{"BusNamesChangedNotification(1, 0)"}));
    EXPECT_EQ(plugin->getIOState()->getInputBuses()[0]->getName(), base::core::String("Renamed"));

    mSink->notifications.clear();
    asAction([&] {
        // Queues an update for one parameter in the same action as the mark for all, so that the
        // sink shows which of them survives.
        plugin->pluginChangedNormalizedValue(0, 100, 0.1);
        plugin->markParameterValuesChanged();
        plugin->idle();
    });
    EXPECT_EQ(mSink->notifications, (Strings{"UpdateAllParameterNotification"}))
        << "the pending update gives way to the whole list";
    EXPECT_EQ(plugin->parameterInfoReads(), 2);

    mSink->notifications.clear();
    startCapture();
    asAction([&] {
        // The second idle finds the request still open and must not repeat it: one line and one
        // notification for two calls.
        plugin->script().outputBuses.push_back({"Aux", {2}});
        plugin->markIOBusesChanged();
        plugin->idle();
        plugin->idle();
    });
    EXPECT_EQ(stopCapture().first, "PluginHost: Requesting restart of audio processing\n");
    EXPECT_EQ(mSink->notifications, (Strings{"RequestRestartProcessingNotification"}));
    // The request stays open until readyToRestartProcessing, which is also where the new bus
    // enters the IO state.
    EXPECT_TRUE(plugin->isRestartRequested());
    bool parametersChanged = true;
    startCapture();
    asAction([&] { plugin->readyToRestartProcessing(parametersChanged); });
    stopCapture();
    EXPECT_FALSE(parametersChanged);
    EXPECT_FALSE(plugin->isRestartRequested());
    EXPECT_EQ(plugin->getIOState()->getOutputBuses().size(), 2u);
    // Compares pointers: the restart has to switch processing to the context of the new IO state,
    // not leave it on the old one.
    EXPECT_EQ(plugin->getCurrentAudioContext(), plugin->getIOState()->getAudioContext().get());
}

// The rows share one instance and build on each other, so their order matters: two reversals
// cancel out, and re-adding the first parameter makes sense only after the row that deleted it.
TEST_F(PluginInstanceTest, ADebugListChangeReloadsTheParametersReversedOrWithoutTheFirst)
{
    const auto plugin = readyInstance(twoParameters());
    struct Case {
        const char* action;
        Strings names;
    };
    const Case cases[] = {
        {"reverse-parameters", {"Pan", "Gain"}},
        {"reverse-parameters", {"Gain", "Pan"}},
        {"simulate-delete-first-param", {"Pan"}},
        {"simulate-re-add-first-param", {"Gain", "Pan"}},
        {"simulate-parameter-list-changed", {"Gain", "Pan"}},
    };
    for (const Case& c : cases) {
        startCapture();
        // The action only marks the change. The list is replaced during the restart, which is why
        // each row goes on through idle and readyToRestartProcessing before it looks at the names.
        asAction([&] {
            plugin->invokeDebugAction(c.action);
            plugin->idle();
            bool parametersChanged = false;
            plugin->readyToRestartProcessing(parametersChanged);
            EXPECT_TRUE(parametersChanged) << c.action;
        });
        stopCapture();
        Strings names;
        // Lookups by index and by id must lead to the very objects in the new list; an entry left
        // from the old list would give another pointer. The list position follows the new order,
        // whatever index the plug-in gave.
        for (const auto& info : plugin->getParameterList()) {
            names.push_back(info->getName().toUtf8());
            EXPECT_EQ(info->getListPosition(), static_cast<std::int32_t>(names.size()) - 1);
            EXPECT_EQ(plugin->findParameterByIndex(info->getPluginIndex()), info.get());
            EXPECT_EQ(plugin->findParameterById(info->getId()), info.get());
        }
        EXPECT_EQ(names, c.names) << c.action;
    }
}

TEST_F(PluginInstanceTest, TheOtherDebugActionsSetTheirFlags)
{
    const auto plugin = readyInstance(twoParameters());
    plugin->invokeDebugAction("simulate-audio-hang");
    EXPECT_TRUE(plugin->takeSimulatedAudioHang());
    plugin->invokeDebugAction("simulate-audio-crash");
    EXPECT_TRUE(plugin->isSimulatingAudioCrash());
    plugin->setSimulateAudioCrash(false);
    plugin->invokeDebugAction("enable-tracing");
    EXPECT_TRUE(mHost->isTracing());
    plugin->invokeDebugAction("disable-tracing");
    EXPECT_FALSE(mHost->isTracing());
    // The mark is dropped during a host operation, not put off: the idle after the flag is cleared
    // still sends nothing. The same action without the flag then gives the update.
    plugin->setHostOperationInProgress(true);
    plugin->invokeDebugAction("simulate-parameter-values-changed");
    plugin->setHostOperationInProgress(false);
    asAction([&] { plugin->idle(); });
    EXPECT_TRUE(mSink->notifications.empty()) << "no value change marked during a host operation";
    plugin->invokeDebugAction("simulate-parameter-values-changed");
    asAction([&] { plugin->idle(); });
    EXPECT_EQ(mSink->notifications, (Strings{"UpdateAllParameterNotification"}));
    // An unknown name has to be harmless; the check is simply that the call returns.
    plugin->invokeDebugAction("no-such-action");
}

TEST_F(PluginInstanceTest, TheVendorQuirksIgnoreAsciiCase)
{
    struct Case {
        const char* vendor;
        bool latencyCheck;
        bool offThreadEdit;
    };
    // The whole vendor name has to match, not its start: "Acqua" has the off-thread quirk and
    // "Acqua Audio" has none. Each row also checks that the quirks do not spill over into one
    // another.
    const Case cases[] = {{"u-he", true, false},
                          {"U-HE", true, false},
                          {"d16 group audio software", true, false},
                          {"Acqua", false, true},
                          {"Acqua Audio", false, false},
                          {"Vendor", false, false}};
    for (const Case& c : cases) {
        PluginScript script;
        script.vendor = c.vendor;
        const auto plugin = readyInstance(script);
        EXPECT_EQ(plugin->hasLatencyCheckQuirk(), c.latencyCheck) << c.vendor;
        EXPECT_EQ(plugin->hasOffThreadEditQuirk(), c.offThreadEdit) << c.vendor;
        EXPECT_EQ(plugin->getVendorNameText(), base::core::String(c.vendor));
    }
}

// Each row opens one window on a screen area that starts at (100, 50) and measures 1001 by 801.
// The request always carries the position (5, 6) and the size 320 by 200; the two flags say
// whether they count.
TEST_F(PluginInstanceTest, TheEditorWindowTakesItsSizeAndPlace)
{
    struct Case {
        const char* what;
        std::function<void(PluginScript&)> script;
        bool hasPosition;
        bool hasSize;
        PluginEditorPoint origin;
        PluginEditorSize size;
        // Null leaves the error stream unchecked for that row.
        const char* errorLine;
    };
    const auto same = [](PluginScript&) {};
    // Centring uses whole numbers: (1001 - 640) / 2 is 180, so x is 280, and (801 - 480) / 2 is
    // 160, so y is 210. The 2000 by 2000 editor would get a negative offset and is placed at the
    // area's corner instead. A requested size counts only for a resizable editor, so the first row
    // keeps 640 by 480; with no size known, 400 by 300 is used.
    const Case cases[] = {
        {"the plug-in's size, centred", same, false, true, {100 + (1001 - 640) / 2, 50 + (801 - 480) / 2}, {640, 480},
         nullptr},
        {"no size from the plug-in", [](PluginScript& s) { s.knowsEditorSize = false; }, true, false, {5, 6},
         {400, 300},
         "Could not get initial size of plugin before opening window\n"
         "Could not get plugin size after attaching to window\n"},
        {"a resizable editor takes the request's size", [](PluginScript& s) { s.resizableEditor = true; }, true, true,
         {5, 6}, {320, 200}, nullptr},
        {"a screen smaller than the editor", [](PluginScript& s) { s.editorSize = {2000, 2000}; }, false, false,
         {100, 50}, {2000, 2000}, nullptr},
    };
    for (const Case& c : cases) {
        PluginScript script;
        c.script(script);
        const auto plugin = readyInstance(script);
        startCapture();
        plugin->openEditor(0, "Title", c.hasPosition, 5, 6, c.hasSize, 320, 200, 100, 50, 1001, 801);
        const std::string errors = stopCapture().second;
        ASSERT_NE(plugin->getWindow(), nullptr) << c.what;
        // The recording is static and describes the latest window, so it has to be read before
        // another one is opened.
        EXPECT_EQ(RecordingWindow::last.origin, c.origin) << c.what;
        EXPECT_EQ(RecordingWindow::last.size, c.size) << c.what;
        EXPECT_EQ(RecordingWindow::last.title, "Title");
        EXPECT_EQ(RecordingWindow::last.orderedFront, 1);
        EXPECT_FALSE(plugin->isWindowOpening());
        if (c.errorLine != nullptr) {
            EXPECT_EQ(errors, c.errorLine) << c.what;
        }
        // With a window open the call changes nothing, not even the title.
        plugin->openEditor(0, "Again", false, 0, 0, false, 0, 0, 0, 0, 0, 0);
        EXPECT_EQ(RecordingWindow::last.title, "Title") << "an open window stays";
    }
}

// The plug-in asks for 800 by 600 once attached. On the 1000 by 1000 area that gives (1000 - 800)
// / 2 = 100 and (1000 - 600) / 2 = 200; the first size, 640 by 480, would have given 180 and 260.
// Only the place follows the wish, the recorded size does not.
TEST_F(PluginInstanceTest, AnEditorThatAsksForAnotherSizeWhenAttachedIsCentredAgain)
{
    PluginScript script;
    script.changesSizeWhenAttached = true;
    const auto plugin = readyInstance(script);
    startCapture();
    plugin->openEditor(0, "T", false, 0, 0, false, 0, 0, 0, 0, 1000, 1000);
    EXPECT_EQ(stopCapture().first, "Plugin wants different window size after attaching: 800, 600\n");
    EXPECT_EQ(RecordingWindow::last.origin, (PluginEditorPoint{100, 200}));
    EXPECT_EQ(RecordingWindow::last.size, (PluginEditorSize{640, 480})) << "the host was not resizing";
}

TEST_F(PluginInstanceTest, WithoutAWindowNothingMoreHappens)
{
    const auto plugin = readyInstance({});
    RecordingWindow::refuse = true;
    plugin->openEditor(0, "T", false, 0, 0, false, 0, 0, 0, 0, 100, 100);
    EXPECT_EQ(plugin->getWindow(), nullptr);
    // The switches are static, so the refusal has to be lifted by hand; otherwise the second try
    // would never get as far as the set-up.
    RecordingWindow::refuse = false;
    RecordingWindow::failSetUp = true;
    plugin->openEditor(0, "T", false, 0, 0, false, 0, 0, 0, 0, 100, 100);
    EXPECT_EQ(plugin->getWindow(), nullptr) << "a window whose set-up fails is destroyed";
    // Belongs to the window whose set-up failed: it was made, but never brought to the front.
    EXPECT_EQ(RecordingWindow::last.orderedFront, 0);
}

// A table by index would need two thousand million places for INT32_MAX and cannot hold -5 at all.
// Such parameters stay in the list and can be found by id, but not by index.
TEST_F(PluginInstanceTest, AParameterIndexThatNoTableCouldHoldKeepsItsListPlaceOnly)
{
    PluginScript script;
    script.parameters = {{INT32_MAX, 1, "Huge", 0.0, "0"}, {-5, 2, "Negative", 0.0, "0"}, {3, 3, "Fine", 0.0, "0"}};
    startCapture();
    const auto plugin = readyInstance(script);
    const std::string errors = stopCapture().second;
    ASSERT_EQ(plugin->getParameterList().size(), 3u);
    EXPECT_EQ(plugin->findParameterByIndex(INT32_MAX), nullptr);
    EXPECT_EQ(plugin->findParameterByIndex(-5), nullptr);
    // The two parameters with unusable indexes still take places 0 and 1, so index 3 stands at
    // position 2.
    EXPECT_EQ(plugin->findParameterByIndex(3)->getListPosition(), 2);
    EXPECT_EQ(plugin->findParameterById(1)->getName(), base::core::String("Huge"));
    EXPECT_NE(errors.find("ignoring the index of parameter 2147483647"), std::string::npos);
    // Reports are matched by index, so this one is dropped although its id, 1, belongs to a known
    // parameter.
    asAction([&] { plugin->pluginChangedNormalizedValue(INT32_MAX, 1, 0.5); });
    EXPECT_TRUE(mSink->notifications.empty());
}

// The bytes C3 A9 are one letter in UTF-8. E9 alone at the end is not valid UTF-8, so the text is
// read as Latin-1, where E9 is the same letter, and both calls give equal strings.
TEST_F(PluginInstanceTest, PluginTextIsUtf8ElseLatin1)
{
    EXPECT_EQ(PluginInstance::decodePluginText("caf\xC3\xA9", 5), base::core::String("caf\xC3\xA9"));
    EXPECT_EQ(PluginInstance::decodePluginText("caf\xE9", 4), base::core::String("caf\xC3\xA9"));
    EXPECT_EQ(PluginInstance::decodePluginText("", 0), base::core::String(""));
}

TEST(PluginInstanceDeathTest, SimulatedCrashesAndHangsEndOrBlockTheMainThread)
{
    // This style starts the test program anew for each child instead of going on from a fork,
    // which matters in a process where other tests have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The instance lives on the child's stack, so its count is raised by hand: a passing reference
    // dropped during the call must not bring it to zero and delete it.
    EXPECT_DEATH(
        {
            const base::core::SmartPtr<PluginHost> host = new PluginHost(false);
            ScriptedPluginInstance plugin(host.get(), 1, {});
            plugin.incrementRefCount();
            plugin.invokeDebugAction("simulate-crash");
        },
        "Illegal state: simulate crash");
    // The alarm ends the hang after one second with SIGALRM. If the action returned instead, the
    // child would not die by that signal and the test would fail.
    EXPECT_EXIT(
        {
            const base::core::SmartPtr<PluginHost> host = new PluginHost(false);
            ScriptedPluginInstance plugin(host.get(), 1, {});
            plugin.incrementRefCount();
            alarm(1);
            plugin.invokeDebugAction("simulate-hang");
        },
        ::testing::KilledBySignal(SIGALRM), "");
}

} // namespace
} // namespace pluginhost::test
