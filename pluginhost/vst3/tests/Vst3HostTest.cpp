// The host object that a VST 3 plug-in sees: its interface views, the edit checks and where edits go, restart
// flags turned into change marks, the view checks of resizeView, the objects it makes, and what a detached
// host answers.
#include "pluginhost/PluginIOState.h"
#include "pluginhost/vst3/Vst3AttributeList.h"
#include "pluginhost/vst3/Vst3Host.h"
#include "pluginhost/vst3/tests/Vst3Fixture.h"
#include "pluginhost/vst3/tests/Vst3HostRecordingInstance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace Steinberg;
using namespace Steinberg::Vst;

// Calls the host object through the interfaces a plug-in uses, with a recording instance behind it
// that notes what gets through instead of acting on it. A call is first checked, then shows up in
// up to three places: its result code, a misbehaviour line on the error stream, and an edit or
// change mark on the instance. Edits made on the main thread arrive directly, while those from
// other threads wait for runPosted(). Later tests detach the instance and check what the host
// still answers alone.
class Vst3HostTest : public Vst3Fixture {
protected:
    // The table has to be set before the plug-in is loaded and its component created. The instance
    // is returned without finishInitialization, so it has no IO state and no sink until a test
    // asks for them.
    SmartPtr<Vst3HostRecordingInstance> recording(const std::string& table = "")
    {
        configure(table);
        mPlugin = load();
        return new Vst3HostRecordingInstance(mHost.get(), mPlugin.get());
    }
};

TEST_F(Vst3HostTest, theSixViewsShareOneCountAndTheAttributeListIsTheHosts)
{
    SmartPtr<Vst3HostRecordingInstance> made = recording();
    Vst3Host* host = made->getVst3Host();
    auto* application = static_cast<IHostApplication*>(host);
    // addRef returns the count after adding, so one less is the count before: if 2 references were
    // held, it returns 3 and base is 2.
    const uint32 base = application->addRef() - 1;
    application->release();
    for (const InterfaceId* iid : {&FUnknown::iid, &IHostApplication::iid, &IComponentHandler::iid,
                                   &IComponentHandler2::iid, &IComponentHandler3::iid, &IPlugFrame::iid}) {
        void* view = nullptr;
        ASSERT_EQ(application->queryInterface(iid->data(), &view), kResultOk);
        // queryInterface added one reference and this gives it back. Arriving at base again shows
        // that the view counts on the same counter as the others; a counter of its own would give
        // another number.
        EXPECT_EQ(static_cast<FUnknown*>(view)->release(), base);
    }
    void* list = nullptr;
    ASSERT_EQ(application->queryInterface(IAttributeList::iid.data(), &list), kResultOk);
    EXPECT_EQ(static_cast<IAttributeList*>(list)->setInt("key", 1), kResultOk);
    static_cast<IAttributeList*>(list)->release();
    // Starts as a non-null pointer so that the check below proves the refusal wrote null.
    void* none = &list;
    EXPECT_EQ(application->queryInterface(Zelkova::Vst3::ITransportControl::iid.data(), &none), kNoInterface);
    EXPECT_EQ(none, nullptr);
    String128 name = {};
    EXPECT_EQ(application->getName(name), kResultOk);
    EXPECT_EQ(std::u16string(name), u"Zelkova");
}

TEST_F(Vst3HostTest, createInstanceMakesMessagesAndListsOnlyForTheirOwnIdentifiers)
{
    SmartPtr<Vst3HostRecordingInstance> made = recording();
    auto* application = static_cast<IHostApplication*>(made->getVst3Host());
    // createInstance takes its identifiers as writable 16-byte arrays, so the constant ones are
    // copied first.
    TUID message;
    TUID list;
    TUID unknown;
    std::memcpy(message, IMessage::iid.bytes, 16);
    std::memcpy(list, IAttributeList::iid.bytes, 16);
    std::memcpy(unknown, FUnknown::iid.bytes, 16);
    void* object = nullptr;
    ASSERT_EQ(application->createInstance(message, message, &object), kResultOk);
    // A count of 0 means the caller held the only reference: the host keeps none on the objects it
    // makes.
    EXPECT_EQ(static_cast<IMessage*>(object)->release(), 0u);
    ASSERT_EQ(application->createInstance(list, list, &object), kResultOk);
    EXPECT_EQ(static_cast<IAttributeList*>(object)->release(), 0u);
    object = &object;
    // A known class asked for through a foreign identifier is refused, even for FUnknown, the base
    // of every interface, and the out pointer is cleared.
    EXPECT_EQ(application->createInstance(message, unknown, &object), kResultFalse);
    EXPECT_EQ(object, nullptr);
}

TEST_F(Vst3HostTest, performEditRefusesValuesOutsideTheNormalizedRange)
{
    SmartPtr<Vst3HostRecordingInstance> made = recording();
    made->mapParameter(7, 0);
    IComponentHandler* handler = made->handler();
    std::vector<std::string> lines = reports([&] {
        // The upper end belongs to the range: 1.0 passes and the next line's slightly larger value
        // does not.
        EXPECT_EQ(handler->performEdit(7, 1.0), kResultOk);
        EXPECT_EQ(handler->performEdit(7, 1.0000001), kInvalidArgument);
        EXPECT_EQ(handler->performEdit(7, -0.25), kInvalidArgument);
    });
    // Two calls were refused but only the first is reported. Its 1.0000001 appears rounded as 1.0,
    // so this line is not about the accepted call.
    EXPECT_THAT(lines, ElementsAre("IComponentHandler::performEdit() was called with an invalid value: 1.0 the value "
                                   "must be normalized, [0..1]"));
    // No runPosted() is needed, since an edit from the main thread is forwarded at once. The
    // fields are the kind, the mapped index, the parameter ID and the value.
    EXPECT_THAT(made->takeEdits(), ElementsAre("perform 0 7 1.000000"));
    // A fresh instance reports the same mistake again, so the memory of what was reported isn't
    // shared between instances.
    SmartPtr<Vst3HostRecordingInstance> other = recording();
    lines = reports([&] { EXPECT_EQ(other->handler()->performEdit(7, -0.25), kInvalidArgument); });
    EXPECT_THAT(lines, ElementsAre("IComponentHandler::performEdit() was called with an invalid value: -0.25 the "
                                   "value must be normalized, [0..1]"));
}

TEST_F(Vst3HostTest, editsFromTheAudioCallAreRefusedAndFromOtherThreadsForwarded)
{
    SmartPtr<Vst3HostRecordingInstance> made = recording();
    made->mapParameter(7, 3);
    IComponentHandler* handler = made->handler();
    // Makes the host take this thread for the one inside the audio call, so the refusals can be
    // tested without running audio.
    made->setAudioCaller(std::this_thread::get_id());
    const std::vector<std::string> lines = reports([&] {
        EXPECT_EQ(handler->beginEdit(7), kInternalError);
        EXPECT_EQ(handler->beginEdit(7), kInternalError);
        EXPECT_EQ(handler->performEdit(7, 0.5), kInternalError);
        EXPECT_EQ(handler->endEdit(7), kInternalError);
        // Unlike the edits, the restart is answered with kResultOk on the audio thread, although
        // it is reported later as well.
        EXPECT_EQ(handler->restartComponent(Vst3Host::kNoteExpressionChanged), kResultOk);
    });
    // Inside the audio call the plug-in only gets its answer; the reports follow at the next idle step.
    EXPECT_THAT(lines, IsEmpty());
    made->setAudioCaller({});
    // Four reports for five calls: beginEdit was called twice and is listed once, and the order is
    // that of the first calls.
    EXPECT_THAT(reports([&] { made->idle(); }),
                ElementsAre("IComponentHandler::beginEdit() must be called from the UI-Thread!",
                            "IComponentHandler::performEdit() must be called from the UI-Thread!",
                            "IComponentHandler::endEdit() must be called from the UI-Thread!",
                            "IComponentHandler::restartComponent() cannot be called from the audio thread"));
    made->setAudioCaller(std::this_thread::get_id());
    // The range is checked before the thread: 2.5 gives kInvalidArgument, where 0.5 gave
    // kInternalError above.
    EXPECT_EQ(handler->performEdit(7, 2.5), kInvalidArgument);
    EXPECT_EQ(handler->beginEdit(7), kInternalError);
    made->setAudioCaller({});
    // The beginEdit report was already given at the first idle step and isn't repeated. The bad
    // value counts as a kind of its own, apart from performEdit's wrong-thread report.
    EXPECT_THAT(reports([&] { made->idle(); }),
                ElementsAre("IComponentHandler::performEdit() was called with an invalid value: 2.5 the value must "
                            "be normalized, [0..1]"));
    // Runs whatever may have been queued, so the empty list proves that refused edits were dropped
    // and not merely delayed.
    runPosted();
    EXPECT_THAT(made->takeEdits(), IsEmpty());
    made->setAudioCaller(std::this_thread::get_id());

    made->setAudioCaller({});
    std::thread([&] {
        EXPECT_EQ(handler->beginEdit(7), kResultOk);
        EXPECT_EQ(handler->endEdit(7), kResultOk);
    }).join();
    runPosted();
    EXPECT_THAT(made->takeEdits(), ElementsAre("begin 3 7", "end 3 7"));
    // The edits were made on the worker but reach the instance on the main thread, the one that
    // ran the posted work.
    EXPECT_EQ(made->lastEditThread(), std::this_thread::get_id());
}

TEST_F(Vst3HostTest, anUnknownParameterIdIsLoggedEveryTime)
{
    SmartPtr<Vst3HostRecordingInstance> made = recording();
    IComponentHandler* handler = made->handler();
    const std::vector<std::string> lines = reports([&] {
        EXPECT_EQ(handler->endEdit(99), kInvalidArgument);
        EXPECT_EQ(handler->endEdit(99), kInvalidArgument);
        // The ID is printed as a signed 32-bit number, so 0xFFFFFFFF reads -1.
        EXPECT_EQ(handler->beginEdit(0xFFFFFFFF), kInvalidArgument);
    });
    EXPECT_THAT(lines, ElementsAre("IComponentHandler::endEdit() was called with an invalid parameter ID: 99",
                                   "IComponentHandler::endEdit() was called with an invalid parameter ID: 99",
                                   "IComponentHandler::beginEdit() was called with an invalid parameter ID: -1"));

    // The front end hears of each kind once: the kinds reported before the instance was ready when it gets
    // ready, and no second endEdit or performEdit report.
    made->finishInitialization(mSink.get());
    made->markReady();
    // The lines are ignored here; the wrapper only keeps the error output out of the test's own.
    reports([&] {
        asAction([&] {
            handler->endEdit(98);
            handler->endEdit(98);
            handler->performEdit(98, 0.5);
            handler->performEdit(98, 0.5);
        });
        runPosted();
    });
    // The first two come from before the instance was ready. The endEdit calls with 98 add
    // nothing, because that kind was already noted with 99, and the two performEdit calls add one.
    EXPECT_THAT(mSink->notifications,
                ElementsAre("PluginMisbehaving(IComponentHandler::endEdit() was called with an invalid parameter ID: 99)",
                            "PluginMisbehaving(IComponentHandler::beginEdit() was called with an invalid parameter ID: "
                            "-1)",
                            "PluginMisbehaving(IComponentHandler::performEdit() was called with an invalid parameter "
                            "ID: 98)"));
}

TEST_F(Vst3HostTest, restartFlagsSetTheirChangeMarks)
{
    struct Case {
        int32 flags;
        bool io, latency, names, values, list;
    };
    // The marks don't always follow the flag's name: changed parameter titles mark the values, and
    // a changed MIDI assignment marks the list. A note expression change and the unknown bit 0x100
    // mark nothing but are still answered with kResultOk.
    const Case cases[] = {
        {Vst3Host::kReloadComponent, true, true, true, true, true},
        {Vst3Host::kIoChanged, true, false, false, false, false},
        {Vst3Host::kLatencyChanged, false, true, false, false, false},
        {Vst3Host::kIoTitlesChanged, false, false, true, false, false},
        {Vst3Host::kParamValuesChanged, false, false, false, true, false},
        {Vst3Host::kParamTitlesChanged, false, false, false, true, false},
        {Vst3Host::kMidiCCAssignmentChanged, false, false, false, false, true},
        {Vst3Host::kNoteExpressionChanged, false, false, false, false, false},
        {0x100, false, false, false, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.flags);
        configure("");
        mPlugin = load();
        // Marks stay pending on an instance, so each case starts with a new one.
        SmartPtr<Vst3HostRecordingInstance> made = new Vst3HostRecordingInstance(mHost.get(), mPlugin.get());
        EXPECT_EQ(made->handler()->restartComponent(test.flags), kResultOk);
        EXPECT_EQ(made->marks(), (std::vector<bool>{test.io, test.latency, test.names, test.values, test.list}));
    }
    SmartPtr<Vst3HostRecordingInstance> made = new Vst3HostRecordingInstance(mHost.get(), mPlugin.get());
    made->setLoadingPreset(true);
    made->ignoreIOChanges();
    made->handler()->restartComponent(Vst3Host::kReloadComponent);
    // The same flag set all five marks in the table above. While a preset loads and IO changes are
    // ignored, only the bus names and the parameter list remain.
    EXPECT_EQ(made->marks(), (std::vector<bool>{false, false, true, false, true}));

    // The latency-check vendors mark a latency change only without an IO state or when the latency differs
    // from the IO state's.
    configure("vendor=u-he");
    mPlugin = load();
    made = new Vst3HostRecordingInstance(mHost.get(), mPlugin.get());
    ASSERT_TRUE(made->hasLatencyCheckQuirk());
    made->handler()->restartComponent(Vst3Host::kLatencyChanged);
    EXPECT_EQ(made->marks(), (std::vector<bool>{false, true, false, false, false}));
    made->finishInitialization(mSink.get());
    ASSERT_TRUE(made->getIOState());
    // Initialization may have asked for the latency too, so only the questions from here on are
    // counted.
    const int questions = made->latencyQuestions.load();
    made->handler()->restartComponent(Vst3Host::kLatencyChanged);
    // The earlier latency mark is gone after initialization, and the instance still answers 0, as
    // when the IO state was taken, so no new one is set.
    EXPECT_EQ(made->marks(), (std::vector<bool>{false, false, false, false, false}));
    made->latency = 64;
    made->handler()->restartComponent(Vst3Host::kLatencyChanged);
    EXPECT_EQ(made->marks(), (std::vector<bool>{false, true, false, false, false}));
    // One question for each of the two restarts, whether or not it led to a mark.
    EXPECT_EQ(made->latencyQuestions.load() - questions, 2);
}

TEST_F(Vst3HostTest, resizeViewForAnotherViewNamesBothPointers)
{
    SmartPtr<Vst3HostRecordingInstance> made = recording();
    auto* frame = static_cast<IPlugFrame*>(made->getVst3Host());
    ViewRect rectangle{0, 0, 100, 100};
    const std::vector<std::string> lines = reports([&] {
        // The made-up address is only compared and printed, never followed. No view exists yet, so
        // the expected pointer in the report is null.
        EXPECT_EQ(frame->resizeView(reinterpret_cast<IPlugView*>(0xDEADBEEF0ull), &rectangle), kInvalidArgument);
        // A null view is refused without a report even though the expected view is null as well,
        // so the log holds one line for three calls.
        EXPECT_EQ(frame->resizeView(nullptr, &rectangle), kInvalidArgument);
        EXPECT_EQ(frame->resizeView(nullptr, nullptr), kInvalidArgument);
    });
    EXPECT_THAT(lines, ElementsAre("IPlugFrame::resizeView() was called with a view pointer different than expected: "
                                   "0x0000000deadbeef0 != 0x0000000000000000"));
}

TEST_F(Vst3HostTest, aDetachedHostAnswersWithoutTheInstance)
{
    SmartPtr<Vst3HostRecordingInstance> made = recording();
    made->mapParameter(7, 0);
    Vst3Host* host = made->getVst3Host();
    // Stands for the reference a plug-in may keep beyond the instance's life; it is given back in
    // the last line.
    host->addRef();
    ASSERT_TRUE(made->prepareForDeletion());
    const std::vector<std::string> lines = reports([&] {
        EXPECT_EQ(host->beginEdit(7), kResultOk);
        EXPECT_EQ(host->performEdit(7, 0.5), kResultOk);
        // The range check needs no instance and still refuses the value, but there is no longer
        // anyone to report it for, so the lines stay empty.
        EXPECT_EQ(host->performEdit(7, 2.0), kInvalidArgument);
        EXPECT_EQ(host->endEdit(7), kResultOk);
        // A restart can't be carried out without an instance, and it says so, while the edits
        // around it are accepted and dropped.
        EXPECT_EQ(host->restartComponent(Vst3Host::kReloadComponent), kResultFalse);
        const ParamID id = 7;
        EXPECT_EQ(host->createContextMenu(nullptr, &id), nullptr);
        // With an instance both the null view and the 5x5 size would be refused; the detached host
        // checks neither.
        ViewRect rectangle{0, 0, 5, 5};
        EXPECT_EQ(host->resizeView(nullptr, &rectangle), kResultOk);
        EXPECT_EQ(host->setDirty(true), kResultOk);
        host->requestTransportPlay();
    });
    EXPECT_THAT(lines, IsEmpty());
    runPosted();
    EXPECT_THAT(made->takeEdits(), IsEmpty());
    made = nullptr;
    // The plug-in's reference keeps the host alive after its instance went.
    EXPECT_EQ(host->beginEdit(7), kResultOk);
    // The count reaches 0 here, so the instance gave up its own references when it went and the
    // host ends with this one.
    EXPECT_EQ(host->release(), 0u);
}

TEST_F(Vst3HostTest, groupEditsAndEditorRequestsHaveFixedAnswers)
{
    SmartPtr<Vst3HostRecordingInstance> made = recording();
    Vst3Host* host = made->getVst3Host();
    EXPECT_EQ(host->startGroupEdit(), kResultOk);
    EXPECT_EQ(host->finishGroupEdit(), kResultOk);
    // The request is declined and not queued, while the group edits above are accepted without any
    // edit having been made.
    EXPECT_EQ(host->requestOpenEditor("editor"), kResultFalse);
    EXPECT_EQ(host->createContextMenu(nullptr, nullptr), nullptr);
}

} // namespace
} // namespace pluginhost::test
