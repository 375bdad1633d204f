// The engine executable with a JACK configuration, over real TCP and against a real server: the device opens at
// the server's format after the port list, a new buffer size and the server's end reach the front end, a
// project's start request rolls JACK's transport and a stop from jack_transport stops the project's transport,
// and "connect_to_jack" without a server reports its error.
#include "engine/audio_io/hosts/tests/JackFixture.h"
#include "engine/model/preferences/AudioPreferences.h"
#include "engine/model/preferences/Preferences.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/TransportBase.h"
#include "engine/process/EngineConfiguration.h"
#include "engine/process/tests/ProjectDocument.h"
#include "engine/process/tests/ReceivedLines.h"

#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/EngineHarness.h"
#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/OneToOneRelationshipDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kst::preferences::testing {
namespace {

using Root = engine_configuration::EngineConfigurationClass;
using Connectable = ConnectableAudioHostApiClass;
using ::testing::HasSubstr;

// Bounds the waits for a line, a connection or the engine's exit.
constexpr auto PATIENCE = 20s;
constexpr std::int32_t ROOT_ID = 1;
// The fixture derives two more ids from this one, 9 for the device and 10 for the bus, so the
// three move together.
constexpr std::int32_t JACK_ID = 8;

// Builds the start of an invocation's line, so that a test can match it whatever the arguments
// are: invocation(8, 3) gives "invoke_operation_request 8.3(". The closing parenthesis mark keeps
// operation 3 from matching operation 31.
std::string invocation(std::int32_t objectId, std::int32_t operationId)
{
    return "invoke_operation_request " + std::to_string(objectId) + "." + std::to_string(operationId) + "(";
}

/// Any invocation of the JACK host API's operations.
const std::string JACK_INVOCATION = "invoke_operation_request " + std::to_string(JACK_ID) + ".";

// Builds the text of an attribute change on the JACK host API: change("bool", 5, "false") gives
// "bool_value_change_request 8/5 = false". A string value must bring its own quotes, as the error
// messages below do.
std::string change(const char* kind, std::int32_t memberId, const std::string& value)
{
    return std::string(kind) + "_value_change_request " + std::to_string(JACK_ID) + "/" + std::to_string(memberId) +
           " = " + value;
}

// Plays the front end for an engine that runs as a separate process. The constructor only builds
// the document; start() chooses the host API, launches the engine and serves the document to it.
// After that a test sends requests, reads the engine's lines and ends with stopEngine(). The JACK
// server's name must be set in the environment before start(), by a JackServer or by
// useJackServer(), because the engine's JACK client finds its server through it.
class JackEndToEndTest : public ::testing::Test {
protected:
    /// The demo configuration with a JACK host API beside its dummy one.
    JackEndToEndTest()
    {
        mDocument = frontend::readDocumentFile(*mModel, JACK_TESTS_DEMO_CONFIGURATION);
        mDocument->setObjectId(ROOT_ID);
        auto& root = dynamic_cast<engine_configuration::EngineConfiguration&>(*mDocument);
        auto& audio = dynamic_cast<AudioPreferences&>(
            *dynamic_cast<Preferences&>(*root.getPreferences()).getAudioPreferences());
        mJack = engine_configuration::testing::newObject(*mModel, JackAudioHostApiClass::ID);
        mJack->setObjectId(JACK_ID);
        api().setName("JACK");
        auto& device = engine_configuration::testing::holdNew(*mModel, *mJack, "audio_device",
                                                              JackAudioIoDeviceClass::ID, JACK_ID + 1);
        engine_configuration::testing::storeRead<orrery::core::StringAttributeDefinition>(device, "name",
                                                                                          String("JACK"));
        // A bus, so that the engine's own ports exist when the front end asks for the list again.
        const SmartPtr<orrery::core::ModelObject> bus =
            engine_configuration::testing::newObject(*mModel, UserDefinedAudioBusClass::ID);
        // The bus takes the id after the device's, so neither clashes with the other or with the
        // host API.
        bus->setObjectId(JACK_ID + 2);
        auto& main = dynamic_cast<UserDefinedAudioBus&>(*bus);
        main.setName("Main");
        engine_configuration::testing::storeRead<orrery::core::EnumAttributeDefinition>(main, "bus_type",
                                                                                        &PreferencesAudioBusType::STEREO);
        // The stereo bus goes to the device's first two channels.
        main.setChannelMapping({0, 1});
        dynamic_cast<AudioIoDevice&>(device).insertIntoUserDefinedAudioOutputBuses(bus.get(), 0);
        // The count as index appends the JACK host API behind those the demo configuration already
        // has.
        audio.insertIntoConfiguredAudioHostApis(mJack.get(), audio.getConfiguredAudioHostApisCount());
        // Read before start() replaces the selection, so that start(false) can put the demo's own
        // choice back.
        mDummy = audio.getSelectedAudioHostApi();
        mAudio = &audio;
    }

    JackAudioHostApi& api() const { return dynamic_cast<JackAudioHostApi&>(*mJack); }

    /// Starts the engine with the JACK host API selected or the dummy one, and serves its login.
    void start(bool selectJack)
    {
        // Stored as the reader stores it: the setter would load the host API in the test's own process.
        dynamic_cast<orrery::core::OneToOneRelationshipDefinition&>(
            *mAudio->getClassDefinition()->getMember(String("selected_audio_host_api")))
            .replaceValue(*mAudio, selectJack ? mJack.get() : mDummy.get());
        mHarness = std::make_unique<frontend::EngineHarness>();
        // The engine gets the harness's port as its only argument and connects back to it.
        mHarness->startEngine(JACK_TESTS_ENGINE_PROGRAM, {std::to_string(mHarness->getPort())});
        // The MIDI provider's connection is accepted first, the configuration's after it.
        ASSERT_TRUE(mHarness->acceptMidiProvider(PATIENCE)) << mHarness->getErrors();
        mConnection = mHarness->acceptConfiguration(PATIENCE);
        ASSERT_TRUE(mConnection) << mHarness->getErrors();
        // From here on the engine has the document, with the selection stored above.
        mConnection->serveLogin(*mDocument);
    }

    // Reads the configuration connection up to the line that holds text. That line comes last,
    // which is why the tests look at lines.back(), and the next call goes on behind it.
    std::vector<std::string> linesUntil(const std::string& text)
    {
        return engine_configuration::testing::linesUntil(*mConnection, text, PATIENCE);
    }

    void send(frontend::RecordBuilder& builder) { mConnection->send(*builder.build()); }
    // Changes the root's active document service id, which decides what the engine works on. In
    // these tests 0 makes it close the audio device, -1 makes it open the device again, and 5
    // makes it connect to project 5.
    void sendActiveId(std::int32_t id)
    {
        send(frontend::RecordBuilder("int32_value_change_request")
                 .set("object_id", ROOT_ID)
                 .set("property_id", static_cast<std::int32_t>(Root::ActiveDocumentServiceIdAttributeDefinition::ID))
                 .set("value", id));
    }

    // Closing the configuration connection is what makes the engine end. The exit code 0 also
    // shows that it had not crashed earlier in the test.
    void stopEngine()
    {
        mConnection->close();
        EXPECT_EQ(mHarness->waitForExit(PATIENCE), 0) << mHarness->getErrors();
    }

    // Members are destroyed in reverse order, so the model outlives the objects created from it,
    // and the connection goes before its harness.
    const SmartPtr<orrery::core::Model> mModel = engine_configuration::testing::newConfigurationModel();
    SmartPtr<orrery::core::ModelObject> mDocument;
    SmartPtr<orrery::core::ModelObject> mJack;
    SmartPtr<orrery::core::ModelObject> mDummy;
    // Points at the preferences inside mDocument and does not own them.
    AudioPreferences* mAudio = nullptr;
    std::unique_ptr<frontend::EngineHarness> mHarness;
    std::unique_ptr<frontend::FrontEndConnection> mConnection;
};

// Runs one engine through the device's whole life: open, list again, foreign ports, new buffer
// size, end of the server. The steps build on each other, since each wait consumes the lines
// before its match.
TEST_F(JackEndToEndTest, TheDeviceOpensAfterThePortListAndFollowsTheServersChanges)
{
    JackServer server;
    ASSERT_TRUE(server.start());
    start(true);
    const std::string opened = invocation(ROOT_ID, Root::EngineOpenedAudioDeviceOperationDefinition::ID);
    std::vector<std::string> lines = linesUntil(opened);
    // The rate and the block size are those JackServer passes to jackd, 48000 and 256.
    EXPECT_THAT(lines.back(), HasSubstr("int32_protocol_value = 48000, int32_protocol_value = 256)"));
    std::vector<std::string> ports;
    // Keeps only the calls on the JACK object, in their order. They were read before the device's
    // opening line, so finding the list here proves that it came first.
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(ports), [](const std::string& line) {
        return line.find(JACK_INVOCATION) != std::string::npos;
    });
    // Gives a complete line, so the matcher below compares it for equality, while the begin and
    // end lines are matched by their start alone.
    const auto port = [](std::int32_t operation, const char* name) {
        return invocation(JACK_ID, operation) +
               "string_protocol_value = \"system\", string_protocol_value = \"" + name + "\")";
    };
    // The directions are JACK's own: a capture port hands samples to clients and so is an output
    // port, and a playback port is an input port.
    EXPECT_THAT(ports, ::testing::ElementsAre(
                           HasSubstr(invocation(JACK_ID, Connectable::BeginDefineClientsAndPortsOperationDefinition::ID)),
                           port(Connectable::AddAudioOutputPortOperationDefinition::ID, "capture_1"),
                           port(Connectable::AddAudioOutputPortOperationDefinition::ID, "capture_2"),
                           port(Connectable::AddAudioInputPortOperationDefinition::ID, "playback_1"),
                           port(Connectable::AddAudioInputPortOperationDefinition::ID, "playback_2"),
                           HasSubstr(invocation(JACK_ID, Connectable::EndDefineClientsAndPortsOperationDefinition::ID))))
        << ::testing::PrintToString(lines);
    EXPECT_THAT(mHarness->getOutput(), HasSubstr("Opening audio device using JACK driver model ...\n"));
    // The bus "Main" has given the engine a port on the server. Without this check, the engine's
    // own ports could be missing from the next list simply because they did not exist.
    EXPECT_THAT(listPorts(""), HasSubstr("Zelkova:Main-L\n"));
    send(frontend::RecordBuilder("invoke_operation_request")
             .set("object_id", JACK_ID)
             .set("operation_id", static_cast<std::int32_t>(Connectable::UpdateClientsAndPortsOperationDefinition::ID)));
    // The first list's end line is already consumed, so this waits for the end of the newly
    // requested one.
    lines = linesUntil(invocation(JACK_ID, Connectable::EndDefineClientsAndPortsOperationDefinition::ID));
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("Zelkova")))) << "the engine's own ports";
    // Shows that the list was filled, which the absence of "Zelkova" alone would not.
    EXPECT_THAT(lines, ::testing::Contains(HasSubstr("\"playback_2\")")));

    // Another client's ports: the front end is told to ask for the list again.
    {
        JackPeer peer;
        ASSERT_NE(peer.client(), nullptr);
        // The wait lies inside the block, while the peer still exists.
        linesUntil(invocation(JACK_ID, Connectable::ClientsOrPortsChangedOperationDefinition::ID));
    }

    // A new buffer size: the device stops; reopened through the active id, it runs at the new size.
    ASSERT_EQ(std::system("jack_bufsize 128 >/dev/null 2>&1"), 0);
    // Ends at the opening parenthesis, so the expected arguments can be appended to it.
    const std::string died = invocation(ROOT_ID, Root::AudioThreadDiedOperationDefinition::ID);
    EXPECT_THAT(linesUntil(died).back(),
                HasSubstr(died + "string_protocol_value = \"Buffer size changed\", bool_protocol_value = true)"));
    // The close must be seen before -1 is sent; the device opened after it takes the server's
    // current size, 128 where it was 256.
    sendActiveId(0);
    linesUntil(invocation(ROOT_ID, Root::EngineClosedAudioDeviceOperationDefinition::ID));
    sendActiveId(-1);
    EXPECT_THAT(linesUntil(opened).back(), HasSubstr("int32_protocol_value = 48000, int32_protocol_value = 128)"));

    // The server ends: the front end hears it, and the engine runs on.
    server.stop();
    // Reading stops at the death notice, so the two changes found in these lines were sent before
    // it.
    lines = linesUntil(died);
    EXPECT_THAT(lines, ::testing::Contains(HasSubstr(change("bool", JackAudioHostApiClass::IsConnectedToJackAttributeDefinition::ID, "false"))));
    EXPECT_THAT(lines, ::testing::Contains(HasSubstr(change("string", AudioHostApiClass::ErrorMessageAttributeDefinition::ID,
                                                            "\"Jack client was shutdown\""))));
    EXPECT_THAT(lines.back(),
                HasSubstr(died + "string_protocol_value = \"Jack client was shutdown\", bool_protocol_value = false)"));
    // The exit code tells that the engine survived the loss of its server.
    stopEngine();
}

// Follows one start and one stop through the engine and the server. The requests and answers
// travel on the project's own connection, so the fixture's send() and linesUntil(), which use the
// configuration's, do not serve here.
TEST_F(JackEndToEndTest, AProjectsStartRequestRollsJacksTransportAndAStopFromJackTransportStopsIt)
{
    using Transport = core::TransportClass;
    JackServer server;
    ASSERT_TRUE(server.start());
    start(true);
    linesUntil(invocation(ROOT_ID, Root::EngineOpenedAudioDeviceOperationDefinition::ID));
    sendActiveId(5);
    std::optional<frontend::EngineHarness::ProjectConnection> project = mHarness->acceptProject(PATIENCE);
    ASSERT_TRUE(project.has_value()) << mHarness->getErrors();
    const SmartPtr<orrery::core::ModelObject> document = process_test::newProjectDocument(*mModel, 1);
    project->connection->serveLogin(*document);
    // The front end numbers the objects it serves.
    const std::int32_t transport = dynamic_cast<core::KestrelDocument&>(*document).getTransport()->getObjectId();
    // The start request waits until the engine reports that it is connected to the project.
    ASSERT_TRUE(mHarness->waitForOutput("Connected to project 5", PATIENCE)) << mHarness->getErrors();
    frontend::FrontEndConnection& connection = *project->connection;
    const auto invoke = [&](std::int32_t operation) {
        connection.send(*frontend::RecordBuilder("invoke_operation_request")
                             .set("object_id", transport)
                             .set("operation_id", operation)
                             .build());
    };
    // Counts the lines that hold text, so that a notice sent twice is noticed.
    const auto count = [](const std::vector<std::string>& lines, const std::string& text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    const std::string starting = invocation(transport, Transport::TransportStartingOperationDefinition::ID);
    const std::string started = invocation(transport, Transport::TransportStartedOperationDefinition::ID);
    const std::string stopped = invocation(transport, Transport::TransportStoppedOperationDefinition::ID);

    // JACK's transport starts, waits for the engine's, and the front end is asked to get ready once.
    invoke(Transport::RequestTransportStartOperationDefinition::ID);
    // Reading ends at the first such line, so a repeated notice could only show up in the next
    // batch.
    std::vector<std::string> lines = engine_configuration::testing::linesUntil(connection, starting, PATIENCE);
    ASSERT_EQ(count(lines, starting), 1) << mHarness->getOutput() << mHarness->getErrors();
    // The front end's answer to the starting notice; the started notice is awaited only after it.
    invoke(Transport::TransportReadyToStartOperationDefinition::ID);
    lines = engine_configuration::testing::linesUntil(connection, started, PATIENCE);
    // Completes the check for a single notice: a second one sent before the start would stand in
    // these lines.
    EXPECT_EQ(count(lines, starting), 0) << ::testing::PrintToString(lines);
    EXPECT_EQ(count(lines, started), 1);

    // The tool reads its commands from its input and ends at its end.
    ASSERT_EQ(std::system("echo stop | timeout 20 jack_transport >/dev/null 2>&1"), 0);
    lines = engine_configuration::testing::linesUntil(connection, stopped, PATIENCE);
    EXPECT_EQ(count(lines, stopped), 1);
    // The project's connection closes first, then stopEngine() closes the configuration's.
    connection.close();
    stopEngine();
}

// Asks for JACK by hand while the dummy device runs, so the error can only come from the request
// and not from opening the selected device.
TEST_F(JackEndToEndTest, ConnectToJackWithoutAServerReportsTheErrorAndLoadsNothing)
{
    // Names a server that is not started, and forbids JACK to start one. The name's slot is locked
    // by this process, so no other test process runs a server under it.
    useJackServer(uniqueJackServerName());
    start(false);
    linesUntil(invocation(ROOT_ID, Root::EngineOpenedAudioDeviceOperationDefinition::ID));
    send(frontend::RecordBuilder("invoke_operation_request")
             .set("object_id", JACK_ID)
             .set("operation_id", static_cast<std::int32_t>(JackAudioHostApiClass::ConnectToJackOperationDefinition::ID)));
    const std::vector<std::string> lines = linesUntil("5801 = ");
    EXPECT_THAT(lines, ::testing::Contains(HasSubstr(
                           change("bool", JackAudioHostApiClass::IsJackInstalledAttributeDefinition::ID, "true"))));
    // The error is the last line read, so the installed flag found above was sent before it.
    EXPECT_THAT(lines.back(), HasSubstr(change("string", AudioHostApiClass::ErrorMessageAttributeDefinition::ID,
                                               "\"Unable to connect to the JACK server\"")));
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr(JACK_INVOCATION))))
        << "no port list: the host API was not loaded";
    stopEngine();
}

} // namespace
} // namespace kst::preferences::testing
