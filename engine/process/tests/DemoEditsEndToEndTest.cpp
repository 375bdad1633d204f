// Edits a front end makes to the demo project while the engine plays it on its dummy device, through the engine
// executable and the scripted front end over real TCP: tracks deleted while they play or record, a playing clip's
// slot deleted, voice counts changed, out-of-range pre-rolls and tempi, and a soak of 10,000 random edits of these
// kinds and of devices, modulators, automation, Link and groups while it plays (its seed printed, or taken from
// ZELKOVA_SOAK_SEED). After the edits the engine keeps serving: an offline render of the master track finishes and
// sox reads the file, and the engine ends with status 0 and no sanitizer report on its error stream.
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/LauncherClips.h"
#include "engine/process/tests/ProjectDocument.h"

#include "engine/media/tests/WaveTestSupport.h"
#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"
#include "engine/model/core/AutomationLaneBase.h"
#include "engine/model/core/AuxiliaryDeviceGridBase.h"
#include "engine/model/core/BoolValueEventBase.h"
#include "engine/model/core/DeviceChainBase.h"
#include "engine/model/core/DeviceContentsBase.h"
#include "engine/model/core/EventTimelineBase.h"
#include "engine/model/core/MatrixSlotBase.h"
#include "engine/model/core/MatrixTrackSlots.h"
#include "engine/model/core/MatrixTrackSlotsBase.h"
#include "engine/model/core/NoteOrClipEvent.h"
#include "engine/model/core/PermanentAutomationLaneBase.h"
#include "engine/model/core/TemporalEventBase.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/model/core/TrackGroupBase.h"
#include "engine/model/core/TrackBase.h"
#include "engine/model/core/TrackTimelineBase.h"
#include "engine/model/core/TransportBase.h"
#include "tools/frontend/tests/ListEditRequests.h"
#include "tools/frontend/tests/RecordValues.h"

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
constexpr std::int32_t TRACK_LANES = core::TrackClass::AutomationLanesRelationshipDefinition::ID;
constexpr std::int32_t CHAIN_DEVICES = core::DeviceChainClass::DevicesRelationshipDefinition::ID;
constexpr std::int32_t POINT_VALUE = core::BoolValueEventClass::ValueAttributeDefinition::ID;
constexpr std::int32_t POINT_TIME = core::TemporalEventClass::TimeAttributeDefinition::ID;
constexpr std::int32_t LANE_ATOM = core::AutomationLaneClass::ValueAtomRelationshipDefinition::ID;
constexpr std::int32_t LANE_TIMELINE =
    core::PermanentAutomationLaneClass::ArrangementTrackAutomationTimelineRelationshipDefinition::ID;
constexpr std::int32_t CHAIN_PLAYING = core::DeviceChainClass::PlaybackDevicesRelationshipDefinition::ID;
constexpr std::int32_t GRID_MODULATORS = core::AuxiliaryDeviceGridClass::AuxiliaryDevicesRelationshipDefinition::ID;
constexpr std::int32_t GRID_PLAYING = core::AuxiliaryDeviceGridClass::PlaybackAuxiliaryDevicesRelationshipDefinition::ID;
/// The share of the soak's edits, out of 100, that edit what addSoakParts added.
constexpr std::uint32_t SOAK_PART_EDITS = 46;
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
        mNextId = std::max(mNextId, frontend::highestObjectId(*mDocument) + 1);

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

    /// The change request named request of member of object, carrying value as field.
    template <typename T>
    void sendChange(const char* request, std::int32_t object, std::int32_t member, const char* field, T value)
    {
        send(frontend::RecordBuilder(request)
                 .set("object_id", object)
                 .set("property_id", member)
                 .set(field, value)
                 .build());
    }

    void setBool(std::int32_t object, std::int32_t member, bool value)
    {
        sendChange("bool_value_change_request", object, member, "value", value);
    }

    void setInt32(std::int32_t object, std::int32_t member, std::int32_t value)
    {
        sendChange("int32_value_change_request", object, member, "value", value);
    }

    /// The id of the member name of object's class.
    static std::int32_t memberIdOf(ModelObject& object, const char* name)
    {
        return object.getClassDefinition()->getMember(base::core::String(name))->getId();
    }

    /// Deletes the instrument track from the group that holds it and sends it back there as the document holds
    /// it, its output in the master's summation and itself among the master's prerequisites again.
    void deleteTheTrackAndSendItBack(std::chrono::milliseconds gap, std::int32_t group = ROOT_GROUP)
    {
        auto& root = dynamic_cast<core::TrackGroup&>(*findObject(*mDocument, ROOT_GROUP));
        ModelObject& track = *findObject(*mDocument, INSTRUMENT_TRACK);
        ModelObject& master = *root.getMasterTrack();
        ModelObject& summation = *process_test::singleRelationship(master, "input_summation_point").getValue(master);
        ModelObject& output = *process_test::singleRelationship(track, "post_fader_source_with_delay").getValue(track);
        send(model_test::deletion(group, MAIN_TRACKS, 0));
        std::this_thread::sleep_for(gap);
        sendBack(group, MAIN_TRACKS, 0, track);
        send(model_test::insertionOfId(summation.getObjectId(), memberIdOf(summation, "sources"),
                                       output.getObjectId(), 0));
        send(model_test::insertionOfId(master.getObjectId(), memberIdOf(master, "prerequisite_tracks"),
                                       INSTRUMENT_TRACK, 0));
    }

    /// Inserts object, as the document holds it, into the list of owner at index.
    void sendBack(std::int32_t owner, std::int32_t list, std::int32_t index, ModelObject& object)
    {
        send(model_test::insertionOfCompactData(owner, list, object, index));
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

    /// What the soak adds to the demo, and the ids it edits: a group nested in the root group after the instrument
    /// track; a lane playing four points of an automation timeline in the track's timeline, which the soak points
    /// at the track's mute once the engine has the project (the document's lane names no atom, so that the lane
    /// and its track can be sent back from it); two modulators in the instrument's modulator grid, playing there;
    /// and a second native device in the master track's chain, not playing, whose chain and grid the instrument's
    /// device and modulators move into.
    struct SoakParts {
        std::int32_t timeline = 0;
        std::vector<std::int32_t> points;
        std::int32_t lane = 0;
        std::int32_t mute = 0;
        /// The instrument track's chain and the master track's.
        std::int32_t chains[2] = {};
        std::int32_t device = 0;
        std::int32_t secondDevice = 0;
        std::int32_t secondEnabled = 0;
        /// The instrument device's modulator grid and the second device's.
        std::int32_t grids[2] = {};
        std::int32_t modulators[2] = {};
    };

    void addSoakParts(ModelObject& document)
    {
        auto& root = dynamic_cast<core::TrackGroup&>(*findObject(document, ROOT_GROUP));
        root.insertIntoOwnedMainTracks(newCompleteObject("track_group", NESTED_GROUP).get(), 1);

        ModelObject& track = *findObject(document, INSTRUMENT_TRACK);
        ModelObject& trackTimeline = *process_test::singleRelationship(track, "timeline").getValue(track);
        const SmartPtr<ModelObject> timeline = newCompleteObject("arrangement_automation_timeline", mNextId++);
        const SmartPtr<ModelObject> points = newCompleteObject("bool_automation_event_timeline", mNextId++);
        process_test::singleRelationship(*timeline, "automation_event_timeline").replaceValue(*timeline, points.get());
        for (std::size_t index = 0; index < 4; ++index) {
            const SmartPtr<ModelObject> point = newCompleteObject("bool_value_event", mNextId++);
            frontend::tests::definitionOf<orrery::core::DoubleAttributeDefinition>(*point, "time")
                .setValueSilently(*point, static_cast<double>(index) * 2.0);
            dynamic_cast<core::EventTimelineBase&>(*points).insertIntoEvents(point.get(), index);
            mSoak.points.push_back(point->getObjectId());
        }
        dynamic_cast<core::TrackTimelineBase&>(trackTimeline).insertIntoAutomationTimelines(timeline.get(), 0);
        ModelObject& mixer = *process_test::singleRelationship(track, "mixer").getValue(track);
        ModelObject& mute = *process_test::singleRelationship(mixer, "mute").getValue(mixer);
        const SmartPtr<ModelObject> lane = newCompleteObject("permanent_automation_lane", mNextId++);
        process_test::singleRelationship(*lane, "arrangement_track_automation_timeline")
            .replaceValue(*lane, timeline.get());
        dynamic_cast<core::TrackBase&>(track).insertIntoAutomationLanes(lane.get(), 0);

        auto& instrumentChain =
            dynamic_cast<core::DeviceChainBase&>(*process_test::singleRelationship(track, "device_chain").getValue(track));
        ModelObject& master = *root.getMasterTrack();
        auto& masterChain =
            dynamic_cast<core::DeviceChainBase&>(*process_test::singleRelationship(master, "device_chain").getValue(master));
        ModelObject& device = *instrumentChain.getDevicesItem(0);
        const SmartPtr<ModelObject> second = newCompleteObject("native_device", mNextId++);
        masterChain.insertIntoDevices(second.get(), 0);
        ModelObject& grid = *process_test::singleRelationship(device, "modulator_grid").getValue(device);
        for (std::int32_t& id : mSoak.modulators) {
            const SmartPtr<ModelObject> modulator = newCompleteObject("modulator", mNextId++);
            auto& grids = dynamic_cast<core::AuxiliaryDeviceGridBase&>(grid);
            grids.insertIntoAuxiliaryDevices(modulator.get(), grids.getAuxiliaryDevicesCount());
            grids.insertIntoPlaybackAuxiliaryDevices(modulator.get(), grids.getPlaybackAuxiliaryDevicesCount());
            id = modulator->getObjectId();
        }

        mSoak.timeline = timeline->getObjectId();
        mSoak.lane = lane->getObjectId();
        mSoak.mute = mute.getObjectId();
        mSoak.chains[0] = instrumentChain.getObjectId();
        mSoak.chains[1] = masterChain.getObjectId();
        mSoak.device = device.getObjectId();
        mSoak.secondDevice = second->getObjectId();
        mSoak.secondEnabled = process_test::singleRelationship(*second, "enabled").getValue(*second)->getObjectId();
        mSoak.grids[0] = grid.getObjectId();
        mSoak.grids[1] =
            process_test::singleRelationship(*second, "modulator_grid").getValue(*second)->getObjectId();
    }

    /// Where the soak's parts stand in the engine, as the edits sent so far leave them; the start is as
    /// addSoakParts made them.
    struct SoakState {
        /// The chain (0 the instrument track's, 1 the master's) whose "devices" hold the instrument device, and
        /// the one it plays in (-1: none).
        int deviceOwner = 0;
        int devicePlays = 0;
        /// Each grid's own and playing modulators, in list order.
        std::vector<std::int32_t> owned[2];
        std::vector<std::int32_t> playing[2];
        bool lane = true;
        bool laneTimeline = true;
        bool link = false;
        std::int32_t trackGroup = ROOT_GROUP;
    };

    SoakState startingSoakState() const
    {
        SoakState state;
        state.owned[0].assign(std::begin(mSoak.modulators), std::end(mSoak.modulators));
        state.playing[0] = state.owned[0];
        return state;
    }

    void setPointer(std::int32_t object, std::int32_t member, std::int32_t target)
    {
        sendChange("set_pointer_value_to_object_change_request", object, member, "to_object_id", target);
    }

    void setPointerToNull(std::int32_t object, std::int32_t member)
    {
        send(frontend::RecordBuilder("set_pointer_value_to_null_change_request")
                 .set("object_id", object)
                 .set("property_id", member)
                 .build());
    }

    /// Takes id out of the list member of owner where list, the soak's copy of it, holds it (the object is kept,
    /// as for a move), or puts it at the list's end.
    void toggleListed(std::int32_t owner, std::int32_t member, std::vector<std::int32_t>& list, std::int32_t id)
    {
        const auto found = std::find(list.begin(), list.end(), id);
        if (found != list.end()) {
            send(model_test::removal(owner, member, static_cast<std::size_t>(found - list.begin())));
            list.erase(found);
        } else {
            send(model_test::insertionOfId(owner, member, id, static_cast<int>(list.size())));
            list.push_back(id);
        }
    }

    /// The lane automates the track's mute, as the front end points it once the engine holds the lane.
    void pointTheLaneAtTheMute()
    {
        setPointer(mSoak.lane, LANE_ATOM, mSoak.mute);
    }

    /// The instrument device plays in chain (-1: in none) from now on: it leaves the chain it plays in first, as a
    /// device plays in one chain at a time.
    void playDeviceIn(int chain, SoakState& state)
    {
        if (state.devicePlays >= 0) {
            send(model_test::removal(mSoak.chains[state.devicePlays], CHAIN_PLAYING, 0));
        }
        if (chain >= 0) {
            send(model_test::insertionOfId(mSoak.chains[chain], CHAIN_PLAYING, mSoak.device, 0));
        }
        state.devicePlays = chain;
    }

    /// The modulator plays in grid (-1: in none) from now on, at the end of its list; it leaves the grid it plays in
    /// first.
    void playModulatorIn(std::int32_t modulator, int grid, SoakState& state)
    {
        for (std::vector<std::int32_t>& playing : state.playing) {
            if (std::count(playing.begin(), playing.end(), modulator) != 0) {
                toggleListed(mSoak.grids[&playing - state.playing], GRID_PLAYING, playing, modulator);
            }
        }
        if (grid >= 0) {
            toggleListed(mSoak.grids[grid], GRID_PLAYING, state.playing[grid], modulator);
        }
    }

    /// Moves the modulator from the grid that owns it into the other one's "auxiliary_devices".
    void moveModulator(std::int32_t modulator, SoakState& state)
    {
        const int from = std::count(state.owned[0].begin(), state.owned[0].end(), modulator) != 0 ? 0 : 1;
        toggleListed(mSoak.grids[from], GRID_MODULATORS, state.owned[from], modulator);
        toggleListed(mSoak.grids[1 - from], GRID_MODULATORS, state.owned[1 - from], modulator);
    }

    /// Moves the instrument device from the chain that owns it into the other one's "devices", after the second
    /// device in the master's.
    void moveDevice(SoakState& state)
    {
        const int from = state.deviceOwner;
        send(model_test::removal(mSoak.chains[from], CHAIN_DEVICES, from == 0 ? 0 : 1));
        send(model_test::insertionOfId(mSoak.chains[1 - from], CHAIN_DEVICES, mSoak.device, from == 0 ? 1 : 0));
        state.deviceOwner = 1 - from;
    }

    /// The modulators back in the instrument's grid and none playing in the second device's, which may then go.
    void bringModulatorsHome(SoakState& state)
    {
        while (!state.owned[1].empty()) {
            moveModulator(state.owned[1].front(), state);
        }
        while (!state.playing[1].empty()) {
            playModulatorIn(state.playing[1].front(), -1, state);
        }
    }

    /// What the instrument track holds back in it and nothing of it listed elsewhere, so that the track may be
    /// deleted and sent back with the ids it had.
    void bringSoakPartsHome(SoakState& state)
    {
        bringModulatorsHome(state);
        if (state.deviceOwner == 1) {
            moveDevice(state);
        }
        if (state.devicePlays == 1) {
            playDeviceIn(-1, state);
        }
    }

    /// One random edit of the soak's parts, choice below SOAK_PART_EDITS: the instrument device moved between the
    /// chains or playing in either or none, a modulator moved between the grids or playing in either or none,
    /// the points' values and times, the lane deleted and sent back or given another atom or no timeline, Link
    /// joined and left, the track moved between the groups, the second device deleted and sent back.
    void editSoakParts(std::uint32_t choice, std::mt19937& random, SoakState& state)
    {
        if (choice < 10) {
            const std::uint32_t step = random() % 3;
            if (step == 0) {
                moveDevice(state);
                return;
            }
            playDeviceIn(static_cast<int>(random() % 3) - 1, state);
        } else if (choice < 18) {
            const std::int32_t modulator = mSoak.modulators[random() % 2];
            if (random() % 2 == 0) {
                moveModulator(modulator, state);
            } else {
                playModulatorIn(modulator, static_cast<int>(random() % 3) - 1, state);
            }
        } else if (choice < 34) {
            const std::int32_t point = mSoak.points[random() % mSoak.points.size()];
            const std::uint32_t step = random() % 6;
            if (step < 2) {
                setBool(point, POINT_VALUE, random() % 2 == 0);
            } else if (step == 2) {
                sendChange("double_value_change_request", point, POINT_TIME, "value",
                           static_cast<double>(random() % 16) * 0.5);
            } else if (step == 3 || !state.lane) {
                if (state.lane) {
                    send(model_test::deletion(INSTRUMENT_TRACK, TRACK_LANES, 0));
                } else {
                    sendBack(INSTRUMENT_TRACK, TRACK_LANES, 0, *findObject(*mDocument, mSoak.lane));
                    state.laneTimeline = true;
                    pointTheLaneAtTheMute();
                }
                state.lane = !state.lane;
            } else if (step == 4) {
                // The mute, the second device's switch (whose deletion below takes it from the lane), or none.
                const std::int32_t atoms[] = {mSoak.mute, mSoak.secondEnabled, 0};
                const std::int32_t atom = atoms[random() % 3];
                if (atom != 0) {
                    setPointer(mSoak.lane, LANE_ATOM, atom);
                } else {
                    setPointerToNull(mSoak.lane, LANE_ATOM);
                }
            } else {
                if (state.laneTimeline) {
                    setPointerToNull(mSoak.lane, LANE_TIMELINE);
                } else {
                    setPointer(mSoak.lane, LANE_TIMELINE, mSoak.timeline);
                }
                state.laneTimeline = !state.laneTimeline;
            }
        } else if (choice < 36) {
            invokeOnTransport(state.link ? core::TransportClass::RequestSynchronizeToHostOperationDefinition::ID
                                         : core::TransportClass::RequestSynchronizeToAbletonLinkOperationDefinition::ID);
            state.link = !state.link;
        } else if (choice < 42) {
            const std::int32_t to = state.trackGroup == ROOT_GROUP ? NESTED_GROUP : ROOT_GROUP;
            send(model_test::removal(state.trackGroup, MAIN_TRACKS, 0));
            send(model_test::insertionOfId(to, MAIN_TRACKS, INSTRUMENT_TRACK, 0));
            state.trackGroup = to;
        } else {
            // Its value atoms go with it, the lane's too when the lane automates its switch.
            bringModulatorsHome(state);
            send(model_test::deletion(mSoak.chains[1], CHAIN_DEVICES, 0));
            sendBack(mSoak.chains[1], CHAIN_DEVICES, 0, *findObject(*mDocument, mSoak.secondDevice));
        }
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
    SoakParts mSoak;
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
    setPointerToNull(LAUNCHER_SLOT, core::MatrixSlotClass::ClipRelationshipDefinition::ID);
    std::this_thread::sleep_for(300ms);
    expectRenderReadBySox();
    expectCleanExit();
}

// 10,000 random edits while the project plays, each drawn from a seeded generator: voice counts (some out of
// range), tempi (some above the range or not finite), the launcher clip launched, taken from its slot, its slot
// deleted and sent back, the instrument track deleted and sent back, the transport stopped and started, and the
// edits of what the soak adds (editSoakParts): devices and modulators moved between chains and grids and playing
// in either, automation points, the lane and the value atoms it automates deleted, Link joined and left, the track
// moved between groups. The edits follow what the engine holds, so each names objects that exist; the engine
// serves on throughout.
TEST_F(DemoEditsEndToEndTest, TenThousandRandomEditsOfThePlayingProjectLeaveItServing)
{
    const char* given = std::getenv("ZELKOVA_SOAK_SEED");
    const auto seed = given != nullptr ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                                       : static_cast<std::uint32_t>(std::random_device()());
    std::cout << "Edit seed " << seed << " (ZELKOVA_SOAK_SEED reproduces it)" << std::endl;
    SCOPED_TRACE("edit seed " + std::to_string(seed));
    start([&](ModelObject& document) {
        addLauncherClip(document);
        addSoakParts(document);
    });
    play();
    ModelObject* slot = findObject(*mDocument, LAUNCHER_SLOT);
    ASSERT_NE(slot, nullptr);
    const std::int32_t slots = core::MatrixTrackSlotsClass::SlotsRelationshipDefinition::ID;
    const std::int32_t voices[] = {1, 2, 4, 8, 16, 64, 0, -1, 666};
    const double tempi[] = {std::numeric_limits<double>::infinity(), 5000.0, -1.0, 1e300};
    // What the engine holds of the launcher: the slot with its clip, the slot alone, or no slot.
    enum class Launcher { CLIP, EMPTY_SLOT, NO_SLOT } launcher = Launcher::CLIP;
    SoakState parts = startingSoakState();
    pointTheLaneAtTheMute();
    bool playing = true;
    std::mt19937 random(seed);
    for (int edit = 0; edit < 10000 && !HasFatalFailure(); ++edit) {
        const std::uint32_t kind = random() % 100;
        if (kind < SOAK_PART_EDITS) {
            editSoakParts(kind, random, parts);
        } else if (kind < SOAK_PART_EDITS + 16) {
            setInt32(INSTRUMENT_CONTENTS, ALLOCATED_VOICES, voices[random() % std::size(voices)]);
        } else if (kind < SOAK_PART_EDITS + 27) {
            const double bpm = random() % 8 == 0 ? tempi[random() % std::size(tempi)] : 20.0 + random() % 280;
            sendChange("double_value_change_request", TEMPO_ATOM, TEMPO_VALUE, "value", bpm);
        } else if (kind < SOAK_PART_EDITS + 41) {
            const std::uint32_t step = random() % 3;
            if (launcher == Launcher::CLIP && step == 0) {
                send(queuedLauncherAction(*mModel, INSTRUMENT_TRACK, "launch_clip_quantized_queued_matrix_action",
                                          LAUNCHER_CLIP, mNextId));
            } else if (launcher == Launcher::CLIP && step == 1) {
                setPointerToNull(LAUNCHER_SLOT, core::MatrixSlotClass::ClipRelationshipDefinition::ID);
                launcher = Launcher::EMPTY_SLOT;
            } else if (launcher != Launcher::NO_SLOT) {
                send(model_test::deletion(INSTRUMENT_SLOTS, slots, 0));
                launcher = Launcher::NO_SLOT;
            } else {
                sendBack(INSTRUMENT_SLOTS, slots, 0, *slot);
                launcher = Launcher::CLIP;
            }
        } else if (kind < SOAK_PART_EDITS + 45) {
            // The track comes back as the document holds it, its slot, clip, lane and device with it, into the
            // group that held it.
            bringSoakPartsHome(parts);
            deleteTheTrackAndSendItBack(0ms, parts.trackGroup);
            launcher = Launcher::CLIP;
            SoakState home = startingSoakState();
            home.trackGroup = parts.trackGroup;
            home.link = parts.link;
            parts = home;
            pointTheLaneAtTheMute();
        } else if (kind < SOAK_PART_EDITS + 48) {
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
        sendChange("double_value_change_request", TEMPO_ATOM, TEMPO_VALUE, "value", tempo.bpm);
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
