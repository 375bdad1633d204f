// VST 2 instances over the test plug-in: buses from pins and the names of channels no pin describes,
// parameters with the product-prefix rule and their properties, key names, the editor rectangle, keys and the
// refusals of what VST 2 cannot do.
#include "pluginhost/PluginException.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/PluginParameterInfo.h"
#include "pluginhost/vst2/tests/Vst2Fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;
using ::testing::ElementsAre;
using Buses = std::vector<std::pair<std::string, std::vector<std::int32_t>>>;

// Reduces the buses to names and channel lists in their given order, so that one comparison covers
// the number, order, names and channels of a whole case.
Buses describe(const std::vector<SmartPtr<PluginAudioBus>>& buses)
{
    Buses result;
    for (const auto& bus : buses) {
        result.emplace_back(bus->getName().toUtf8(), bus->getChannels());
    }
    return result;
}

using Vst2InstanceTest = Vst2Fixture;

TEST_F(Vst2InstanceTest, BusesComeFromPinsAndTheChannelsNoPinDescribes)
{
    struct Case {
        const char* table;
        Buses inputs;
        Buses outputs;
    };
    // Without pins, one channel gives a mono bus and two give a stereo bus, both unnumbered. Three
    // or more give the full pairs first and then each channel alone, so with 5 inputs channel 4 is
    // in no pair. A described stereo pin takes two channels: Pair follows Left and gets 1 and 2,
    // while Wide has just one channel left to take. Channels without a usable pin get a general
    // name, as 2 and 3 do beside Main. A negative count gives no bus.
    const Case cases[] = {
        {"inputs 3\noutputs 0",
         {{"Stereo In 1", {0, 1}}, {"Mono In 1", {0}}, {"Mono In 2", {1}}, {"Mono In 3", {2}}},
         {}},
        {"inputs 1\noutputs 2", {{"Mono In", {0}}}, {{"Stereo Out", {0, 1}}}},
        {"inputs 0\noutputs 4\noutputPin Main|1\noutputPin -|0", {}, {{"Main", {0, 1}}, {"Stereo Out", {2, 3}}}},
        {"inputs 3\noutputs 1\ninputPin Left|0\ninputPin Pair|1\noutputPin Wide|1",
         {{"Left", {0}}, {"Pair", {1, 2}}},
         {{"Wide", {0}}}},
        {"inputs 5\noutputs -2", {{"Stereo In 1", {0, 1}}, {"Stereo In 2", {2, 3}}, {"Mono In 1", {0}},
                                  {"Mono In 2", {1}}, {"Mono In 3", {2}}, {"Mono In 4", {3}}, {"Mono In 5", {4}}},
         {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.table);
        SmartPtr<Vst2PluginInstance> made = instance(test.table);
        std::vector<SmartPtr<PluginAudioBus>> inputs;
        std::vector<SmartPtr<PluginAudioBus>> outputs;
        made->getAudioInputBuses(inputs);
        made->getAudioOutputBuses(outputs);
        EXPECT_EQ(describe(inputs), test.inputs);
        EXPECT_EQ(describe(outputs), test.outputs);
    }
}

// Hidden, at index 1, is not automatable and is left out unless the name begins with "mda ", with
// the blank and in lower case. The others keep their plug-in indexes, so Mix stays 2 although it
// is second in the list; an index is not a position.
TEST_F(Vst2InstanceTest, ParametersAreListedByAutomationOrEveryOneForMdaPlugins)
{
    const std::string parameters = "parameter Gain|dB|1\nparameter Hidden|%|0\nparameter Mix|%|1";
    struct Case {
        const char* name;
        std::vector<std::int32_t> listed;
        bool mda;
    };
    for (const Case& test : {Case{"mda Delay", {0, 1, 2}, true}, Case{"mdaDelay", {0, 2}, false},
                             Case{"Mda Delay", {0, 2}, false}, Case{"Delay", {0, 2}, false}}) {
        SCOPED_TRACE(test.name);
        SmartPtr<Vst2PluginInstance> made = instance(std::string("name ") + test.name + "\n" + parameters);
        EXPECT_EQ(made->isMdaPlugin(), test.mda);
        // Drops the calls made while the instance was created, so that the count of
        // effCanBeAutomated covers only the reading of the list and the lookups after it.
        takeLog();
        made->readParameterList();
        std::vector<std::int32_t> listed;
        for (const auto& info : made->getParameterList()) {
            listed.push_back(info->getPluginIndex());
            EXPECT_EQ(static_cast<std::int32_t>(info->getId()), info->getPluginIndex());
            EXPECT_TRUE(info->isAutomatable());
            EXPECT_EQ(made->findParameterByIndex(info->getPluginIndex()), info.get());
        }
        EXPECT_EQ(listed, test.listed);
        EXPECT_EQ(count(takeLog(), "dispatch 26 "), test.mda ? 0 : 5) << "effCanBeAutomated asked only when needed";
    }
}

// The four parameters cover full properties, properties with an empty label, no properties at all,
// and properties with neither label nor flags. Each time the host has to choose between the
// property and the older opcode.
TEST_F(Vst2InstanceTest, ParameterPropertiesAndTheOlderNameAndLabelOpcodes)
{
    SmartPtr<Vst2PluginInstance> made =
        instance("parameter Old Name|Hz|1\nparameter Plain|ms|1\nparameter |x|1\nparameter Shadowed|s|1\n"
                 "parameterProperties 0|Long Label|35|2|9|Filter\nparameterProperties 1||3|-4|4|Unused\n"
                 "parameterProperties 3||0|0|0|");
    made->readParameterList();
    const auto& list = made->getParameterList();
    ASSERT_EQ(list.size(), 4U);
    // Flags 35: switch, integer range and a category.
    EXPECT_EQ(list[0]->getName().toUtf8(), "Long Label");
    // 35 is 1 + 2 + 32, and 32 is the category flag. The second parameter has flags 3, the same
    // without 32, so its category text "Unused" is ignored while its range of -4 to 4 still
    // counts.
    EXPECT_EQ(list[0]->getCategoryLabel().toUtf8(), "Filter");
    EXPECT_TRUE(list[0]->isToggle());
    EXPECT_TRUE(list[0]->isStepped());
    EXPECT_EQ(list[0]->getMinimumInteger(), 2);
    EXPECT_EQ(list[0]->getMaximumInteger(), 9);
    EXPECT_EQ(list[0]->getUnits().toUtf8(), "Hz");
    // An empty property label falls back to the name opcode; no category without its flag.
    EXPECT_EQ(list[1]->getName().toUtf8(), "Plain");
    EXPECT_EQ(list[1]->getCategoryLabel().toUtf8(), "");
    EXPECT_EQ(list[1]->getMinimumInteger(), -4);
    // No properties at all: nothing but the old opcodes, and the host's name for a nameless parameter.
    EXPECT_EQ(list[2]->getName().toUtf8(), "Param 2");
    EXPECT_FALSE(list[2]->isToggle());
    EXPECT_FALSE(list[2]->isStepped());
    EXPECT_EQ(list[2]->getMaximumInteger(), 0);
    EXPECT_EQ(list[3]->getName().toUtf8(), "Shadowed");

    // The value is set at the effect directly, past the instance, so the instance can show 0.25
    // only by asking the plug-in for it.
    made->getEffect()->setParameter(made->getEffect(), 1, 0.25f);
    EXPECT_DOUBLE_EQ(made->getParameterNormalizedValue(*list[1]), 0.25);
    EXPECT_EQ(made->getParameterDisplay(*list[1]).toUtf8(), "0.25");
}

TEST_F(Vst2InstanceTest, KeyNamesProgramsAndTheUnsupportedRequests)
{
    SmartPtr<Vst2PluginInstance> made =
        instance("programs 2\nprogram First\nprogram Second\ncurrentProgram -3\n"
                 "keyName 1|60|Kick\nkeyName 1|61|---\nkeyName 0|62|Snare");
    // A name of "---" is how the plug-in says that the key has none, and it becomes empty. Channel
    // 16 lies outside the MIDI channels 0 to 15 and gives an empty name too.
    EXPECT_EQ(made->getKeyNames(1, 60).toUtf8(), "Kick");
    EXPECT_EQ(made->getKeyNames(1, 61).toUtf8(), "");
    EXPECT_EQ(made->getKeyNames(1, 62).toUtf8(), "") << "the plug-in answered 0";
    EXPECT_EQ(made->getKeyNames(0, 62).toUtf8(), "Snare");
    EXPECT_EQ(made->getKeyNames(16, 60).toUtf8(), "");

    EXPECT_EQ(made->getProgramCount(), 2);
    EXPECT_EQ(made->getProgramName(1).toUtf8(), "Second");
    EXPECT_EQ(made->getProgramName(2).toUtf8(), "");
    made->setCurrentProgram(1);
    EXPECT_EQ(made->getCurrentProgram(), 1);
    // With two programs the valid indexes are 0 and 1. The log is emptied after the valid change,
    // so anything found in it would come from the request for 7.
    takeLog();
    made->setCurrentProgram(7);
    EXPECT_TRUE(takeLog().empty()) << "a program the plug-in lacks is not sent";

    // Each call configures the library anew and replaces mPlugin, while made keeps its own effect.
    // The requests made of it further down are refused by the host and do not depend on the table.
    EXPECT_EQ(instance("programs -5")->getProgramCount(), 0);
    EXPECT_EQ(instance("delay 64")->getLatency(), 64);
    EXPECT_EQ(instance("delay -64")->getLatency(), 0) << "a negative delay is no latency";

    PluginParameterInfo parameter(0, 0);
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { made->changeProgramFromAudioThread(1, 0); },
             [&] { made->computeParameterTextFromNormalizedValue(parameter, 0.5); }}) {
        // ADD_FAILURE is reached only when the call returns without throwing; otherwise the
        // handler checks the message.
        try {
            call();
            ADD_FAILURE() << "supported";
        } catch (const PluginException& exception) {
            EXPECT_EQ(exception.getMessage().toUtf8(), "Not supported in VST 2");
        }
    }
    // Handled apart from the two above because converting text has a message of its own.
    try {
        made->computeParameterNormalizedValueFromText(parameter, "1");
        ADD_FAILURE() << "converted";
    } catch (const PluginException& exception) {
        EXPECT_EQ(exception.getMessage().toUtf8(),
                  "VST 2 does not support converting parameter text to a normalized value");
    }
}

TEST_F(Vst2InstanceTest, TheEditorRectangleIsKeptOnlyWithinItsBounds)
{
    struct Case {
        const char* table;
        bool accepted;
        PluginEditorSize size;
    };
    // Both sides have to lie from 10 to 16000, the limits included. A refused size is still handed
    // back, as 9 by 100 shows, so callers have to go by the returned bool. The plug-in without a
    // rectangle gives 0 by 0.
    const Case cases[] = {
        {"rect 9|100", false, {9, 100}},       {"rect 10|10", true, {10, 10}},
        {"rect 16000|200", true, {16000, 200}}, {"rect 16001|200", false, {16001, 200}},
        {"rect 300|9", false, {300, 9}},       {"flags 1", false, {0, 0}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.table);
        SmartPtr<Vst2PluginInstance> made = instance(test.table);
        // Starting from -1 shows that the size is written in the refused cases as well.
        PluginEditorSize size{-1, -1};
        startCapture();
        EXPECT_EQ(made->getPluginSize(size), test.accepted);
        const std::string errors = stopCapture().second;
        EXPECT_EQ(size, test.size);
        EXPECT_EQ(errors, test.accepted ? std::string()
                                        : "vstGetGUISize returned invalid size: " + std::to_string(test.size.width) +
                                              ", " + std::to_string(test.size.height) + "\n");
    }
    EXPECT_TRUE(instance("flags 1")->hasEditor());
    EXPECT_FALSE(instance("flags 0")->hasEditor());
}

TEST_F(Vst2InstanceTest, KeysCarryTheTranslatedModifiers)
{
    // The host's bits are 1 for shift, 2 for command, 4 for control and 8 for alternate. The order
    // differs from the VST 2 one, so the bits cannot be passed on unchanged.
    EXPECT_EQ(Vst2PluginInstance::translateModifiers(0b1001), vst2::MODIFIER_SHIFT | vst2::MODIFIER_ALTERNATE);
    EXPECT_EQ(Vst2PluginInstance::translateModifiers(0b0010), vst2::MODIFIER_COMMAND);
    EXPECT_EQ(Vst2PluginInstance::translateModifiers(0b0100), vst2::MODIFIER_CONTROL);
    SmartPtr<Vst2PluginInstance> made = instance("");
    takeLog();
    EXPECT_TRUE(made->sendKey(vst2::effEditKeyDown, 'a', 0b1001));
    EXPECT_TRUE(made->sendKey(vst2::effEditKeyUp, 'a', 0));
    // The key goes in the index, 97 for 'a', and the modifiers travel in the float argument: shift
    // 1 and alternate 2 make 3.0.
    EXPECT_THAT(takeLog(), ElementsAre("dispatch 59 97 0 3.000000", "dispatch 60 97 0 0.000000"));
}

TEST_F(Vst2InstanceTest, DeviceTypesOfAnOpenedInstanceFollowItsNoteCapabilities)
{
    struct Case {
        const char* table;
        std::vector<std::int32_t> types;
    };
    // Flag 256 marks a synth and gives type 1; without audio inputs it is the only type. Type 2
    // appears where notes go both in and out, type 3 where audio comes in and notes go out. The
    // last case meets all the conditions, and the expected order is part of the check: 1 comes
    // before 0.
    const Case cases[] = {
        {"inputs 2\noutputs 2", {0}},
        {"flags 256\ninputs 0\noutputs 2", {1}},
        {"inputs 0\noutputs 0\ncanDo receiveVstMidiEvent|1\ncanDo sendVstMidiEvent|1", {2}},
        {"inputs 2\noutputs 0\ncanDo sendVstMidiEvent|1", {3}},
        {"flags 256\ninputs 2\noutputs 2\ncanDo receiveVstMidiEvent|1\ncanDo sendVstMidiEvent|1", {1, 0, 2, 3}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.table);
        SmartPtr<Vst2PluginInstance> made = instance(test.table);
        made->open();
        EXPECT_EQ(made->getDeviceTypes(), test.types);
        made->close();
    }
}

// Sets the request on the instance directly, without the host callback, and shows that idle leaves
// the effect alone until then.
TEST_F(Vst2InstanceTest, IdleSendsEffIdleOnceThePluginAsked)
{
    SmartPtr<Vst2PluginInstance> made = instance("");
    made->open();
    takeLog();
    made->idle();
    EXPECT_TRUE(takeLog().empty());
    made->setNeedsIdle();
    made->idle();
    EXPECT_THAT(opcodes(takeLog()), ElementsAre(vst2::effIdle));
    made->close();
}

TEST_F(Vst2InstanceTest, TheHostsWindowGetsTheEditorItsIdleCallsAndItsClose)
{
    SmartPtr<Vst2PluginInstance> made = instance("flags 1\nrect 320|200");
    made->open();
    takeLog();
    made->openEditor(0, "Title", false, 0, 0, false, 0, 0, 0, 0, 1920, 1080);
    ASSERT_NE(made->getWindow(), nullptr);
    EXPECT_EQ(RecordingWindow::last.size, (PluginEditorSize{320, 200}));
    // The rectangle is asked for twice, before and after effEditOpen, because a plug-in may know
    // its real size only once its editor is open.
    EXPECT_THAT(opcodes(takeLog()), ElementsAre(vst2::effEditGetRect, vst2::effEditOpen, vst2::effEditGetRect));
    made->idle();
    EXPECT_THAT(opcodes(takeLog()), ElementsAre(vst2::effEditIdle));
    made->closeEditor();
    EXPECT_EQ(made->getWindow(), nullptr);
    // This step adds nothing to the log: only effEditClose is found after it, so edit idle calls
    // end with the window.
    made->idle();
    EXPECT_THAT(opcodes(takeLog()), ElementsAre(vst2::effEditClose));

    // Closing the instance closes an open editor first.
    made->openEditor(0, "Title", false, 0, 0, false, 0, 0, 0, 0, 1920, 1080);
    takeLog();
    made->close();
    // The order matters: the editor goes while the effect still exists, since effClose ends the
    // effect and nothing may be sent to it afterwards.
    EXPECT_THAT(opcodes(takeLog()), ElementsAre(vst2::effMainsChanged, vst2::effEditClose, vst2::effClose));
    EXPECT_EQ(made->getWindow(), nullptr);
}

} // namespace
} // namespace pluginhost::test
