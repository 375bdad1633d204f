// Three tracks of a project edited by the scripted front end over real TCP while the engine executable's dummy
// device runs their nodes block after block: seeded random arming, monitoring, automatic monitoring, the four
// delays, automation lanes inserted and removed, prerequisite tracks listed and unlisted (cycles among them
// included), and tracks switched off and on; a delay longer than a track's lines is refused first. The engine
// serves on and, after the edits, still monitors each track automatically as it is armed. The sanitizer builds
// run the engine built with them, so a race or a bad access in the engine shows in its error stream and exit
// status.
#include "engine/process/tests/ProjectSwitchingSession.h"
#include "engine/process/tests/ReceivedLines.h"
#include "engine/process/tests/RoutedProject.h"

#include "engine/model/core/AudioDestinationBase.h"
#include "engine/model/core/AudioSourceBase.h"
#include "engine/model/core/DestinationIoBus.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/track/Track.h"

#include "tools/frontend/CompleteObjects.h"

#include "orrery/core/BoolAttributeDefinition.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using Track = core::TrackClass;
using Channel = core::ChannelClass;

constexpr std::int32_t TRACK_PROJECT = 7;
constexpr std::size_t TRACKS = 3;
constexpr std::int32_t FIRST_TRACK = 2101;
constexpr std::int32_t HARDWARE_SOURCE = 2001;
constexpr int EDITS = 1000;
constexpr std::uint32_t SEED = 134;
/// Longer than a track's delay lines can take.
constexpr std::int32_t REFUSED_DELAY = 1 << 21;
/// What the engine logs for each refused track delay.
constexpr const char* REFUSAL = "Track delay not sent: ";
/// How long a report that a handled edit makes is waited for before the edit is asked for again.
constexpr std::chrono::milliseconds REPORT_POLL{200};

class TrackNodeConcurrencyTest : public ProjectSwitchingSession {
protected:
    /// Three stereo tracks below the root group, summed by the master track, which waits for them and plays on
    /// the device's outputs; the first track selects the device's inputs as its own input.
    SmartPtr<ModelObject> newTracksProject()
    {
        SmartPtr<ModelObject> document = process_test::newProjectDocument(*mModel, 1);
        auto& project = dynamic_cast<core::KestrelDocument&>(*document);
        const SmartPtr<ModelObject> input = newObject("engine_hardware_audio_source", HARDWARE_SOURCE);
        process_test::RoutedProject::setChannelRouting(*input, {0, 1});
        dynamic_cast<core::AudioSourceBase&>(*input).setAudioBusType(&core::AudioBusType::STEREO);
        project.insertIntoEngineHardwareAudioSources(input.get(), 0);
        auto& group = dynamic_cast<core::TrackGroup&>(*project.getTrackGroup());
        auto& master = dynamic_cast<core::Track&>(*group.getMasterTrack());
        mMasterId = master.getObjectId();
        for (std::size_t i = 0; i < TRACKS; ++i) {
            const SmartPtr<ModelObject> made = newObject("track", trackId(i));
            auto& track = dynamic_cast<core::Track&>(*made);
            if (i == 0) {
                ModelObject& selector = *track.getTrackSource();
                process_test::singleRelationship(selector, "engine_source").replaceValue(selector, input.get());
            }
            stereo(*track.getInputSummationPoint());
            dynamic_cast<core::AudioSourceBase&>(*track.getPostFaderSource()).setAudioBusType(&core::AudioBusType::STEREO);
            dynamic_cast<core::DestinationIoBus&>(stereo(*master.getInputSummationPoint()))
                .insertIntoSources(track.getPostFaderSource(), i);
            group.insertIntoOwnedMainTracks(made.get(), i);
            master.insertIntoPrerequisiteTracks(made.get(), i);
        }
        dynamic_cast<core::AudioSourceBase&>(*master.getPostFaderSource()).setAudioBusType(&core::AudioBusType::STEREO);
        const SmartPtr<ModelObject> output = newObject("engine_hardware_audio_destination", HARDWARE_SOURCE + 1);
        process_test::RoutedProject::setChannelRouting(*output, {0, 1});
        dynamic_cast<core::DestinationIoBus&>(stereo(*output)).insertIntoSources(master.getPostFaderSource(), 0);
        project.insertIntoEngineHardwareAudioDestinations(output.get(), 0);
        return document;
    }

    SmartPtr<ModelObject> newObject(const char* className, std::int32_t id)
    {
        return frontend::newCompleteObject(*mModel, base::core::String("kestrel_core.") + className, id, mNextId);
    }

    static ModelObject& stereo(ModelObject& destination)
    {
        dynamic_cast<core::AudioDestinationBase&>(destination).setAudioBusType(&core::AudioBusType::STEREO);
        return destination;
    }

    static std::int32_t trackId(std::size_t index) { return FIRST_TRACK + static_cast<std::int32_t>(index); }

    void sendFlag(std::size_t track, std::int32_t memberId, bool value)
    {
        mTrackProject->send(*frontend::RecordBuilder("bool_value_change_request")
                                 .set("object_id", trackId(track))
                                 .set("property_id", memberId)
                                 .set("value", value)
                                 .build());
    }

    void sendInt(std::size_t track, std::int32_t memberId, std::int32_t value)
    {
        mTrackProject->send(*frontend::RecordBuilder("int32_value_change_request")
                                 .set("object_id", trackId(track))
                                 .set("property_id", memberId)
                                 .set("value", value)
                                 .build());
    }

    /// A new lane at index of the track's automation lanes, as the front end sends one.
    void insertLane(std::size_t track, std::size_t index)
    {
        const SmartPtr<ModelObject> lane = newObject("permanent_automation_lane", mNextId++);
        mTrackProject->send(*frontend::RecordBuilder("insert_item_from_data_change_request")
                                 .set("object_id", trackId(track))
                                 .set("relationship_id", static_cast<std::int32_t>(
                                                             Track::AutomationLanesRelationshipDefinition::ID))
                                 .set("insert_index", static_cast<std::int32_t>(index))
                                 .set("object_data", frontend::toCompactBinary(*lane))
                                 .build());
    }

    void insertPrerequisite(std::size_t track, std::size_t index, std::size_t prerequisite)
    {
        insertPrerequisiteById(trackId(track), index, trackId(prerequisite));
    }

    void insertPrerequisiteById(std::int32_t track, std::size_t index, std::int32_t prerequisite)
    {
        mTrackProject->send(*frontend::RecordBuilder("insert_item_with_id_change_request")
                                 .set("object_id", track)
                                 .set("relationship_id", static_cast<std::int32_t>(
                                                             Track::PrerequisiteTracksRelationshipDefinition::ID))
                                 .set("insert_index", static_cast<std::int32_t>(index))
                                 .set("object_id_to_insert", prerequisite)
                                 .build());
    }

    void removeItem(std::size_t track, std::int32_t listId, std::size_t index)
    {
        mTrackProject->send(*frontend::RecordBuilder("remove_item_change_request")
                                 .set("object_id", trackId(track))
                                 .set("relationship_id", listId)
                                 .set("index_to_remove", static_cast<std::int32_t>(index))
                                 .build());
    }

    /// Returns once the engine has handled every request sent before: it handles a project's requests in order,
    /// each to its end with its node edits published, and logs each track delay it refuses, here one more.
    void waitUntilHandled()
    {
        sendInt(1, Track::DelayAtInputRelativeToSequencerAttributeDefinition::ID, REFUSED_DELAY);
        const std::size_t refusals = ++mRefusals;
        const auto logged = [&] {
            const std::string errors = mHarness.getErrors();
            std::size_t count = 0;
            for (std::size_t at = errors.find(REFUSAL); at != std::string::npos; at = errors.find(REFUSAL, at + 1)) {
                ++count;
            }
            return count >= refusals;
        };
        const auto end = std::chrono::steady_clock::now() + PATIENCE;
        while (!logged() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(logged()) << mHarness.getErrors();
    }

    frontend::FrontEndConnection* mTrackProject = nullptr;
    std::int32_t mMasterId = 0;
    std::int32_t mNextId = 3000;
    /// Track delays refused so far.
    std::size_t mRefusals = 0;
};

TEST_F(TrackNodeConcurrencyTest, RandomTrackEditsFromTheFrontEndMeetTheRunningAudioThread)
{
    constexpr std::int32_t ACTIVE = Channel::ActiveAttributeDefinition::ID;
    constexpr std::int32_t LATENCY = Channel::CompensationLatencyInSamplesAttributeDefinition::ID;
    constexpr std::array<std::int32_t, 3> FLAGS{Track::ArmAttributeDefinition::ID, Track::MonitorAttributeDefinition::ID,
                                                Track::AutoMonitorAttributeDefinition::ID};
    constexpr std::array<std::int32_t, 4> DELAYS{Track::DelayAtInputRelativeToSequencerAttributeDefinition::ID,
                                                 Track::TrackSequencerDelayAttributeDefinition::ID,
                                                 Track::NoteOutputCompensationDelayAttributeDefinition::ID, LATENCY};
    constexpr std::int32_t LANES = Track::AutomationLanesRelationshipDefinition::ID;
    constexpr std::int32_t PREREQUISITES = Track::PrerequisiteTracksRelationshipDefinition::ID;

    sendActiveId(TRACK_PROJECT);
    mTrackProject = &serveProject(TRACK_PROJECT, newTracksProject());
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project " + std::to_string(TRACK_PROJECT) + "\n", PATIENCE))
        << mHarness.getOutput() << mHarness.getErrors();

    // A delay longer than the node's lines can take is refused, and the engine serves on.
    sendInt(1, Track::DelayAtInputRelativeToSequencerAttributeDefinition::ID, REFUSED_DELAY);
    EXPECT_TRUE(mHarness.waitForErrors("Delay of 2097152 frames is longer", PATIENCE)) << mHarness.getErrors();
    ++mRefusals;

    // What the front end's lists hold, so that each index it sends is one the list has.
    std::array<std::size_t, TRACKS> lanes{};
    std::array<std::vector<std::size_t>, TRACKS> prerequisites{};
    std::mt19937 random(SEED);
    const auto below = [&](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); };
    for (int edit = 0; edit < EDITS; ++edit) {
        const std::size_t track = below(TRACKS);
        switch (below(6)) {
        case 0: sendFlag(track, FLAGS[below(FLAGS.size())], below(2) == 1); break;
        case 1:
            // Negative delays too: they mean none.
            sendInt(track, DELAYS[below(DELAYS.size())], static_cast<std::int32_t>(below(4000)) - 500);
            break;
        case 2:
            if (lanes[track] < 4 && below(2) == 0) {
                insertLane(track, below(lanes[track] + 1));
                ++lanes[track];
            } else if (lanes[track] > 0) {
                removeItem(track, LANES, below(lanes[track]));
                --lanes[track];
            }
            break;
        case 3: {
            std::vector<std::size_t>& list = prerequisites[track];
            const std::size_t other = (track + 1 + below(TRACKS - 1)) % TRACKS;
            if (list.size() < 4 && below(2) == 0) {
                const std::size_t index = below(list.size() + 1);
                insertPrerequisite(track, index, other);
                list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), other);
            } else if (!list.empty()) {
                const std::size_t index = below(list.size());
                removeItem(track, PREREQUISITES, index);
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
            }
            break;
        }
        case 4: sendFlag(track, ACTIVE, below(3) != 0); break;
        default:
            // Time for the audio thread to run a block or two between edits.
            std::this_thread::sleep_for(std::chrono::microseconds(below(8000)));
            break;
        }
    }

    // Every track on, without prerequisites (tracks that wait for each other in a cycle never run), and
    // monitored automatically: arming it makes its node report that it monitors. Each step waits until the
    // engine has handled it; the document's "monitor" reaching the node in the same block as a re-evaluation
    // takes its place, so the track is first seen to leave a document-set monitoring by itself.
    for (std::size_t track = 0; track < TRACKS; ++track) {
        mTrackProject->send(*frontend::RecordBuilder("remove_all_items_change_request")
                                 .set("object_id", trackId(track))
                                 .set("relationship_id", PREREQUISITES)
                                 .build());
    }
    waitUntilHandled();
    // What the random edits made the nodes report is no answer to the steps below.
    while (mTrackProject->nextReceived(std::chrono::milliseconds(0)) != nullptr) {
    }
    for (std::size_t track = 0; track < TRACKS; ++track) {
        SCOPED_TRACE(track);
        const std::string monitors = "bool_value_change_request " + std::to_string(trackId(track)) + "/" +
                                     std::to_string(Track::MonitorAttributeDefinition::ID) + " = ";
        sendFlag(track, ACTIVE, true);
        sendFlag(track, Track::AutoMonitorAttributeDefinition::ID, false);
        sendFlag(track, Track::MonitorAttributeDefinition::ID, true);
        sendFlag(track, Track::ArmAttributeDefinition::ID, false);
        waitUntilHandled();
        // Unarmed, automatic monitoring ends the monitoring the document set. A re-evaluation that the document's
        // value took the place of (the same block, or the first block the track ran in) is asked for again.
        const auto end = std::chrono::steady_clock::now() + PATIENCE;
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < end) {
            sendFlag(track, Track::AutoMonitorAttributeDefinition::ID, false);
            sendFlag(track, Track::AutoMonitorAttributeDefinition::ID, true);
            waitUntilHandled();
            ended = receivesLineWithin(*mTrackProject, monitors + "false", REPORT_POLL);
        }
        EXPECT_TRUE(ended) << "no " << monitors << "false";
        sendFlag(track, Track::ArmAttributeDefinition::ID, true);
        linesUntil(*mTrackProject, monitors + "true", PATIENCE);
    }
    closeAndExpectCleanExit(*mTrackProject);
}

TEST_F(TrackNodeConcurrencyTest, ATrackWaitingForItselfOrForTheMasterIsLoggedAndTheEngineServesOn)
{
    constexpr std::int32_t PREREQUISITES = Track::PrerequisiteTracksRelationshipDefinition::ID;
    sendActiveId(TRACK_PROJECT);
    mTrackProject = &serveProject(TRACK_PROJECT, newTracksProject());
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project " + std::to_string(TRACK_PROJECT) + "\n", PATIENCE))
        << mHarness.getOutput() << mHarness.getErrors();

    // The master waits for every track: the second track waiting for the master closes a cycle through it.
    insertPrerequisiteById(trackId(0), 0, trackId(0));
    insertPrerequisiteById(trackId(1), 0, mMasterId);
    insertPrerequisiteById(mMasterId, 0, mMasterId);
    insertPrerequisite(0, 1, 2);
    waitUntilHandled();
    const std::string errors = mHarness.getErrors();
    for (const std::int32_t track : {trackId(0), trackId(1), mMasterId}) {
        EXPECT_NE(errors.find("Track " + std::to_string(track) + " waits for track"), std::string::npos)
            << track << ":\n" << errors;
    }
    // Later edits meet the lists as the front end holds them: the entry after the track itself goes.
    removeItem(0, PREREQUISITES, 1);
    removeItem(0, PREREQUISITES, 0);
    removeItem(1, PREREQUISITES, 0);
    mTrackProject->send(*frontend::RecordBuilder("remove_item_change_request")
                             .set("object_id", mMasterId)
                             .set("relationship_id", PREREQUISITES)
                             .set("index_to_remove", 0)
                             .build());
    waitUntilHandled();
    closeAndExpectCleanExit(*mTrackProject);
}

} // namespace
} // namespace kst::engine_configuration::testing
