// Notes a control surface plays into an armed track while the transport records, end to end: the scripted front
// end's MIDI-provider script opens a dummy input and puts a note input on it, the project's control-script note
// source reads that input's ring, the track's selector picks the source, and the engine executable's real-time
// dummy device runs the track node and its recorder block after block; the front end receives the recorded notes
// through the recorder's operations, inside the clip the recorder reports.
#include "engine/process/tests/PreferencesTestObjects.h"
#include "engine/process/tests/ProjectSwitchingSession.h"
#include "engine/process/tests/ReceivedLines.h"

#include "engine/midi/tests/MidiProviderWire.h"

#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/TrackGroup.h"
#include "engine/recording/TrackRecorder.h"
#include "engine/track/Track.h"
#include "engine/transport/Transport.h"

#include "tools/frontend/CompleteObjects.h"

#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/NumericAttributeDefinition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using engine::testing::Wire;
using orrery::core::ModelObject;
using Recorder = core::TrackRecorderClass;
using Transport = core::TransportClass;

constexpr std::int32_t CAPTURE_PROJECT = 9;
constexpr std::int32_t CAPTURE_TRACK = 2301;
constexpr std::int32_t SURFACE_SOURCE = 2302;
/// The MIDI provider's input slot and the note input on it that the surface's source reads.
constexpr std::int32_t SURFACE_SLOT = 6;
constexpr std::int32_t SURFACE_NOTE_INPUT = 41;

class NoteCaptureEndToEndTest : public ProjectSwitchingSession {
protected:
    // Paced like a sound card: the recorded beats follow the clock the front end plays its notes by.
    NoteCaptureEndToEndTest() : ProjectSwitchingSession("real-time") {}

    /// A project whose armed track takes a control-script note source on note input SURFACE_NOTE_INPUT.
    SmartPtr<ModelObject> newSurfaceTrackProject()
    {
        SmartPtr<ModelObject> document = process_test::newProjectDocument(*mModel, 1);
        auto& project = dynamic_cast<core::KestrelDocument&>(*document);
        const SmartPtr<ModelObject> surface = newObject("control_script_note_source", SURFACE_SOURCE);
        storeRead<orrery::core::Int32AttributeDefinition>(*surface, "control_surface_note_input_id",
                                                          SURFACE_NOTE_INPUT);
        project.insertIntoControlScriptNoteSources(surface.get(), 0);
        const SmartPtr<ModelObject> made = newObject("track", CAPTURE_TRACK);
        auto& track = dynamic_cast<core::Track&>(*made);
        ModelObject& selector = *track.getTrackSource();
        process_test::singleRelationship(selector, "engine_source").replaceValue(selector, surface.get());
        storeRead<orrery::core::BoolAttributeDefinition>(track, "arm", true);
        dynamic_cast<core::TrackGroup&>(*project.getTrackGroup()).insertIntoOwnedMainTracks(made.get(), 0);
        mRecorder = track.getTrackRecorder()->getObjectId();
        mTransport = project.getTransport()->getObjectId();
        return document;
    }

    SmartPtr<ModelObject> newObject(const char* className, std::int32_t id)
    {
        return frontend::newCompleteObject(*mModel, base::core::String("kestrel_core.") + className, id, mNextId);
    }

    std::string invocation(std::int32_t objectId, std::int32_t operationId) const
    {
        return "invoke_operation_request " + std::to_string(objectId) + "." + std::to_string(operationId) + "(";
    }

    void invokeOnTransport(frontend::FrontEndConnection& connection, std::int32_t operation) const
    {
        connection.send(*frontend::RecordBuilder("invoke_operation_request")
                             .set("object_id", mTransport)
                             .set("operation_id", operation)
                             .build());
    }

    std::int32_t mRecorder = 0;
    std::int32_t mTransport = 0;
    std::int32_t mNextId = 3000;
};

/// The doubles of an invocation's line, in the order of its arguments.
std::vector<double> capturedDoubles(const std::string& line)
{
    static const std::regex DOUBLE("double_protocol_value = ([-0-9.e]+)");
    std::vector<double> values;
    for (std::sregex_iterator it(line.begin(), line.end(), DOUBLE), end; it != end; ++it) {
        values.push_back(std::stod((*it)[1].str()));
    }
    return values;
}

/// The first line that contains text, or empty.
std::string capturedLineWith(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) {
            return line;
        }
    }
    return {};
}

TEST_F(NoteCaptureEndToEndTest, SurfaceNotesIntoAnArmedTrackReachTheFrontEndAsTheRecordedClipsNotes)
{
    sendActiveId(CAPTURE_PROJECT);
    frontend::FrontEndConnection& connection = serveProject(CAPTURE_PROJECT, newSurfaceTrackProject());
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project " + std::to_string(CAPTURE_PROJECT) + "\n", PATIENCE))
        << mHarness.getOutput() << mHarness.getErrors();

    // The surface's dummy port, opened, with a note input that takes every message.
    mHarness.sendToMidiProvider(Wire().type(29).int32(1).string("Capture Surface").int32(0).get());
    ASSERT_TRUE(mHarness.waitForMidiProviderMessage("Capture Surface", PATIENCE));
    mHarness.sendToMidiProvider(Wire().type(2).int32(SURFACE_SLOT).string("Capture Surface").get());
    ASSERT_TRUE(mHarness.waitForOutput("Opening MIDI device: name: Capture Surface", PATIENCE)) << mHarness.getOutput();
    mHarness.sendToMidiProvider(Wire()
                                    .type(9).int32(SURFACE_SLOT).int32(SURFACE_NOTE_INPUT).byte(1)
                                    .type(10).ints({SURFACE_SLOT, SURFACE_NOTE_INPUT, 1, 0, 0})
                                    .get());

    connection.send(*frontend::RecordBuilder("bool_value_change_request")
                         .set("object_id", mTransport)
                         .set("property_id", static_cast<std::int32_t>(Transport::RecordAttributeDefinition::ID))
                         .set("value", true)
                         .build());
    invokeOnTransport(connection, Transport::RequestTransportStartOperationDefinition::ID);
    linesUntil(connection, invocation(mTransport, Transport::TransportStartingOperationDefinition::ID), PATIENCE);
    invokeOnTransport(connection, Transport::TransportReadyToStartOperationDefinition::ID);
    const std::vector<std::string> started = recordLinesUntil(
        connection, invocation(mRecorder, Recorder::StartRecordingInstrumentClipOperationDefinition::ID), PATIENCE);

    // Middle C at velocity 100 and E at 127, held a while each, E's release at 64, then C's.
    const auto play = [&](std::int32_t status, std::int32_t key, std::int32_t velocity) {
        mHarness.sendToMidiProvider(Wire().type(31).ints({SURFACE_SLOT, status, key, velocity}).get());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    play(0x90, 60, 100);
    play(0x90, 64, 127);
    play(0x80, 64, 64);
    play(0x80, 60, 0);
    invokeOnTransport(connection, Transport::RequestTransportStopOperationDefinition::ID);
    // The clip's stop, then the recording's, with the beat it ends at.
    std::vector<std::string> lines =
        recordLinesUntil(connection, invocation(mRecorder, Recorder::StopRecordingOperationDefinition::ID), PATIENCE);
    lines.insert(lines.begin(), started.begin(), started.end());
    SCOPED_TRACE(::testing::PrintToString(lines));

    const std::string startNote = invocation(mRecorder, Recorder::StartInstrumentNoteOperationDefinition::ID);
    const std::string endNote = invocation(mRecorder, Recorder::EndInstrumentNoteOperationDefinition::ID);
    std::vector<std::string> starts;
    std::vector<std::string> ends;
    for (const std::string& line : lines) {
        if (line.find(startNote) != std::string::npos) {
            starts.push_back(line);
        } else if (line.find(endNote) != std::string::npos) {
            ends.push_back(line);
        }
    }
    ASSERT_EQ(starts.size(), 2u) << ::testing::PrintToString(lines);
    ASSERT_EQ(ends.size(), 2u) << ::testing::PrintToString(lines);
    // Arrangement mode; note ids are channel · 256 + key, then channel, key and velocity; the ends carry the
    // release velocities.
    using ::testing::HasSubstr;
    EXPECT_THAT(starts[0], HasSubstr("(enum_value_protocol_value = 0, "));
    EXPECT_THAT(starts[0], HasSubstr("int32_protocol_value = 60, int32_protocol_value = 0, int32_protocol_value = 60, "
                                     "float_protocol_value = 0.785714)"));
    EXPECT_THAT(starts[1], HasSubstr("int32_protocol_value = 64, int32_protocol_value = 0, int32_protocol_value = 64, "
                                     "float_protocol_value = 1.0)"));
    EXPECT_THAT(ends[0], HasSubstr("int32_protocol_value = 64, float_protocol_value = 0.5)"));
    EXPECT_THAT(ends[1], HasSubstr("int32_protocol_value = 60, float_protocol_value = 0.0)"));

    // The beats: the clip starts where the recording did, at the transport's start; each note starts in it, E
    // after C, and lasts as long as it was held, C across E's whole length, and ends before the recording does.
    // The ends carry the notes' lengths.
    const std::vector<double> clip =
        capturedDoubles(capturedLineWith(lines, invocation(mRecorder, Recorder::StartRecordingInstrumentClipOperationDefinition::ID)));
    const std::vector<double> stop =
        capturedDoubles(capturedLineWith(lines, invocation(mRecorder, Recorder::StopRecordingOperationDefinition::ID)));
    ASSERT_EQ(clip, std::vector<double>{0.0});
    ASSERT_EQ(stop.size(), 1u);
    const double startC = capturedDoubles(starts[0]).at(0);
    const double startE = capturedDoubles(starts[1]).at(0);
    const double lengthE = capturedDoubles(ends[0]).at(0);
    const double lengthC = capturedDoubles(ends[1]).at(0);
    EXPECT_GE(startC, 0.0);
    EXPECT_GT(startE, startC);
    EXPECT_GT(lengthE, 0.0);
    EXPECT_GT(lengthC, startE - startC + lengthE);
    EXPECT_LE(startC + lengthC, stop[0]);

    EXPECT_EQ(mHarness.getErrors().find("dropped"), std::string::npos) << mHarness.getErrors();
    connection.close();
    mConnection->close();
    EXPECT_EQ(mHarness.waitForExit(PATIENCE), 0) << mHarness.getErrors();
    // The sanitizer builds run the engine built with them: a bad access on the way shows in its error stream.
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error"}) {
        EXPECT_EQ(mHarness.getErrors().find(report), std::string::npos) << mHarness.getErrors();
    }
}

} // namespace
} // namespace kst::engine_configuration::testing
