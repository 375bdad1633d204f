// Edits a front end makes to the demo project while the engine plays it on its dummy device, through the engine
// executable and the scripted front end over real TCP: tracks deleted while they play or record, a playing clip's
// slot deleted, voice counts changed, out-of-range pre-rolls and tempi, and a soak of 10,000 random edits of these
// kinds while it plays (its seed printed, or taken from ZELKOVA_SOAK_SEED). After the edits the engine keeps serving:
// an offline render of the master track finishes and sox reads the file, and the engine ends with status 0 and
// no sanitizer report on its error stream.
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/LauncherClips.h"
#include "engine/process/tests/ProjectDocument.h"

#include "engine/media/tests/WaveTestSupport.h"
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/DeviceContentsBase.h"
#include "engine/model/core/MatrixSlotBase.h"
#include "engine/model/core/MatrixTrackSlots.h"
#include "engine/model/core/MatrixTrackSlotsBase.h"
#include "engine/model/core/NoteOrClipEvent.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/model/core/TrackGroupBase.h"
#include "engine/model/core/TrackBase.h"
#include "engine/model/core/TransportBase.h"
#include "tools/frontend/tests/ListEditRequests.h"

#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/EngineHarness.h"
#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/RenderStep.h"
#include "tools/frontend/ServedProjects.h"

#include "base/core/tests/BesideTestProgram.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using base::core::tests::besideTestProgram;

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using namespace std::chrono_literals;

constexpr auto EDIT_PATIENCE = 60s;
/// The demo's objects the edits name.
constexpr std::int32_t DEMO_PROJECT_ID = 100;
constexpr std::int32_t TRANSPORT = 2;
constexpr std::int32_t ROOT_GROUP = 21;
constexpr std::int32_t MAIN_TRACKS = core::TrackGroupClass::OwnedMainTracksRelationshipDefinition::ID;
constexpr std::int32_t INSTRUMENT_TRACK = 1000;
constexpr std::int32_t INSTRUMENT_SLOTS = 1107;
constexpr std::int32_t INSTRUMENT_CONTENTS = 1085;
constexpr std::int32_t ALLOCATED_VOICES = core::DeviceContentsClass::AllocatedVoicesAttributeDefinition::ID;
/// Ids of the objects the tests add, from the first one up.
constexpr std::int32_t LAUNCHER_CLIP = 5000;
constexpr std::int32_t LAUNCHER_SLOT = 5001;
constexpr std::int32_t NESTED_GROUP = 5002;
constexpr std::int32_t FIRST_FREE_ID = 5003;
constexpr std::int32_t TEMPO_ATOM = 100;
/// The tempo's "value".
constexpr std::int32_t TEMPO_VALUE = 712;
/// The render's 8 beats at the fastest tempo, 999 beats per minute, at the dummy device's 48 kHz.
constexpr double FASTEST_RENDER_FRAMES = 8.0 * 60.0 / 999.0 * 48000.0;

class DemoEditsEndToEndTest : public ::testing::Test {
protected:
    DemoEditsEndToEndTest()
    {
        common_atoms::registerKestrelCommonAtomsModule(*mModel);
        std::filesystem::remove_all(mDirectory);
        std::filesystem::create_directories(mDirectory);
    }

    ~DemoEditsEndToEndTest() override { std::filesystem::remove_all(mDirectory); }

    /// Serves the demo's configuration and project, its document as edit left it, until the engine has connected
    /// to the project.
    void start(const std::function<void(ModelObject& document)>& edit = {})
    {
        mConfiguration =
            frontend::readDocumentFile(*mModel, besideTestProgram(ENGINE_PROCESS_DEMO_PROJECT_CONFIGURATION).c_str());
        mDocument = frontend::readDocumentFile(*mModel, besideTestProgram(ENGINE_PROCESS_DEMO_PROJECT).c_str(),
                                               frontend::JSONMembers::ALL);
        // A shared memory of this process's own: the demo's fixed name would let parallel runs open each other's.
        dynamic_cast<orrery::core::StringAttributeDefinition&>(
            *mDocument->getClassDefinition()->getMember(base::core::String("engine_shared_memory_name")))
            .setValueSilently(*mDocument,
                              base::core::String(("zelkova-demo-edits-" + std::to_string(::getpid())).c_str()));
        if (edit) {
            edit(*mDocument);
        }
        mSharedMemory = frontend::createProjectSharedMemory(*mDocument);
        frontend::setProjectDirectory(*mDocument, mDirectory.string());
        mTask = &frontend::queueMasterTrackRender(*mModel, *mDocument, "after-edits.wav");
        // What the front end makes from now on takes ids after every id the document holds, the task's too.
        std::vector<ModelObject*> objects{mDocument.get()};
        mDocument->collectDescendants(objects);
        for (const ModelObject* object : objects) {
            mNextId = std::max(mNextId, object->getObjectId() + 1);
        }

        mHarness.startEngine(besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM), {std::to_string(mHarness.getPort())});
        ASSERT_TRUE(mHarness.acceptMidiProvider(EDIT_PATIENCE)) << mHarness.getErrors();
        mConfigurationConnection = mHarness.acceptConfiguration(EDIT_PATIENCE);
        ASSERT_TRUE(mConfigurationConnection) << mHarness.getErrors();
        mConfigurationConnection->serveLogin(*mConfiguration);
        std::optional<frontend::EngineHarness::ProjectConnection> project = mHarness.acceptProject(EDIT_PATIENCE);
        ASSERT_TRUE(project && project->connection->getHandshake().id == DEMO_PROJECT_ID) << mHarness.getErrors();
        mProject = std::move(project->connection);
        mProject->serveLogin(*mDocument);
        ASSERT_TRUE(receives([&](ModelObject& record) {
            return frontend::operationInvokedOn(record, *mDocument) == "engine_connected";
        })) << mHarness.getErrors();
    }

    /// Whether a record the engine sends meets wanted within the patience.
    bool receives(const std::function<bool(ModelObject& record)>& wanted)
    {
        const auto deadline = std::chrono::steady_clock::now() + EDIT_PATIENCE;
        while (std::chrono::steady_clock::now() < deadline) {
            const SmartPtr<ModelObject> record = mProject->nextReceived(1s);
            if (record && wanted(*record)) {
                return true;
            }
        }
        return false;
    }

    /// Sends record; a connection the engine closed fails the test with the engine's error stream.
    void send(const SmartPtr<ModelObject>& record)
    {
        try {
            mProject->send(*record);
        } catch (const base::core::Exception& error) {
            FAIL() << error.getMessage().toUtf8() << "\n" << mHarness.getErrors();
        }
    }

    void invokeOnTransport(std::int32_t operation)
    {
        send(frontend::RecordBuilder("invoke_operation_request")
                 .set("object_id", TRANSPORT)
                 .set("operation_id", operation)
                 .build());
    }

    /// The transport's start handshake, as the front end runs it, until the transport says it started (unless
    /// waitForStart is false).
    void play(bool waitForStart = true)
    {
        invokeOnTransport(core::TransportClass::RequestTransportStartOperationDefinition::ID);
        invokeOnTransport(core::TransportClass::TransportReadyToStartOperationDefinition::ID);
        if (!waitForStart) {
            return;
        }
        ModelObject& transport = *process_test::singleRelationship(*mDocument, "transport").getValue(*mDocument);
        ASSERT_TRUE(receives([&](ModelObject& record) {
            return frontend::operationInvokedOn(record, transport) == "transport_started";
        })) << mHarness.getErrors();
    }

    void setBool(std::int32_t object, std::int32_t member, bool value)
    {
        send(frontend::RecordBuilder("bool_value_change_request")
                 .set("object_id", object)
                 .set("property_id", member)
                 .set("value", value)
                 .build());
    }

    void setInt32(std::int32_t object, std::int32_t member, std::int32_t value)
    {
        send(frontend::RecordBuilder("int32_value_change_request")
                 .set("object_id", object)
                 .set("property_id", member)
                 .set("value", value)
                 .build());
    }

    /// Deletes the instrument track from the root group and sends it back as the document holds it, its output
    /// in the master's summation and itself among the master's prerequisites again.
    void deleteTheTrackAndSendItBack(std::chrono::milliseconds gap)
    {
        auto& root = dynamic_cast<core::TrackGroup&>(*findObject(*mDocument, ROOT_GROUP));
        ModelObject& track = *root.getOwnedMainTracksItem(0);
        ModelObject& master = *root.getMasterTrack();
        ModelObject& summation = *process_test::singleRelationship(master, "input_summation_point").getValue(master);
        ModelObject& output = *process_test::singleRelationship(track, "post_fader_source_with_delay").getValue(track);
        const auto memberId = [](ModelObject& object, const char* name) {
            return object.getClassDefinition()->getMember(base::core::String(name))->getId();
        };
        send(model_test::deletion(ROOT_GROUP, MAIN_TRACKS, 0));
        std::this_thread::sleep_for(gap);
        send(frontend::RecordBuilder("insert_item_from_data_change_request")
                 .set("object_id", ROOT_GROUP)
                 .set("relationship_id", MAIN_TRACKS)
                 .set("insert_index", 0)
                 .set("object_data", frontend::toCompactBinary(track))
                 .build());
        send(model_test::insertionOfId(summation.getObjectId(), memberId(summation, "sources"), output.getObjectId(),
                                       0));
        send(model_test::insertionOfId(master.getObjectId(), memberId(master, "prerequisite_tracks"),
                                       INSTRUMENT_TRACK, 0));
    }

    /// A looped clip in the instrument track's first launcher slot.
    void addLauncherClip(ModelObject& document)
    {
        const SmartPtr<ModelObject> clip = newCompleteObject("instrument_note_clip_event", LAUNCHER_CLIP);
        loopClipContentOverFourBeats(*dynamic_cast<core::NoteOrClipEvent&>(*clip).getContentTimeline());
        const SmartPtr<ModelObject> slot = newCompleteObject("matrix_slot", LAUNCHER_SLOT);
        process_test::singleRelationship(*slot, "clip").replaceValue(*slot, clip.get());
        auto* slots = dynamic_cast<core::MatrixTrackSlots*>(findObject(document, INSTRUMENT_SLOTS));
        ASSERT_NE(slots, nullptr);
        slots->insertIntoSlots(slot.get(), 0);
    }

    /// Plays and launches the clip of addLauncherClip, quantised to the next bar, and waits until it plays.
    void playLauncherClip()
    {
        play();
        send(queuedLauncherAction(*mModel, INSTRUMENT_TRACK, "launch_clip_quantized_queued_matrix_action",
                                  LAUNCHER_CLIP, mNextId));
        // The first bar at 120 beats per minute ends two seconds after the start.
        std::this_thread::sleep_for(2500ms);
    }

    SmartPtr<ModelObject> newCompleteObject(const char* className, std::int32_t id)
    {
        return frontend::newCompleteObject(*mModel, base::core::String("kestrel_core.") + className, id, mNextId);
    }

    static ModelObject* findObject(ModelObject& root, std::int32_t id)
    {
        std::vector<ModelObject*> objects{&root};
        root.collectDescendants(objects);
        for (ModelObject* object : objects) {
            if (object->getObjectId() == id) {
                return object;
            }
        }
        return nullptr;
    }

    /// The render of the master track that the front end asks for now finishes, and sox reads its file.
    void expectRenderReadBySox()
    {
        send(frontend::processRenderQueueRequest(*mDocument));
        std::optional<frontend::RenderOutcome> outcome;
        ASSERT_TRUE(receives([&](ModelObject& record) {
            outcome = frontend::findRenderOutcome(record, *mTask);
            return outcome.has_value();
        })) << mHarness.getErrors();
        EXPECT_TRUE(outcome->successful) << outcome->reason << "\n" << mHarness.getErrors();
        std::string report;
        EXPECT_EQ(engine::tests::runCapturing("soxi '" + renderedFile().string() + "'", report), 0) << report;
    }

    /// The frames of the rendered file, as soxi counts them; -1 when it cannot read it.
    long renderedFrames() const
    {
        std::string report;
        if (engine::tests::runCapturing("soxi -s '" + renderedFile().string() + "'", report) != 0) {
            return -1;
        }
        return std::stol(report);
    }

    std::filesystem::path renderedFile() const { return mDirectory / "after-edits.wav"; }

    /// The engine ends with status 0 once its front end closes, and its error stream holds no sanitizer report.
    void expectCleanExit()
    {
        mConfigurationConnection->close();
        EXPECT_EQ(mHarness.waitForExit(EDIT_PATIENCE), std::optional<int>(0)) << mHarness.getErrors();
        const std::string errors = mHarness.getErrors();
        EXPECT_EQ(errors.find("runtime error:"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("AddressSanitizer"), std::string::npos) << errors;
    }

    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    const std::filesystem::path mDirectory =
        std::filesystem::temp_directory_path() / ("demo-edits-" + std::to_string(::getpid()));
    SmartPtr<ModelObject> mConfiguration;
    SmartPtr<ModelObject> mDocument;
    SmartPtr<base::core::SharedMemory> mSharedMemory;
    ModelObject* mTask = nullptr;
    std::int32_t mNextId = FIRST_FREE_ID;
    frontend::EngineHarness mHarness;
    std::unique_ptr<frontend::FrontEndConnection> mConfigurationConnection;
    std::unique_ptr<frontend::FrontEndConnection> mProject;
};

/// What the transport does when the edit comes; the last: it plays, and the track lies in a group nested in the
/// root group (whose master still sums the track's source), which the edit deletes with the track.
enum class Transport { STOPPED, PLAYING, RECORDING, PLAYING_IN_A_NESTED_GROUP };

class TrackDeletionEndToEndTest : public DemoEditsEndToEndTest, public ::testing::WithParamInterface<Transport> {};

// The master's summation lets go of the deleted track's source in the block the track's node goes, not when the
// track's objects are freed after it.
TEST_P(TrackDeletionEndToEndTest, TheInstrumentTrackDeletedFromItsGroupLeavesTheMastersSummation)
{
    const bool recording = GetParam() == Transport::RECORDING;
    if (GetParam() != Transport::PLAYING_IN_A_NESTED_GROUP) {
        start();
    } else {
        start([&](ModelObject& document) {
            auto& root = dynamic_cast<core::TrackGroup&>(*findObject(document, ROOT_GROUP));
            const SmartPtr<ModelObject> track(root.getOwnedMainTracksItem(0));
            ASSERT_EQ(track->getObjectId(), INSTRUMENT_TRACK);
            const SmartPtr<ModelObject> nested = newCompleteObject("track_group", NESTED_GROUP);
            root.removeFromOwnedMainTracks(track.get(), 0, false);
            dynamic_cast<core::TrackGroup&>(*nested).insertIntoOwnedMainTracks(track.get(), 0);
            root.insertIntoOwnedMainTracks(nested.get(), 0);
        });
    }
    if (recording) {
        setBool(INSTRUMENT_TRACK, core::TrackClass::ArmAttributeDefinition::ID, true);
        setBool(TRANSPORT, core::TransportClass::RecordAttributeDefinition::ID, true);
    }
    if (GetParam() != Transport::STOPPED) {
        play(!recording);
        std::this_thread::sleep_for(300ms);
    }
    send(model_test::deletion(ROOT_GROUP, MAIN_TRACKS, 0));
    std::this_thread::sleep_for(200ms);
    invokeOnTransport(core::TransportClass::RequestTransportStopOperationDefinition::ID);
    expectRenderReadBySox();
    expectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(StoppedPlayingOrRecording, TrackDeletionEndToEndTest,
                         ::testing::Values(Transport::STOPPED, Transport::PLAYING, Transport::RECORDING,
                                           Transport::PLAYING_IN_A_NESTED_GROUP));

// The front end deletes the instrument track, sends it back with the ids it had, and routes it into the master
// again, while the transport plays.
TEST_F(DemoEditsEndToEndTest, ATrackDeletedAndSentBackWithItsIdsThenRoutedPlaysOn)
{
    start();
    play();
    std::this_thread::sleep_for(300ms);
    deleteTheTrackAndSendItBack(200ms);
    std::this_thread::sleep_for(300ms);
    invokeOnTransport(core::TransportClass::RequestTransportStopOperationDefinition::ID);
    expectRenderReadBySox();
    // The track sent back plays its notes into the render.
    engine::WaveSampleFile wave;
    const std::vector<float> samples = engine::tests::readAllFrames(engine::tests::openForRead(wave, renderedFile().string()));
    float peak = 0.0f;
    for (const float sample : samples) {
        peak = std::max(peak, std::fabs(sample));
    }
    EXPECT_GT(peak, 0.05f);
    expectCleanExit();
}

// The front end deletes the playing clip's slot, or the clip alone, without telling the track first: the clip
// stops and the lanes that play it let go of it in the block its node goes.
TEST_F(DemoEditsEndToEndTest, ThePlayingLauncherClipsSlotDeletedLeavesNoLaneOnTheClip)
{
    start([&](ModelObject& document) { addLauncherClip(document); });
    playLauncherClip();
    send(model_test::deletion(INSTRUMENT_SLOTS, core::MatrixTrackSlotsClass::SlotsRelationshipDefinition::ID, 0));
    std::this_thread::sleep_for(300ms);
    expectRenderReadBySox();
    expectCleanExit();
}

TEST_F(DemoEditsEndToEndTest, ThePlayingLauncherClipDeletedFromItsSlotLeavesNoLaneOnIt)
{
    start([&](ModelObject& document) { addLauncherClip(document); });
    playLauncherClip();
    send(frontend::RecordBuilder("set_pointer_value_to_null_change_request")
             .set("object_id", LAUNCHER_SLOT)
             .set("property_id", static_cast<std::int32_t>(core::MatrixSlotClass::ClipRelationshipDefinition::ID))
             .build());
    std::this_thread::sleep_for(300ms);
    expectRenderReadBySox();
    expectCleanExit();
}

// 10,000 random edits while the project plays, each drawn from a seeded generator: voice counts (some out of
// range), tempi (some above the range or not finite), the launcher clip launched, taken from its slot, its slot
// deleted and sent back, the instrument track deleted and sent back, the transport stopped and started. The edits
// follow what the engine holds, so each names objects that exist; the engine serves on throughout.
TEST_F(DemoEditsEndToEndTest, TenThousandRandomEditsOfThePlayingProjectLeaveItServing)
{
    const char* given = std::getenv("ZELKOVA_SOAK_SEED");
    const auto seed = given != nullptr ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                                       : static_cast<std::uint32_t>(std::random_device()());
    std::cout << "Edit seed " << seed << " (ZELKOVA_SOAK_SEED reproduces it)" << std::endl;
    SCOPED_TRACE("edit seed " + std::to_string(seed));
    start([&](ModelObject& document) { addLauncherClip(document); });
    play();
    ModelObject* slot = findObject(*mDocument, LAUNCHER_SLOT);
    ASSERT_NE(slot, nullptr);
    const std::int32_t slots = core::MatrixTrackSlotsClass::SlotsRelationshipDefinition::ID;
    const std::int32_t voices[] = {1, 2, 4, 8, 16, 64, 0, -1, 666};
    const double tempi[] = {std::numeric_limits<double>::infinity(), 5000.0, -1.0, 1e300};
    // What the engine holds of the launcher: the slot with its clip, the slot alone, or no slot.
    enum class Launcher { CLIP, EMPTY_SLOT, NO_SLOT } launcher = Launcher::CLIP;
    bool playing = true;
    std::mt19937 random(seed);
    for (int edit = 0; edit < 10000 && !HasFatalFailure(); ++edit) {
        const std::uint32_t kind = random() % 100;
        if (kind < 30) {
            setInt32(INSTRUMENT_CONTENTS, ALLOCATED_VOICES, voices[random() % std::size(voices)]);
        } else if (kind < 50) {
            const double bpm = random() % 8 == 0 ? tempi[random() % std::size(tempi)] : 20.0 + random() % 280;
            send(frontend::RecordBuilder("double_value_change_request")
                     .set("object_id", TEMPO_ATOM)
                     .set("property_id", TEMPO_VALUE)
                     .set("value", bpm)
                     .build());
        } else if (kind < 75) {
            const std::uint32_t step = random() % 3;
            if (launcher == Launcher::CLIP && step == 0) {
                send(queuedLauncherAction(*mModel, INSTRUMENT_TRACK, "launch_clip_quantized_queued_matrix_action",
                                          LAUNCHER_CLIP, mNextId));
            } else if (launcher == Launcher::CLIP && step == 1) {
                send(frontend::RecordBuilder("set_pointer_value_to_null_change_request")
                         .set("object_id", LAUNCHER_SLOT)
                         .set("property_id",
                              static_cast<std::int32_t>(core::MatrixSlotClass::ClipRelationshipDefinition::ID))
                         .build());
                launcher = Launcher::EMPTY_SLOT;
            } else if (launcher != Launcher::NO_SLOT) {
                send(model_test::deletion(INSTRUMENT_SLOTS, slots, 0));
                launcher = Launcher::NO_SLOT;
            } else {
                send(frontend::RecordBuilder("insert_item_from_data_change_request")
                         .set("object_id", INSTRUMENT_SLOTS)
                         .set("relationship_id", slots)
                         .set("insert_index", 0)
                         .set("object_data", frontend::toCompactBinary(*slot))
                         .build());
                launcher = Launcher::CLIP;
            }
        } else if (kind < 80) {
            // The track comes back as the document holds it, its slot and clip with it.
            deleteTheTrackAndSendItBack(0ms);
            launcher = Launcher::CLIP;
        } else if (kind < 85) {
            if (playing) {
                invokeOnTransport(core::TransportClass::RequestTransportStopOperationDefinition::ID);
            } else {
                play(false);
            }
            playing = !playing;
        } else {
            setInt32(INSTRUMENT_CONTENTS, ALLOCATED_VOICES, voices[random() % 6]);
        }
        if (edit % 50 == 0) {
            std::this_thread::sleep_for(5ms);
        }
    }
    std::this_thread::sleep_for(300ms);
    invokeOnTransport(core::TransportClass::RequestTransportStopOperationDefinition::ID);
    expectRenderReadBySox();
    expectCleanExit();
}

/// Whether the transport plays when the voice counts change.
class VoiceCountEndToEndTest : public DemoEditsEndToEndTest, public ::testing::WithParamInterface<bool> {};

// The instrument's module reads its output through the voices' outports, which a new count replaces.
TEST_P(VoiceCountEndToEndTest, TheInstrumentsVoicesChangedLivePlayOn)
{
    start();
    if (GetParam()) {
        play();
    }
    for (const std::int32_t voices : {8, 4, 1, 64, 1, 666, 2}) {
        setInt32(INSTRUMENT_CONTENTS, ALLOCATED_VOICES, voices);
        std::this_thread::sleep_for(100ms);
    }
    expectRenderReadBySox();
    expectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(StoppedOrPlaying, VoiceCountEndToEndTest, ::testing::Bool());

struct PreRollCase {
    std::int32_t bars;
    bool record;
};

class PreRollEndToEndTest : public DemoEditsEndToEndTest, public ::testing::WithParamInterface<PreRollCase> {};

// A pre-roll of any count of bars, recording or not, starts the transport without overflowing its beat time.
TEST_P(PreRollEndToEndTest, AnOutOfRangePreRollPlays)
{
    start([](ModelObject& document) {
        ModelObject& transport = *process_test::singleRelationship(document, "transport").getValue(document);
        core::TransportClass::PreRollOnTransportStartAttributeDefinition::in(*transport.getClassDefinition())
            .setValueSilently(transport, GetParam().bars);
        core::TransportClass::RecordAttributeDefinition::in(*transport.getClassDefinition())
            .setValueSilently(transport, GetParam().record);
    });
    play(!GetParam().record);
    std::this_thread::sleep_for(300ms);
    invokeOnTransport(core::TransportClass::RequestTransportStopOperationDefinition::ID);
    expectRenderReadBySox();
    expectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(Bars, PreRollEndToEndTest,
                         ::testing::Values(PreRollCase{std::numeric_limits<std::int32_t>::min(), false},
                                           PreRollCase{std::numeric_limits<std::int32_t>::min(), true},
                                           PreRollCase{std::numeric_limits<std::int32_t>::max(), false},
                                           PreRollCase{-1, true}));

struct TempoCase {
    double bpm;
    /// Whether the document holds it from the login on, or the front end sends it before the render.
    bool live;
};

class TempoEndToEndTest : public DemoEditsEndToEndTest, public ::testing::WithParamInterface<TempoCase> {};

// Every tempo above the range, from the document or live, renders at the fastest tempo.
TEST_P(TempoEndToEndTest, ATempoAboveTheRangeRendersAtTheFastest)
{
    const TempoCase tempo = GetParam();
    start([&](ModelObject& document) {
        if (!tempo.live) {
            ModelObject* atom = findObject(document, TEMPO_ATOM);
            ASSERT_NE(atom, nullptr);
            dynamic_cast<orrery::core::DoubleAttributeDefinition&>(
                *atom->getClassDefinition()->getMember(base::core::String("value")))
                .setValueSilently(*atom, tempo.bpm);
        }
    });
    if (tempo.live) {
        send(frontend::RecordBuilder("double_value_change_request")
                 .set("object_id", TEMPO_ATOM)
                 .set("property_id", TEMPO_VALUE)
                 .set("value", tempo.bpm)
                 .build());
        std::this_thread::sleep_for(200ms);
    }
    expectRenderReadBySox();
    EXPECT_NEAR(static_cast<double>(renderedFrames()), FASTEST_RENDER_FRAMES, 1024.0) << mHarness.getErrors();
    expectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(AboveTheRange, TempoEndToEndTest,
                         ::testing::Values(TempoCase{5000.0, false}, TempoCase{1e300, false},
                                           TempoCase{std::numeric_limits<double>::infinity(), false},
                                           TempoCase{5000.0, true}, TempoCase{1e300, true}));

} // namespace
} // namespace kst::engine_configuration::testing
