// The scripted front-end program registers the engine-configuration modules and installs the process's records:
// it reads an engine-configuration document, serves it to an engine and prints what the engine sends.
#include "engine/process/EngineConfiguration.h"
#include "engine/process/ZelsolaSettings.h"
#include "engine/process/tests/ConfigurationModel.h"

#include "tools/frontend/tests/ProgramServing.h"
#include "tools/frontend/tests/RunningProgram.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"

#include "base/core/System.h"
#include "base/core/tests/BesideTestProgram.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using base::core::tests::besideTestProgram;

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;

TEST(FrontEndProgramConfigurationTest, ServesAnEngineConfigurationDocument)
{
    const SmartPtr<orrery::core::Model> model = newConfigurationModel();
    const SmartPtr<EngineConfiguration> document(
        dynamic_cast<EngineConfiguration*>(model->getClass(EngineConfigurationClass::ID)->newInstance()));
    document->initializeProperties();
    const SmartPtr<orrery::core::ModelObject> tuning(model->getClass(ZelsolaSettingsClass::ID)->newInstance());
    tuning->initializeProperties();
    document->setZelsolaSettings(tuning.get());
    holdPreferences(*model, *document);
    document->setAudioDeviceNotRespondingTimeout(750);
    frontend::tests::expectProgramServes(ENGINE_PROCESS_FRONTEND_PROGRAM, *document,
                                         "orrery/kestrel_engine_configuration.engine_configuration",
                                         "engine_configuration");
}

// The demo that scripts/run.sh runs: the program starts the engine, serves it the demo document, prints the
// engine's log and its login, and answers the engine's status once it has closed the connection.
TEST(FrontEndProgramConfigurationTest, RunsTheEngineWithTheDemoConfiguration)
{
    const std::string engine =
        base::core::tests::besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM);
    frontend::tests::RunningProgram program(ENGINE_PROCESS_FRONTEND_PROGRAM,
                                            {"--engine", engine, "--configuration",
                                             besideTestProgram(ENGINE_PROCESS_DEMO_CONFIGURATION), "--seconds", "2",
                                             "--", "PORT", "-1"});
    std::vector<std::string> lines;
    for (std::string line = program.readLine(); !line.empty(); line = program.readLine()) {
        lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0].rfind("listening on ", 0), 0u);
    // The demo keeps a device open without a project: its records may come before the program stops. The run
    // lasts two seconds, as a run of none may close the configuration before a loaded machine's engine opened it.
    // The program relays the engine's log from a thread of its own, so on a loaded machine the records it prints
    // itself may come before the log lines that preceded them: only the log's own order is certain.
    const auto at = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    const auto has = [&](const std::string& text) { return at(text) != lines.end(); };
    ASSERT_TRUE(has("Registering modules..."));
    EXPECT_LT(at("Registering modules..."), at("Connecting to server :" + lines[0].substr(13)));
    EXPECT_TRUE(has("orrery_protocol.login_request"));
    EXPECT_TRUE(has("Loading audio system ..."));
    EXPECT_TRUE(has("Opening audio device using Dummy driver model ..."));
    const int status = program.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

/// A copy of the demo project in the temporary folder whose shared memory is this process's own: the demo's
/// fixed segment name would make runs of parallel tests (and of scripts/run.sh) open each other's segment.
/// Without its master track when asked: the group's member is null instead.
std::string demoProjectOfThisProcess(bool withoutMasterTrack = false)
{
    std::ifstream in(besideTestProgram(ENGINE_PROCESS_DEMO_PROJECT));
    std::stringstream data;
    data << in.rdbuf();
    std::string text = data.str();
    const std::string name = "\"zelkova-demo-project\"";
    const std::size_t at = text.find(name);
    EXPECT_NE(at, std::string::npos) << "the demo project names its shared memory";
    if (at != std::string::npos) {
        text.replace(at, name.size(), "\"zelkova-demo-project-" + std::to_string(::getpid()) + "\"");
    }
    const std::string master = "\"master_track(1248)\" : ";
    const std::size_t from = text.find(master);
    if (withoutMasterTrack && from != std::string::npos) {
        std::size_t end = from + master.size();
        for (int depth = 0; end < text.size(); ++end) {
            depth += text[end] == '{' ? 1 : text[end] == '}' ? -1 : 0;
            if (depth == 0 && text[end] == '}') {
                break;
            }
        }
        text.replace(from + master.size(), end + 1 - from - master.size(), "null");
    }
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("demo-project-" + std::to_string(::getpid()) + ".json");
    std::ofstream(path) << text;
    return path.string();
}

/// The program's output and error lines as it runs the engine on the main job's configuration (active project
/// 100) with the demo project served as projectId for 2 seconds, and the options given; its status must be the
/// one expected.
std::vector<std::string> runDemoProjectAs(const char* projectId, const std::vector<std::string>& options = {},
                                          int expectedStatus = 0)
{
    const std::string engine =
        base::core::tests::besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM);
    const std::string project = demoProjectOfThisProcess();
    std::vector<std::string> arguments{"--engine", engine, "--configuration",
                                       besideTestProgram(ENGINE_PROCESS_DEMO_PROJECT_CONFIGURATION), "--project",
                                       projectId + std::string("=") + project, "--seconds", "2"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    frontend::tests::RunningProgram program(ENGINE_PROCESS_FRONTEND_PROGRAM, arguments, true);
    std::vector<std::string> lines;
    for (std::string line = program.readLine(); !line.empty(); line = program.readLine()) {
        lines.push_back(line);
    }
    const int status = program.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == expectedStatus) << status;
    std::filesystem::remove(project);
    return lines;
}

/// The figures of the program's "Engine status of project <id>: name value, name value, ..." line, by name;
/// empty without such a line.
std::map<std::string, double> engineStatusFigures(const std::vector<std::string>& lines, const std::string& projectId)
{
    const std::string start = "Engine status of project " + projectId + ": ";
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& text) { return text.rfind(start, 0) == 0; });
    std::map<std::string, double> figures;
    if (line == lines.end()) {
        return figures;
    }
    std::stringstream fields(line->substr(start.size()));
    for (std::string field; std::getline(fields, field, ',');) {
        const std::size_t space = field.find_last_of(' ');
        const std::size_t from = field.find_first_not_of(' ');
        figures[field.substr(from, space - from)] = std::stod(field.substr(space + 1));
    }
    return figures;
}

// The main job of scripts/run.sh: the demo configuration names the demo project, which the program serves on
// the engine's project connection; the engine runs it on the dummy device and announces itself to the project,
// and the program reads the status block that the engine left at the slot the project's helper names.
TEST(FrontEndProgramConfigurationTest, RunsTheDemoProjectOnTheDummyDevice)
{
    const std::vector<std::string> lines = runDemoProjectAs("100");
    const auto at = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    const auto count = static_cast<std::ptrdiff_t>(lines.size());
    EXPECT_LT(at("Opening audio device using Dummy driver model ..."), at("Connecting to active project 100..."));
    EXPECT_LT(at("Connecting to active project 100..."), at("Connected to project 100"));
    EXPECT_LT(at("Connected to project 100"), count) << ::testing::PrintToString(lines);
    EXPECT_LT(at("engine_connected invoked on project 100"), count);
    // The engine took the shared memory that the project names.
    EXPECT_EQ(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                               return line.find("shared memory") != std::string::npos ||
                                      line.find("Shared memory") != std::string::npos;
                           }),
              lines.end());

    // Two seconds of audio hold many display ticks: the block is the engine's, not the zeros the program made.
    const std::map<std::string, double> status = engineStatusFigures(lines, "100");
    ASSERT_EQ(status.size(), 12u) << ::testing::PrintToString(lines);
    const double load = status.at("load");
    // Loads are whole microseconds, so an empty project's blocks may all measure 0.
    EXPECT_TRUE(std::isfinite(load) && load >= 0.0) << load;
    EXPECT_TRUE(status.at("busy") == 0.0 || status.at("busy") == 1.0);
    EXPECT_GE(status.at("jitter"), 0.0);
    EXPECT_LE(status.at("jitter"), 1.0);
    // Nothing to read, record or compile in the demo project; the dummy device gives no output times.
    const struct {
        const char* name;
        double value;
    } fixed[] = {
        {"media read", 0},   {"media memory", 0}, {"media underrun", 0}, {"sample writer", 0},
        {"recording underrun", 0}, {"MIDI clock", 0}, {"link", 0},   {"Quench", 0},
        {"device timestamps", 0},
    };
    for (const auto& figure : fixed) {
        EXPECT_EQ(status.at(figure.name), figure.value) << figure.name;
    }
}

// A project id that the program does not serve is refused at the handshake: the engine gives it up.
TEST(FrontEndProgramConfigurationTest, RefusesTheConnectionToAProjectItDoesNotServe)
{
    const std::vector<std::string> lines = runDemoProjectAs("101");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Error creating client for active project 100: No project 100 is served here"),
              lines.end())
        << ::testing::PrintToString(lines);
}

// The render step of scripts/run.sh: the demo project renders its master track, which its instrument track plays
// into, offline into the project directory as 8 beats at 120 beats per minute, 24-bit stereo at the device's rate
// (DemoRenderEndToEndTest checks what it plays); an output the engine cannot write makes the step, and the
// program, fail with the engine's reason.
TEST(FrontEndProgramConfigurationTest, RendersTheDemoProjectsMasterTrackIntoTheProjectDirectory)
{
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("demo-project-" + std::to_string(::getpid())) / "fresh";
    const struct {
        const char* file;
        int status;
        std::vector<std::string> report;
    } cases[] = {
        {"demo-render.wav", 0, {"Rendering project 100 to demo-render.wav succeeded"}},
        {".", 1, {"Rendering project 100 to . failed: .",
                  "   Cannot write \"" + (directory / ".").string() + "\": it is a directory"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.file);
        const std::vector<std::string> lines =
            runDemoProjectAs("100", {"--project-dir", directory.string(), "--render", row.file}, row.status);
        const auto report = std::search(lines.begin(), lines.end(), row.report.begin(), row.report.end());
        EXPECT_NE(report, lines.end()) << ::testing::PrintToString(lines);
    }
    SF_INFO info{};
    SNDFILE* sound = sf_open((directory / "demo-render.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, 192000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(sound, samples.data(), info.frames), info.frames);
    EXPECT_LT(std::count(samples.begin(), samples.end(), 0.0f), static_cast<std::ptrdiff_t>(samples.size()))
        << "the master track is silent";
    sf_close(sound);
    std::filesystem::remove_all(directory.parent_path());
}

// The front end cuts its shared memory short while the engine writes its status block there on every audio
// block: the engine once died of SIGBUS on its next write; now it writes into pages of its own and serves on.
TEST(FrontEndProgramConfigurationTest, AProjectsSharedMemoryCutShortWhileTheEngineRunsLeavesItRunning)
{
    const std::string engine =
        base::core::tests::besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM);
    const std::string project = demoProjectOfThisProcess();
    const std::string chunk =
        base::core::System::makeUserScopedName(("zelkova-demo-project-" + std::to_string(::getpid()) + "-0").c_str());
    frontend::tests::RunningProgram program(ENGINE_PROCESS_FRONTEND_PROGRAM,
                                            {"--engine", engine, "--configuration",
                                             besideTestProgram(ENGINE_PROCESS_DEMO_PROJECT_CONFIGURATION), "--project",
                                             "100=" + project, "--seconds", "3"},
                                            true);
    std::vector<std::string> lines;
    bool cut = false;
    for (std::string line = program.readLine(); !line.empty(); line = program.readLine()) {
        lines.push_back(line);
        if (!cut && line == "engine_connected invoked on project 100") {
            const int segment = ::shm_open(chunk.c_str(), O_RDWR, 0);
            ASSERT_GE(segment, 0) << chunk;
            ASSERT_EQ(::ftruncate(segment, 0), 0);
            ::close(segment);
            cut = true;
        }
    }
    EXPECT_TRUE(cut) << ::testing::PrintToString(lines);
    const int status = program.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ::testing::PrintToString(lines);
    // The program read its status block after the engine ended, from the memory it cut short: zeros.
    EXPECT_EQ(engineStatusFigures(lines, "100").size(), 12u) << ::testing::PrintToString(lines);
    std::filesystem::remove(project);
}

// Neither a missing engine program nor a project without a master track to render leaves the program waiting:
// each ends it at once, with its reason and status 1, before any engine runs.
TEST(FrontEndProgramConfigurationTest, AnEngineThatCannotStartOrAProjectItCannotRenderEndsTheRunWithTheReason)
{
    const std::string project = demoProjectOfThisProcess(true);
    const std::string engine =
        base::core::tests::besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM);
    const std::string missing = std::filesystem::temp_directory_path() / "no-such-engine" / "zelkova-engine";
    const struct {
        std::string engine;
        std::vector<std::string> options;
        std::string error;
    } cases[] = {
        {missing, {}, "orrery-frontend: Could not start the engine " + missing + ": No such file or directory"},
        // Refused as it is read, so the render step never waits for the engine.
        {engine,
         {"--project", "100=" + project, "--render", "demo-render.wav"},
         "orrery-frontend: Project 100 (" + project +
             "): Null value is not allowed for relationship master_track in class kestrel_core.track_group."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.error);
        std::vector<std::string> arguments{"--engine", row.engine, "--configuration",
                                           besideTestProgram(ENGINE_PROCESS_DEMO_PROJECT_CONFIGURATION),
                                           "--seconds", "2"};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        frontend::tests::RunningProgram program(ENGINE_PROCESS_FRONTEND_PROGRAM, arguments, true);
        std::vector<std::string> lines;
        for (std::string line = program.readLine(); !line.empty(); line = program.readLine()) {
            lines.push_back(line);
        }
        const int status = program.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_NE(std::find(lines.begin(), lines.end(), row.error), lines.end()) << ::testing::PrintToString(lines);
        // No engine ran: its first log line never came.
        EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("Quench assertion handler", 0) == 0;
        })) << ::testing::PrintToString(lines);
    }
    std::filesystem::remove(project);
}

// A MIDI script: dummy ports, an open once they are announced, an injected note and an expression; the engine's
// messages come out as lines of JSON after the run.
TEST(FrontEndProgramConfigurationTest, SendsAMidiScriptAndPrintsTheProvidersMessages)
{
    const std::filesystem::path script = std::filesystem::temp_directory_path() /
                                         ("midi-script-" + std::to_string(::getpid()) + ".json");
    {
        std::ofstream file(script);
        file << R"([[29, 1, "Pad", 0], {"wait": "Pad"}, [2, 3, "Pad"], [19, false],
                    [31, 3, 144, 60, 100], [32, 176, 7, 64, 0, 0, 3, 23, 21, 176, 3, 24, 21, 7]])";
    }
    const std::string engine =
        base::core::tests::besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM);
    frontend::tests::RunningProgram program(ENGINE_PROCESS_FRONTEND_PROGRAM,
                                            {"--engine", engine, "--configuration",
                                             besideTestProgram(ENGINE_PROCESS_DEMO_CONFIGURATION), "--midi-script",
                                             script.string(), "--seconds", "3"});
    std::vector<std::string> lines;
    for (std::string line = program.readLine(); !line.empty(); line = program.readLine()) {
        lines.push_back(line);
    }
    std::filesystem::remove(script);
    const auto has = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    EXPECT_TRUE(has(R"({"type":3,"ports":[{"input":true,"name":"Pad"}]})")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has(R"({"type":1,"input":3,"count":1,"message":6569104})"));
    EXPECT_TRUE(has(R"({"type":7,"value":1})"));
    const int status = program.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
} // namespace kst::engine_configuration::testing
