// Notes a control surface plays into an armed track while the transport records, end to end: the scripted front
// end's MIDI-provider script opens a dummy input and puts a note input on it, the project's control-script note
// source reads that input's ring, the track's selector picks the source, and the engine executable's real-time
// dummy device runs the track node and its recorder block after block; the front end receives the recorded notes
// through the recorder's operations, inside the clip the recorder reports.
#include "engine/process/tests/SurfaceRecordingSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

constexpr std::int32_t CAPTURE_PROJECT = 9;
constexpr std::int32_t CAPTURE_TRACK = 2301;
constexpr std::int32_t SURFACE_SOURCE = 2302;
/// The MIDI provider's input slot and the note input on it that the surface's source reads.
constexpr std::int32_t SURFACE_SLOT = 6;
constexpr std::int32_t SURFACE_NOTE_INPUT = 41;

class NoteCaptureEndToEndTest : public SurfaceRecordingSession {
protected:
    /// A project whose armed track takes a control-script note source on note input SURFACE_NOTE_INPUT.
    SmartPtr<ModelObject> newSurfaceTrackProject()
    {
        SmartPtr<ModelObject> document = process_test::newProjectDocument(*mModel, 1);
        const SmartPtr<ModelObject> surface = newObject("control_script_note_source", SURFACE_SOURCE);
        addSurfaceTrack(dynamic_cast<core::KestrelDocument&>(*document), *surface, SURFACE_NOTE_INPUT, CAPTURE_TRACK);
        return document;
    }
};

TEST_F(NoteCaptureEndToEndTest, SurfaceNotesIntoAnArmedTrackReachTheFrontEndAsTheRecordedClipsNotes)
{
    sendActiveId(CAPTURE_PROJECT);
    frontend::FrontEndConnection& connection = serveProject(CAPTURE_PROJECT, newSurfaceTrackProject());
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project " + std::to_string(CAPTURE_PROJECT) + "\n", PATIENCE))
        << mHarness.getOutput() << mHarness.getErrors();

    openSurface("Capture Surface", SURFACE_SLOT, SURFACE_NOTE_INPUT);
    const std::vector<std::string> started = startRecording(connection);

    // Middle C at velocity 100 and E at 127, held a while each, E's release at 64, then C's.
    const auto play = [&](std::int32_t status, std::int32_t key, std::int32_t velocity) {
        SurfaceRecordingSession::play(SURFACE_SLOT, status, key, velocity, 200);
    };
    play(0x90, 60, 100);
    play(0x90, 64, 127);
    play(0x80, 64, 64);
    play(0x80, 60, 0);
    // The clip's stop, then the recording's, with the beat it ends at.
    std::vector<std::string> lines = stopRecording(connection);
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

    closeAndExpectCleanExit(connection);
}

} // namespace
} // namespace kst::engine_configuration::testing
