// A project document of every kind of object that a front end's project holds, each object with all its class's
// members, logs in over real TCP: the scripted front-end program serves it to the engine, which reads it whole,
// connects to the project and renders its master track offline. The same document damaged in one member is refused
// with a message naming the member and its class, and the engine's next login to the project succeeds.
#include "base/core/tests/BesideTestProgram.h"
#include "engine/process/tests/ProjectSwitchingSession.h"

#include "tools/frontend/RecordBuilder.h"
#include "tools/frontend/tests/RunningProgram.h"

#include "orrery/compact_binary/CompactBinaryTags.h"
#include "orrery/core/ClassDefinition.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using base::core::tests::besideTestProgram;

namespace kst::engine_configuration::testing {
namespace {

/// How often text occurs in document.
std::size_t fullProjectOccurrences(const std::string& document, const std::string& text)
{
    std::size_t count = 0;
    for (std::size_t at = document.find(text); at != std::string::npos; at = document.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

/// The full project's text, its shared memory named memoryName so that parallel runs do not open each other's.
std::string fullProjectText(const std::string& memoryName)
{
    std::ifstream in(besideTestProgram(ENGINE_PROCESS_FULL_PROJECT));
    std::stringstream data;
    data << in.rdbuf();
    std::string text = data.str();
    const std::string memory = "\"zelkova-demo-project\"";
    const std::size_t at = text.find(memory);
    EXPECT_NE(at, std::string::npos) << "the project names its shared memory";
    if (at != std::string::npos) {
        text.replace(at, memory.size(), "\"" + memoryName + "\"");
    }
    return text;
}

TEST(FullProjectLoginEndToEndTest, AProjectOfEveryKindOfObjectLogsInAndRenders)
{
    const std::string text = fullProjectText("zelkova-full-project-" + std::to_string(::getpid()));

    // What the document holds, so that a trimmed fixture fails here rather than passing on less.
    const struct {
        const char* objectClass;
        std::size_t atLeast;
    } held[] = {
        {"kestrel_core.transport(215)", 1},
        {"kestrel_core.metronome(179)", 1},
        {"kestrel_core.tempo_value_atom(1217)", 1},
        {"kestrel_core.time_signature_value_atom(2036)", 1},
        // The master track and two more, each with its mixer, device chain, sources and destinations.
        {"kestrel_core.track(144)", 3},
        {"kestrel_core.track_mixer_module(171)", 3},
        {"kestrel_core.device_chain(138)", 3},
        {"kestrel_core.track_audio_destination(16)", 3},
        {"kestrel_core.track_post_fader_audio_source(1075)", 3},
        {"kestrel_core.matrix_slot(227)", 4},
        {"kestrel_core.instrument_note_clip_event(71)", 6},
        {"kestrel_core.titled_cue_marker(614)", 12},
        {"kestrel_core.permanent_automation_lane(573)", 2},
        {"kestrel_core.file_preview_player(642)", 1},
    };
    for (const auto& row : held) {
        EXPECT_GE(fullProjectOccurrences(text, std::string("class : \"") + row.objectClass + "\""), row.atLeast)
            << row.objectClass;
    }

    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("full-project-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const std::filesystem::path project = directory / "project.json";
    std::ofstream(project) << text;

    const std::string engine =
        base::core::tests::besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM);
    frontend::tests::RunningProgram program(
        ENGINE_PROCESS_FRONTEND_PROGRAM,
        {"--engine", engine, "--configuration", besideTestProgram(ENGINE_PROCESS_DEMO_PROJECT_CONFIGURATION),
         "--project", "100=" + project.string(), "--project-dir", directory.string(), "--render", "full.wav",
         "--seconds", "2"},
        true);
    std::vector<std::string> lines;
    for (std::string line = program.readLine(); !line.empty(); line = program.readLine()) {
        lines.push_back(line);
    }
    const int status = program.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ::testing::PrintToString(lines);
    const auto position = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line); };
    // The engine's log line and the front end's report of the same login come from two processes: either may be
    // printed first.
    EXPECT_NE(position("Connected to project 100"), lines.end()) << ::testing::PrintToString(lines);
    EXPECT_NE(position("engine_connected invoked on project 100"), lines.end()) << ::testing::PrintToString(lines);
    EXPECT_LT(position("engine_connected invoked on project 100"),
              position("Rendering project 100 to full.wav succeeded"));
    // Every bus of the project is stereo: none is refused as neither mono nor stereo.
    const auto refusedBus = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("is neither mono nor stereo") != std::string::npos;
    });
    EXPECT_EQ(refusedBus, lines.end()) << *refusedBus;

    // The tracks have no instruments yet: the master track renders silence, all four seconds of it.
    SF_INFO info{};
    SNDFILE* sound = sf_open((directory / "full.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, 192000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(sound, samples.data(), info.frames), info.frames);
    EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.0f), static_cast<std::ptrdiff_t>(samples.size()));
    sf_close(sound);
    std::filesystem::remove_all(directory);
}

class FullProjectRefusalEndToEndTest : public ProjectSwitchingSession {
protected:
    /// The full project as the front end holds it, its shared memory named for this process.
    base::core::SmartPtr<orrery::core::ModelObject> fullProject()
    {
        const std::string text = fullProjectText("zelkova-refused-project-" + std::to_string(::getpid()));
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("refused-project-" + std::to_string(::getpid()) + ".json");
        std::ofstream(path) << text;
        base::core::SmartPtr<orrery::core::ModelObject> project =
            frontend::readDocumentFile(*mModel, path.c_str(), frontend::JSONMembers::ALL);
        std::filesystem::remove(path);
        return project;
    }

    std::int32_t classId(const char* name) const
    {
        return mModel->getClass(base::core::String(name))->getId();
    }
};

// The compact format holds no member names: a member the engine cannot take shows as the object or nothing in its
// place, and only the reader knows which member of which class that place is.
TEST_F(FullProjectRefusalEndToEndTest, AMemberMissingOrOfTheWrongClassIsRefusedByNameAndTheNextLoginSucceeds)
{
    const base::core::SmartPtr<orrery::core::ModelObject> project = fullProject();
    const std::vector<std::uint8_t> bytes = frontend::toCompactBinary(*project);

    // The metronome is a fixed child of the project; the router's destination one that copies lack but every
    // project read must hold.
    const struct {
        const char* damage;
        const char* member;
        std::int32_t tag;
        const char* message;
    } cases[] = {
        {"no metronome", "kestrel_core.metronome", orrery::core::compact_binary::TAG_NULL,
         "Null value is not allowed for relationship metronome in class kestrel_core.kestrel_document."},
        {"a metronome of the wrong class", "kestrel_core.metronome", classId("kestrel_core.tempo_value_atom"),
         "Property metronome in class kestrel_core.kestrel_document: Expected an object of type "
         "kestrel_core.metronome but found an object of type kestrel_core.tempo_value_atom."},
        {"no router destination", "kestrel_core.monitoring_router_audio_destination",
         orrery::core::compact_binary::TAG_NULL,
         "Null value is not allowed for relationship destination in class kestrel_core.monitoring_router."},
        {"a router destination of the wrong class", "kestrel_core.monitoring_router_audio_destination",
         classId("kestrel_core.tempo_value_atom"),
         "Property destination in class kestrel_core.monitoring_router: Expected an object of type "
         "kestrel_core.monitoring_router_audio_destination but found an object of type "
         "kestrel_core.tempo_value_atom."},
    };
    sendActiveId(5);
    for (const auto& row : cases) {
        const std::vector<std::size_t> places = frontend::placesOfInt32(bytes, classId(row.member));
        ASSERT_EQ(places.size(), 1u) << row.member << "'s class tag is not found once in the document";
        std::optional<frontend::EngineHarness::ProjectConnection> refused = mHarness.acceptProject(PATIENCE);
        ASSERT_TRUE(refused.has_value()) << row.damage << mHarness.getErrors();
        frontend::LoginOptions options;
        options.documentData = bytes;
        frontend::overwriteInt32(options.documentData, places[0], row.tag);
        refused->connection->serveLogin(*project, options);
        EXPECT_TRUE(mHarness.waitForErrors(row.message, PATIENCE)) << row.damage << "\n" << mHarness.getErrors();
        mProjects.push_back(std::move(refused->connection));
    }

    std::optional<frontend::EngineHarness::ProjectConnection> next = mHarness.acceptProject(PATIENCE);
    ASSERT_TRUE(next.has_value()) << mHarness.getErrors();
    next->connection->serveLogin(*project);
    mProjects.push_back(std::move(next->connection));
    EXPECT_TRUE(mHarness.waitForOutput("Connected to project 5", PATIENCE)) << mHarness.getErrors();
}

} // namespace
} // namespace kst::engine_configuration::testing
