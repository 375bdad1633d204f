// The engine executable with a JACK configuration, over real TCP and against a real server: the device opens at
// the server's format after the port list, a new buffer size and the server's end reach the front end, a
// project's start request rolls JACK's transport and a stop from jack_transport stops the project's transport,
// a peer's signal plays through a track's strip at the volume and pan the front end sets until its mute fades it
// out, a monitored hardware input selected as a track's input plays through the master track until the track is
// switched off and records the ramp whole into a take while armed, and "connect_to_jack" without a server reports
// its error.
#include "base/core/tests/BesideTestProgram.h"
#include "engine/audio_hosts/tests/JackFixture.h"
#include "engine/model/preferences/AudioPreferences.h"
#include "engine/model/preferences/Preferences.h"
#include "engine/model/core/BooleanValueAtomBase.h"
#include "engine/model/core/ChannelBase.h"
#include "engine/model/core/DecimalValueAtomBase.h"
#include "engine/model/core/DestinationIoBus.h"
#include "engine/model/core/EngineSharedMemoryHelper.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/MonitoringRouterBase.h"
#include "engine/model/core/TrackBase.h"
#include "engine/model/core/TrackRecorderBase.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/model/core/TransportBase.h"
#include "engine/process/EngineConfiguration.h"
#include "engine/process/tests/ProjectDocument.h"
#include "engine/process/tests/ReceivedLines.h"
#include "engine/process/tests/RoutedProject.h"

#include "tools/frontend/CompleteObjects.h"
#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/EngineHarness.h"
#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/ServedProjects.h"

#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using base::core::tests::besideTestProgram;

namespace kst::preferences::testing {
namespace {

using Root = engine_configuration::EngineConfigurationClass;
using Connectable = ConnectableAudioHostApiClass;
using ::testing::HasSubstr;

constexpr auto PATIENCE = 20s;
constexpr std::int32_t ROOT_ID = 1;
constexpr std::int32_t JACK_ID = 8;

std::string invocation(std::int32_t objectId, std::int32_t operationId)
{
    return "invoke_operation_request " + std::to_string(objectId) + "." + std::to_string(operationId) + "(";
}

/// Any invocation of the JACK host API's operations.
const std::string JACK_INVOCATION = "invoke_operation_request " + std::to_string(JACK_ID) + ".";

std::string change(const char* kind, std::int32_t memberId, const std::string& value)
{
    return std::string(kind) + "_value_change_request " + std::to_string(JACK_ID) + "/" + std::to_string(memberId) +
           " = " + value;
}

class JackEndToEndTest : public ::testing::Test {
protected:
    /// The demo configuration with a JACK host API beside its dummy one.
    JackEndToEndTest()
    {
        mDocument = frontend::readDocumentFile(*mModel, besideTestProgram(JACK_TESTS_DEMO_CONFIGURATION).c_str());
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
        mDeviceObject = &dynamic_cast<AudioIoDevice&>(device);
        addUserDefinedBus(*mModel, *mDeviceObject, false, "Main", PreferencesAudioBusType::STEREO, {0, 1}, JACK_ID + 2);
        audio.insertIntoConfiguredAudioHostApis(mJack.get(), audio.getConfiguredAudioHostApisCount());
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
        mHarness->startEngine(besideTestProgram(JACK_TESTS_ENGINE_PROGRAM), {std::to_string(mHarness->getPort())});
        ASSERT_TRUE(mHarness->acceptMidiProvider(PATIENCE)) << mHarness->getErrors();
        mConnection = mHarness->acceptConfiguration(PATIENCE);
        ASSERT_TRUE(mConnection) << mHarness->getErrors();
        mConnection->serveLogin(*mDocument);
    }

    /// Starts the engine on JACK, opens project 5 and serves it document; nothing when the engine asked for none.
    std::optional<frontend::EngineHarness::ProjectConnection> startWithProject(orrery::core::ModelObject& document)
    {
        start(true);
        linesUntil(invocation(ROOT_ID, Root::EngineOpenedAudioDeviceOperationDefinition::ID));
        sendActiveId(5);
        std::optional<frontend::EngineHarness::ProjectConnection> project = mHarness->acceptProject(PATIENCE);
        if (project.has_value()) {
            project->connection->serveLogin(document);
        }
        return project;
    }

    std::vector<std::string> linesUntil(const std::string& text)
    {
        return engine_configuration::testing::linesUntil(*mConnection, text, PATIENCE);
    }

    void send(frontend::RecordBuilder& builder) { mConnection->send(*builder.build()); }
    void sendActiveId(std::int32_t id)
    {
        send(frontend::RecordBuilder("int32_value_change_request")
                 .set("object_id", ROOT_ID)
                 .set("property_id", static_cast<std::int32_t>(Root::ActiveDocumentServiceIdAttributeDefinition::ID))
                 .set("value", id));
    }

    void stopEngine()
    {
        mConnection->close();
        EXPECT_EQ(mHarness->waitForExit(PATIENCE), 0) << mHarness->getErrors();
    }

    const SmartPtr<orrery::core::Model> mModel = engine_configuration::testing::newConfigurationModel();
    SmartPtr<orrery::core::ModelObject> mDocument;
    SmartPtr<orrery::core::ModelObject> mJack;
    SmartPtr<orrery::core::ModelObject> mDummy;
    AudioIoDevice* mDeviceObject = nullptr;
    AudioPreferences* mAudio = nullptr;
    std::unique_ptr<frontend::EngineHarness> mHarness;
    std::unique_ptr<frontend::FrontEndConnection> mConnection;
};

TEST_F(JackEndToEndTest, TheDeviceOpensAfterThePortListAndFollowsTheServersChanges)
{
    JackServer server;
    ASSERT_TRUE(server.start());
    start(true);
    const std::string opened = invocation(ROOT_ID, Root::EngineOpenedAudioDeviceOperationDefinition::ID);
    std::vector<std::string> lines = linesUntil(opened);
    EXPECT_THAT(lines.back(), HasSubstr("int32_protocol_value = 48000, int32_protocol_value = 256)"));
    std::vector<std::string> ports;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(ports), [](const std::string& line) {
        return line.find(JACK_INVOCATION) != std::string::npos;
    });
    const auto port = [](std::int32_t operation, const char* name) {
        return invocation(JACK_ID, operation) +
               "string_protocol_value = \"system\", string_protocol_value = \"" + name + "\")";
    };
    EXPECT_THAT(ports, ::testing::ElementsAre(
                           HasSubstr(invocation(JACK_ID, Connectable::BeginDefineClientsAndPortsOperationDefinition::ID)),
                           port(Connectable::AddAudioOutputPortOperationDefinition::ID, "capture_1"),
                           port(Connectable::AddAudioOutputPortOperationDefinition::ID, "capture_2"),
                           port(Connectable::AddAudioInputPortOperationDefinition::ID, "playback_1"),
                           port(Connectable::AddAudioInputPortOperationDefinition::ID, "playback_2"),
                           HasSubstr(invocation(JACK_ID, Connectable::EndDefineClientsAndPortsOperationDefinition::ID))))
        << ::testing::PrintToString(lines);
    EXPECT_THAT(mHarness->getOutput(), HasSubstr("Opening audio device using JACK driver model ...\n"));
    EXPECT_THAT(listPorts(""), HasSubstr("Zelkova:Main-L\n"));
    send(frontend::RecordBuilder("invoke_operation_request")
             .set("object_id", JACK_ID)
             .set("operation_id", static_cast<std::int32_t>(Connectable::UpdateClientsAndPortsOperationDefinition::ID)));
    lines = linesUntil(invocation(JACK_ID, Connectable::EndDefineClientsAndPortsOperationDefinition::ID));
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr("Zelkova")))) << "the engine's own ports";
    EXPECT_THAT(lines, ::testing::Contains(HasSubstr("\"playback_2\")")));

    // Another client's ports: the front end is told to ask for the list again.
    {
        JackPeer peer;
        ASSERT_NE(peer.client(), nullptr);
        linesUntil(invocation(JACK_ID, Connectable::ClientsOrPortsChangedOperationDefinition::ID));
    }

    // A new buffer size: the device stops; reopened through the active id, it runs at the new size.
    ASSERT_EQ(std::system("jack_bufsize 128 >/dev/null 2>&1"), 0);
    const std::string died = invocation(ROOT_ID, Root::AudioThreadDiedOperationDefinition::ID);
    EXPECT_THAT(linesUntil(died).back(),
                HasSubstr(died + "string_protocol_value = \"Buffer size changed\", bool_protocol_value = true)"));
    sendActiveId(0);
    linesUntil(invocation(ROOT_ID, Root::EngineClosedAudioDeviceOperationDefinition::ID));
    sendActiveId(-1);
    EXPECT_THAT(linesUntil(opened).back(), HasSubstr("int32_protocol_value = 48000, int32_protocol_value = 128)"));

    // The server ends: the front end hears it, and the engine runs on. The death's record is taken whole: when the
    // request thread was still writing, the changes share one record, whose invocations come before its values.
    server.stop();
    lines = engine_configuration::testing::recordLinesUntil(*mConnection, died, PATIENCE);
    EXPECT_THAT(lines, ::testing::Contains(HasSubstr(change("bool", JackAudioHostApiClass::IsConnectedToJackAttributeDefinition::ID, "false"))));
    EXPECT_THAT(lines, ::testing::Contains(HasSubstr(change("string", AudioHostApiClass::ErrorMessageAttributeDefinition::ID,
                                                            "\"Jack client was shutdown\""))));
    EXPECT_THAT(lines, ::testing::Contains(HasSubstr(
                           died + "string_protocol_value = \"Jack client was shutdown\", bool_protocol_value = false)")));
    stopEngine();
}

TEST_F(JackEndToEndTest, AProjectsStartRequestRollsJacksTransportAndAStopFromJackTransportStopsIt)
{
    using Transport = core::TransportClass;
    JackServer server;
    ASSERT_TRUE(server.start());
    const SmartPtr<orrery::core::ModelObject> document = process_test::newProjectDocument(*mModel, 1);
    std::optional<frontend::EngineHarness::ProjectConnection> project = startWithProject(*document);
    ASSERT_TRUE(project.has_value()) << mHarness->getErrors();
    // The front end numbers the objects it serves.
    const std::int32_t transport = dynamic_cast<core::KestrelDocument&>(*document).getTransport()->getObjectId();
    ASSERT_TRUE(mHarness->waitForOutput("Connected to project 5", PATIENCE)) << mHarness->getErrors();
    frontend::FrontEndConnection& connection = *project->connection;
    const auto invoke = [&](std::int32_t operation) {
        connection.send(*frontend::RecordBuilder("invoke_operation_request")
                             .set("object_id", transport)
                             .set("operation_id", operation)
                             .build());
    };
    const auto count = [](const std::vector<std::string>& lines, const std::string& text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    const std::string starting = invocation(transport, Transport::TransportStartingOperationDefinition::ID);
    const std::string started = invocation(transport, Transport::TransportStartedOperationDefinition::ID);
    const std::string stopped = invocation(transport, Transport::TransportStoppedOperationDefinition::ID);

    // JACK's transport starts, waits for the engine's, and the front end is asked to get ready once.
    invoke(Transport::RequestTransportStartOperationDefinition::ID);
    std::vector<std::string> lines = engine_configuration::testing::linesUntil(connection, starting, PATIENCE);
    ASSERT_EQ(count(lines, starting), 1) << mHarness->getOutput() << mHarness->getErrors();
    invoke(Transport::TransportReadyToStartOperationDefinition::ID);
    lines = engine_configuration::testing::linesUntil(connection, started, PATIENCE);
    EXPECT_EQ(count(lines, starting), 0) << ::testing::PrintToString(lines);
    EXPECT_EQ(count(lines, started), 1);

    // The tool reads its commands from its input and ends at its end.
    ASSERT_EQ(std::system("echo stop | timeout 20 jack_transport >/dev/null 2>&1"), 0);
    lines = engine_configuration::testing::linesUntil(connection, stopped, PATIENCE);
    EXPECT_EQ(count(lines, stopped), 1);
    connection.close();
    stopEngine();
}

/// The scripted front end wires hardware buses of a running project over TCP while a peer plays a ramp into four
/// inputs at gains 1, 1/2, −1/4 and 1/8 and captures four outputs: sources sum into destinations, a stereo source
/// into a mono destination as (L + R) / 2, two destinations on one output channel add, and an insertion, a removal
/// or an emptying of a destination's "sources" sounds on every output from one period's start on; the monitoring
/// router's cue plays its mono preview as stored and follows each change from one period's start on; a destination's
/// level meter writes its levels into the record of the front end's shared memory that its handle names.
class JackBusGraphEndToEndTest : public JackEndToEndTest {
protected:
    static constexpr std::int32_t STEREO_SOURCE = 2001;
    static constexpr std::int32_t MONO_SOURCE = 2002;
    static constexpr std::int32_t STEREO_DESTINATION = 2011;
    static constexpr std::int32_t MONO_DESTINATION = 2012;
    static constexpr std::int32_t MIXED_DESTINATION = 2013;
    static constexpr std::int32_t ROUTER = 2021;
    static constexpr std::int32_t SOURCES = core::DestinationIoBusClass::SourcesRelationshipDefinition::ID;
    static constexpr std::size_t OUTPUTS = 4;
    using Gains = std::array<float, OUTPUTS>;

    JackBusGraphEndToEndTest()
    {
        for (std::uint8_t channel = 0; channel < OUTPUTS; ++channel) {
            const std::string number = std::to_string(channel + 1);
            addUserDefinedBus(*mModel, *mDeviceObject, true, ("I" + number).c_str(), PreferencesAudioBusType::MONO,
                              {channel}, 20 + channel);
            // Beside the fixture's "Main" bus on device outputs 0 and 1.
            addUserDefinedBus(*mModel, *mDeviceObject, false, ("O" + number).c_str(),
                              PreferencesAudioBusType::MONO, {static_cast<std::uint8_t>(channel + 2)}, 30 + channel);
        }
    }

    /// A new bus object of className numbered id, of type, on the device channels of routing; for the
    /// routing-free buses of the monitoring router no routing.
    SmartPtr<orrery::core::ModelObject> newBus(const char* className, std::int32_t id,
                                               const orrery::core::EnumValue& type,
                                               std::vector<std::uint8_t> routing = {})
    {
        SmartPtr<orrery::core::ModelObject> object =
            frontend::newCompleteObject(*mModel, String((std::string("kestrel_core.") + className).c_str()), id, mNextId);
        configureBus(*object, type, std::move(routing));
        return object;
    }

    static void configureBus(orrery::core::ModelObject& bus, const orrery::core::EnumValue& type,
                             std::vector<std::uint8_t> routing)
    {
        if (!routing.empty()) {
            process_test::RoutedProject::setChannelRouting(bus, std::move(routing));
        }
        if (auto* source = dynamic_cast<core::AudioSourceBase*>(&bus)) {
            source->setAudioBusType(&type);
        } else {
            dynamic_cast<core::AudioDestinationBase&>(bus).setAudioBusType(&type);
        }
    }

    /// The project: a stereo source on inputs (0, 1) and a mono one on input 2; a stereo destination on device
    /// outputs (2, 3) playing the stereo source, and on output 4 a mono destination playing the mono source beside
    /// another playing the stereo one.
    SmartPtr<orrery::core::ModelObject> newBusProject()
    {
        SmartPtr<orrery::core::ModelObject> document = process_test::newProjectDocument(*mModel, 1);
        auto& project = dynamic_cast<core::KestrelDocument&>(*document);
        using core::AudioBusType;
        const auto stereo = newBus("engine_hardware_audio_source", STEREO_SOURCE, AudioBusType::STEREO, {0, 1});
        const auto mono = newBus("engine_hardware_audio_source", MONO_SOURCE, AudioBusType::MONO, {2});
        project.insertIntoEngineHardwareAudioSources(stereo.get(), 0);
        project.insertIntoEngineHardwareAudioSources(mono.get(), 1);
        const std::pair<std::int32_t, orrery::core::ModelObject*> destinations[] = {
            {STEREO_DESTINATION, stereo.get()}, {MONO_DESTINATION, mono.get()}, {MIXED_DESTINATION, stereo.get()}};
        for (const auto& [id, source] : destinations) {
            const auto destination = id == STEREO_DESTINATION
                                         ? newBus("engine_hardware_audio_destination", id, AudioBusType::STEREO, {2, 3})
                                         : newBus("engine_hardware_audio_destination", id, AudioBusType::MONO, {4});
            dynamic_cast<core::DestinationIoBus&>(*destination).insertIntoSources(source, 0);
            project.insertIntoEngineHardwareAudioDestinations(destination.get(),
                                                              project.getEngineHardwareAudioDestinationsCount());
        }
        return document;
    }

    /// The project: the monitoring router, stored with mono preview on, sums the stereo source on inputs (0, 1),
    /// and its cue send plays on a stereo destination on device outputs (2, 3).
    SmartPtr<orrery::core::ModelObject> newCueProject()
    {
        SmartPtr<orrery::core::ModelObject> document = process_test::newProjectDocument(*mModel, 1);
        auto& project = dynamic_cast<core::KestrelDocument&>(*document);
        using core::AudioBusType;
        const auto stereo = newBus("engine_hardware_audio_source", STEREO_SOURCE, AudioBusType::STEREO, {0, 1});
        project.insertIntoEngineHardwareAudioSources(stereo.get(), 0);
        const SmartPtr<orrery::core::ModelObject> router =
            frontend::newCompleteObject(*mModel, String("kestrel_core.monitoring_router"), ROUTER, mNextId);
        auto& routerDestination = *process_test::singleRelationship(*router, "destination").getValue(*router);
        auto& cueSend = *process_test::singleRelationship(*router, "source_to_pull").getValue(*router);
        configureBus(routerDestination, AudioBusType::STEREO, {});
        configureBus(cueSend, AudioBusType::STEREO, {});
        dynamic_cast<core::MonitoringRouterBase&>(*router).setMonoPreview(true);
        dynamic_cast<core::DestinationIoBus&>(routerDestination).insertIntoSources(stereo.get(), 0);
        process_test::singleRelationship(project, "monitoring_router").replaceValue(project, router.get());
        const auto destination =
            newBus("engine_hardware_audio_destination", STEREO_DESTINATION, AudioBusType::STEREO, {2, 3});
        dynamic_cast<core::DestinationIoBus&>(*destination).insertIntoSources(&cueSend, 0);
        project.insertIntoEngineHardwareAudioDestinations(destination.get(), 0);
        return document;
    }

    static SmartPtr<orrery::core::ModelObject> monoPreview(bool on)
    {
        return frontend::RecordBuilder("bool_value_change_request")
            .set("object_id", ROUTER)
            .set("property_id", static_cast<std::int32_t>(core::MonitoringRouterClass::MonoPreviewAttributeDefinition::ID))
            .set("value", on)
            .build();
    }

    static SmartPtr<orrery::core::ModelObject> removal(std::int32_t destination, std::int32_t index)
    {
        return frontend::RecordBuilder("remove_item_change_request")
            .set("object_id", destination)
            .set("relationship_id", SOURCES)
            .set("index_to_remove", index)
            .build();
    }

    static SmartPtr<orrery::core::ModelObject> emptying(std::int32_t destination)
    {
        return frontend::RecordBuilder("remove_all_items_change_request")
            .set("object_id", destination)
            .set("relationship_id", SOURCES)
            .build();
    }

    static SmartPtr<orrery::core::ModelObject> insertion(std::int32_t destination, std::int32_t source,
                                                         std::int32_t index)
    {
        return frontend::RecordBuilder("insert_item_with_id_change_request")
            .set("object_id", destination)
            .set("relationship_id", SOURCES)
            .set("insert_index", index)
            .set("object_id_to_insert", source)
            .build();
    }

    /// What one period of the capture played: every output the ramp at the gains before the edit, or after it,
    /// each at a delay of whole periods; or neither.
    enum class Period { BEFORE, AFTER, NEITHER };

    /// The delay at which the period from start plays every output at its gain, within a tolerance relative to
    /// the sample played (0 asks for the exact product); none when no delay does.
    static std::optional<std::size_t> delayOf(const JackPeer& peer, std::size_t start, const Gains& gains,
                                              float tolerance = 0.0f)
    {
        for (std::size_t delay = 0; delay < 4096; delay += 256) {
            bool all = true;
            for (std::size_t channel = 0; channel < OUTPUTS && all; ++channel) {
                const std::vector<float>& captured = peer.captured(static_cast<int>(channel));
                for (std::size_t n = start; n < start + 256 && all; ++n) {
                    const float expected = gains[channel] * rampAt(n + 4096 - delay);
                    all = std::fabs(captured[n] - expected) <= tolerance * std::fabs(expected);
                }
            }
            if (all) {
                return delay;
            }
        }
        return std::nullopt;
    }

    static bool playsAt(const JackPeer& peer, std::size_t start, const Gains& gains, float tolerance = 0.0f)
    {
        return delayOf(peer, start, gains, tolerance).has_value();
    }

    /// The capture period by period. A late cycle (an xrun) drops or repeats a period, which moves the delay of
    /// the periods after it, or leaves one that plays neither; a period that mixes the two states plays neither
    /// too.
    static std::vector<Period> periods(const JackPeer& peer, const Gains& before, const Gains& after,
                                       float tolerance = 0.0f)
    {
        std::vector<Period> played;
        for (std::size_t start = 0; start + 256 <= JackPeer::CAPTURED; start += 256) {
            played.push_back(playsAt(peer, start, before, tolerance)  ? Period::BEFORE
                             : playsAt(peer, start, after, tolerance) ? Period::AFTER
                                                                      : Period::NEITHER);
        }
        return played;
    }

    /// Captures while the front end sends edit, and expects every output to go from its gain before to its gain
    /// after (within the relative tolerance) from one period's start on, for good. A capture across an xrun that
    /// leaves the switch in doubt sends undo and tries again; the last capture is judged all the same, each of its
    /// xruns excusing two periods that played neither state, or the state before once the switch sounded.
    void expectSwitchAtAPeriod(frontend::FrontEndConnection& connection, const SmartPtr<orrery::core::ModelObject>& edit,
                               const SmartPtr<orrery::core::ModelObject>& undo, const Gains& before, const Gains& after,
                               float tolerance = 0.0f)
    {
        constexpr int ATTEMPTS = 5;
        for (int attempt = 1;; ++attempt) {
            const int xruns = mPeer->xruns();
            ASSERT_TRUE(mPeer->restartCapture());
            // Sent once some of the capture shows the state before.
            ASSERT_TRUE(eventually([this] { return mPeer->capturedFrames() >= 4096; }));
            connection.send(*edit);
            ASSERT_TRUE(eventually([this] { return mPeer->capturedFrames() == JackPeer::CAPTURED; }, 10s));
            const std::vector<Period> played = periods(*mPeer, before, after, tolerance);
            const auto firstAfter = std::find(played.begin(), played.end(), Period::AFTER);
            const auto neither = std::count(played.begin(), played.end(), Period::NEITHER);
            // Each xrun spoils a period or two; more show a fault of the engine. A period the engine missed is
            // silent, which is the state after when that is silence: before it the state before comes back.
            const auto cameBack = std::count(firstAfter, played.end(), Period::BEFORE);
            const int lateCycles = mPeer->xruns() - xruns;
            const bool last = attempt == ATTEMPTS;
            if (lateCycles == 0 || (neither == 0 && cameBack == 0) || neither > 2 * lateCycles || last) {
                ASSERT_NE(firstAfter, played.end()) << "the edit did not sound within the capture";
                ASSERT_NE(firstAfter, played.begin()) << "the capture began after the edit";
                if (last) {
                    // A period the server plays again after a late cycle can be one from before the switch.
                    ASSERT_LE(neither + cameBack, 2 * lateCycles)
                        << "periods played neither state, mixed them or the state before after the switch, across "
                        << lateCycles << " xruns";
                    return;
                }
                ASSERT_EQ(neither, 0) << "periods played neither state, or mixed them";
                EXPECT_EQ(cameBack, 0) << "the state before came back";
                return;
            }
            connection.send(*undo);
            ASSERT_TRUE(eventually([&] { return steady(before, tolerance); }, 10s)) << "the undo did not sound";
        }
    }

    /// Whether a fresh capture shows the outputs at gains (within the relative tolerance) in every period, or,
    /// across an xrun, in nearly every one.
    bool steady(const Gains& gains, float tolerance = 0.0f)
    {
        const int xruns = mPeer->xruns();
        if (!mPeer->restartCapture() ||
            !eventually([this] { return mPeer->capturedFrames() == JackPeer::CAPTURED; }, 10s)) {
            return false;
        }
        const std::vector<Period> played = periods(*mPeer, gains, gains, tolerance);
        const auto matched = static_cast<std::size_t>(std::count(played.begin(), played.end(), Period::BEFORE));
        return matched == played.size() || (mPeer->xruns() != xruns && matched >= played.size() * 9 / 10);
    }

    /// The peer, playing into the engine's four inputs and capturing its four outputs.
    void connectPeer()
    {
        mPeer.emplace(std::vector<float>{1.0f, 0.5f, -0.25f, 0.125f});
        ASSERT_NE(mPeer->client(), nullptr);
        for (std::size_t channel = 1; channel <= OUTPUTS; ++channel) {
            const std::string number = std::to_string(channel);
            ASSERT_EQ(jack_connect(mPeer->client(), ("peer:out_" + number).c_str(), ("Zelkova:I" + number).c_str()),
                      0);
            ASSERT_EQ(jack_connect(mPeer->client(), ("Zelkova:O" + number).c_str(), ("peer:in_" + number).c_str()),
                      0);
        }
    }

    std::optional<JackPeer> mPeer;
    std::int32_t mNextId = 3000;
};

TEST_F(JackBusGraphEndToEndTest, SourceEditsSoundFromAPeriodsStartAndDestinationsOnOneChannelAdd)
{
    JackServer server;
    ASSERT_TRUE(server.start());
    const SmartPtr<orrery::core::ModelObject> document = newBusProject();
    std::optional<frontend::EngineHarness::ProjectConnection> project = startWithProject(*document);
    ASSERT_TRUE(project.has_value()) << mHarness->getErrors();
    ASSERT_TRUE(mHarness->waitForOutput("Connected to project 5", PATIENCE)) << mHarness->getErrors();

    connectPeer();
    // Output 3 holds the mono source (−1/4) and the stereo one in mono ((1 + 1/2) / 2); output 4 nothing.
    const Gains wired{1.0f, 0.5f, 0.5f, 0.0f};
    ASSERT_TRUE(eventually([&] { return steady(wired); }, 20s)) << "the project's buses did not play the inputs";

    frontend::FrontEndConnection& connection = *project->connection;
    const Gains withMono{0.75f, 0.25f, 0.5f, 0.0f};
    expectSwitchAtAPeriod(connection, insertion(STEREO_DESTINATION, MONO_SOURCE, 1),
                          removal(STEREO_DESTINATION, 1), wired, withMono);
    const Gains monoOnly{-0.25f, -0.25f, 0.5f, 0.0f};
    expectSwitchAtAPeriod(connection, removal(STEREO_DESTINATION, 0),
                          insertion(STEREO_DESTINATION, STEREO_SOURCE, 0), withMono, monoOnly);
    const Gains emptied{-0.25f, -0.25f, -0.25f, 0.0f};
    expectSwitchAtAPeriod(connection, emptying(MIXED_DESTINATION),
                          insertion(MIXED_DESTINATION, STEREO_SOURCE, 0), monoOnly, emptied);
    mPeer.reset();
    connection.close();
    stopEngine();
}

TEST_F(JackBusGraphEndToEndTest, TheRoutersStoredMonoPreviewFoldsTheCueAndEachChangeSoundsFromAPeriodsStart)
{
    JackServer server;
    ASSERT_TRUE(server.start());
    const SmartPtr<orrery::core::ModelObject> document = newCueProject();
    std::optional<frontend::EngineHarness::ProjectConnection> project = startWithProject(*document);
    ASSERT_TRUE(project.has_value()) << mHarness->getErrors();
    ASSERT_TRUE(mHarness->waitForOutput("Connected to project 5", PATIENCE)) << mHarness->getErrors();
    connectPeer();
    // (1 + 1/2) / 2 on both sides, as stored.
    const Gains folded{0.75f, 0.75f, 0.0f, 0.0f};
    ASSERT_TRUE(eventually([&] { return steady(folded); }, 20s)) << "the router's cue did not play the inputs";
    const Gains stereo{1.0f, 0.5f, 0.0f, 0.0f};
    frontend::FrontEndConnection& connection = *project->connection;
    expectSwitchAtAPeriod(connection, monoPreview(false), monoPreview(true), folded, stereo);
    expectSwitchAtAPeriod(connection, monoPreview(true), monoPreview(false), stereo, folded);
    mPeer.reset();
    connection.close();
    stopEngine();
}

TEST_F(JackBusGraphEndToEndTest, AMeteredDestinationWritesItsLevelsWhereTheFrontEndsHandlePoints)
{
    JackServer server;
    ASSERT_TRUE(server.start());
    const SmartPtr<orrery::core::ModelObject> document = newBusProject();
    auto& project = dynamic_cast<core::KestrelDocument&>(*document);
    project.setEngineSharedMemoryName(String(("zelkova-jack-meter-" + std::to_string(::getpid())).c_str()));
    project.setEngineSharedMemoryBlockSize(4096);
    project.setEngineSharedMemoryNumInitialBlocks(1);
    const SmartPtr<base::core::SharedMemory> segment = frontend::createProjectSharedMemory(project);
    ASSERT_TRUE(segment);
    // Chunk 0 begins with a word of its own; the front end writes its marks above bit 24 and the record's size
    // below into the word before the record.
    constexpr std::int32_t RECORD = 1024;
    std::uint8_t* const record = static_cast<std::uint8_t*>(segment->getAddress()) + 8 + RECORD;
    const std::uint64_t header = 0x5A5A5A5A5A000018;
    std::memcpy(record - 8, &header, sizeof header);
    const SmartPtr<orrery::core::ModelObject> meter =
        frontend::newCompleteObject(*mModel, String("kestrel_core.vu_meter_atom"), 2031, mNextId);
    const SmartPtr<orrery::core::ModelObject> helper =
        frontend::newCompleteObject(*mModel, String("kestrel_core.engine_shared_memory_helper"), 2032, mNextId);
    auto& slot = dynamic_cast<core::EngineSharedMemoryHelper&>(*helper);
    slot.setSharedMemoryId(RECORD);
    slot.setShouldBeUpdatedByEngine(true);
    process_test::singleRelationship(*meter, "engine_analysis_helper").replaceValue(*meter, helper.get());
    orrery::core::ModelObject& destination = *project.getEngineHardwareAudioDestinationsItem(0);
    ASSERT_EQ(destination.getObjectId(), STEREO_DESTINATION);
    process_test::singleRelationship(destination, "vu_meter").replaceValue(destination, meter.get());

    std::optional<frontend::EngineHarness::ProjectConnection> connection = startWithProject(*document);
    ASSERT_TRUE(connection.has_value()) << mHarness->getErrors();
    ASSERT_TRUE(mHarness->waitForOutput("Connected to project 5", PATIENCE)) << mHarness->getErrors();
    connectPeer();
    ASSERT_TRUE(eventually([&] { return steady({1.0f, 0.5f, 0.5f, 0.0f}); }, 20s));

    // Peaks and mean squares as powers, the clip flag, the peak hold.
    struct Levels {
        float peak[2];
        float square[2];
        std::int32_t clip;
        float hold;
    } levels{};
    static_assert(sizeof(Levels) == 24);
    // The ramp's top, 1, passes every 4,096 frames; the right channel is half the left sample for sample. The
    // engine rewrites the record every block without telling readers, so a copy is taken as one write's only when
    // the next copy reads the same: the channels are compared with each other below.
    ASSERT_TRUE(eventually([&] {
        Levels again{};
        std::memcpy(&levels, record, sizeof levels);
        std::memcpy(&again, record, sizeof again);
        return std::memcmp(&levels, &again, sizeof levels) == 0 && levels.hold == 1.0f;
    })) << "nothing written to the record";
    EXPECT_EQ(levels.clip, 0);
    EXPECT_GT(levels.peak[0], 0.5f);
    EXPECT_LE(levels.peak[0], 1.0f);
    EXPECT_NEAR(levels.peak[1], 0.25f * levels.peak[0], 1e-6f);
    // The mean of the ramp's square is about a third.
    EXPECT_NEAR(levels.square[0], 1.0f / 3.0f, 0.15f);
    // Two equal copies can still hold two blocks' mean squares, one a channel, when the engine's write is held up
    // between the channels (a loaded machine): those differ by a fraction of a percent, a wrong factor by far more.
    EXPECT_NEAR(levels.square[1], 0.25f * levels.square[0], 0.01f * levels.square[1]);
    std::uint64_t word = 0;
    std::memcpy(&word, record - 8, sizeof word);
    EXPECT_EQ(word, header) << "a record in use keeps the front end's word";
    mPeer.reset();
    connection->connection->close();
    stopEngine();
}

/// A track between the peer's ramps and its capture: the stereo source on inputs (0, 1) feeds the track's input
/// summation, and the track's post-fader source plays on a stereo destination on device outputs (2, 3). The front
/// end then moves the strip's volume and pan and presses its mute.
class JackTrackStripEndToEndTest : public JackBusGraphEndToEndTest {
protected:
    static constexpr std::int32_t TRACK = 2101;
    /// Relative to the sample: far below the pan law's 1.6e-4 at the centre.
    static constexpr float CLOSE = 2e-5f;

    /// The strip's gains at a pan position, both sides.
    static std::array<double, 2> panGains(double pan)
    {
        const auto g = [](double x) { return 1.1805121 * x - 0.180356 * x * x; };
        return {g(1.0 - pan), g(1.0 + pan)};
    }

    SmartPtr<orrery::core::ModelObject> newTrackProject()
    {
        SmartPtr<orrery::core::ModelObject> document = process_test::newProjectDocument(*mModel, 1);
        auto& project = dynamic_cast<core::KestrelDocument&>(*document);
        using core::AudioBusType;
        const auto stereo = newBus("engine_hardware_audio_source", STEREO_SOURCE, AudioBusType::STEREO, {0, 1});
        project.insertIntoEngineHardwareAudioSources(stereo.get(), 0);
        mTrack = frontend::newCompleteObject(*mModel, String("kestrel_core.track"), TRACK, mNextId);
        orrery::core::ModelObject& summation = held(*mTrack, "input_summation_point");
        configureBus(summation, AudioBusType::STEREO, {});
        dynamic_cast<core::DestinationIoBus&>(summation).insertIntoSources(stereo.get(), 0);
        orrery::core::ModelObject& postFader = held(*mTrack, "post_fader_source");
        configureBus(postFader, AudioBusType::STEREO, {});
        dynamic_cast<core::TrackGroup&>(*project.getTrackGroup()).insertIntoOwnedMainTracks(mTrack.get(), 0);
        const auto destination =
            newBus("engine_hardware_audio_destination", STEREO_DESTINATION, AudioBusType::STEREO, {2, 3});
        dynamic_cast<core::DestinationIoBus&>(*destination).insertIntoSources(&postFader, 0);
        project.insertIntoEngineHardwareAudioDestinations(destination.get(), 0);
        return document;
    }

    static orrery::core::ModelObject& held(orrery::core::ModelObject& object, const char* name)
    {
        return *process_test::singleRelationship(object, name).getValue(object);
    }

    /// The id of the strip's atom name ("volume", "pan", "mute").
    std::int32_t atom(const char* name) const { return held(held(*mTrack, "mixer"), name).getObjectId(); }

    SmartPtr<orrery::core::ModelObject> decibelsOrPan(const char* name, double value) const
    {
        return frontend::RecordBuilder("double_value_change_request")
            .set("object_id", atom(name))
            .set("property_id", static_cast<std::int32_t>(core::DecimalValueAtomClass::ValueAttributeDefinition::ID))
            .set("value", value)
            .build();
    }

    SmartPtr<orrery::core::ModelObject> mute(bool on) const
    {
        return frontend::RecordBuilder("bool_value_change_request")
            .set("object_id", atom("mute"))
            .set("property_id", static_cast<std::int32_t>(core::BooleanValueAtomClass::ValueAttributeDefinition::ID))
            .set("value", on)
            .build();
    }

    /// What a capture across the mute shows on both sides at gains before it: their gain falls along 3g² − 2g³
    /// as g goes linearly from 1 to 0 in 960 frames (20 ms at 48 kHz), then exact silence to the end. Empty when
    /// it does; else why not.
    static std::string fadesToSilence(const JackPeer& peer, const Gains& before)
    {
        const std::optional<std::size_t> delay = delayOf(peer, 0, before, CLOSE);
        if (!delay.has_value()) {
            return "the capture did not begin with the strip playing";
        }
        for (int channel = 0; channel < 2; ++channel) {
            const std::vector<float>& captured = peer.captured(channel);
            const auto gainAt = [&](std::size_t n) {
                return captured[n] / (before[channel] * rampAt(n + 4096 - *delay));
            };
            std::size_t silent = JackPeer::CAPTURED;
            while (silent > 0 && captured[silent - 1] == 0.0f) {
                --silent;
            }
            // The mute was sent once 8,192 frames were captured.
            if (silent + 256 > JackPeer::CAPTURED || silent < 8192) {
                return "no silence at the capture's end, or silence before the mute";
            }
            for (std::size_t j = 1; j <= 1024; ++j) {
                const double g = std::min(1.0, static_cast<double>(j) / 960.0);
                const double expected = 3.0 * g * g - 2.0 * g * g * g;
                // One frame either way: the gain's sum of 960 steps may reach 0 a frame late.
                if (std::fabs(gainAt(silent - j) - expected) > 2e-3) {
                    return "channel " + std::to_string(channel) + ": gain " + std::to_string(gainAt(silent - j)) +
                           " at " + std::to_string(j) + " frames before the silence, not " + std::to_string(expected);
                }
            }
        }
        return {};
    }

    SmartPtr<orrery::core::ModelObject> mTrack;
};

TEST_F(JackTrackStripEndToEndTest, APeersRampPlaysThroughTheStripAtItsVolumeAndPanAndTheMuteSilencesIt20msLater)
{
    JackServer server;
    ASSERT_TRUE(server.start());
    const SmartPtr<orrery::core::ModelObject> document = newTrackProject();
    std::optional<frontend::EngineHarness::ProjectConnection> project = startWithProject(*document);
    ASSERT_TRUE(project.has_value()) << mHarness->getErrors();
    ASSERT_TRUE(mHarness->waitForOutput("Connected to project 5", PATIENCE)) << mHarness->getErrors();
    connectPeer();
    frontend::FrontEndConnection& connection = *project->connection;

    // The strip's constant centre pan passes both sides at the volume alone; off the centre the pan law applies.
    const float half = std::pow(10.0f, -6.02f / 20.0f);
    const std::array<double, 2> offCentre = panGains(0.5);
    const struct {
        const char* what;
        SmartPtr<orrery::core::ModelObject> edit;
        Gains gains;
    } steps[] = {
        {"as stored: 0 dB, centre", nullptr, {1.0f, 0.5f, 0.0f, 0.0f}},
        {"-6.02 dB", decibelsOrPan("volume", -6.02), {half, 0.5f * half, 0.0f, 0.0f}},
        {"pan 0.5", decibelsOrPan("pan", 0.5),
         {half * static_cast<float>(offCentre[0]), 0.5f * half * static_cast<float>(offCentre[1]), 0.0f, 0.0f}},
        {"centre again", decibelsOrPan("pan", 0.0), {half, 0.5f * half, 0.0f, 0.0f}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.edit) {
            connection.send(*step.edit);
        }
        ASSERT_TRUE(eventually([&] { return steady(step.gains, CLOSE); }, 20s)) << "the strip did not play that";
    }

    const Gains playing = steps[std::size(steps) - 1].gains;
    std::string fault = "every capture had an xrun";
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int xruns = mPeer->xruns();
        ASSERT_TRUE(mPeer->restartCapture());
        ASSERT_TRUE(eventually([this] { return mPeer->capturedFrames() >= 8192; }));
        connection.send(*mute(true));
        ASSERT_TRUE(eventually([this] { return mPeer->capturedFrames() == JackPeer::CAPTURED; }, 10s));
        const std::string seen = fadesToSilence(*mPeer, playing);
        if (mPeer->xruns() == xruns || seen.empty()) {
            fault = seen;
            break;
        }
        connection.send(*mute(false));
        ASSERT_TRUE(eventually([&] { return steady(playing, CLOSE); }, 20s)) << "the strip did not open again";
    }
    EXPECT_EQ(fault, "");
    mPeer.reset();
    connection.close();
    stopEngine();
}

/// A track whose input selector picks the stereo source on inputs (0, 1), monitored as the document sets it, with
/// an empty device chain: its post-fader source feeds the master track's input summation, and the master's
/// post-fader source, the master waiting for the track, plays on a stereo destination on device outputs (2, 3).
class JackMonitoredTrackEndToEndTest : public JackTrackStripEndToEndTest {
protected:
    /// With withSecondTrack, a second track beside it sums the same source through its input summation into
    /// the master, which waits for both.
    SmartPtr<orrery::core::ModelObject> newMonitoredTrackProject(bool withSecondTrack = false)
    {
        SmartPtr<orrery::core::ModelObject> document = process_test::newProjectDocument(*mModel, 1);
        auto& project = dynamic_cast<core::KestrelDocument&>(*document);
        using core::AudioBusType;
        const auto stereo = newBus("engine_hardware_audio_source", STEREO_SOURCE, AudioBusType::STEREO, {0, 1});
        project.insertIntoEngineHardwareAudioSources(stereo.get(), 0);
        mTrack = frontend::newCompleteObject(*mModel, String("kestrel_core.track"), TRACK, mNextId);
        orrery::core::ModelObject& selector = held(*mTrack, "track_source");
        process_test::singleRelationship(selector, "engine_source").replaceValue(selector, stereo.get());
        using engine_configuration::testing::storeRead;
        storeRead<orrery::core::BoolAttributeDefinition>(*mTrack, "auto_monitor", false);
        storeRead<orrery::core::BoolAttributeDefinition>(*mTrack, "monitor", true);
        orrery::core::ModelObject& postFader = held(*mTrack, "post_fader_source");
        configureBus(postFader, AudioBusType::STEREO, {});
        auto& group = dynamic_cast<core::TrackGroup&>(*project.getTrackGroup());
        group.insertIntoOwnedMainTracks(mTrack.get(), 0);
        // The master track sums the track's output, so it waits for the track's block, as the front end lists it.
        auto& master = dynamic_cast<core::TrackBase&>(*group.getMasterTrack());
        master.insertIntoPrerequisiteTracks(mTrack.get(), 0);
        orrery::core::ModelObject& summation = held(master, "input_summation_point");
        configureBus(summation, AudioBusType::STEREO, {});
        dynamic_cast<core::DestinationIoBus&>(summation).insertIntoSources(&postFader, 0);
        orrery::core::ModelObject& masterPostFader = held(master, "post_fader_source");
        configureBus(masterPostFader, AudioBusType::STEREO, {});
        const auto destination =
            newBus("engine_hardware_audio_destination", STEREO_DESTINATION, AudioBusType::STEREO, {2, 3});
        dynamic_cast<core::DestinationIoBus&>(*destination).insertIntoSources(&masterPostFader, 0);
        project.insertIntoEngineHardwareAudioDestinations(destination.get(), 0);
        if (withSecondTrack) {
            const SmartPtr<orrery::core::ModelObject> second =
                frontend::newCompleteObject(*mModel, String("kestrel_core.track"), TRACK + 1, mNextId);
            orrery::core::ModelObject& input = held(*second, "input_summation_point");
            configureBus(input, AudioBusType::STEREO, {});
            dynamic_cast<core::DestinationIoBus&>(input).insertIntoSources(stereo.get(), 0);
            orrery::core::ModelObject& output = held(*second, "post_fader_source");
            configureBus(output, AudioBusType::STEREO, {});
            group.insertIntoOwnedMainTracks(second.get(), 1);
            master.insertIntoPrerequisiteTracks(second.get(), 1);
            dynamic_cast<core::DestinationIoBus&>(summation).insertIntoSources(&output, 1);
        }
        return document;
    }

    SmartPtr<orrery::core::ModelObject> trackFlag(std::int32_t memberId, bool on) const
    {
        return frontend::RecordBuilder("bool_value_change_request")
            .set("object_id", TRACK)
            .set("property_id", memberId)
            .set("value", on)
            .build();
    }

    /// Whether a fresh capture plays the outputs at gains (within the relative tolerance) in every period at one
    /// delay. A late cycle (an xrun) may move the delay, or spoil a period, once or twice each; a capture without
    /// one must keep it. Empty when it does; else the delays of the periods.
    std::string constantDelayFault(const Gains& gains, float tolerance)
    {
        const int xruns = mPeer->xruns();
        if (!mPeer->restartCapture() ||
            !eventually([this] { return mPeer->capturedFrames() == JackPeer::CAPTURED; }, 10s)) {
            return "no capture";
        }
        std::vector<std::optional<std::size_t>> delays;
        std::string shown;
        int changes = 0;
        for (std::size_t start = 0; start + 256 <= JackPeer::CAPTURED; start += 256) {
            delays.push_back(delayOf(*mPeer, start, gains, tolerance));
            shown += delays.back().has_value() ? std::to_string(*delays.back()) + " " : "- ";
            changes += !delays.back().has_value() || (delays.size() > 1 && delays.back() != delays[delays.size() - 2]);
        }
        return changes <= 2 * (mPeer->xruns() - xruns) ? std::string() : shown;
    }
};

TEST_F(JackMonitoredTrackEndToEndTest, AMonitoredInputPassesTheEmptyChainAndTheMasterAtItsGainUntilTheTrackIsOff)
{
    using Track = core::TrackClass;
    constexpr std::int32_t ACTIVE = core::ChannelClass::ActiveAttributeDefinition::ID;
    JackServer server;
    ASSERT_TRUE(server.start());
    const SmartPtr<orrery::core::ModelObject> document = newMonitoredTrackProject(true);
    std::optional<frontend::EngineHarness::ProjectConnection> project = startWithProject(*document);
    ASSERT_TRUE(project.has_value()) << mHarness->getErrors();
    ASSERT_TRUE(mHarness->waitForOutput("Connected to project 5", PATIENCE)) << mHarness->getErrors();
    connectPeer();
    frontend::FrontEndConnection& connection = *project->connection;

    // The track's strip at -6.02 dB, the second track's and the master's at 0 dB, all centred: the volumes alone,
    // summed, at one delay throughout.
    const float half = std::pow(10.0f, -6.02f / 20.0f);
    const Gains playing{1.0f + half, 0.5f * (1.0f + half), 0.0f, 0.0f};
    connection.send(*decibelsOrPan("volume", -6.02));
    ASSERT_TRUE(eventually([&] { return steady(playing, CLOSE); }, 20s)) << "the input did not reach the output";
    EXPECT_EQ(constantDelayFault(playing, CLOSE), "") << "the input's delay to the output moved";

    // Not monitored: the track's input does not pass, the second track plays on; monitored again, it passes.
    const Gains second{1.0f, 0.5f, 0.0f, 0.0f};
    connection.send(*trackFlag(Track::MonitorAttributeDefinition::ID, false));
    EXPECT_TRUE(eventually([&] { return steady(second, CLOSE); }, 20s)) << "an unmonitored input played";
    connection.send(*trackFlag(Track::MonitorAttributeDefinition::ID, true));
    ASSERT_TRUE(eventually([&] { return steady(playing, CLOSE); }, 20s)) << "monitoring did not come back";

    // "active" off: the track is silent from one period's start on, no period of stale audio between, and the
    // master, which waits for the tracks that run, plays the second track on.
    expectSwitchAtAPeriod(connection, trackFlag(ACTIVE, false), trackFlag(ACTIVE, true), playing, second, CLOSE);
    // On again, it plays as before.
    connection.send(*trackFlag(ACTIVE, true));
    EXPECT_TRUE(eventually([&] { return steady(playing, CLOSE); }, 20s)) << "the track did not play again";
    mPeer.reset();
    connection.close();
    stopEngine();
}

TEST_F(JackMonitoredTrackEndToEndTest, AnArmedTracksTakeIsTheRampItsInputPlayedWithoutAFrameLostOrRepeated)
{
    using Transport = core::TransportClass;
    constexpr std::int32_t PROVIDER = 2201;
    JackServer server;
    ASSERT_TRUE(server.start());
    const SmartPtr<orrery::core::ModelObject> document = newMonitoredTrackProject();
    auto& project = dynamic_cast<core::KestrelDocument&>(*document);
    const SmartPtr<orrery::core::ModelObject> provider = frontend::newCompleteObject(
        *mModel, String("kestrel_core.engine_recorded_file_name_provider"), PROVIDER, mNextId);
    using engine_configuration::testing::storeRead;
    storeRead<orrery::core::StringAttributeDefinition>(*provider, "base_name", String("take"));
    storeRead<orrery::core::Int32AttributeDefinition>(*provider, "recording_number", 1);
    project.insertIntoRecordedFileNameProviders(provider.get(), 0);
    orrery::core::ModelObject& recorder = held(*mTrack, "track_recorder");
    process_test::singleRelationship(recorder, "recorded_file_name_provider").replaceValue(recorder, provider.get());
    storeRead<orrery::core::BoolAttributeDefinition>(*mTrack, "arm", true);
    const std::int32_t transport = project.getTransport()->getObjectId();
    const std::int32_t recorderId = recorder.getObjectId();

    std::optional<frontend::EngineHarness::ProjectConnection> served = startWithProject(*document);
    ASSERT_TRUE(served.has_value()) << mHarness->getErrors();
    ASSERT_TRUE(mHarness->waitForOutput("Connected to project 5", PATIENCE)) << mHarness->getErrors();
    connectPeer();
    frontend::FrontEndConnection& connection = *served->connection;
    ASSERT_TRUE(eventually([&] { return steady({1.0f, 0.5f, 0.0f, 0.0f}); }, 20s)) << "the input did not play";

    // The project's folder is the front end's to say, after the login: it is not stored with the document.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zelkova-jack-take-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    connection.send(*frontend::RecordBuilder("string_value_change_request")
                         .set("object_id", 1)
                         .set("property_id",
                              static_cast<std::int32_t>(core::KestrelDocumentClass::ProjectDirPathAttributeDefinition::ID))
                         .set("value", String(folder.c_str()))
                         .build());
    connection.send(*frontend::RecordBuilder("bool_value_change_request")
                         .set("object_id", transport)
                         .set("property_id", static_cast<std::int32_t>(Transport::RecordAttributeDefinition::ID))
                         .set("value", true)
                         .build());
    const auto invoke = [&](std::int32_t operation) {
        connection.send(*frontend::RecordBuilder("invoke_operation_request")
                             .set("object_id", transport)
                             .set("operation_id", operation)
                             .build());
    };
    const auto until = [&](const std::string& text) {
        return engine_configuration::testing::linesUntil(connection, text, PATIENCE);
    };
    const int xruns = mPeer->xruns();
    invoke(Transport::RequestTransportStartOperationDefinition::ID);
    until(invocation(transport, Transport::TransportStartingOperationDefinition::ID));
    invoke(Transport::TransportReadyToStartOperationDefinition::ID);
    // The file opens, then its clip starts on the timeline, in one report.
    const std::vector<std::string> clipStart =
        until(invocation(recorderId, core::TrackRecorderClass::StartRecordingAudioClipOperationDefinition::ID));
    EXPECT_THAT(clipStart, ::testing::Contains(HasSubstr(invocation(
                               recorderId, core::TrackRecorderClass::StartRecordingAudioFileOperationDefinition::ID))));
    std::this_thread::sleep_for(1s);
    invoke(Transport::RequestTransportStopOperationDefinition::ID);
    const std::vector<std::string> finished =
        until(invocation(recorderId, core::TrackRecorderClass::FinishedWritingAudioFileOperationDefinition::ID));
    EXPECT_THAT(finished.back(), HasSubstr("string_protocol_value = \"\")")) << "the writer reported an error";
    const int lateCycles = mPeer->xruns() - xruns;

    // One take, named after the provider; both channels of the input as played, the right one at half the left,
    // frame after frame.
    std::vector<std::filesystem::path> takes;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "recordings")) {
        takes.push_back(entry.path());
    }
    ASSERT_EQ(takes.size(), 1u) << ::testing::PrintToString(finished);
    EXPECT_THAT(takes[0].filename().string(), ::testing::MatchesRegex("take-[0-9]+\\.wav"));
    SF_INFO info{};
    SNDFILE* take = sf_open(takes[0].c_str(), SFM_READ, &info);
    ASSERT_NE(take, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_GT(info.frames, 24000) << "less than half the second recorded";
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(take, samples.data(), info.frames), info.frames);
    sf_close(take);
    ASSERT_EQ(info.channels, 2);
    ASSERT_FALSE(samples.empty());
    // 24 bits hold the ramp's steps exactly, but for its top, 1, which they hold one step below.
    constexpr float STEP = 1.0f / 8388608.0f;
    const jack_nframes_t period = jack_get_buffer_size(mPeer->client());
    const RampBreaks breaks = rampBreaks(
        static_cast<std::size_t>(info.frames), [&](std::size_t n, int channel) { return samples[2 * n + channel]; },
        0.5f, STEP, period);
    // On the timeline: the clip starts at the transport's start, beat 0, with the file's first frame. The device
    // takes its input to be at least one period late, or as late as JACK's capture latency of its port when that
    // is more, and the take skips that much at its start; so its first frame is what the peer played that many
    // frames after JACK's transport frame 0, where the project's transport began. Each late cycle about the
    // start may shift that by a period: the engine's transport begins a cycle after JACK's, or the peer loses a
    // period of its ramp before the take's first frame.
    EXPECT_THAT(clipStart.back(), HasSubstr("(int32_protocol_value = 0, double_protocol_value = 0.0, "
                                            "int32_protocol_value = 1, double_protocol_value = 0.0, "
                                            "double_protocol_value = 0.0)"))
        << "note id, start beat, file id, beats and seconds in the file";
    jack_latency_range_t capture{};
    jack_port_get_latency_range(jack_port_by_name(mPeer->client(), "Zelkova:I1"), JackCaptureLatency, &capture);
    const std::uint64_t compensation = std::max<std::uint64_t>(capture.max, period);
    const std::int64_t origin = mPeer->rampAtTransportStart();
    ASSERT_GE(origin, 0) << "the peer saw no rolling transport";
    const auto offset =
        static_cast<std::int64_t>((rampPositionOf(samples[0]) - static_cast<std::uint64_t>(origin) - compensation) % 4096);
    const std::int64_t shift = offset > 2048 ? offset - 4096 : offset;
    EXPECT_TRUE(shift == 0 || (shift % period == 0 && std::abs(shift) <= lateCycles * std::int64_t{period}))
        << "the take begins at the ramp's frame " << rampPositionOf(samples[0]) % 4096 << ", the transport at "
        << origin % 4096 << ", the input's compensated latency is " << compensation << "; " << lateCycles
        << " late cycles";
    // A take across no late cycle is whole.
    EXPECT_LE(breaks.stretches, 2 * lateCycles) << breaks.frames << " frames leave the ramp, in stretches from frames "
                                                << breaks.starts << "; " << lateCycles << " late cycles";
    std::filesystem::remove_all(folder);
    mPeer.reset();
    connection.close();
    stopEngine();
}

TEST_F(JackEndToEndTest, ConnectToJackWithoutAServerReportsTheErrorAndLoadsNothing)
{
    useJackServer(uniqueJackServerName());
    start(false);
    linesUntil(invocation(ROOT_ID, Root::EngineOpenedAudioDeviceOperationDefinition::ID));
    send(frontend::RecordBuilder("invoke_operation_request")
             .set("object_id", JACK_ID)
             .set("operation_id", static_cast<std::int32_t>(JackAudioHostApiClass::ConnectToJackOperationDefinition::ID)));
    const std::vector<std::string> lines = linesUntil("5801 = ");
    EXPECT_THAT(lines, ::testing::Contains(HasSubstr(
                           change("bool", JackAudioHostApiClass::IsJackInstalledAttributeDefinition::ID, "true"))));
    EXPECT_THAT(lines.back(), HasSubstr(change("string", AudioHostApiClass::ErrorMessageAttributeDefinition::ID,
                                               "\"Unable to connect to the JACK server\"")));
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(HasSubstr(JACK_INVOCATION))))
        << "no port list: the host API was not loaded";
    stopEngine();
}

} // namespace
} // namespace kst::preferences::testing
