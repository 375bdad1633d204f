// engine/process/tests/SurfaceRecordingSession.h — a control surface playing into an armed track while the
// transport records, as the end-to-end tests of live surface notes drive it: the engine executable on its
// real-time dummy device, a project whose armed track takes a control-script note source, the MIDI-provider
// connection opening a dummy input with a note input that takes every message, and the recorder's operations,
// which tell the notes the track received, collected into notes with their beats.
#pragma once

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

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace kst::engine_configuration::testing {

/// The doubles of an invocation's line, in the order of its arguments.
inline std::vector<double> capturedDoubles(const std::string& line)
{
    static const std::regex DOUBLE("double_protocol_value = ([-0-9.e]+)");
    std::vector<double> values;
    for (std::sregex_iterator it(line.begin(), line.end(), DOUBLE), end; it != end; ++it) {
        values.push_back(std::stod((*it)[1].str()));
    }
    return values;
}

/// The int32 values of an invocation's line, in the order of its arguments.
inline std::vector<std::int32_t> capturedInts(const std::string& line)
{
    static const std::regex INT("int32_protocol_value = (-?[0-9]+)");
    std::vector<std::int32_t> values;
    for (std::sregex_iterator it(line.begin(), line.end(), INT), end; it != end; ++it) {
        values.push_back(std::stoi((*it)[1].str()));
    }
    return values;
}

/// The first line that contains text, or empty.
inline std::string capturedLineWith(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) {
            return line;
        }
    }
    return {};
}

class SurfaceRecordingSession : public ProjectSwitchingSession {
protected:
    using Recorder = core::TrackRecorderClass;
    using Transport = core::TransportClass;

    /// A recorded note: its key, its start in beats and, once it ended, its length (−1 before).
    struct RecordedNote {
        std::int32_t key;
        double start;
        double length = -1.0;
    };

    /// Paced like a sound card: the recorded beats follow the clock the front end plays its notes by.
    SurfaceRecordingSession() : ProjectSwitchingSession("real-time") {}

    base::core::SmartPtr<orrery::core::ModelObject> newObject(const char* className, std::int32_t id)
    {
        return frontend::newCompleteObject(*mModel, base::core::String("kestrel_core.") + className, id, mNextId);
    }

    /// Puts surface, a control-script note source on note input noteInput, into project, and a new armed track
    /// with id trackId whose selector picks it.
    void addSurfaceTrack(core::KestrelDocument& project, orrery::core::ModelObject& surface, std::int32_t noteInput,
                         std::int32_t trackId)
    {
        dynamic_cast<orrery::core::Int32AttributeDefinition&>(
            *surface.getClassDefinition()->getMember(base::core::String("control_surface_note_input_id")))
            .setValueSilently(surface, noteInput);
        project.insertIntoControlScriptNoteSources(&surface, 0);
        const base::core::SmartPtr<orrery::core::ModelObject> made = newObject("track", trackId);
        auto& track = dynamic_cast<core::Track&>(*made);
        orrery::core::ModelObject& selector = *track.getTrackSource();
        process_test::singleRelationship(selector, "engine_source").replaceValue(selector, &surface);
        dynamic_cast<orrery::core::BoolAttributeDefinition&>(
            *track.getClassDefinition()->getMember(base::core::String("arm")))
            .setValueSilently(track, true);
        dynamic_cast<core::TrackGroup&>(*project.getTrackGroup()).insertIntoOwnedMainTracks(made.get(), 0);
        mRecorder = track.getTrackRecorder()->getObjectId();
        mTransport = project.getTransport()->getObjectId();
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

    /// The surface's dummy port named name, opened on slot, with a note input that takes every message.
    void openSurface(const std::string& name, std::int32_t slot, std::int32_t noteInput)
    {
        using engine::testing::Wire;
        mHarness.sendToMidiProvider(Wire().type(29).int32(1).string(name.c_str()).int32(0).get());
        ASSERT_TRUE(mHarness.waitForMidiProviderMessage(name, PATIENCE));
        mHarness.sendToMidiProvider(Wire().type(2).int32(slot).string(name.c_str()).get());
        ASSERT_TRUE(mHarness.waitForOutput("Opening MIDI device: name: " + name, PATIENCE)) << mHarness.getOutput();
        mHarness.sendToMidiProvider(
            Wire().type(9).int32(slot).int32(noteInput).byte(1).type(10).ints({slot, noteInput, 1, 0, 0}).get());
    }

    /// Arms the transport's recording and starts it; the lines up to the recorder's clip start.
    std::vector<std::string> startRecording(frontend::FrontEndConnection& connection)
    {
        connection.send(*frontend::RecordBuilder("bool_value_change_request")
                             .set("object_id", mTransport)
                             .set("property_id", static_cast<std::int32_t>(Transport::RecordAttributeDefinition::ID))
                             .set("value", true)
                             .build());
        invokeOnTransport(connection, Transport::RequestTransportStartOperationDefinition::ID);
        linesUntil(connection, invocation(mTransport, Transport::TransportStartingOperationDefinition::ID), PATIENCE);
        invokeOnTransport(connection, Transport::TransportReadyToStartOperationDefinition::ID);
        return recordLinesUntil(
            connection, invocation(mRecorder, Recorder::StartRecordingInstrumentClipOperationDefinition::ID), PATIENCE);
    }

    /// Stops the transport; the lines up to the recording's stop.
    std::vector<std::string> stopRecording(frontend::FrontEndConnection& connection)
    {
        invokeOnTransport(connection, Transport::RequestTransportStopOperationDefinition::ID);
        return recordLinesUntil(connection, invocation(mRecorder, Recorder::StopRecordingOperationDefinition::ID),
                                PATIENCE);
    }

    /// One MIDI message on slot, then a pause of waitMs.
    void play(std::int32_t slot, std::int32_t status, std::int32_t key, std::int32_t velocity, int waitMs)
    {
        mHarness.sendToMidiProvider(engine::testing::Wire().type(31).ints({slot, status, key, velocity}).get());
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    }

    /// The recorder's note starts and ends among lines, in the order the notes started. Note ids are channel ·
    /// 256 + key; a start carries the id, channel, key and velocity, an end the id and the length.
    std::vector<RecordedNote> recordedNotes(const std::vector<std::string>& lines) const
    {
        const std::string startNote = invocation(mRecorder, Recorder::StartInstrumentNoteOperationDefinition::ID);
        const std::string endNote = invocation(mRecorder, Recorder::EndInstrumentNoteOperationDefinition::ID);
        std::vector<RecordedNote> notes;
        for (const std::string& line : lines) {
            const std::vector<std::int32_t> ints = capturedInts(line);
            if (line.find(startNote) != std::string::npos && ints.size() >= 3) {
                notes.push_back({ints[2], capturedDoubles(line).at(0)});
            } else if (line.find(endNote) != std::string::npos && !ints.empty()) {
                for (RecordedNote& note : notes) {
                    if (note.key == (ints[0] & 0xFF) && note.length < 0.0) {
                        note.length = capturedDoubles(line).at(0);
                        break;
                    }
                }
            }
        }
        return notes;
    }

    /// Closes both connections, expects the engine to end cleanly, without a sanitizer's report on the way.
    void closeAndExpectCleanExit(frontend::FrontEndConnection& connection)
    {
        EXPECT_EQ(mHarness.getErrors().find("dropped"), std::string::npos) << mHarness.getErrors();
        connection.close();
        mConnection->close();
        EXPECT_EQ(mHarness.waitForExit(PATIENCE), 0) << mHarness.getErrors();
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error"}) {
            EXPECT_EQ(mHarness.getErrors().find(report), std::string::npos) << mHarness.getErrors();
        }
    }

    std::int32_t mRecorder = 0;
    std::int32_t mTransport = 0;
    std::int32_t mNextId = 3000;
};

} // namespace kst::engine_configuration::testing
