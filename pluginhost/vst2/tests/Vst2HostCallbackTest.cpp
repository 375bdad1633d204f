// The VST 2 host callback over the test plug-in: every opcode's answer with and without an instance, the
// destroy mark, events the plug-in sends from inside a block and from its own thread, IO changes with the
// latency quirk, window resizes from the main thread and from a plug-in thread.
#include "pluginhost/PluginIOState.h"
#include "pluginhost/vst2/tests/Vst2ProcessFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the static callback on the calling thread, which matters because several answers depend on
// the thread. The defaults let a case name the opcode alone.
vst2::VstIntPtr call(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index = 0,
                     vst2::VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f)
{
    return Vst2PluginInstance::vst2HostCallback(effect, opcode, index, value, ptr, opt);
}

/// The call made on a thread of the plug-in's own.
vst2::VstIntPtr callFromPluginThread(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index = 0,
                                     vst2::VstIntPtr value = 0, void* ptr = nullptr)
{
    vst2::VstIntPtr answer = -1;
    // The join comes before the answer is read and before the captured references leave scope. An
    // answer still at -1 would show that the call never wrote one.
    std::thread([&] { answer = call(effect, opcode, index, value, ptr); }).join();
    return answer;
}

// Counts a line once however often the text occurs in it, and finds the text anywhere, unlike the
// fixture's count, which looks at the start of a line only.
int countContaining(const std::vector<std::string>& lines, const std::string& text)
{
    int count = 0;
    for (const std::string& line : lines) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

using Vst2HostCallbackTest = Vst2ProcessFixture;

// Each opcode of the table is asked three ways: with a created instance's effect, with a null
// effect and with an effect that leads to no instance. Answers that are pointers, strings or
// depend on the thread, the shell id or the destroy mark are checked after the table.
TEST_F(Vst2HostCallbackTest, AnswersEveryOpcodeWithAndWithoutAnInstance)
{
    SmartPtr<Vst2PluginInstance> made = instance("");
    // Value-initialised, so its back pointer is null. A plug-in may call the host before the host
    // has stored the instance in the effect, and the callback has to treat that like a null
    // effect.
    vst2::AEffect unknown{};
    struct Case {
        vst2::VstInt32 opcode;
        vst2::VstIntPtr withInstance;
        vst2::VstIntPtr withoutInstance;
    };
    // The two columns differ in one row only: audioMasterProcessEvents answers 1 with an instance
    // and 0 without one. 9999 and -1 are no known opcodes and have to fall through to 0.
    const Case cases[] = {
        {vst2::audioMasterAutomate, 0, 0},
        {vst2::audioMasterVersion, 2400, 2400},
        {vst2::audioMasterIdle, 0, 0},
        {vst2::audioMasterProcessEvents, 1, 0},
        {vst2::audioMasterIOChanged, 1, 1},
        {vst2::audioMasterNeedIdle, 0, 0},
        {vst2::audioMasterSizeWindow, 1, 1},
        {vst2::audioMasterGetSampleRate, 48000, 48000},
        // Before the first open, the host's block size.
        {vst2::audioMasterGetBlockSize, 512, 512},
        {vst2::audioMasterGetInputLatency, 0, 0},
        {vst2::audioMasterGetOutputLatency, 0, 0},
        {vst2::audioMasterGetCurrentProcessLevel, vst2::kVstProcessLevelUser, vst2::kVstProcessLevelUser},
        {vst2::audioMasterGetVendorVersion, 3311, 3311},
        {vst2::audioMasterGetLanguage, 1, 1},
        {vst2::audioMasterUpdateDisplay, 1, 1},
        {vst2::audioMasterBeginEdit, 1, 1},
        {vst2::audioMasterEndEdit, 1, 1},
        {vst2::audioMasterGetAutomationState, 0, 0},
        {vst2::audioMasterOpenFileSelector, 0, 0},
        {9999, 0, 0},
        {-1, 0, 0},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(call(made->getEffect(), test.opcode), test.withInstance) << test.opcode;
        EXPECT_EQ(call(nullptr, test.opcode), test.withoutInstance) << test.opcode;
        // An effect whose back pointer is not set yet has no instance either.
        EXPECT_EQ(call(&unknown, test.opcode), test.withoutInstance) << test.opcode;
    }
    // The answer is the address of the instance's own time info, so it differs from run to run and
    // cannot stand in the table.
    EXPECT_EQ(call(made->getEffect(), vst2::audioMasterGetTime),
              reinterpret_cast<vst2::VstIntPtr>(&made->getTimeInfo()));
    // The value is the plug-in's mask of wanted time fields; the pointer is the same with and
    // without it. The literal 7 is audioMasterGetTime.
    EXPECT_EQ(call(made->getEffect(), vst2::audioMasterGetTime, 0, 0xFFFF), call(made->getEffect(), 7));
    EXPECT_EQ(call(nullptr, vst2::audioMasterGetTime), 0);
    // Off the main thread and outside a block the level is unknown.
    EXPECT_EQ(callFromPluginThread(made->getEffect(), vst2::audioMasterGetCurrentProcessLevel),
              vst2::kVstProcessLevelUnknown);
    EXPECT_EQ(callFromPluginThread(nullptr, vst2::audioMasterGetCurrentProcessLevel), vst2::kVstProcessLevelUnknown);

    for (vst2::AEffect* effect : {made->getEffect(), static_cast<vst2::AEffect*>(nullptr)}) {
        for (const vst2::VstInt32 opcode : {vst2::audioMasterGetVendorString, vst2::audioMasterGetProductString}) {
            char text[64];
            // Filling the buffer first makes an overrun visible: seven letters and the terminator
            // take bytes 0 to 7, and byte 8 has to keep its 'x'. The comparison gives an explicit
            // length of 8, so it includes the terminator.
            std::memset(text, 'x', sizeof text);
            EXPECT_EQ(call(effect, opcode, 0, 0, text), 1);
            EXPECT_EQ(std::string(text, 8), std::string("Zelkova\0", 8));
            EXPECT_EQ(text[8], 'x');
        }
        EXPECT_EQ(call(effect, vst2::audioMasterGetVendorString), 1) << "a null buffer is not written";
        // Capability names are compared as a whole and by case: sizeWindow is answered 1, while
        // SizeWindow and the name with a trailing blank are answered 0.
        const std::pair<const char*, vst2::VstIntPtr> capabilities[] = {
            {"sendVstEvents", 1},   {"sendVstMidiEvent", 1},     {"sendVstSysexEvent", 1},
            {"sendVstTimeInfo", 1}, {"receiveVstEvents", 1},     {"receiveVstMidiEvent", 1},
            {"receiveVstSysexEvent", 1}, {"startStopProcess", 1}, {"sizeWindow", 1},
            {"supportShell", 1},    {"shellCategory", 1},        {"SizeWindow", 0},
            {"sizeWindow ", 0},     {"openFileSelector", 0},     {"", 0},
        };
        for (const auto& [capability, answer] : capabilities) {
            EXPECT_EQ(call(effect, vst2::audioMasterCanDo, 0, 0, const_cast<char*>(capability)), answer)
                << capability;
        }
        // Without a capability name the answer is 0, as for an unknown one.
        EXPECT_EQ(call(effect, vst2::audioMasterCanDo), 0);
    }

    // The shell id is kept outside the instances, because a shell plug-in asks for it while its
    // effect is still being made and no instance can be found yet. Setting it back to 0 keeps it
    // out of what this process loads next.
    setCurrentVst2ShellPluginId(0x53756231);
    EXPECT_EQ(call(made->getEffect(), vst2::audioMasterCurrentId), 0x53756231);
    EXPECT_EQ(call(nullptr, vst2::audioMasterCurrentId), 0x53756231);
    setCurrentVst2ShellPluginId(0);

    // Once a destroy request marks the instance, nothing is answered, the version neither.
    made->setBeingDestroyed();
    // The text is passed with each opcode but matters to audioMasterCanDo alone. The same effect
    // answered 1 to sizeWindow and 2400 to the version above, so the zeros come from the mark and
    // not from a missing instance.
    for (const vst2::VstInt32 opcode : {vst2::audioMasterVersion, vst2::audioMasterCanDo, vst2::audioMasterIOChanged,
                                        vst2::audioMasterGetVendorVersion, vst2::audioMasterGetTime}) {
        EXPECT_EQ(call(made->getEffect(), opcode, 0, 0, const_cast<char*>("sizeWindow")), 0) << opcode;
    }
}

// The table's threadCall 14 is audioMasterNeedIdle, made on the plug-in's own thread. Before it an
// idle step sends nothing; after it two steps send effIdle twice, so the request stays in force
// and is not used up by the first step.
TEST_F(Vst2HostCallbackTest, NeedIdleMakesEveryIdleStepCallTheEffect)
{
    SmartPtr<Vst2PluginInstance> made = instance("threadCall 14");
    made->open();
    // Drops the calls made by opening, so that the expectations below see the idle steps only.
    takeLog();
    made->idle();
    EXPECT_THAT(opcodes(takeLog()), ElementsAre());
    EXPECT_THAT(callOnPluginThread(), ElementsAre(0));
    made->idle();
    made->idle();
    EXPECT_THAT(opcodes(takeLog()), ElementsAre(vst2::effIdle, vst2::effIdle));
    made->close();
}

// The plug-in makes call 8, audioMasterProcessEvents, during the block with six events. Only the
// three of type 1 arrive, in the order sent and not sorted by offset: -5 is raised to 0, 10000 is
// lowered to 255, and 7 stays.
TEST_F(Vst2HostCallbackTest, EventsFromInsideABlockReachTheOutgoingRecords)
{
    Vst2PluginInstance& running = run("canDo sendVstMidiEvent|1\ncall 8\n"
                                      "sendEvent 1|-5|144|60|100\nsendEvent 6|3\nsendEvent 0\n"
                                      "sendEvent 1|10000|128|60|0\nsendEvent 2|4|1|2|3\nsendEvent 1|7|176|1|2");
    // The canDo answer is what gives the instance a note output; a plug-in that does not declare
    // it gets a capacity of 0.
    ASSERT_EQ(mContext->getNoteOutputCapacity(), PluginAudioBlock::NOTE_CAPACITY);
    process(256);
    EXPECT_EQ(lastBlock().answers[0], 1);
    const std::vector<PluginMidiEvent> events = outgoing();
    ASSERT_EQ(events.size(), 3U);
    // Offsets lie within the block, whose last frame is 255; the sysex and the unknown type are dropped.
    const std::int32_t expected[3][4] = {{0, 144, 60, 100}, {255, 128, 60, 0}, {7, 176, 1, 2}};
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(+events[i].kind, PluginMidiEvent::MIDI_MESSAGE) << i;
        EXPECT_EQ(+events[i].sampleOffset, expected[i][0]) << i;
        EXPECT_EQ(events[i].data[0], expected[i][1]) << i;
        EXPECT_EQ(events[i].data[1], expected[i][2]) << i;
        EXPECT_EQ(events[i].data[2], expected[i][3]) << i;
    }
    // Outside a block the plug-in's events are dropped on the audio thread as on any other.
    clearOutgoing();
    // The answer stays 1 although nothing is delivered, so the plug-in cannot tell from it that
    // its events were dropped.
    EXPECT_EQ(call(running.getEffect(), vst2::audioMasterProcessEvents), 1);
    EXPECT_TRUE(outgoing().empty());
    asAction([&] { running.idle(); });
    EXPECT_EQ(countContaining(mSink->notifications, "PluginMisbehaving"), 1) << "the main thread is a wrong thread";
}

TEST_F(Vst2HostCallbackTest, EventsFromThePluginKeepTheBlockCapacityAndABadCount)
{
    // 300 events go into one block, 44 more than the 256 that fit. The offsets, i % 64, stay
    // inside the block of 64 frames, so only the capacity limits what arrives.
    std::string table = "canDo sendVstMidiEvent|1\ncall 8\n";
    for (int i = 0; i < 300; ++i) {
        table += "sendEvent 1|" + std::to_string(i % 64) + "|144|" + std::to_string(i % 128) + "|1\n";
    }
    run(table);
    process(64);
    EXPECT_EQ(outgoing().size(), static_cast<std::size_t>(PluginAudioBlock::NOTE_CAPACITY));
    clearOutgoing();

    // A negative count sends nothing; a count larger than the capacity is bounded by it.
    for (const auto& [count, delivered] : {std::pair{-3, 0}, std::pair{1 << 30, 256}, std::pair{2, 2}}) {
        // The fixture holds one running plug-in and one context, so the current one is stopped and
        // closed before run puts the next in its place.
        mContext->stopProcessing();
        mRunning->close();
        // sendCount replaces the count the plug-in claims, while the table still holds 300 events:
        // -3 delivers none, 2 delivers two, and 1 << 30 ends at 256. The claimed count alone can
        // therefore not serve as the loop bound.
        run(table + "sendCount " + std::to_string(count));
        process(64);
        EXPECT_EQ(outgoing().size(), static_cast<std::size_t>(delivered)) << count;
        clearOutgoing();
    }
}

// Two separate faults are covered: events from a plug-in that declared no event output, and events
// from a wrong thread. Each is reported once for itself, so the first report does not use up the
// second.
TEST_F(Vst2HostCallbackTest, EventsWithoutAnEventOutputOrFromAnotherThreadAreReportedOnce)
{
    Vst2PluginInstance& running = run("call 8\nsendEvent 1|0|144|60|100\nthreadCall 8\nthreadCall 8");
    ASSERT_EQ(mContext->getNoteOutputCapacity(), 0);
    process(64);
    process(64);
    EXPECT_THAT(mSink->notifications, ElementsAre()) << "nothing is reported on the audio thread";
    // The report goes both to the sink and to the error output, and the capture has to start
    // before the idle step that writes it. Two faulty blocks and two idle steps lead to a single
    // notification.
    startCapture();
    asAction([&] { running.idle(); });
    asAction([&] { running.idle(); });
    EXPECT_THAT(mSink->notifications,
                ElementsAre("PluginMisbehaving(Plug-in tried to send events but reported that it does not have "
                            "an event output)"));
    EXPECT_THAT(stopCapture().second, HasSubstr("Test Vendor Test Gain is misbehaving: Plug-in tried to send events "
                                                "but reported that it does not have an event output"));

    // From the plug-in's own thread: dropped and reported once, then silently.
    mSink->notifications.clear();
    // Both calls are answered 1 although their events are dropped. The thread is now named as the
    // fault, even though the plug-in still has no event output.
    EXPECT_THAT(callOnPluginThread(), ElementsAre(1, 1));
    asAction([&] { running.idle(); });
    EXPECT_THAT(mSink->notifications, ElementsAre("PluginMisbehaving(Plug-in tried to send events on a thread other "
                                                  "than the audio processing thread)"));
    mSink->notifications.clear();
    EXPECT_THAT(callOnPluginThread(), ElementsAre(1, 1));
    startCapture();
    asAction([&] { running.idle(); });
    EXPECT_EQ(stopCapture().second, "") << "the second report is silent";
    EXPECT_THAT(mSink->notifications, ElementsAre());
    EXPECT_TRUE(outgoing().empty());
}

TEST_F(Vst2HostCallbackTest, CallsFromInsideABlockSeeTheBlock)
{
    // Time, block size, latencies and the process level, in this order.
    run("call 7\ncall 17\ncall 18\ncall 19\ncall 23");
    // Distinct values tell the two latencies apart: 12 comes back for the input, call 18, and 34
    // for the output, call 19.
    transport().alignmentDelay = 12;
    transport().sampleCounts = 34;
    process(100, true, true);
    EXPECT_TRUE(lastBlock().hasTime);
    // The block has 100 frames, yet the plug-in is told 512, the size it has to be ready for.
    EXPECT_EQ(lastBlock().answers[1], 512) << "the announced maximum";
    EXPECT_EQ(lastBlock().answers[2], 12);
    EXPECT_EQ(lastBlock().answers[3], 34);
    EXPECT_EQ(lastBlock().answers[4], vst2::kVstProcessLevelRealtime);
    process(100, true, false);
    EXPECT_EQ(lastBlock().answers[4], vst2::kVstProcessLevelOffline);
    // This thread has just run a block itself; once the block is over, its level falls back from
    // offline to user.
    EXPECT_EQ(call(mRunning->getEffect(), vst2::audioMasterGetCurrentProcessLevel), vst2::kVstProcessLevelUser);
}

TEST_F(Vst2HostCallbackTest, AutomationAndEditsFromInsideABlockReachTheMainThreadAtIdle)
{
    // Inside the block the plug-in begins an edit (43), automates to 0.25 (0), ends the edit (44)
    // and asks for a display update (42). At the idle step the full update comes first although it
    // was asked for last, while the edit keeps its order, with the value between begin and end.
    Vst2PluginInstance& running = run("parameter Gain|dB\nparameter Pan|\ncall 43|1\ncall 0|1|0|0.25\ncall 44|1\n"
                                      "call 42");
    process(64);
    EXPECT_THAT(mSink->notifications, ElementsAre());
    asAction([&] { running.idle(); });
    EXPECT_THAT(mSink->notifications, ElementsAre("UpdateAllParameterNotification", "BeginParameterEditNotification(1)",
                                                  "UpdateParameterNotification(1, 0.25)", "EndParameterEdit(1)"));
    // From a plug-in thread the same arrive through the posted tasks.
    mSink->notifications.clear();
    vst2::AEffect* effect = running.getEffect();
    // The thread is joined before runPosted, so all three tasks are waiting by then and run in the
    // order they were posted. This path needs no idle step.
    std::thread([effect] {
        call(effect, vst2::audioMasterBeginEdit, 0);
        call(effect, vst2::audioMasterAutomate, 0, 0, nullptr, 0.5f);
        call(effect, vst2::audioMasterEndEdit, 0);
    }).join();
    runPosted();
    EXPECT_THAT(mSink->notifications, ElementsAre("BeginParameterEditNotification(0)", "UpdateParameterNotification(0, 0.5)",
                                                  "EndParameterEdit(0)"));
}

// threadCall 13 is audioMasterIOChanged. An ordinary vendor gets both marks even though its
// latency is still 64; for the two quirk vendors the latency is compared, and its mark is left out
// when it is the same.
TEST_F(Vst2HostCallbackTest, IOChangedMarksBusesAndLatencyUnlessTheQuirkSeesTheSameLatency)
{
    struct Case {
        const char* table;
        const char* marks;
    };
    const Case cases[] = {
        {"vendor Test Vendor\ndelay 64\nthreadCall 13", "io-buses latency"},
        {"vendor U-HE\ndelay 64\nthreadCall 13", "io-buses"},
        {"vendor d16 group audio software\nthreadCall 13", "io-buses"},
    };
    // The marks are read from the line that idle prints, which needs tracing. It is turned off
    // again at the end of the test.
    mHost->setTracing(true);
    for (const Case& test : cases) {
        SmartPtr<Vst2PluginInstance> made = instance(test.table);
        made->open();
        made->finishInitialization(mSink.get());
        made->markReady();
        EXPECT_THAT(callOnPluginThread(), ElementsAre(1));
        startCapture();
        made->idle();
        const std::string output = stopCapture().first;
        // The line break belongs to the expected text: without it a lone "io-buses" would also
        // match a line that goes on with "latency".
        EXPECT_THAT(output, HasSubstr(std::string("Processing plugin state changes: ") + test.marks + "\n"))
            << test.table;
        made->close();
    }
    // The quirk with a latency that did change marks both.
    SmartPtr<Vst2PluginInstance> made = instance("vendor u-he\ndelay 64");
    made->open();
    made->finishInitialization(mSink.get());
    // The delay goes from 64 to 128 before the call, so the comparison finds a difference and the
    // latency mark is kept.
    made->getEffect()->initialDelay = 128;
    call(made->getEffect(), vst2::audioMasterIOChanged);
    startCapture();
    made->idle();
    EXPECT_THAT(stopCapture().first, HasSubstr("state changes: io-buses latency\n"));
    made->close();
    mHost->setTracing(false);
}

// Width comes as the index and height as the value, each plausible from 10 to 16000 inclusive. The
// callback answers 1 whether or not the window changes, so the test has to look at the window's
// recorded size.
TEST_F(Vst2HostCallbackTest, SizeWindowResizesPlausibleSizesAndFromAPluginThreadLaterUnlessClosed)
{
    SmartPtr<Vst2PluginInstance> made = instance("flags 1\nrect 320|200\nthreadCall 15|640|480");
    made->open();
    EXPECT_EQ(call(made->getEffect(), vst2::audioMasterSizeWindow, 400, 300), 1) << "without a window nothing";
    made->openEditor(0, "Title", false, 0, 0, false, 0, 0, 0, 0, 1920, 1080);
    ASSERT_NE(made->getWindow(), nullptr);
    // Each pair breaks the bounds on one side only: just below 10, just above 16000, negative, and
    // a height beyond 32 bits, which would become 0 if it were cut to an int.
    const std::pair<vst2::VstInt32, vst2::VstIntPtr> sizes[] = {{9, 300},    {300, 9},        {16001, 300},
                                                                {300, 16001}, {300, -1},      {-300, 300},
                                                                {300, vst2::VstIntPtr{1} << 40}};
    for (const auto& [width, height] : sizes) {
        EXPECT_EQ(call(made->getEffect(), vst2::audioMasterSizeWindow, width, height), 1);
        EXPECT_EQ(RecordingWindow::last.size, (PluginEditorSize{320, 200})) << width << " x " << height;
    }
    // Both limits are themselves accepted, here in one call.
    call(made->getEffect(), vst2::audioMasterSizeWindow, 10, 16000);
    EXPECT_EQ(RecordingWindow::last.size, (PluginEditorSize{10, 16000}));

    // The plug-in's thread gets its answer at once, while the resize itself is left to a task that
    // the main thread runs.
    EXPECT_THAT(callOnPluginThread(), ElementsAre(1));
    EXPECT_EQ(RecordingWindow::last.size, (PluginEditorSize{10, 16000})) << "not on the plug-in's thread";
    runPosted();
    EXPECT_EQ(RecordingWindow::last.size, (PluginEditorSize{640, 480}));

    // The task for 800 by 600 is already posted when the state becomes CLOSED, so the state has to
    // be looked at when the task runs and not only when it is posted.
    callFromPluginThread(made->getEffect(), vst2::audioMasterSizeWindow, 800, 600);
    made->setProcessingState(PluginInstance::CLOSED);
    runPosted();
    EXPECT_EQ(RecordingWindow::last.size, (PluginEditorSize{640, 480})) << "never after close";
    made->close();
}

TEST_F(Vst2HostCallbackTest, SizeWindowFromInsideABlockResizesAtTheNextIdleStep)
{
    // Flag 1 gives the plug-in an editor, and call 15 is audioMasterSizeWindow. The second call,
    // only 9 wide, is implausible and must not replace the pending 640 by 480.
    Vst2PluginInstance& running = run("flags 17\nrect 320|200\ncall 15|640|480\ncall 15|9|480");
    running.openEditor(0, "Title", false, 0, 0, false, 0, 0, 0, 0, 1920, 1080);
    ASSERT_NE(running.getWindow(), nullptr);
    // On an audio thread of its own, as the engine's are.
    std::thread([this] { process(64); }).join();
    // The plug-in has its answer from inside the block, but the window keeps its old size until
    // the idle step, which does the resize without any posted task being run.
    EXPECT_EQ(lastBlock().answers[0], 1);
    EXPECT_EQ(RecordingWindow::last.size, (PluginEditorSize{320, 200}));
    running.idle();
    EXPECT_EQ(RecordingWindow::last.size, (PluginEditorSize{640, 480}));
    running.closeEditor();
}

} // namespace
} // namespace pluginhost::test
