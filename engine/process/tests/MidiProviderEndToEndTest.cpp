// The engine executable's MIDI provider on its first connection, over real TCP with the demo configuration's
// dummy device running: the device's blocks pace the provider, and a stream out of step ends only that
// connection while the engine serves its configuration on.
#include "engine/process/EngineConfiguration.h"
#include "engine/process/tests/ConfigurationModel.h"

#include "tools/frontend/DocumentFiles.h"
#include "tools/frontend/EngineHarness.h"

#include "engine/midi/tests/MidiProviderWire.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kst::engine_configuration::testing {
namespace {

using base::core::SmartPtr;
using engine::testing::Wire;
using namespace std::chrono_literals;

constexpr auto PATIENCE = 20s;

std::string enginePath()
{
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / ENGINE_PROCESS_ENGINE_PROGRAM).string();
}

Wire evaluateControlChange7(std::int32_t status)
{
    return Wire().type(32).ints({status, 7, 0x40, 0, 0, 3, 23, 21, 176, 3, 24, 21, 7});
}

class MidiProviderEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mDocument = dynamic_cast<EngineConfiguration*>(
            frontend::readDocumentFile(*mModel, ENGINE_PROCESS_DEMO_CONFIGURATION).get());
        mDocument->setObjectId(1);
        mHarness.startEngine(enginePath(), {std::to_string(mHarness.getPort())});
        ASSERT_TRUE(mHarness.acceptMidiProvider(PATIENCE)) << mHarness.getErrors();
        mConnection = mHarness.acceptConfiguration(PATIENCE);
        ASSERT_TRUE(mConnection) << mHarness.getErrors();
        mConnection->serveLogin(*mDocument);
        ASSERT_TRUE(mHarness.waitForOutput("Opening audio device using Dummy driver model", PATIENCE));
    }

    const SmartPtr<orrery::core::Model> mModel = newConfigurationModel();
    SmartPtr<EngineConfiguration> mDocument;
    frontend::EngineHarness mHarness;
    std::unique_ptr<frontend::FrontEndConnection> mConnection;
};

TEST_F(MidiProviderEndToEndTest, DummyPortsInjectedMessagesAndExpressionsAreAnswered)
{
    // A port can be opened once the engine has announced it.
    mHarness.sendToMidiProvider(Wire().type(29).int32(1).string("Pad").int32(1).string("Synth").get());
    ASSERT_TRUE(mHarness.waitForMidiProviderMessage("\"type\":3", PATIENCE));
    mHarness.sendToMidiProvider(Wire().type(2).int32(3).string("Pad").get());
    ASSERT_TRUE(mHarness.waitForOutput("Opening MIDI device: name: Pad", PATIENCE)) << mHarness.getOutput();
    mHarness.sendToMidiProvider(
        Wire().type(31).ints({3, 0x90, 60, 100}).type(31).ints({3, 0xF8, 0, 0}).append(evaluateControlChange7(0xB0)).get());
    ASSERT_TRUE(mHarness.waitForMidiProviderMessage("\"type\":7", PATIENCE));
    EXPECT_EQ(mHarness.getMidiProviderMessages(),
              (std::vector<std::string>{
                  R"({"type":3,"ports":[{"input":true,"name":"Pad"},{"input":false,"name":"Synth"}]})",
                  R"({"type":1,"input":3,"count":1,"message":6569104})", R"({"type":7,"value":1})"}));
    mConnection->close();
    EXPECT_EQ(mHarness.waitForExit(PATIENCE), 0);
    EXPECT_EQ(mHarness.getErrors(), "");
}

TEST_F(MidiProviderEndToEndTest, AStreamOutOfStepEndsOnlyTheProvidersConnection)
{
    mHarness.sendToMidiProvider(Wire().type(29).int32(1).string("Drums").int32(0).get());
    ASSERT_TRUE(mHarness.waitForMidiProviderMessage("Drums", PATIENCE));
    mHarness.sendToMidiProvider(Wire().type(2).int32(4).string("Drums").get());
    ASSERT_TRUE(mHarness.waitForOutput("Opening MIDI device: name: Drums", PATIENCE)) << mHarness.getOutput();
    mHarness.sendToMidiProvider(Wire().type(7).ints({1, 9000}).get());
    ASSERT_TRUE(mHarness.waitForMidiProviderClosed(PATIENCE));
    ASSERT_TRUE(mHarness.waitForOutput("Closing MIDI device: name: Drums", PATIENCE)) << mHarness.getOutput();
    EXPECT_FALSE(mHarness.waitForExit(200ms).has_value()) << "the engine serves its configuration on";
    mConnection->close();
    EXPECT_EQ(mHarness.waitForExit(PATIENCE), 0);
    // Only once the engine has ended: the error stream has its own pipe and reader, which may lag behind the
    // output's, so that a line written before the output's last one can still be on its way.
    EXPECT_EQ(mHarness.getErrors(), "MIDI provider: data block of 9000 bytes outside 1..8191\n");
}

} // namespace
} // namespace kst::engine_configuration::testing
