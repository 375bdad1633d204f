// Twenty project switches through the engine executable while its dummy device runs each project's graph: every
// switch detaches a running engine from the audio thread, stops its client and deletes its document on the
// "Object Manager" thread while the next project's client logs in. The sanitizer builds run the engine built with
// them, so a race or a bad access in the engine shows in its error stream.
#include "engine/process/tests/ProjectSwitchingSession.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace kst::engine_configuration::testing {
namespace {

using ProjectSwitchingConcurrencyTest = ProjectSwitchingSession;

constexpr std::int32_t FIRST_PROJECT = 10;
constexpr std::int32_t SWITCHES = 20;

std::size_t countOf(const std::string& text, const std::string& line)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) {
        ++count;
    }
    return count;
}

TEST_F(ProjectSwitchingConcurrencyTest, TwentySwitchesDeleteEveryDocumentOnce)
{
    for (std::int32_t id = FIRST_PROJECT; id <= FIRST_PROJECT + SWITCHES; ++id) {
        sendActiveId(id);
        serveProject(id);
        ASSERT_TRUE(mHarness.waitForOutput("Connected to project " + std::to_string(id) + "\n", PATIENCE))
            << mHarness.getOutput() << mHarness.getErrors();
    }
    // The last project goes too, and the device stays open without one.
    sendActiveId(-1);
    ASSERT_TRUE(mHarness.waitForOutput(
        "Disconnected from project " + std::to_string(FIRST_PROJECT + SWITCHES) + "\n", PATIENCE))
        << mHarness.getOutput() << mHarness.getErrors();

    const std::string output = mHarness.getOutput();
    EXPECT_EQ(countOf(output, "Scheduling project delete\n"), SWITCHES + 1u);
    EXPECT_EQ(countOf(output, "Deleting project\n"), SWITCHES + 1u);
    EXPECT_EQ(countOf(output, "Project disconnecting from has been deleted\n"), SWITCHES + 1u);
    mConnection->close();
    EXPECT_EQ(mHarness.waitForExit(PATIENCE), 0) << mHarness.getErrors();
    expectNoSanitizerReport(mHarness.getErrors());
}

// The front end goes while a project runs, by either connection: the engine stops the project client while its
// "Object Manager" thread may be in one of the project's actions or ticks, and ends with 0.
class ProjectEndingConcurrencyTest : public ProjectSwitchingSession, public ::testing::WithParamInterface<bool> {};

TEST_P(ProjectEndingConcurrencyTest, TheEngineEndsWhileAProjectRuns)
{
    const bool byProjectConnection = GetParam();
    sendActiveId(FIRST_PROJECT);
    frontend::FrontEndConnection& project = serveProject(FIRST_PROJECT);
    ASSERT_TRUE(mHarness.waitForOutput("Connected to project " + std::to_string(FIRST_PROJECT) + "\n", PATIENCE))
        << mHarness.getErrors();
    (byProjectConnection ? project : *mConnection).close();
    EXPECT_EQ(mHarness.waitForExit(PATIENCE), 0) << mHarness.getErrors();
    expectNoSanitizerReport(mHarness.getErrors());
}

INSTANTIATE_TEST_SUITE_P(ByEitherConnection, ProjectEndingConcurrencyTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Project" : "Configuration";
                         });

} // namespace
} // namespace kst::engine_configuration::testing
