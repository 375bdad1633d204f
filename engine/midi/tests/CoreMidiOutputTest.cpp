/*
 * Checks what a CoreMIDI output hands to the simulated service: the bytes, packet split and time
 * stamps of sent messages, and the state it is left in after a failure. The fixture lists one
 * destination and opens the output, so tests start from an open port. Sent data is read back from
 * the service, while errors are collected through the API object that created the output. The last
 * test also opens and closes a queue wrapped around a dummy output.
 */
#include "engine/midi/CoreMidiOutput.h"

#include "engine/midi/CoreMidiApi.h"
#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/MidiOutputQueue.h"
#include "engine/midi/tests/MidiTestSupport.h"
#include "platform/coremidi/SimulatedMidiService.h"
#include "platform/host_time/HostTime.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using engine::MidiProvider;
using engine::MidiSystem::MidiOutput;
using engine::testing::captureOutput;
using platform::SimulatedMidiService;
using Bytes = std::vector<std::uint8_t>;
using Call = SimulatedMidiService::Call;

/// A CoreMIDI output opened on the destination "Synth" of the simulated service.
class CoreMidiOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mApi.initialize();
        mDestination = SimulatedMidiService::addDestination("Synth");
        engine::MidiSystem::PortList removed;
        engine::MidiSystem::PortList added;
        mApi.updatePorts(removed, added);
        // The fixture passes itself as the owner, which a test later reads back with getOwner().
        mOutput = mApi.createOutput("Synth", 0, this);
        captureOutput([&] { MidiProvider::openOutput(*mOutput); });
        ASSERT_TRUE(mOutput->isOpen());
    }
    void TearDown() override
    {
        // The output is destroyed before the service is reset, and the capture hides the closing
        // line of one that is still open.
        captureOutput([&] { mOutput.reset(); });
        SimulatedMidiService::reset();
    }

    std::vector<std::string> errors()
    {
        std::vector<std::string> texts;
        for (const auto& error : mApi.takeErrors()) {
            // Checks on the way that each error belongs to this output. Taking the errors clears
            // them, so the next call returns only newer ones.
            EXPECT_FALSE(error->isInput());
            EXPECT_EQ(error->getPortName(), "Synth");
            texts.push_back(error->getMessage().toUtf8());
        }
        return texts;
    }

    engine::MidiSystem::CoreMidiApi mApi;
    platform::MIDIEndpointRef mDestination = 0;
    std::unique_ptr<MidiOutput> mOutput;
};

TEST_F(CoreMidiOutputTest, ShortMessagesTakeTheirLengthFromTheStatusAndPassTheirTime)
{
    struct Case {
        std::int32_t message;
        std::int64_t time;
        Bytes bytes;
    };
    // The spare data bytes 0x44 and 0x55 show where each message is cut: F6 and F8 send the status
    // alone, C0 and F1 add 0x44, and F2 adds both.
    const Case cases[] = {
        {0x5544F6, 0, {0xF6}},
        {0x5544F8, 7, {0xF8}},
        {0x5544C0, 1000, {0xC0, 0x44}},
        {0x5544F1, 2000, {0xF1, 0x44}},
        {0x5544F2, 3000, {0xF2, 0x44, 0x55}},
        {0x643C90, 4000, {0x90, 0x3C, 0x64}},
    };
    for (const Case& c : cases) {
        mOutput->sendShortMessage(c.message, c.time);
    }
    const auto sent = SimulatedMidiService::sentTo(mDestination);
    ASSERT_EQ(sent.size(), std::size(cases));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(cases[i].message);
        // Each call makes a packet list of its own with a single packet in it.
        ASSERT_EQ(sent[i].size(), 1u);
        EXPECT_EQ(sent[i][0].bytes, cases[i].bytes);
        // The time goes in as nanoseconds and must reach the service as host time.
        EXPECT_EQ(sent[i][0].timeStamp, platform::AudioConvertNanosToHostTime(cases[i].time));
    }
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(mOutput->getOwner(), this);
}

TEST_F(CoreMidiOutputTest, LongSysexIsCutIntoPacketsOfOneList)
{
    // One packet holds at most 65,535 bytes, so 70,000 are cut into 65,535 and 4,465.
    Bytes bytes(70000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Values stay within 0 to 126, so no byte looks like a status. The pattern also exposes a
        // cut in the wrong place: the second packet has to begin with 65535 % 127 = 3.
        bytes[i] = static_cast<std::uint8_t>(i % 127);
    }
    mOutput->sendSysex(bytes.data(), static_cast<std::int32_t>(bytes.size()), 123456);
    const auto sent = SimulatedMidiService::sentTo(mDestination);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 2u);
    EXPECT_EQ(sent[0][0].bytes, Bytes(bytes.begin(), bytes.begin() + 65535));
    EXPECT_EQ(sent[0][1].bytes, Bytes(bytes.begin() + 65535, bytes.end()));
    EXPECT_EQ(sent[0][0].timeStamp, 123456u);
    EXPECT_EQ(sent[0][1].timeStamp, 123456u);
}

TEST_F(CoreMidiOutputTest, FailuresAreReportedAndCloseTheOutput)
{
    std::uint8_t bytes[] = {0xF0, 0x01, 0xF7};
    struct Case {
        const char* error;
        std::function<void()> action;
    };
    // A zero length and a null pointer give the same error. Each row must leave exactly one error
    // and a closed output.
    const Case cases[] = {
        {"Invalid SysEx data length", [&] { mOutput->sendSysex(bytes, 0, 0); }},
        {"Invalid SysEx data length", [&] { mOutput->sendSysex(nullptr, 3, 0); }},
        {"Could not send MIDI: message send error",
         [&] {
             SimulatedMidiService::failNextCalls(Call::SEND, platform::kMIDIMessageSendErr);
             mOutput->sendShortMessage(0x90, 0);
         }},
        {"Could not send sysex: message send error",
         [&] {
             SimulatedMidiService::failNextCalls(Call::SEND, platform::kMIDIMessageSendErr);
             mOutput->sendSysex(bytes, 3, 0);
         }},
        {"Could not create MIDI outport: server start error",
         [&] {
             // Opening an open output does nothing, so without this close the port creation would
             // not be reached and the scheduled failure would stay pending.
             mOutput->close();
             SimulatedMidiService::failNextCalls(Call::OUTPUT_PORT_CREATE, platform::kMIDIServerStartErr);
             captureOutput([&] { MidiProvider::openOutput(*mOutput); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Reopens the output that the previous row's failure closed. In the first row it is still
        // open from SetUp and this has no effect.
        captureOutput([&] { MidiProvider::openOutput(*mOutput); });
        ASSERT_TRUE(mOutput->isOpen());
        c.action();
        EXPECT_EQ(errors(), std::vector<std::string>{c.error});
        EXPECT_FALSE(mOutput->isOpen());
    }
    // Holds for all rows together: neither the refused blocks nor the failed sends reached the
    // destination.
    EXPECT_TRUE(SimulatedMidiService::sentTo(mDestination).empty());
}

TEST_F(CoreMidiOutputTest, AnEndpointRenamedSinceTheListingIsNotOpened)
{
    // The output must be closed first, because only a real opening compares the endpoint's present
    // name with the listed one.
    captureOutput([&] { MidiProvider::closeOutput(*mOutput); });
    SimulatedMidiService::rename(mDestination, "Drums");
    captureOutput([&] { MidiProvider::openOutput(*mOutput); });
    EXPECT_FALSE(mOutput->isOpen());
    EXPECT_TRUE(errors().empty());
    // The mismatch is not reported as an error. The port is marked as removed instead and stays in
    // the known list, as no update has run since.
    ASSERT_EQ(mApi.getKnownOutputPorts().size(), 1u);
    EXPECT_TRUE(mApi.getKnownOutputPorts()[0]->isRemoved());
}

TEST_F(CoreMidiOutputTest, OpeningAndClosingAreLoggedOncePerPort)
{
    const std::string port = "name: Synth, osName: Synth, isInput: false\n";
    EXPECT_EQ(captureOutput([&] { MidiProvider::closeOutput(*mOutput); }), "Closing MIDI device: " + port);
    EXPECT_EQ(captureOutput([&] { MidiProvider::closeOutput(*mOutput); }), "");
    EXPECT_EQ(captureOutput([&] { MidiProvider::openOutput(*mOutput); }), "Opening MIDI device: " + port);
    EXPECT_EQ(captureOutput([&] { MidiProvider::openOutput(*mOutput); }), "");

    // A queue logs nothing of its own: its dummy target logs.
    engine::MidiSystem::DummyMidiApi dummy;
    dummy.addPortName(false, "Out");
    engine::MidiSystem::PortList removed;
    engine::MidiSystem::PortList added;
    // The dummy's new name becomes a known port only through this update, so it comes before
    // createOutput.
    dummy.updatePorts(removed, added);
    engine::MidiSystem::MidiOutputQueue queue(dummy.createOutput("Out", 0, nullptr));
    const std::string out = "name: Out, osName: Out, isInput: false\n";
    EXPECT_EQ(captureOutput([&] { MidiProvider::openOutput(queue); }), "Opening MIDI device: " + out);
    EXPECT_TRUE(queue.isOpen());
    EXPECT_EQ(captureOutput([&] { MidiProvider::closeOutput(queue); }), "Closing MIDI device: " + out);
    EXPECT_FALSE(queue.isOpen());
}

} // namespace
