// engine/process/tests/ProjectSwitchingSession.h — the engine executable serving the demo configuration's dummy
// device to a front end that names the active project and serves each project's document on the engine's
// connection for it, as the project-switching tests drive it.
#pragma once

#include "base/core/tests/BesideTestProgram.h"
#include "engine/process/EngineConfiguration.h"
#include "engine/process/tests/ConfigurationModel.h"
#include "engine/process/tests/ProjectDocument.h"

#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/EngineHarness.h"
#include "tools/frontend/RecordBuilder.h"

#include "engine/model/preferences/AudioIoDeviceBase.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kst::engine_configuration::testing {

class ProjectSwitchingSession : public ::testing::Test {
protected:
    static constexpr std::chrono::seconds PATIENCE{20};
    static constexpr std::int32_t ROOT_ID = 1;

    /// deviceIdentifier and channelCount: the demo's dummy device's "identifier", which chooses its mode
    /// ("testing", ...), and its "input_count" and "output_count", as the device's metadata gives them.
    explicit ProjectSwitchingSession(const char* deviceIdentifier = "", std::int32_t channelCount = 2)
    {
        mConfiguration = frontend::readDocumentFile(
            *mModel, base::core::tests::besideTestProgram(ENGINE_PROCESS_DEMO_CONFIGURATION).c_str());
        mConfiguration->setObjectId(ROOT_ID);
        setDevice(deviceIdentifier, channelCount);
        // Races are these tests' business; the client threads that the engine leaves running at its exit are not.
        const char* const sanitizer = std::getenv("TSAN_OPTIONS");
        const std::string saved = sanitizer != nullptr ? sanitizer : "";
        setenv("TSAN_OPTIONS", (saved + " report_thread_leaks=0").c_str(), 1);
        mHarness.startEngine(base::core::tests::besideTestProgram(ENGINE_PROCESS_ENGINE_PROGRAM),
                             {std::to_string(mHarness.getPort())});
        sanitizer != nullptr ? setenv("TSAN_OPTIONS", saved.c_str(), 1) : unsetenv("TSAN_OPTIONS");
        EXPECT_TRUE(mHarness.acceptMidiProvider(PATIENCE)) << mHarness.getErrors();
        mConnection = mHarness.acceptConfiguration(PATIENCE);
        if (!mConnection) {
            // The test fails here rather than reading a connection that never came.
            throw std::runtime_error("The engine never connected for its configuration: " + mHarness.getErrors());
        }
        mConnection->serveLogin(*mConfiguration);
    }

    void sendActiveId(std::int32_t id)
    {
        mConnection->send(
            *frontend::RecordBuilder("int32_value_change_request")
                 .set("object_id", ROOT_ID)
                 .set("property_id",
                      static_cast<std::int32_t>(EngineConfigurationClass::ActiveDocumentServiceIdAttributeDefinition::ID))
                 .set("value", id)
                 .build());
    }

    /// Takes the engine's connection to project id and serves its document (a new empty one unless given); the
    /// connection stays open.
    frontend::FrontEndConnection& serveProject(std::int32_t id,
                                               base::core::SmartPtr<orrery::core::ModelObject> document = nullptr)
    {
        std::optional<frontend::EngineHarness::ProjectConnection> project = mHarness.acceptProject(PATIENCE);
        if (!project.has_value()) {
            throw std::runtime_error("The engine never connected to project " + std::to_string(id) + ": " +
                                     mHarness.getErrors());
        }
        EXPECT_EQ(project->connection->getHandshake().id, id);
        // The demo's dummy device: 48 kHz, 256 frames.
        EXPECT_EQ(project->preamble.bytes, (std::array<std::uint8_t, 9>{1, 0, 0, 0xBB, 0x80, 0, 0, 1, 0}));
        project->connection->serveLogin(document != nullptr ? *document : *process_test::newProjectDocument(*mModel, 1));
        mProjects.push_back(std::move(project->connection));
        return *mProjects.back();
    }

    void setDevice(const char* identifier, std::int32_t channelCount)
    {
        preferences::AudioIoDeviceBase& device = selectedAudioDevice(*mConfiguration);
        device.setIdentifier(identifier);
        device.setInputCount(channelCount);
        device.setOutputCount(channelCount);
    }

    /// The engine's output from the first line that holds first on.
    std::string outputFrom(const std::string& first) const
    {
        const std::string output = mHarness.getOutput();
        const std::size_t at = output.find(first);
        return at == std::string::npos ? std::string() : output.substr(at);
    }

    /// Closes the project's and the configuration's connections; the engine then exits cleanly, without an
    /// assertion or a sanitizer's report in its error stream.
    void closeAndExpectCleanExit(frontend::FrontEndConnection& project);

    // The configuration's module brings the core modules with it: the project documents come from it too.
    const base::core::SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    base::core::SmartPtr<orrery::core::ModelObject> mConfiguration;
    frontend::EngineHarness mHarness;
    std::unique_ptr<frontend::FrontEndConnection> mConnection;
    std::vector<std::unique_ptr<frontend::FrontEndConnection>> mProjects;
};

/// The engine's output holds each step after the one before.
inline void expectInOrder(const std::string& output, std::initializer_list<const char*> steps)
{
    std::size_t at = 0;
    for (const char* step : steps) {
        at = output.find(step, at);
        EXPECT_NE(at, std::string::npos) << step << " in order in:\n" << output;
    }
}

/// No sanitizer has reported anything in the engine's error stream.
inline void expectNoSanitizerReport(const std::string& errors)
{
    for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error"}) {
        EXPECT_EQ(errors.find(report), std::string::npos) << errors;
    }
}

inline void ProjectSwitchingSession::closeAndExpectCleanExit(frontend::FrontEndConnection& project)
{
    EXPECT_EQ(mHarness.getErrors().find("Assertion"), std::string::npos) << mHarness.getErrors();
    project.close();
    mConnection->close();
    EXPECT_EQ(mHarness.waitForExit(PATIENCE), 0) << mHarness.getErrors();
    expectNoSanitizerReport(mHarness.getErrors());
}

} // namespace kst::engine_configuration::testing
