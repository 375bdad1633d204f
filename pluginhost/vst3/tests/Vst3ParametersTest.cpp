// The parameter list of a VST 3 instance over the test plug-in's tables: the count's limits, duplicate ids,
// MIDI-driven parameters, bypass, the queue kind; programs through the program-change parameter; the value and
// text questions; watching not-automatable values; and what reaches the edit controller of mirrored values.
#include "pluginhost/PluginException.h"
#include "pluginhost/PluginInstanceState.h"
#include "pluginhost/PluginParameterInfo.h"
#include "pluginhost/ProcessorToEditorParamUpdateQueue.h"
#include "pluginhost/vst3/tests/Vst3Fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Listed = std::vector<std::pair<std::int32_t, std::uint32_t>>;

/// An instance whose controller a test can take away.
class ControllerlessInstance final : public Vst3PluginInstance {
public:
    ControllerlessInstance(PluginHost* host, Vst3Plugin* plugin)
        : Vst3PluginInstance(host, 1, plugin, plugin->selectClass(""))
    {
        createComponentAndController();
        // The component is kept and only the controller is dropped, which leaves an instance that
        // can still be asked for values and texts.
        mController.reset();
    }
};

class Vst3ParametersTest : public Vst3Fixture {
protected:
    // Pairs of plug-in index and id, in list order. The index is the plug-in's own, so a parameter
    // left out shows as a gap: 0, 1, 3 means that index 2 is not listed.
    static Listed listed(const Vst3PluginInstance& made)
    {
        Listed result;
        for (const auto& info : made.getParameterList()) {
            result.emplace_back(info->getPluginIndex(), info->getId());
        }
        return result;
    }

    /// The (index, value) pairs of the not-automatable values that changed.
    static std::vector<std::pair<std::int32_t, float>> changed(Vst3PluginInstance& made)
    {
        std::vector<std::pair<std::int32_t, float>> result;
        // A null result gives an empty vector here. Collecting also moves the comparison on: apart
        // from NaN, a value reported once is not reported again until it changes, so a second call
        // in a row differs from the first.
        if (SmartPtr<NotAutomatableParameterValues> values = made.collectNotAutomatableParameterValues()) {
            for (const auto& value : values->getValues()) {
                result.emplace_back(value.pluginIndex, value.value);
            }
        }
        return result;
    }
};

TEST_F(Vst3ParametersTest, theCountIsCutToWhatTheHostAddressesAndANegativeOneReadsAsNone)
{
    SmartPtr<Vst3PluginInstance> made = instance("param count=70000");
    startCapture();
    made->reloadParameterList();
    EXPECT_THAT(stopCapture().second,
                HasSubstr("Plugin Test Processor reports more parameter than Zelkova can manage: 70000. Shrinking the "
                          "parameter count to: 65535\n"));
    EXPECT_EQ(made->getPluginParameterCount(), 65535);
    EXPECT_EQ(made->getParameterList().size(), 65535u);
    // Without a table line of its own, a parameter past the first has the id 1000 plus its index.
    // 70000 is cut to 65535, so the last index is 65534 with id 66534, and id 66535 is unknown
    // though the plug-in has it.
    EXPECT_EQ(made->findParameterIndex(1000 + 65534), 65534);
    EXPECT_EQ(made->findParameterIndex(1000 + 65535), -1);
    // The host offers a queue for every parameter.
    EXPECT_NE(dynamic_cast<SlowProcessorToEditorParamUpdateQueue*>(made->getEditorQueue()), nullptr);

    made = instance("param count=-1");
    startCapture();
    made->reloadParameterList();
    EXPECT_THAT(stopCapture().second, HasSubstr("Plugin Test Processor reported invalid parameter count: -1\n"));
    EXPECT_EQ(made->getPluginParameterCount(), 0);
    EXPECT_THAT(made->getParameterList(), IsEmpty());
}

TEST_F(Vst3ParametersTest, aListedDuplicateWinsOverAWatchedOneAndIsReportedOnce)
{
    // A parameter line holds id, flags, step count, unit and title. Indexes 2 and 5 share id 7:
    // flag 2 makes the first read-only and so only watched, flag 1 makes the second automatable
    // and so listed.
    SmartPtr<Vst3PluginInstance> made = instance("param count=6\nparam 0=1 1 0 0 A\nparam 2=7 2 0 0 Meter\n"
                                                 "param 5=7 1 0 0 Gain");
    const std::vector<std::string> lines = reports([&] {
        made->reloadParameterList();
        made->reloadParameterList();
    });
    EXPECT_EQ(listed(*made), (Listed{{0, 1}, {1, 1001}, {3, 1003}, {4, 1004}, {5, 7}}));
    EXPECT_EQ(made->findParameterIndex(7), 5);
    // Index 2 was watched until the listed definition came.
    EXPECT_THAT(changed(*made), IsEmpty());
    EXPECT_THAT(lines, ElementsAre("Multiple definitions of parameters with the same parameter id were found for the "
                                   "following parameter ids: 7"));

    // A second listed definition of an id is left out; the first keeps the id.
    made = instance("param count=3\nparam 0=5 1 0 0 A\nparam 1=5 1 0 0 B\nparam 2=6 0 0 0 C");
    made->reloadParameterList();
    // Both definitions of id 5 are automatable, so their order decides: index 0 stays and index 1
    // goes. Index 2 has no flags and is not listed either.
    EXPECT_EQ(listed(*made), (Listed{{0, 5}}));
    EXPECT_EQ(made->findParameterIndex(5), 0);
}

TEST_F(Vst3ParametersTest, flagsDecideWhatIsListedWatchedOrHidden)
{
    // 0 automatable, 1 read-only, 2 hidden, 3 not automatable, 4 bypass, 5 failing: listed 0, watched 1 to 4.
    SmartPtr<Vst3PluginInstance> made = instance("param count=6\nparam 1=1001 3 0 0 RO\nparam 2=1002 17 0 0 H\n"
                                                 "param 3=1003 0 0 0 N\nparam 4=1004 65537 1 0 Bypass\n"
                                                 "param 5=1005 1 4 0 F\nfail Controller::getParameterInfo 5=1");
    const std::vector<std::string> lines = reports([&] { made->reloadParameterList(); });
    // Flags add up: 3 is automatable and read-only, 17 automatable and hidden, 65537 automatable
    // and bypass. Being automatable is therefore not enough to be listed; each of these three is
    // watched instead.
    EXPECT_EQ(listed(*made), (Listed{{0, 7}}));
    EXPECT_EQ(made->findParameterIndex(1005), -1);
    // The first poll compares with zero, so each watched parameter is reported with its 0.5. Index
    // 5 is missing here too: a parameter whose info call failed is neither listed nor watched.
    EXPECT_THAT(changed(*made), ElementsAre(std::pair(1, 0.5f), std::pair(2, 0.5f), std::pair(3, 0.5f),
                                            std::pair(4, 0.5f)));
    EXPECT_THAT(lines, ElementsAre("IEditController::getParameterInfo(5) failed with error code: 1"));

    const PluginParameterInfo& gain = *made->getParameterList().front();
    EXPECT_EQ(gain.getName().toUtf8(), "Gain");
    EXPECT_EQ(gain.getShortName().toUtf8(), "Gn");
    EXPECT_EQ(gain.getUnits().toUtf8(), "dB");
    EXPECT_DOUBLE_EQ(gain.getDefaultNormalizedValue(), 0.5);
    EXPECT_TRUE(gain.isAutomatable());
    EXPECT_FALSE(gain.isReadOnly());

    // A step count of 1 is a switch, more are steps, and the step count travels as the maximum.
    for (const auto& [steps, toggle, stepped] : {std::tuple(0, false, false), std::tuple(1, true, false),
                                                 std::tuple(9, false, true)}) {
        made = withList("param 0=7 1 " + std::to_string(steps) + " 0 S");
        const PluginParameterInfo& info = *made->getParameterList().front();
        EXPECT_EQ(info.isToggle(), toggle) << steps;
        EXPECT_EQ(info.isStepped(), stepped) << steps;
        EXPECT_EQ(info.getMaximumInteger(), steps);
    }
}

TEST_F(Vst3ParametersTest, anAutomatableMidiTargetIsListedAndUnmappedUnlessPitchBendHasOne)
{
    // A midi entry reads bus, channel, controller, parameter id, so controller 1 on the first
    // channel drives 1001. That parameter is automatable by default, which is what brings listing
    // and MIDI use into conflict.
    SmartPtr<Vst3PluginInstance> made = instance("param count=3\nmidi=0 0 1 1001");
    std::vector<std::string> lines = reports([&] {
        made->reloadParameterList();
        made->reloadParameterList();
    });
    EXPECT_THAT(lines, ElementsAre("Listed an automatable parameter as a MIDI parameter: ParamID = 1001 index = 1"));
    EXPECT_EQ(listed(*made), (Listed{{0, 7}, {1, 1001}, {2, 1002}}));

    // With an automatable pitch-bend target both MIDI targets stay hidden, neither listed nor watched.
    made = instance("param count=3\nmidi=0 0 1 1001,0 3 129 1002");
    // Controller number 129 is pitch bend in VST 3, beyond the 0 to 127 of MIDI's control changes.
    // It is mapped on channel 3 here, not on the first one, and still counts.
    lines = reports([&] { made->reloadParameterList(); });
    EXPECT_THAT(lines, IsEmpty());
    EXPECT_EQ(listed(*made), (Listed{{0, 7}}));
    EXPECT_THAT(changed(*made), IsEmpty());

    // A bend on a second event bus is no pitch-bend target, though its parameter is a MIDI one.
    made = instance("param count=3\nevent in=16 16\nmidi=0 0 1 1001,1 3 129 1002");
    lines = reports([&] { made->reloadParameterList(); });
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(listed(*made), (Listed{{0, 7}, {1, 1001}, {2, 1002}}));
}

TEST_F(Vst3ParametersTest, theQueueKindFollowsTheParameterCount)
{
    // 63 and 64 lie on either side of the border between small and medium; 4096 is a count already
    // served by the slow kind.
    for (const auto& [count, kind] : {std::pair(63, "small"), std::pair(64, "medium"), std::pair(4096, "slow")}) {
        SmartPtr<Vst3PluginInstance> made = withList("param count=" + std::to_string(count));
        ProcessorToEditorParamUpdateQueue* queue = made->getEditorQueue();
        const std::string found = dynamic_cast<SmallProcessorToEditorParamUpdateQueue*>(queue)    ? "small"
                                  : dynamic_cast<MediumProcessorToEditorParamUpdateQueue*>(queue) ? "medium"
                                  : dynamic_cast<SlowProcessorToEditorParamUpdateQueue*>(queue)   ? "slow"
                                                                                                  : "none";
        EXPECT_EQ(found, kind) << count;
    }
}

TEST_F(Vst3ParametersTest, tracingPrintsBothCounts)
{
    SmartPtr<Vst3PluginInstance> made = instance("param count=3\nparam 2=1002 0 0 0 N");
    // Tracing has to be on before the list is read, since the counts are printed then. Index 2 has
    // no flags, so two of the three parameters are listed.
    mHost->setTracing(true);
    startCapture();
    made->reloadParameterList();
    EXPECT_THAT(stopCapture().first, HasSubstr("Parameter count: 2 Plugin parameter count: 3\n"));
}

TEST_F(Vst3ParametersTest, theProgramChangeParameterCarriesProgramSelection)
{
    // Flag 32768 marks the program-change parameter. It is kept out of the list, and its step
    // count of 9 becomes the number of programs. The names are split at the bar, so the first name
    // is empty.
    const std::string program = "units=1\nprogramList=5\nparam count=2\nparam 1=50 32768 9 0 Program\n";
    SmartPtr<Vst3PluginInstance> made = withList(program + "program names=|Second");
    EXPECT_EQ(listed(*made), (Listed{{0, 7}}));
    ASSERT_NE(made->getProgramParameter(), nullptr);
    EXPECT_EQ(made->getProgramParameter()->getId(), 50u);
    EXPECT_EQ(made->getProgramCount(), 9);
    EXPECT_EQ(made->getCurrentProgram(), -1);
    // An empty name and a missing one both fall back to the index plus one: 0 gives Program 1 and
    // 4 gives Program 5.
    EXPECT_EQ(made->getProgramName(0).toUtf8(), "Program 1");
    EXPECT_EQ(made->getProgramName(1).toUtf8(), "Second");
    EXPECT_EQ(made->getProgramName(4).toUtf8(), "Program 5");

    // Valid programs run from 0 to 8, so 9 is the first one past the end. An ignored choice leaves
    // nothing pending.
    for (std::int32_t ignored : {9, -1}) {
        made->setCurrentProgram(ignored);
        EXPECT_EQ(made->takePendingProgram(), -1) << ignored;
    }
    made->setCurrentProgram(3);
    // Taking the pending program also empties it, so a choice is handed over once.
    EXPECT_EQ(made->takePendingProgram(), 3);
    EXPECT_EQ(made->takePendingProgram(), -1);

    // Without a program list there are no programs; outside the root unit no program parameter.
    made = withList("units=1\nparam count=2\nparam 1=50 32768 9 0 Program");
    EXPECT_EQ(made->getProgramCount(), 0);
    EXPECT_EQ(made->getProgramName(0).toUtf8(), "");
    made->setCurrentProgram(0);
    EXPECT_EQ(made->takePendingProgram(), -1);
    made = withList("units=1\nprogramList=5\nparam count=2\nparam 1=50 32768 9 3 Program");
    EXPECT_EQ(made->getProgramParameter(), nullptr);
    EXPECT_EQ(made->getProgramCount(), 0);
    // A negative step count gives no programs rather than a negative count.
    made = withList("units=1\nprogramList=5\nparam count=2\nparam 1=50 32768 -4 0 Program");
    EXPECT_EQ(made->getProgramCount(), 0);
}

TEST_F(Vst3ParametersTest, valuesOutsideTheRangeReadAsZeroWithOneReport)
{
    SmartPtr<Vst3PluginInstance> made = withList("normalized 7=0.25");
    PluginParameterInfo& gain = *made->getParameterList().front();
    EXPECT_DOUBLE_EQ(made->getParameterNormalizedValue(gain), 0.25);
    Steinberg::Vst::IEditController* controller = made->getController();
    // Three bad readings, two too high and one too low, give one line, with the first value, 1.5.
    // Each reads as 0 and not as the nearest bound: 1.5 does not become 1.
    const std::vector<std::string> lines = reports([&] {
        controller->setParamNormalized(7, 1.5);
        EXPECT_EQ(made->getParameterNormalizedValue(gain), 0.0);
        controller->setParamNormalized(7, 2.0);
        EXPECT_EQ(made->getParameterNormalizedValue(gain), 0.0);
        controller->setParamNormalized(7, -1.0);
        EXPECT_EQ(made->getParameterNormalizedValue(gain), 0.0);
    });
    EXPECT_THAT(lines, ElementsAre("IEditController::getParamNormalized(7) returned 1.5 which is not normalized (must "
                                   "be between 0 and 1)"));
}

TEST_F(Vst3ParametersTest, textConversionsAndTheirErrors)
{
    SmartPtr<Vst3PluginInstance> made = withList("normalized 7=0.25");
    // The entry is held by a reference of its own because `made` is given new instances below, and
    // `gain` must outlive the list it came from.
    SmartPtr<PluginParameterInfo> held = made->getParameterList().front();
    PluginParameterInfo& gain = *held;
    EXPECT_EQ(made->getParameterDisplay(gain).toUtf8(), "0.250000");
    EXPECT_EQ(made->computeParameterTextFromNormalizedValue(gain, 0.75).toUtf8(), "0.750000");
    EXPECT_DOUBLE_EQ(made->computeParameterNormalizedValueFromText(gain, "0.125"), 0.125);
    // NaN is neither below 0 nor above 1, so it is returned and not refused like the two texts
    // below.
    EXPECT_TRUE(std::isnan(made->computeParameterNormalizedValueFromText(gain, "nan")));
    // Captures by reference, so it asks whichever instance `made` holds at the time of the call.
    // The exception's message becomes a string to compare; "no error" marks a conversion that went
    // through.
    const auto error = [&](const char* text) {
        try {
            made->computeParameterNormalizedValueFromText(gain, text);
        } catch (const PluginException& exception) {
            return exception.getMessage().toUtf8();
        }
        return std::string("no error");
    };
    EXPECT_EQ(error("1.5"), "Plug-in normalized value from text is not in the range 0...1");
    EXPECT_EQ(error("-0.5"), "Plug-in normalized value from text is not in the range 0...1");

    made = withList("fail Controller::getParamValueByString=1\nfail Controller::getParamStringByValue=1");
    // The two directions fail differently: a value without a text shows as an empty string, while
    // a text without a value throws.
    EXPECT_EQ(made->getParameterDisplay(gain).toUtf8(), "");
    EXPECT_EQ(error("0.5"), "Could not get parameter value from string");

    // This instance is built directly and not by the fixture's helpers, so the table and the
    // plug-in have to be set up first.
    configure("");
    mPlugin = load();
    made = new ControllerlessInstance(mHost.get(), mPlugin.get());
    EXPECT_EQ(error("0.5"), "VST 3 plug-in does not have an edit controller so cannot determine parameter value "
                            "from text");
    EXPECT_EQ(made->getParameterNormalizedValue(gain), 0.0);
    EXPECT_EQ(made->getParameterDisplay(gain).toUtf8(), "");
}

TEST_F(Vst3ParametersTest, pollingReportsWatchedValuesThatChangedNaNsAlways)
{
    SmartPtr<Vst3PluginInstance> made = withList("param count=3\nparam 1=1001 0 0 0 N\nparam 2=1002 2 0 0 R\n"
                                                 "normalized 1002=0");
    Steinberg::Vst::IEditController* controller = made->getController();
    // Both parameters are watched, but 1002 starts at 0, the value that polling compares with at
    // first, so the first poll names index 1 alone.
    EXPECT_THAT(changed(*made), ElementsAre(std::pair(1, 0.5f)));
    EXPECT_THAT(changed(*made), IsEmpty());
    controller->setParamNormalized(1002, 0.75);
    EXPECT_THAT(changed(*made), ElementsAre(std::pair(2, 0.75f)));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    controller->setParamNormalized(1001, nan);
    // NaN compares unequal to itself, so it counts as changed at each poll; the second round shows
    // that it does not settle.
    for (int twice = 0; twice < 2; ++twice) {
        const auto values = changed(*made);
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0].first, 1);
        EXPECT_TRUE(std::isnan(values[0].second));
    }
    controller->setParamNormalized(1001, 0.25);
    EXPECT_THAT(changed(*made), ElementsAre(std::pair(1, 0.25f)));
    // A new list read starts from zero.
    made->reloadParameterList();
    EXPECT_THAT(changed(*made), ElementsAre(std::pair(1, 0.25f), std::pair(2, 0.75f)));
}

TEST_F(Vst3ParametersTest, aChangeOfAParameterOutsideTheListIsSentAsANotAutomatableValue)
{
    SmartPtr<Vst3PluginInstance> made = instance("param count=2\nparam 1=1001 0 0 0 N");
    made->finishInitialization(mSink.get());
    made->markReady();
    asAction([&] {
        // Index 1 has no flags and is not in the list, so its change goes out as the
        // not-automatable notification; index 0 is listed and takes the ordinary one.
        made->parameterValueChangedByPlugin(1, 1001, 0.25);
        made->parameterValueChangedByPlugin(0, 7, 0.5);
    });
    EXPECT_THAT(mSink->notifications, ElementsAre("UpdateNotAutomatableParameterValueNotification(1, 0.25)",
                                                  "UpdateParameterNotification(0, 0.5)"));
}

TEST_F(Vst3ParametersTest, mirroredValuesSkipReadOnlyAndDraggedParametersAndBracketHostEdits)
{
    SmartPtr<Vst3PluginInstance> made = withList("param count=5\nparam 1=1001 0 0 0 R\nparam 2=1002 0 0 0 N\n"
                                                 "param 3=1003 0 0 0 U\nparam 4=1004 0 0 0 E\nhost editing=1");
    // Reading the table lists index 0 alone, as the others have no flags. Entries are added by
    // hand for a read-only, a not-automatable and a dragged parameter; index 3 is left without
    // one.
    SmartPtr<PluginParameterInfo> readOnly = new PluginParameterInfo(1, 1001);
    readOnly->set("R", "", "", "", true, 0.0, false, false, false, 0, 0);
    SmartPtr<PluginParameterInfo> notAutomatable = new PluginParameterInfo(2, 1002);
    notAutomatable->set("N", "", "", "", false, 0.0, false, false, false, 0, 0);
    SmartPtr<PluginParameterInfo> dragged = new PluginParameterInfo(4, 1004);
    dragged->set("E", "", "", "", false, 0.0, true, false, false, 0, 0);
    dragged->setEditing(true);
    made->addParameterInfo(readOnly);
    made->addParameterInfo(notAutomatable);
    made->addParameterInfo(dragged);
    mLibrary.clearLog();
    // Index 0 is set plainly; 1 is read-only and 4 is being dragged, so both are skipped. 2 is
    // bracketed by begin and end, as the plug-in offers host editing; 3 has no entry and still
    // gets the value, without brackets. 5 and -1 lie outside the count of 5 and do nothing.
    for (std::int32_t index : {0, 1, 2, 3, 4, 5, -1}) {
        made->applyMirroredValue(index, 0.5);
    }
    EXPECT_THAT(calls({"Controller::"}),
                ElementsAre("Controller::setParamNormalized 7 0.500000", "Controller::beginEditFromHost 1002",
                            "Controller::setParamNormalized 1002 0.500000", "Controller::endEditFromHost 1002",
                            "Controller::setParamNormalized 1003 0.500000"));
    dragged->setEditing(false);
    mLibrary.clearLog();
    made->applyMirroredValue(4, 0.25);
    EXPECT_THAT(calls({"Controller::"}), ElementsAre("Controller::setParamNormalized 1004 0.250000"));

    // Without host editing a not-automatable parameter gets the value alone.
    made = withList("param count=3\nparam 2=1002 0 0 0 N");
    // The same entry object serves the second instance too; with no host editing in the table,
    // only the brackets fall away.
    made->addParameterInfo(notAutomatable);
    mLibrary.clearLog();
    made->applyMirroredValue(2, 0.5);
    EXPECT_THAT(calls({"Controller::"}), ElementsAre("Controller::setParamNormalized 1002 0.500000"));
}

TEST_F(Vst3ParametersTest, otherDebugActionsGoToTheBase)
{
    SmartPtr<Vst3PluginInstance> made = withList("");
    made->invokeDebugAction("enable-tracing");
    EXPECT_TRUE(mHost->isTracing());
    // Until the instance makes context menus, the two menu actions find none and do nothing.
    made->invokeDebugAction("show-first-param-context-menu");
    made->invokeDebugAction("invoke-first-item-in-first-param-context-menu");
    // Differs from the first menu action in letter case; it too must return without throwing.
    made->invokeDebugAction("Show-First-Param-Context-Menu");
}

} // namespace
} // namespace pluginhost::test
