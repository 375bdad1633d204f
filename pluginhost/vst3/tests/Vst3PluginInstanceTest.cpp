// VST 3 instances over the test plug-in, read from its call log: creation with a separate and with a combined
// controller, every creation failure, set-up, bus arrangements and activation, the bus lists, teardown, the
// channel context, the hardware extension and the result texts.
#include "base/core/Exception.h"
#include "base/core/tests/TemporaryDirectory.h"
#include "pluginhost/PluginException.h"
#include "pluginhost/PluginIOState.h"
#include "pluginhost/vst3/tests/Vst3Fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pluginhost::test {
namespace {

using base::core::SmartPtr;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using Buses = std::vector<std::pair<std::string, std::vector<std::int32_t>>>;

// Reduces each bus to its name and channel numbers, so that expected lists can be written as
// literals. A bus without channels keeps its place with an empty list.
Buses describe(const std::vector<SmartPtr<PluginAudioBus>>& buses)
{
    Buses result;
    for (const auto& bus : buses) {
        result.emplace_back(bus->getName().toUtf8(), bus->getChannels());
    }
    return result;
}

const std::string PROCESSOR_ID =
    Fuid(Steinberg::inlineUid(0x5A454C4B, 0x6F564133, 0x54657374, 0x50726F63)).toString();

using Vst3InstanceTest = Vst3Fixture;

TEST_F(Vst3InstanceTest, aSeparateControllerIsCreatedConnectedAndGivenTheComponentState)
{
    SmartPtr<Vst3PluginInstance> made = instance("state=saved state");
    EXPECT_TRUE(made->hasSeparateController());
    EXPECT_TRUE(made->isOpen());
    // The order is what counts here: each object is initialized before the two are connected, the
    // processor is connected first, and its message reaches the controller before the controller's
    // own connect. The component state comes last, when both sides can talk.
    EXPECT_THAT(calls({"Factory::createInstance", "Processor::initialize", "Processor::getControllerClassId",
                       "Controller::initialize", "Controller::setComponentHandler", "Processor::connect",
                       "Controller::connect", "Controller::notify", "Processor::notify",
                       "Controller::setComponentState"}),
                ElementsAre("Factory::createInstance processor", "Processor::initialize context host Zelkova",
                            "Processor::getControllerClassId", "Factory::createInstance controller",
                            "Controller::initialize context host Zelkova", "Controller::setComponentHandler handler",
                            "Processor::connect peer",
                            "Controller::notify Processor int 1:0 float 1:0.000000 string 1: binary 1:0",
                            "Controller::connect peer", "Processor::notify Controller",
                            "Controller::setComponentState saved state"));
    EXPECT_EQ(made->getProductNameText().toUtf8(), "Test Processor");
    EXPECT_EQ(made->getVendorNameText().toUtf8(), "Test Vendor");
    EXPECT_EQ(made->getApiVersion().toUtf8(), "3");
    EXPECT_EQ(made->getUniqueIdString().toUtf8(), PROCESSOR_ID);
}

TEST_F(Vst3InstanceTest, aCombinedControllerIsNeitherConnectedNorTerminated)
{
    // One object is both component and controller here, so initializing or terminating it as a
    // controller as well would do so twice. The component handler is still set, since the
    // controller side needs it to reach the host.
    SmartPtr<Vst3PluginInstance> made = instance("combined=1");
    EXPECT_FALSE(made->hasSeparateController());
    made->open();
    made->close();
    const std::vector<std::string> log = calls();
    EXPECT_THAT(calls({"Factory::createInstance"}), ElementsAre("Factory::createInstance processor"));
    for (const char* absent : {"Controller::initialize", "Processor::connect", "Controller::connect",
                               "Controller::setComponentState", "Controller::terminate", "Processor::disconnect"}) {
        EXPECT_THAT(calls({absent}), IsEmpty()) << absent;
    }
    EXPECT_THAT(calls({"Controller::setComponentHandler", "Processor::terminate"}),
                ElementsAre("Controller::setComponentHandler handler", "Processor::terminate"));
}

TEST_F(Vst3InstanceTest, eachCreationFailureHasItsTextAndReleasesWhatThePluginMade)
{
    const std::string prefix = "Could not create VST3 instance for class id " + PROCESSOR_ID + ": ";
    struct Case {
        std::string table;
        std::string message;
    };
    // The rows follow creation step by step: making the component, initializing it, asking for its
    // processor interface, finding the controller. The last four fail in different ways and share
    // one text. A result with a name is shown by it, 3 as kNotImplemented; 77 has none and is
    // shown as a number.
    const Case cases[] = {
        {"null processor=1", prefix + "A null component was returned"},
        {"fail Factory::createInstance processor=3", prefix + "kNotImplemented"},
        {"fail Factory::createInstance processor=77", prefix + "Error code 77"},
        {"fail Processor::initialize=4", "Could not initialize component: kInternalError"},
        {"noprocessor=1", "Could not query component for the  IAudioProcessor interface: kResultOk"},
        {"nocontroller=1", "No EditController was found in the factory, the audio processor or the component"},
        {"fail Processor::getControllerClassId=1",
         "No EditController was found in the factory, the audio processor or the component"},
        {"null controller=1", "No EditController was found in the factory, the audio processor or the component"},
        {"fail Factory::createInstance controller=1",
         "No EditController was found in the factory, the audio processor or the component"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.table);
        configure(test.table);
        mPlugin = load();
        try {
            mPlugin->createInstance(1, "");
            ADD_FAILURE() << "created";
        } catch (const PluginException& error) {
            EXPECT_EQ(error.getMessage().toUtf8(), test.message);
        }
        // Compared as counts because the number of objects made depends on the row: where the
        // factory makes no processor, both sides are 0. A difference means an object that was made
        // and not released.
        EXPECT_EQ(calls({"Processor::create"}).size(), calls({"Processor::destroy"}).size());
        EXPECT_EQ(calls({"Controller::create"}).size(), calls({"Controller::destroy"}).size());
    }
}

TEST_F(Vst3InstanceTest, theExemptVendorInAnyCaseIsNotAskedForMidiMapping)
{
    for (const char* vendor : {"acqua", "ACQUA", "Acqua", "Acquarius"}) {
        SCOPED_TRACE(vendor);
        SmartPtr<Vst3PluginInstance> made = instance(std::string("vendor=") + vendor);
        // The last name begins with the exempt one but is longer, and it is asked: the whole name
        // is compared, not its beginning.
        EXPECT_EQ(calls({"Controller::queryInterface IMidiMapping"}).size(),
                  std::string(vendor) == "Acquarius" ? 1u : 0u);
    }
}

TEST_F(Vst3InstanceTest, openSetsUpProcessingArrangesAndActivatesTheBuses)
{
    SmartPtr<Vst3PluginInstance> made = instance(
        "arrangement=63\naudio in=2 2 2\nevent in=16\naudio out=2 2\nevent out=16 16");
    made->open();
    EXPECT_EQ(made->getProcessingState(), PluginInstance::NOT_PROCESSING);
    // The four numbers of activateBus are media type (0 audio, 1 event), direction (0 in, 1 out),
    // index and state. Of the audio inputs only the first is switched on, and the extra ones are
    // switched off from the last down; all outputs are switched on. setActive comes last, once the
    // buses are settled.
    EXPECT_THAT(calls({"Processor::setupProcessing", "Processor::setBusArrangements", "Processor::activateBus",
                       "Processor::setActive"}),
                ElementsAre("Processor::setupProcessing 0 0 512 48000.000000",
                            "Processor::setBusArrangements 3 3 3 / 3 3", "Processor::activateBus 0 0 0 1",
                            "Processor::activateBus 0 0 2 0", "Processor::activateBus 0 0 1 0",
                            "Processor::activateBus 1 0 0 1", "Processor::activateBus 0 1 1 1",
                            "Processor::activateBus 0 1 0 1", "Processor::activateBus 1 1 1 1",
                            "Processor::activateBus 1 1 0 1", "Processor::setActive 1"));
    retire(made);

    made = instance("arrangement=12\naudio in=\nevent in=\nevent out=");
    made->open();
    // A speaker arrangement has one bit per speaker. 63 has six, too many for the two-channel
    // buses above, which were asked for stereo, 3; 12 has two bits, fits the two-channel output
    // and is passed back unchanged.
    EXPECT_THAT(calls({"Processor::setBusArrangements", "Processor::activateBus"}),
                ElementsAre("Processor::setBusArrangements / 12", "Processor::activateBus 0 1 0 1"));
}

TEST_F(Vst3InstanceTest, aFailedSetUpThrowsWithTheLocationCodeAndSource)
{
    struct Case {
        const char* table;
        const char* location;
        const char* code;
    };
    // The last two rows fail in the same plug-in call: with an audio input, the first activation
    // has a location text of its own; with none, the failure comes from the general bus
    // activation. 42 has no name and is marked as unknown.
    const Case cases[] = {
        {"fail Processor::setupProcessing=2", "\"Vst3PluginInstance::open()#setupProcessing\"", "2 (kInvalidArgument)"},
        {"fail Processor::setActive=1", "\"Vst3PluginInstance::open()\"", "1 (kResultFalse)"},
        {"fail Processor::activateBus=-1", "\"Could not activate first audio input\"", "-1 (kNoInterface)"},
        {"fail Processor::activateBus=42\naudio in=", "\"Vst3PluginInstance::activateBussesOfType(...)\"",
         "42 (Unknown result!)"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.table);
        SmartPtr<Vst3PluginInstance> made = instance(test.table);
        const std::string message = base::core::tests::ioExceptionMessage([&] { made->open(); });
        const std::string expected = std::string(test.location) + " returned error code: " + test.code +
                                     "\n in pluginhost/vst3/Vst3PluginInstance.cpp : ";
        // An ASSERT, because with a message shorter than expected the substr() below would throw.
        ASSERT_EQ(message.substr(0, expected.size()), expected);
        // What is left is the source line, accepted as any positive number so that edits there do
        // not break the test.
        EXPECT_THAT(message.substr(expected.size()), MatchesRegex("[1-9][0-9]*"));
    }
}

TEST_F(Vst3InstanceTest, theResultTextsNameEveryCode)
{
    const std::pair<Steinberg::tresult, const char*> names[] = {
        {0, "kResultOk"},       {1, "kResultFalse"},  {2, "kInvalidArgument"}, {3, "kNotImplemented"},
        {4, "kInternalError"},  {5, "kNotInitialized"}, {6, "kOutOfMemory"}, {-1, "kNoInterface"},
        {7, "Error code 7"},    {-2, "Error code -2"},
    };
    for (const auto& [result, name] : names) {
        base::core::String text = "x ";
        Vst3PluginInstance::appendResultName(result, text);
        EXPECT_EQ(text.toUtf8(), std::string("x ") + name);
    }
    EXPECT_NO_THROW(Vst3PluginInstance::checkResult(0, "\"here\"", 1));
    startCapture();
    // The result is handed back unchanged, so a call can be wrapped in place. 0 writes nothing,
    // and 9 is logged as an unknown result, without the number that the texts above carry. The
    // location brings its own trailing space.
    EXPECT_EQ(Vst3PluginInstance::logUnexpectedResult(3, "\"there\" "), 3);
    EXPECT_EQ(Vst3PluginInstance::logUnexpectedResult(9, "\"there\" "), 9);
    EXPECT_EQ(Vst3PluginInstance::logUnexpectedResult(0, "\"there\" "), 0);
    EXPECT_EQ(stopCapture().second,
              "Unexpected result in location \"there\" kNotImplemented\n"
              "Unexpected result in location \"there\" unknown result\n");
}

TEST_F(Vst3InstanceTest, aBusWithANegativeChannelCountIsListedEmptyAndReportedOnce)
{
    SmartPtr<Vst3PluginInstance> made = instance("audio in=2 -2 1\naudio out=2");
    startCapture();
    std::vector<SmartPtr<PluginAudioBus>> inputs;
    made->getAudioInputBuses(inputs);
    inputs.clear();
    made->getAudioInputBuses(inputs);
    std::vector<SmartPtr<PluginAudioBus>> outputs;
    made->getAudioOutputBuses(outputs);
    const std::string errors = stopCapture().second;
    // Channels are numbered on across the buses: the first takes 0 and 1, the faulty one none, so
    // the third gets 2. The outputs start again at 0.
    EXPECT_EQ(describe(inputs), (Buses{{"Input 0", {0, 1}}, {"Input 1", {}}, {"Input 2", {2}}}));
    EXPECT_EQ(describe(outputs), (Buses{{"Output 0", {0, 1}}}));
    const std::string report = "Test Vendor Test Processor is misbehaving: Invalid audio input bus [Input 1] with "
                               "channel count: -2\n";
    EXPECT_EQ(errors, report);
}

TEST_F(Vst3InstanceTest, aNegativeBusCountCountsAsNone)
{
    SmartPtr<Vst3PluginInstance> made = instance("audio in count=-3\nevent in count=-1\nevent out count=-2");
    made->open();
    std::vector<SmartPtr<PluginAudioBus>> inputs;
    made->getAudioInputBuses(inputs);
    EXPECT_THAT(inputs, IsEmpty());
    EXPECT_FALSE(made->hasNoteInput());
    EXPECT_FALSE(made->hasNoteOutput());
    // Nothing stands before the slash, as there are no inputs. getBusInfo is in the filter so that
    // asking for a bus that does not exist would show.
    EXPECT_THAT(calls({"Processor::setBusArrangements", "Processor::activateBus", "Processor::getBusInfo"}),
                ElementsAre("Processor::setBusArrangements / 3", "Processor::activateBus 0 1 0 1"));
}

// The host's bus lists are sized by the plug-in's count: a count no plug-in has is believed only so far.
TEST_F(Vst3InstanceTest, aBusCountBeyondAnyPlugInsIsCutToTheHostsMost)
{
    std::string table = "audio in count=2000000000\naudio in=";
    // The table really describes 1100 buses, more than are expected back, so the 1024 comes from
    // the host's limit and not from a lack of bus data.
    for (int bus = 0; bus < 1100; ++bus) {
        table += "1 ";
    }
    SmartPtr<Vst3PluginInstance> made = instance(table);
    made->open();
    std::vector<SmartPtr<PluginAudioBus>> inputs;
    made->getAudioInputBuses(inputs);
    EXPECT_EQ(inputs.size(), 1024u);
}

TEST_F(Vst3InstanceTest, deviceTypesComeFromTheFirstSubCategoryElseFromTheMainBuses)
{
    struct Case {
        const char* table;
        std::int32_t type;
    };
    // Instrument and fx decide at once, the latter even in lower case. Spatial decides nothing, so
    // the buses do: event input without audio input gives 1, events in and out without audio 2,
    // audio input with event output alone 3, and no buses at all 0.
    const Case cases[] = {
        {"subcategories=Instrument|Synth\naudio in=2", 1},
        {"subcategories=fx|EQ", 0},
        {"subcategories=Spatial\nevent in=16\nevent in aux=0", 0},
        {"subcategories=Spatial\naudio in=\nevent in=16", 1},
        {"subcategories=Spatial\naudio in=\naudio out=\nevent out=16", 2},
        {"subcategories=Spatial\nevent in=\naudio out=\nevent out=16", 3},
        {"subcategories=Spatial\naudio in=\naudio out=\nevent in=", 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.table);
        SmartPtr<Vst3PluginInstance> made = instance(test.table);
        EXPECT_THAT(made->getDeviceTypes(), ElementsAre(test.type));
    }
}

TEST_F(Vst3InstanceTest, closeStopsDeactivatesDisconnectsAndTerminatesInOrder)
{
    SmartPtr<Vst3PluginInstance> made = instance("");
    made->open();
    made->startProcessing();
    // Configuring again empties the call log, so what follows is the teardown alone.
    configure("");
    made->close();
    // No filter here, so an extra call fails the test as well. Processing stops before the plug-in
    // is deactivated, both connections are cut before either side is terminated, and the
    // controller goes before the processor that was initialized first.
    EXPECT_THAT(calls(), ElementsAre("Processor::setProcessing 0", "Processor::setActive 0",
                                     "Processor::disconnect peer", "Controller::disconnect peer",
                                     "Controller::terminate", "Processor::terminate"));
    configure("");
    made = nullptr;
    // close() has already terminated both, so only the objects themselves are left to go; a second
    // terminate would show here.
    EXPECT_THAT(calls(), ElementsAre("Controller::destroy", "Processor::destroy"));
}

TEST_F(Vst3InstanceTest, restartDeactivatesRearrangesAndActivatesAgain)
{
    SmartPtr<Vst3PluginInstance> made = instance("audio in=2\nevent in=\nevent out=");
    made->open();
    // The table is repeated because configuring replaces it as well as emptying the log; an empty
    // one would change the event buses under the open instance.
    configure("audio in=2\nevent in=\nevent out=");
    made->restartProcessing();
    // A VST 3 plug-in takes bus arrangements only while it is inactive, so setActive 0 has to come
    // first and setActive 1 last.
    EXPECT_THAT(calls({"Processor::setActive", "Processor::setBusArrangements", "Processor::activateBus"}),
                ElementsAre("Processor::setActive 0", "Processor::setBusArrangements 3 / 3",
                            "Processor::activateBus 0 0 0 1", "Processor::activateBus 0 1 0 1",
                            "Processor::setActive 1"));
}

TEST_F(Vst3InstanceTest, theChannelContextIsSentAsAttributes)
{
    SmartPtr<Vst3PluginInstance> made = instance("channelContext=1");
    made->setChannelContextInfo("Track", 255, 0, "abc");
    EXPECT_THAT(calls({"ChannelListener"}),
                ElementsAre("ChannelListener::setChannelContextInfos name Track length 5 uid abc length 3 color 255 "
                            "location 0 index 1"));
}

TEST_F(Vst3InstanceTest, theHardwareExtensionLearnsTheDeviceByTheCodeTable)
{
    const std::pair<std::int32_t, std::int32_t> codes[] = {{0, 7}, {1, 8}, {2, 1}, {3, 2}, {4, 0},
                                                           {5, 4}, {6, 5}, {7, 6}, {8, 3}};
    for (const auto& [engine, passed] : codes) {
        SCOPED_TRACE(engine);
        // The plug-in learns of the device while the instance is made, so the host's settings have
        // to be in place before that. The code is translated on the way: 0 arrives as 7 and 4 as
        // 0.
        mHost->setAudioSettings(48000, 512, engine, "first", "second");
        SmartPtr<Vst3PluginInstance> made = instance("hardware=1");
        EXPECT_THAT(calls({"Hardware::"}),
                    ElementsAre("Hardware::setAudioDevice " + std::to_string(passed) + " first 0 second"));
    }
    // 9 is past the end of the code table, so the plug-in is told of no device at all.
    mHost->setAudioSettings(48000, 512, 9, "", "");
    SmartPtr<Vst3PluginInstance> made = instance("hardware=1");
    EXPECT_THAT(calls({"Hardware::"}), IsEmpty());
    // The mapping is still passed on without a known device; the pair that was not given goes out
    // as -1.
    made->updateHardwareChannelMapping(4, 5);
    EXPECT_THAT(calls({"Hardware::"}), ElementsAre("Hardware::setHardwareChannelMapping 4 5 / -1 -1"));
}

TEST_F(Vst3InstanceTest, theFirstUnitNamesTheProgramList)
{
    EXPECT_EQ(instance("units=1\nprogramList=5")->getProgramListId(), 5);
    EXPECT_EQ(instance("")->getProgramListId(), -1);
}

} // namespace
} // namespace pluginhost::test
