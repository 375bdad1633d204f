// The time signature between the scripted front end and the engine executable over real TCP: the front end sets the
// transport's time signature to 7/8 written 2+2+3, and the transport counts its bars in it from the next block on, as
// the launch-quantisation phase it publishes in the project's shared memory shows: at beat 5 a bar of 4 beats is a
// quarter through, one of 3.5 beats three sevenths. While the transport plays, a track's lane that automates the
// time signature, and a clip in 3/4 launched on the master track, each change it at their beat: the transport then
// counts bars of 3 beats, and the front end is told the value, its beat and who played it.
#include "engine/process/EngineConfiguration.h"
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/LauncherClips.h"
#include "engine/process/tests/ProjectDocument.h"
#include "engine/process/tests/ReceivedLines.h"

#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/MatrixTrackSlots.h"
#include "engine/model/core/NoteOrClipEvent.h"
#include "engine/model/core/TimeSignatureValueAtomBase.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/model/core/TransportBase.h"
#include "engine/model/core/EventTimeline.h"
#include "engine/sequencer/PermanentAutomationLane.h"
#include "engine/track/Track.h"

#include "tools/frontend/CompleteObjects.h"

#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/EngineHarness.h"
#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/ServedProjects.h"

#include "base/core/SharedMemoryClient.h"
#include "base/core/tests/BesideTestProgram.h"

#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using base::core::tests::besideTestProgram;

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using namespace std::chrono_literals;

constexpr auto SIGNATURE_PATIENCE = 20s;
constexpr std::int32_t SIGNATURE_DOCUMENT_ID = 1;
constexpr std::int32_t SIGNATURE_PROJECT_ID = 7;
/// Where the transport's two doubles (audible position, launch-quantisation phase) lie in the shared memory.
constexpr std::int32_t TRANSPORT_SLOT = 64;
constexpr double START_BEATS = 5.0;
/// 2+2+3 over 8, in sixteenth-note ticks.
constexpr std::uint32_t SEVEN_EIGHT = (2u << 26) | (2u << 20) | (3u << 14) | (3u << 4) | 4u;
/// 3/4, in sixteenth-note ticks.
constexpr std::uint32_t THREE_FOUR = (3u << 26) | (2u << 4) | 4u;
/// Where the played changes come: playback starts in 4/4 at beat 6, and the next bar begins at beat 8.
constexpr double PLAYED_START_BEATS = 6.0;
constexpr double CHANGE_BEATS = 8.0;
constexpr std::int32_t SIGNATURE_TRACK_ID = 2101;
constexpr std::int32_t SIGNATURE_CLIP_ID = 2201;

template <typename Definition, typename Value>
void setMember(ModelObject& object, const char* name, Value value)
{
    dynamic_cast<Definition&>(*object.getClassDefinition()->getMember(base::core::String(name)))
        .setValueSilently(object, value);
}

class TimeSignatureEndToEndTest : public ::testing::Test {
protected:
    ~TimeSignatureEndToEndTest() override = default;

    void start()
    {
        setMember<orrery::core::StringAttributeDefinition>(*mDocument, "engine_shared_memory_name",
                                                           base::core::String(("signature-" + std::to_string(::getpid())).c_str()));
        setMember<orrery::core::Int32AttributeDefinition>(*mDocument, "engine_shared_memory_block_size", 256);
        setMember<orrery::core::Int32AttributeDefinition>(*mDocument, "engine_shared_memory_num_initial_blocks", 4);
        mSharedMemory = frontend::createProjectSharedMemory(*mDocument);
        ASSERT_TRUE(mSharedMemory);
        ModelObject& transport = *process_test::singleRelationship(*mDocument, "transport").getValue(*mDocument);
        setMember<orrery::core::DoubleAttributeDefinition>(transport, "playback_start_time", mStartBeats);
        SmartPtr<ModelObject> helper = newObject("kestrel_core.engine_shared_memory_helper");
        setMember<orrery::core::Int32AttributeDefinition>(*helper, "shared_memory_id", TRANSPORT_SLOT);
        process_test::singleRelationship(transport, "engine_shared_memory_helper").replaceValue(transport, helper.get());
        mSignature = process_test::singleRelationship(transport, "time_signature").getValue(transport);
        if (mSignature == nullptr) {
            SmartPtr<ModelObject> signature = newObject("kestrel_core.time_signature_value_atom");
            process_test::singleRelationship(transport, "time_signature").replaceValue(transport, signature.get());
            mSignature = signature.get();
        }

        mConfiguration =
            frontend::readDocumentFile(*mModel, besideTestProgram(ENGINE_PROCESS_DEMO_CONFIGURATION).c_str());
        mConfiguration->setObjectId(SIGNATURE_DOCUMENT_ID);
        mHarness.startEngine(base::core::tests::besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM),
                             {std::to_string(mHarness.getPort())});
        ASSERT_TRUE(mHarness.acceptMidiProvider(SIGNATURE_PATIENCE)) << mHarness.getErrors();
        mConfigurationConnection = mHarness.acceptConfiguration(SIGNATURE_PATIENCE);
        ASSERT_TRUE(mConfigurationConnection) << mHarness.getErrors();
        mConfigurationConnection->serveLogin(*mConfiguration);
        mConfigurationConnection->send(
            *frontend::RecordBuilder("int32_value_change_request")
                 .set("object_id", SIGNATURE_DOCUMENT_ID)
                 .set("property_id", static_cast<std::int32_t>(
                                         EngineConfigurationClass::ActiveDocumentServiceIdAttributeDefinition::ID))
                 .set("value", SIGNATURE_PROJECT_ID)
                 .build());
        std::optional<frontend::EngineHarness::ProjectConnection> project = mHarness.acceptProject(SIGNATURE_PATIENCE);
        ASSERT_TRUE(project.has_value()) << mHarness.getErrors();
        mConnection = std::move(project->connection);
        mConnection->serveLogin(*mDocument);
        ASSERT_TRUE(mHarness.waitForOutput("Connected to project " + std::to_string(SIGNATURE_PROJECT_ID),
                                           SIGNATURE_PATIENCE))
            << mHarness.getErrors();
    }

    /// The audible position and the launch-quantisation phase the transport published last.
    std::pair<double, double> published() const
    {
        const auto* slot = static_cast<const std::uint8_t*>(mSharedMemory->getAddress()) +
                           base::core::SharedMemoryClient::CHUNK_HEADER_SIZE + TRANSPORT_SLOT;
        double values[2];
        std::memcpy(values, slot, sizeof values);
        return {values[0], values[1]};
    }
    double phase() const { return published().second; }
    /// Whether the phase reaches expected within the patience.
    bool phaseReaches(double expected) const
    {
        const auto end = std::chrono::steady_clock::now() + SIGNATURE_PATIENCE;
        while (std::chrono::steady_clock::now() < end) {
            if (std::fabs(phase() - expected) < 1e-9) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    /// Whether, while playing, the transport counts bars of barBeats beats (and not of otherBeats) at some
    /// published position between from and to: the phase over a bar of barBeats is where the position lies in its
    /// bar, to within a block and the output's delay.
    bool countsBarsOf(double barBeats, double otherBeats, double from, double to) const
    {
        const auto fits = [](double position, double phaseValue, double bar) {
            const double offset = std::remainder(position - phaseValue * bar, bar);
            return std::fabs(offset) < 0.05;
        };
        const auto end = std::chrono::steady_clock::now() + SIGNATURE_PATIENCE;
        while (std::chrono::steady_clock::now() < end) {
            const auto [position, phaseValue] = published();
            if (position > to) {
                return false;
            }
            if (position >= from && fits(position, phaseValue, barBeats) && !fits(position, phaseValue, otherBeats)) {
                return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    /// The transport's start handshake, as the front end runs it; the lines of the records received until the one
    /// that says it started, that one whole.
    std::vector<std::string> play()
    {
        const std::int32_t transportId =
            process_test::singleRelationship(*mDocument, "transport").getValue(*mDocument)->getObjectId();
        for (const std::int32_t operation : {core::TransportClass::RequestTransportStartOperationDefinition::ID,
                                             core::TransportClass::TransportReadyToStartOperationDefinition::ID}) {
            mConnection->send(*frontend::RecordBuilder("invoke_operation_request")
                                   .set("object_id", transportId)
                                   .set("operation_id", operation)
                                   .build());
        }
        return recordLinesUntil(*mConnection,
                                "invoke_operation_request " + std::to_string(transportId) + "." +
                                    std::to_string(core::TransportClass::TransportStartedOperationDefinition::ID) + "(",
                                SIGNATURE_PATIENCE);
    }

    /// A track below the root group whose lane plays the time signature from the arrangement: 3/4 from beat 8.
    void addSignatureLane()
    {
        auto& group = dynamic_cast<core::TrackGroup&>(*dynamic_cast<core::KestrelDocument&>(*mDocument).getTrackGroup());
        const SmartPtr<ModelObject> made = newCompleteObject("track", SIGNATURE_TRACK_ID);
        auto& track = dynamic_cast<core::Track&>(*made);
        const SmartPtr<ModelObject> lane = newCompleteObject("permanent_automation_lane", mNextId++);
        const SmartPtr<ModelObject> timeline = newCompleteObject("arrangement_automation_timeline", mNextId++);
        const SmartPtr<ModelObject> points = newCompleteObject("time_signature_timeline", mNextId++);
        const SmartPtr<ModelObject> point = newCompleteObject("time_signature_event", mNextId++);
        setMember<orrery::core::DoubleAttributeDefinition>(*point, "time", CHANGE_BEATS);
        setMember<orrery::core::Int32AttributeDefinition>(*point, "value", static_cast<std::int32_t>(THREE_FOUR));
        dynamic_cast<core::EventTimeline&>(*points).insertIntoEvents(point.get(), 0);
        process_test::singleRelationship(*timeline, "automation_event_timeline").replaceValue(*timeline, points.get());
        auto& permanent = dynamic_cast<core::PermanentAutomationLane&>(*lane);
        permanent.setValueAtom(mSignature);
        permanent.setArrangementTrackAutomationTimeline(timeline.get());
        track.insertIntoAutomationLanes(lane.get(), 0);
        group.insertIntoOwnedMainTracks(made.get(), 0);
    }

    /// A clip in 3/4, looped, in the master track's first launcher slot.
    void addThreeFourClip()
    {
        auto& group = dynamic_cast<core::TrackGroup&>(*dynamic_cast<core::KestrelDocument&>(*mDocument).getTrackGroup());
        auto& master = dynamic_cast<core::Track&>(*group.getMasterTrack());
        const SmartPtr<ModelObject> clip = newCompleteObject("instrument_note_clip_event", SIGNATURE_CLIP_ID);
        ModelObject& content = *dynamic_cast<core::NoteOrClipEvent&>(*clip).getContentTimeline();
        loopClipContentOverFourBeats(content);
        setMember<orrery::core::Int32AttributeDefinition>(content, "time_signature", static_cast<std::int32_t>(THREE_FOUR));
        const SmartPtr<ModelObject> slot = newCompleteObject("matrix_slot", mNextId++);
        process_test::singleRelationship(*slot, "clip").replaceValue(*slot, clip.get());
        dynamic_cast<core::MatrixTrackSlots&>(*master.getMatrixSlots()).insertIntoSlots(slot.get(), 0);
        mMasterId = master.getObjectId();
    }

    /// What the time-signature atom was told of a played change: word, beat, bar, whether a launched clip played it.
    struct PlayedChange {
        std::uint32_t word = 0;
        double beats = -1.0;
        std::int32_t measure = -1;
        bool byClip = false;
    };
    /// The first played change among lines, else the next one received.
    PlayedChange playedChange(std::vector<std::string> lines)
    {
        const std::string prefix =
            "invoke_operation_request " + std::to_string(mSignature->getObjectId()) + "." +
            std::to_string(core::TimeSignatureValueAtomClass::SetValueFromAutomationPlaybackOperationDefinition::ID) + "(";
        if (!anyContains(lines, prefix)) {
            lines = linesUntil(*mConnection, prefix, SIGNATURE_PATIENCE);
        }
        PlayedChange change;
        for (const std::string& line : lines) {
            if (line.starts_with(prefix)) {
                std::int32_t word = 0;
                std::int32_t ticks = 0;
                char flag[6] = {};
                EXPECT_EQ(std::sscanf(line.c_str() + prefix.size(),
                                      "int32_protocol_value = %d, double_protocol_value = %lf, int32_protocol_value = "
                                      "%d, int32_protocol_value = %d, bool_protocol_value = %5[a-z]",
                                      &word, &change.beats, &change.measure, &ticks, flag),
                          5)
                    << line;
                change.word = static_cast<std::uint32_t>(word);
                change.byClip = std::string(flag) == "true";
                break;
            }
        }
        return change;
    }

    /// Playback from beat 6 in 4/4; a lane's point at beat 8, or a clip launched quantised to the next bar,
    /// brings 3/4: the front end is told the change at its beat, and from there the transport counts bars of 3.
    void expectPlayedThreeFour(bool byClip)
    {
        mStartBeats = PLAYED_START_BEATS;
        // The lane automates the transport's own time-signature atom.
        ModelObject& transport = *process_test::singleRelationship(*mDocument, "transport").getValue(*mDocument);
        mSignature = process_test::singleRelationship(transport, "time_signature").getValue(transport);
        ASSERT_NE(mSignature, nullptr);
        byClip ? addThreeFourClip() : addSignatureLane();
        start();
        std::vector<std::string> lines = play();
        if (byClip) {
            lines.clear();
            mConnection->send(*queuedLauncherAction(*mModel, mMasterId, "launch_clip_quantized_queued_matrix_action",
                                                    SIGNATURE_CLIP_ID, mNextId));
        }
        const PlayedChange change = playedChange(lines);
        EXPECT_EQ(change.word, THREE_FOUR);
        EXPECT_EQ(change.byClip, byClip);
        if (byClip) {
            // The launch waits for the next bar of 4/4, which the clip's 3/4 starts.
            EXPECT_GT(change.beats, PLAYED_START_BEATS);
            EXPECT_EQ(std::fmod(change.beats, 4.0), 0.0) << change.beats;
            EXPECT_EQ(change.measure, static_cast<std::int32_t>(change.beats / 4.0)) << change.beats;
        } else {
            EXPECT_EQ(change.beats, CHANGE_BEATS);
        }
        EXPECT_TRUE(countsBarsOf(3.0, 4.0, change.beats + 0.1, std::numeric_limits<double>::infinity()))
            << published().first << " " << published().second << mHarness.getErrors();
    }

    SmartPtr<ModelObject> newCompleteObject(const char* className, std::int32_t id)
    {
        return frontend::newCompleteObject(*mModel, base::core::String("kestrel_core.") + className, id, mNextId);
    }

    SmartPtr<ModelObject> newObject(const char* className)
    {
        SmartPtr<ModelObject> object(mModel->getClass(base::core::String(className))->newInstance());
        object->initializeProperties();
        object->setObjectId(mNextId++);
        return object;
    }

    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    const SmartPtr<ModelObject> mDocument = process_test::newProjectDocument(*mModel, SIGNATURE_DOCUMENT_ID);
    SmartPtr<ModelObject> mConfiguration;
    SmartPtr<base::core::SharedMemory> mSharedMemory;
    ModelObject* mSignature = nullptr;
    double mStartBeats = START_BEATS;
    std::int32_t mMasterId = 0;
    frontend::EngineHarness mHarness;
    std::unique_ptr<frontend::FrontEndConnection> mConfigurationConnection;
    std::unique_ptr<frontend::FrontEndConnection> mConnection;
    std::int32_t mNextId = 5000;
};

TEST_F(TimeSignatureEndToEndTest, SevenEightFromTheFrontEndCountsTheTransportsBarsFromTheNextBlock)
{
    start();
    ASSERT_TRUE(phaseReaches(std::fmod(START_BEATS, 4.0) / 4.0)) << phase() << mHarness.getErrors();
    mConnection->send(*frontend::RecordBuilder("int32_value_change_request")
                           .set("object_id", mSignature->getObjectId())
                           .set("property_id", static_cast<std::int32_t>(
                                                   core::TimeSignatureValueAtomClass::ValueAttributeDefinition::ID))
                           .set("value", static_cast<std::int32_t>(SEVEN_EIGHT))
                           .build());
    EXPECT_TRUE(phaseReaches(std::fmod(START_BEATS, 3.5) / 3.5)) << phase() << mHarness.getErrors();
    // A word that is no time signature leaves the bars as they are.
    mConnection->send(*frontend::RecordBuilder("int32_value_change_request")
                           .set("object_id", mSignature->getObjectId())
                           .set("property_id", static_cast<std::int32_t>(
                                                   core::TimeSignatureValueAtomClass::ValueAttributeDefinition::ID))
                           .set("value", 0)
                           .build());
    std::this_thread::sleep_for(200ms);
    EXPECT_NEAR(phase(), std::fmod(START_BEATS, 3.5) / 3.5, 1e-9) << mHarness.getErrors();
}

TEST_F(TimeSignatureEndToEndTest, ATracksLaneChangesTheTransportsBarsAtTheBeatOfItsPoint)
{
    expectPlayedThreeFour(false);
}

TEST_F(TimeSignatureEndToEndTest, AClipInThreeFourLaunchedInFourFourChangesTheBarsAtItsLaunchTick)
{
    expectPlayedThreeFour(true);
}

} // namespace
} // namespace kst::engine_configuration::testing
