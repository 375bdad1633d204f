// A control surface's latch and arpeggiator end to end: the scripted front end's MIDI-provider connection opens a
// dummy input with a note input on it and plays chords there in real time; the project's control-script note
// source reads the input's ring through its note latch (chord mode) and its arpeggiator into an armed track, whose
// recorder, on the engine executable's real-time dummy device, reports the notes the chain let through. A latched
// chord sounds on after its release until the next chord ends it at that one's start, the latched count goes 3,
// then 1, in the front end's own mapping of the latch's record; the arpeggiator, switched on, plays the held chord
// as single notes a quarter beat apart in rising order, and switched off lets the notes pass as they came.
#include "engine/process/tests/SurfaceRecordingSession.h"

#include "engine/model/core/ControlScriptNoteSource.h"
#include "engine/model/core/NoteSourceArpeggiatorComponent.h"

#include "tools/frontend/ServedProjects.h"

#include "orrery/core/StringAttributeDefinition.h"

#include "base/core/SharedMemory.h"
#include "base/core/SharedMemoryClient.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;

constexpr std::int32_t LATCH_PROJECT = 11;
constexpr std::int32_t LATCH_TRACK = 2401;
constexpr std::int32_t SURFACE_SOURCE = 2402;
constexpr std::int32_t SURFACE_LATCH = 2403;
constexpr std::int32_t SURFACE_ARPEGGIATOR = 2404;
constexpr std::int32_t SURFACE_SLOT = 7;
constexpr std::int32_t SURFACE_NOTE_INPUT = 43;
/// Where the latched count lies in chunk 0 of the project's shared memory.
constexpr std::int32_t LATCH_RECORD = 96;
constexpr std::int32_t CHORD[] = {60, 64, 67};

template <typename Definition, typename Value>
void setMember(ModelObject& object, const char* name, Value value)
{
    dynamic_cast<Definition&>(*object.getClassDefinition()->getMember(base::core::String(name)))
        .setValueSilently(object, value);
}

class NoteLatchEndToEndTest : public SurfaceRecordingSession {
protected:
    /// The surface's source with an enabled latch in chord mode, publishing its count at LATCH_RECORD of the
    /// project's segment, and a disabled arpeggiator; an armed track takes it.
    SmartPtr<ModelObject> newProject()
    {
        SmartPtr<ModelObject> document = process_test::newProjectDocument(*mModel, 1);
        auto& project = dynamic_cast<core::KestrelDocument&>(*document);
        setMember<orrery::core::StringAttributeDefinition>(
            project, "engine_shared_memory_name", base::core::String(("latch-" + std::to_string(::getpid())).c_str()));
        setMember<orrery::core::Int32AttributeDefinition>(project, "engine_shared_memory_block_size", 256);
        setMember<orrery::core::Int32AttributeDefinition>(project, "engine_shared_memory_num_initial_blocks", 4);
        mSharedMemory = frontend::createProjectSharedMemory(project);

        const SmartPtr<ModelObject> latch = newObject("note_latch_component", SURFACE_LATCH);
        setMember<orrery::core::BoolAttributeDefinition>(*latch, "enabled", true);
        ModelObject* helper = process_test::singleRelationship(*latch, "engine_analysis_helper").getValue(*latch);
        if (helper == nullptr) {
            const SmartPtr<ModelObject> made = newObject("engine_shared_memory_helper", mNextId++);
            process_test::singleRelationship(*latch, "engine_analysis_helper").replaceValue(*latch, made.get());
            helper = made.get();
        }
        setMember<orrery::core::Int32AttributeDefinition>(*helper, "shared_memory_id", LATCH_RECORD);
        const SmartPtr<ModelObject> arpeggiator = newObject("note_source_arpeggiator_component", SURFACE_ARPEGGIATOR);
        const SmartPtr<ModelObject> surface = newObject("control_script_note_source", SURFACE_SOURCE);
        auto& source = dynamic_cast<core::ControlScriptNoteSource&>(*surface);
        source.setNoteLatch(latch.get());
        source.setArpeggiator(arpeggiator.get());
        addSurfaceTrack(project, *surface, SURFACE_NOTE_INPUT, LATCH_TRACK);
        return document;
    }

    /// Serves the project, opens the surface, starts recording; the lines so far.
    std::vector<std::string> start()
    {
        sendActiveId(LATCH_PROJECT);
        mProject = &serveProject(LATCH_PROJECT, newProject());
        EXPECT_TRUE(mHarness.waitForOutput("Connected to project " + std::to_string(LATCH_PROJECT) + "\n", PATIENCE))
            << mHarness.getOutput() << mHarness.getErrors();
        openSurface("Latch Surface", SURFACE_SLOT, SURFACE_NOTE_INPUT);
        return startRecording(*mProject);
    }

    void play(std::int32_t status, std::int32_t key, int waitMs)
    {
        SurfaceRecordingSession::play(SURFACE_SLOT, status, key, status == 0x90 ? 100 : 0, waitMs);
    }

    /// The latched count in the front end's mapping of the record.
    std::int32_t latchedCount() const
    {
        std::int32_t count = 0;
        std::memcpy(&count,
                    static_cast<const unsigned char*>(mSharedMemory->getAddress()) +
                        base::core::SharedMemoryClient::CHUNK_HEADER_SIZE + LATCH_RECORD,
                    sizeof count);
        return count;
    }

    /// Waits, bounded, until the count is expected; answers the last one read.
    std::int32_t awaitCount(std::int32_t expected) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::int32_t count = latchedCount();
        while (count != expected && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            count = latchedCount();
        }
        return count;
    }

    void setArpeggiatorEnabled(bool enabled) const
    {
        mProject->send(*frontend::RecordBuilder("bool_value_change_request")
                            .set("object_id", SURFACE_ARPEGGIATOR)
                            .set("property_id", static_cast<std::int32_t>(
                                                    core::NoteSourceArpeggiatorComponentClass::EnabledAttributeDefinition::ID))
                            .set("value", enabled)
                            .build());
    }

    /// Stops the transport and answers the recorded notes, every line kept in mLines.
    std::vector<RecordedNote> stopAndCollect(const std::vector<std::string>& started)
    {
        mLines = started;
        const std::vector<std::string> rest = stopRecording(*mProject);
        mLines.insert(mLines.end(), rest.begin(), rest.end());
        return recordedNotes(mLines);
    }

    SmartPtr<base::core::SharedMemory> mSharedMemory;
    frontend::FrontEndConnection* mProject = nullptr;
    std::vector<std::string> mLines;
};

TEST_F(NoteLatchEndToEndTest, AReleasedChordSoundsOnUntilTheNextChordEndsItAtItsOwnStart)
{
    const std::vector<std::string> lines = start();
    for (const std::int32_t key : CHORD) {
        play(0x90, key, 20);
    }
    for (const std::int32_t key : CHORD) {
        play(0x80, key, 20);
    }
    EXPECT_EQ(awaitCount(3), 3);
    // Released, the chord sounds on for a good while.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(latchedCount(), 3);
    play(0x90, 62, 200);
    EXPECT_EQ(awaitCount(1), 1);
    const std::vector<RecordedNote> notes = stopAndCollect(lines);
    SCOPED_TRACE(::testing::PrintToString(mLines));

    ASSERT_EQ(notes.size(), 4u);
    const RecordedNote& next = notes[3];
    EXPECT_EQ(next.key, 62);
    for (std::size_t index = 0; index < 3; ++index) {
        const RecordedNote& note = notes[index];
        EXPECT_EQ(note.key, CHORD[index]);
        // Ended where 62 started, within the six digits the lines carry (a frame is 4e-5 beat), well after the
        // keys came up: 0.4 s is 0.8 beat at 120 bpm.
        EXPECT_NEAR(note.start + note.length, next.start, 4e-5) << index;
        EXPECT_GT(note.length, 0.6) << index;
    }
    closeAndExpectCleanExit(*mProject);
}

TEST_F(NoteLatchEndToEndTest, TheArpeggiatorPlaysTheHeldChordUpAQuarterBeatApartAndOffLetsNotesPass)
{
    const std::vector<std::string> lines = start();
    setArpeggiatorEnabled(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const std::int32_t key : CHORD) {
        play(0x90, key, 10);
    }
    // Eight quarter-beat steps at 120 bpm.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    setArpeggiatorEnabled(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The latch still holds the chord, whose first key is down: a new key joins it and passes as played.
    play(0x90, 74, 300);
    const std::vector<RecordedNote> notes = stopAndCollect(lines);
    SCOPED_TRACE(::testing::PrintToString(mLines));

    std::vector<RecordedNote> steps;
    for (const RecordedNote& note : notes) {
        if (note.key != 74) {
            steps.push_back(note);
        }
    }
    ASSERT_GE(steps.size(), 6u);
    for (std::size_t index = 0; index < steps.size(); ++index) {
        // One octave above the played one: the component's "octaves" of 1.
        EXPECT_EQ(steps[index].key, CHORD[index % 3] + 12 * static_cast<std::int32_t>(index % 6 / 3)) << index;
        // A chord that arrives after a step's start (a loaded machine) plays its first note at once, so the
        // first gap may be short, though never none: one step plays one note. From the second note on the steps
        // keep the quarter-beat grid.
        if (index == 1) {
            EXPECT_GT(steps[index].start - steps[index - 1].start, 0.0);
            EXPECT_LE(steps[index].start - steps[index - 1].start, 0.25 + 1e-3);
        } else if (index > 1) {
            EXPECT_NEAR(steps[index].start - steps[index - 1].start, 0.25, 1e-3) << index;
        }
    }
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().key, 74);
    EXPECT_GT(notes.back().start, steps.back().start);
    closeAndExpectCleanExit(*mProject);
}

} // namespace
} // namespace kst::engine_configuration::testing
