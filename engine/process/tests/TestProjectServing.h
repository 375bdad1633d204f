// engine/process/tests/TestProjectServing.h — a project of the test-project writer (scripts/demo/test_project.py)
// written into a folder of the test's own and served to the engine executable over real TCP by the scripted front
// end, with the demo's engine configuration: the engine connected, the project's connection open for the test's
// edits and the engine's records.
#pragma once

#include "base/core/tests/BesideTestProgram.h"
#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/EngineHarness.h"
#include "tools/frontend/ServedProjects.h"

#include "engine/process/tests/ConfigurationModel.h"

#include "engine/media/tests/WaveTestSupport.h"

#include "engine/model/common_atoms/KestrelCommonAtomsModule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace kst::engine_configuration::testing {

/// A fixture whose folder is made afresh for each test and removed after a test that passed.
class TestProjectFolder : public ::testing::Test {
protected:
    explicit TestProjectFolder(const std::string& prefix)
        : mDirectory(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid())))
    {
    }
    void SetUp() override
    {
        std::filesystem::remove_all(mDirectory);
        std::filesystem::create_directories(mDirectory);
    }
    void TearDown() override
    {
        if (!HasFailure()) {
            std::filesystem::remove_all(mDirectory);
        }
    }

    std::string path(const std::string& name) const { return (mDirectory / name).string(); }

    /// Writes graphJson (test_project.py's graph) as "graph.json" and its project as "project.json"; the project's
    /// text.
    std::string writeTestProject(const std::string& graphJson) const
    {
        std::ofstream(path("graph.json")) << graphJson;
        std::string output;
        EXPECT_EQ(engine::tests::runCapturing(std::string("'") + ENGINE_PROCESS_PYTHON + "' '" +
                                                  base::core::tests::besideTestProgram(ENGINE_PROCESS_TEST_PROJECT) +
                                                  "' '" + path("graph.json") + "' '" + path("project.json") + "'",
                                              output),
                  0)
            << output;
        std::ifstream in(path("project.json"));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    const std::filesystem::path mDirectory;
};

/// The engine executable serving projectFile (its configuration the demo's): the harness, the configuration's
/// connection (closing it ends the engine) and the project's, its login answered with the document.
struct ServedTestProject {
    base::core::SmartPtr<orrery::core::Model> model = newConfigurationModel();
    base::core::SmartPtr<orrery::core::ModelObject> document;
    base::core::SmartPtr<base::core::SharedMemory> sharedMemory;
    std::unique_ptr<frontend::EngineHarness> harness = std::make_unique<frontend::EngineHarness>();
    std::unique_ptr<frontend::FrontEndConnection> configuration;
    std::unique_ptr<frontend::FrontEndConnection> project;

    /// What a test changes in the two documents before they are served.
    using Edit = std::function<void(orrery::core::Model& model, orrery::core::ModelObject& configuration,
                                    orrery::core::ModelObject& project)>;

    /// A test failure, and connections left null, when the engine does not connect within patience.
    ServedTestProject(const std::string& projectFile, std::chrono::milliseconds patience, const Edit& edit = {})
    {
        using base::core::tests::besideTestProgram;
        common_atoms::registerKestrelCommonAtomsModule(*model);
        const base::core::SmartPtr<orrery::core::ModelObject> configurationDocument = frontend::readDocumentFile(
            *model, besideTestProgram(ENGINE_PROCESS_DEMO_PROJECT_CONFIGURATION).c_str());
        document = frontend::readDocumentFile(*model, projectFile.c_str(), frontend::JSONMembers::ALL);
        if (edit) {
            edit(*model, *configurationDocument, *document);
        }
        sharedMemory = frontend::createProjectSharedMemory(*document);
        harness->startEngine(besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM), {std::to_string(harness->getPort())});
        EXPECT_TRUE(harness->acceptMidiProvider(patience)) << harness->getErrors();
        configuration = harness->acceptConfiguration(patience);
        if (!configuration) {
            ADD_FAILURE() << "no configuration connection: " << harness->getErrors();
            return;
        }
        configuration->serveLogin(*configurationDocument);
        std::optional<frontend::EngineHarness::ProjectConnection> accepted = harness->acceptProject(patience);
        if (!accepted) {
            ADD_FAILURE() << "no project connection: " << harness->getErrors();
            return;
        }
        project = std::move(accepted->connection);
        project->serveLogin(*document);
    }
};

} // namespace kst::engine_configuration::testing
