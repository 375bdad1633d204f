// The main job as scripts/run.sh runs it, with the scripted front end and the engine executable over real TCP:
// the demo engine configuration makes the demo project (scripts/demo/project.json) active on its dummy device, the
// project's render task renders its master track offline, and the file passes the render check
// (scripts/check_render.py) against the notes the project was written from. A second engine renders the same
// project into the same bytes. The render's speed against real time is printed, never asserted.
#include "base/core/tests/BesideTestProgram.h"
#include "base/core/tests/SanitizedBuild.h"
#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/EngineHarness.h"
#include "tools/frontend/RenderStep.h"
#include "tools/frontend/ServedProjects.h"

#include "engine/process/tests/ConfigurationModel.h"

#include "engine/media/tests/WaveTestSupport.h"

#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/StringAttributeDefinition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <unistd.h>

using base::core::tests::besideTestProgram;

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using orrery::core::ModelObject;
using namespace std::chrono_literals;

constexpr auto DEMO_PATIENCE = 60s;
// The sanitizer builds render many times slower.
constexpr bool SANITIZED = base::core::tests::SANITIZED_BUILD;
/// The project the demo configuration makes active.
constexpr std::int32_t DEMO_PROJECT_ID = 100;
/// The render's span: beats 0 to 8 at 120 beats per minute.
constexpr double DEMO_RENDER_SECONDS = 4.0;

std::string demoEnginePath()
{
    return base::core::tests::besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM);
}

/// One engine process rendering the demo project (or another project file written like it) into file of
/// directory, as run.sh's front end serves it; the wall-clock seconds from the request to the task's end, nothing
/// when it did not succeed.
std::optional<double> renderDemo(const std::filesystem::path& directory, const std::string& file,
                                 const std::string& projectFile = besideTestProgram(ENGINE_PROCESS_DEMO_PROJECT),
                                 std::chrono::seconds patience = DEMO_PATIENCE)
{
    // The demo's device holds common atoms.
    const SmartPtr<orrery::core::Model> model = newConfigurationModel();
    common_atoms::registerKestrelCommonAtomsModule(*model);
    const SmartPtr<ModelObject> configuration =
        frontend::readDocumentFile(*model, besideTestProgram(ENGINE_PROCESS_DEMO_PROJECT_CONFIGURATION).c_str());
    const SmartPtr<ModelObject> document = frontend::readDocumentFile(
        *model, projectFile.c_str(), frontend::JSONMembers::ALL);
    // The shared memory of this process's own: the demo's fixed name would let parallel runs open each other's.
    dynamic_cast<orrery::core::StringAttributeDefinition&>(
        *document->getClassDefinition()->getMember(base::core::String("engine_shared_memory_name")))
        .setValueSilently(*document,
                          base::core::String(("zelkova-demo-render-" + std::to_string(::getpid())).c_str()));
    const SmartPtr<base::core::SharedMemory> sharedMemory = frontend::createProjectSharedMemory(*document);
    frontend::setProjectDirectory(*document, directory.string());
    ModelObject& task = frontend::queueMasterTrackRender(*model, *document, file);

    frontend::EngineHarness harness;
    harness.startEngine(demoEnginePath(), {std::to_string(harness.getPort())});
    EXPECT_TRUE(harness.acceptMidiProvider(patience)) << harness.getErrors();
    const std::unique_ptr<frontend::FrontEndConnection> engineConfiguration = harness.acceptConfiguration(patience);
    if (!engineConfiguration) {
        ADD_FAILURE() << "no configuration connection: " << harness.getErrors();
        return std::nullopt;
    }
    engineConfiguration->serveLogin(*configuration);
    std::optional<frontend::EngineHarness::ProjectConnection> project = harness.acceptProject(patience);
    if (!project || project->connection->getHandshake().id != DEMO_PROJECT_ID) {
        ADD_FAILURE() << "no connection to project " << DEMO_PROJECT_ID << ": " << harness.getErrors();
        return std::nullopt;
    }
    project->connection->serveLogin(*document);
    std::optional<frontend::RenderOutcome> outcome;
    std::chrono::steady_clock::time_point asked;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!outcome && std::chrono::steady_clock::now() < deadline) {
        const SmartPtr<ModelObject> record = project->connection->nextReceived(1s);
        if (!record) {
            continue;
        }
        if (frontend::operationInvokedOn(*record, *document) == "engine_connected") {
            asked = std::chrono::steady_clock::now();
            project->connection->send(*frontend::processRenderQueueRequest(*document));
        }
        outcome = frontend::findRenderOutcome(*record, task);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    engineConfiguration->close();
    EXPECT_EQ(harness.waitForExit(patience), std::optional<int>(0)) << harness.getErrors();
    if (!outcome || !outcome->successful) {
        ADD_FAILURE() << "the render did not succeed: " << (outcome ? outcome->reason : "no outcome") << "\n"
                      << harness.getErrors();
        return std::nullopt;
    }
    return seconds;
}


std::string fileBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DemoRenderEndToEndTest, TheDemoProjectRendersItsNotesAndASecondEngineRendersTheSameBytes)
try {
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("demo-render-" + std::to_string(::getpid()));
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    const std::optional<double> seconds = renderDemo(directory, "demo-render.wav");
    ASSERT_TRUE(seconds.has_value());
    std::printf("The demo's %.1f seconds rendered in %.3f seconds: %.1f times real time\n", DEMO_RENDER_SECONDS,
                *seconds, DEMO_RENDER_SECONDS / *seconds);
    std::string report;
    EXPECT_EQ(engine::tests::runCapturing(std::string("'") + ENGINE_PROCESS_PYTHON + "' '" +
                                              besideTestProgram(ENGINE_PROCESS_RENDER_CHECK) + "' '" +
                                              (directory / "demo-render.wav").string() + "'",
                                          report),
              0)
        << report;
    std::printf("%s", report.c_str());

    ASSERT_TRUE(renderDemo(directory, "demo-render-again.wav").has_value());
    const std::string first = fileBytes(directory / "demo-render.wav");
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(first == fileBytes(directory / "demo-render-again.wav")) << "two renders of the demo differ";
    std::filesystem::remove_all(directory);
} catch (const base::core::Exception& error) {
    FAIL() << error.getMessage().toUtf8();
}

std::string pythonCommand(const char* script, const std::string& arguments)
{
    return std::string("'") + ENGINE_PROCESS_PYTHON + "' '" + besideTestProgram(script) + "' " + arguments;
}

TEST(DemoRenderEndToEndTest, ManyMoreTracksThan64IntoTheMasterAllReachItInTheirBlockAndRenderTheSameBytesTwice)
try {
    // Each copy plays at 1/copies of the demo track's level, so the mix is the demo track alone wherever every
    // copy reached the master in the block it played. The sanitizer builds take fewer, still more than a fixed
    // room of 64 would hold.
    constexpr int COPIES = SANITIZED ? 80 : 200;
    constexpr auto PATIENCE = SANITIZED ? 300s : DEMO_PATIENCE;
    // The first note's blocks: from the second note on, a copy other than the first starts its note 124 frames
    // early, which no count of tracks changes.
    constexpr int FIRST_NOTE_FRAMES = 187 * 256;
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("many-tracks-render-" + std::to_string(::getpid()));
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    const auto name = [](const char* stem, int copies, const char* extension) {
        return stem + std::to_string(copies) + extension;
    };
    const auto file = [&](const char* stem, int copies, const char* extension) {
        return (directory / name(stem, copies, extension)).string();
    };
    std::string report;
    for (const int copies : {1, COPIES}) {
        ASSERT_EQ(engine::tests::runCapturing(pythonCommand(ENGINE_PROCESS_MANY_TRACKS_PROJECT,
                                                            "'" + file("project-", copies, ".json") + "' " +
                                                                std::to_string(copies)),
                                              report),
                  0)
            << report;
        ASSERT_TRUE(
            renderDemo(directory, name("render-", copies, ".wav"), file("project-", copies, ".json"), PATIENCE));
    }
    ASSERT_TRUE(
        renderDemo(directory, name("render-again-", COPIES, ".wav"), file("project-", COPIES, ".json"), PATIENCE));
    const std::string bytes = fileBytes(file("render-", COPIES, ".wav"));
    EXPECT_FALSE(bytes.empty());
    EXPECT_TRUE(bytes == fileBytes(file("render-again-", COPIES, ".wav"))) << "two renders of the tracks differ";
    EXPECT_EQ(engine::tests::runCapturing(pythonCommand(ENGINE_PROCESS_MIX_OF_COPIES_CHECK,
                                                        "'" + file("render-", 1, ".wav") + "' '" +
                                                            file("render-", COPIES, ".wav") + "' 256 " +
                                                            std::to_string(FIRST_NOTE_FRAMES)),
                                          report),
              0)
        << report;
    std::printf("%s", report.c_str());
    if (!HasFailure()) {
        std::filesystem::remove_all(directory);
    }
} catch (const base::core::Exception& error) {
    FAIL() << error.getMessage().toUtf8();
}

} // namespace
} // namespace kst::engine_configuration::testing
