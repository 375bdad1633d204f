/*
 * Drives a CoreMIDI input against the simulated service and compares what comes out of it: posted
 * records, the clock and transport rings, log lines and reported errors. The fixture lists one
 * source, creates an input for it and leaves it closed, so each test opens it itself. Packets then
 * go in through the service, and a test waits for delivery before it reads the results. Reading
 * posted records or errors also empties them, so each check sees only what happened since the last
 * one.
 */
#include "engine/midi/CoreMidiInput.h"

#include "engine/midi/CoreMidiApi.h"
#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/tests/MidiTestSupport.h"
#include "platform/coremidi/SimulatedMidiService.h"
#include "platform/run_loop/CFRunLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using engine::MidiProvider;
using engine::testing::captureOutput;
using engine::testing::Posted;
using engine::testing::shortMessage;
using platform::SimulatedMidiService;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t INPUT_ID = 3;

// The length must be at least 1, because front() and back() need an element. At exactly 1 a
// terminated block would be just F7, since the end byte is written after F0.
Bytes sysex(std::size_t length, bool terminated)
{
    Bytes bytes(length, 0x11);
    bytes.front() = 0xF0;
    if (terminated) {
        bytes.back() = 0xF7;
    }
    return bytes;
}

Bytes slice(const Bytes& bytes, std::size_t begin, std::size_t end)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(begin), bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

Posted block(const Bytes& bytes, std::int64_t time)
{
    return {engine::IncomingMidiEvent::DATA_BLOCK, INPUT_ID, 0, bytes, time};
}

/// A CoreMIDI input opened on the source "Keys" of the simulated service.
class CoreMidiInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Drops records that earlier tests may have left, as the posted records are not held by
        // the fixture.
        engine::testing::takePosted();
        mApi.initialize();
        // The source has to exist before updatePorts scans, so that "Keys" is a known port when
        // the input is opened by name.
        mSource = SimulatedMidiService::addSource("Keys");
        mApi.takeErrors();
        engine::MidiSystem::PortList removed;
        engine::MidiSystem::PortList added;
        mApi.updatePorts(removed, added);
        mInput = mApi.createInput("Keys", INPUT_ID);
    }

    void TearDown() override
    {
        // Destroying an open input logs its closing, hence the capture. The input goes before the
        // service is reset, so that it still closes against the service it was opened on.
        captureOutput([&] { mInput.reset(); });
        SimulatedMidiService::reset();
    }

    void send(const std::vector<SimulatedMidiService::Packet>& packets)
    {
        SimulatedMidiService::send(mSource, packets);
        // Without this wait a test could read the posted records before the packets had arrived.
        SimulatedMidiService::waitUntilDelivered();
    }

    std::vector<std::string> errors()
    {
        std::vector<std::string> texts;
        for (const auto& error : mApi.takeErrors()) {
            texts.push_back(error->getPortName().toUtf8() + (error->isInput() ? " in: " : " out: ") +
                            error->getMessage().toUtf8());
        }
        return texts;
    }

    engine::MidiSystem::CoreMidiApi mApi;
    platform::MIDIEndpointRef mSource = 0;
    std::unique_ptr<engine::MidiSystem::MidiInput> mInput;
};

TEST_F(CoreMidiInputTest, OpensLogsAndClosesOnItsPort)
{
    EXPECT_EQ(captureOutput([&] { MidiProvider::openInput(*mInput); }),
              "Opening MIDI device: name: Keys, osName: Keys, isInput: true\n");
    EXPECT_TRUE(mInput->isOpen());
    EXPECT_EQ(captureOutput([&] { MidiProvider::openInput(*mInput); }), "") << "open already";
    send({{1, {0x90, 60, 100}}});
    // The status sits in the lowest byte and the data bytes above it: 0x90, then 60 as 0x3C, then
    // 100 as 0x64 give 0x643C90.
    EXPECT_EQ(engine::testing::takePosted(), (std::vector<Posted>{shortMessage(INPUT_ID, 0x643C90, 1)}));

    EXPECT_EQ(captureOutput([&] { MidiProvider::closeDevice(*mInput); }),
              "Closing MIDI device: name: Keys, osName: Keys, isInput: true\n");
    EXPECT_FALSE(mInput->isOpen());
    EXPECT_FALSE(mInput->getOpenPort());
    EXPECT_EQ(captureOutput([&] { MidiProvider::closeDevice(*mInput); }), "") << "closed already";
    send({{2, {0x90, 61, 100}}});
    EXPECT_TRUE(engine::testing::takePosted().empty());
    EXPECT_TRUE(errors().empty());
}

TEST_F(CoreMidiInputTest, FailuresAreReportedAndLeaveTheInputClosed)
{
    using Call = SimulatedMidiService::Call;
    struct Case {
        const char* name;
        Call call;
        platform::OSStatus status;
        // False creates the input under the name "Gone", which the service does not have.
        bool known;
        std::string error;
    };
    const Case cases[] = {
        {"port creation", Call::INPUT_PORT_CREATE, platform::kMIDIInvalidClient, true,
         "Keys in: Could not create input port: invalid client"},
        {"connection", Call::PORT_CONNECT_SOURCE, -1, true, "Keys in: Could not connect port to endpoint: error code -1"},
        {"port gone", Call::CLIENT_CREATE, 0, false, "Keys in: No longer present"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<engine::MidiSystem::MidiInput> input = mApi.createInput(c.known ? "Keys" : "Gone", INPUT_ID);
        // Status 0 schedules no failure, so the call named in the "port gone" row is not used.
        if (c.status != 0) {
            SimulatedMidiService::failNextCalls(c.call, c.status);
        }
        captureOutput([&] { MidiProvider::openInput(*input); });
        EXPECT_FALSE(input->isOpen());
        std::string expected = c.error;
        if (!c.known) {
            // Swaps the four characters of "Keys" at the start of the expected text for "Gone".
            expected.replace(0, 4, "Gone");
        }
        EXPECT_EQ(errors(), std::vector<std::string>{expected});
        EXPECT_EQ(captureOutput([&] { input.reset(); }), "") << "a closed input closes quietly";
    }
}

TEST_F(CoreMidiInputTest, PacketsAreSplitIntoMessagesRealtimeRecordsAndSysexBlocks)
{
    // Blocks are posted in pieces of at most 1,024 bytes, so 2,500 bytes need three pieces, and
    // the 1,030 below give 1,024 and 6.
    const Bytes longSysex = sysex(2500, true);
    const Bytes oneGo = sysex(1030, true);
    struct Case {
        const char* name;
        std::vector<SimulatedMidiService::Packet> packets;
        std::vector<Posted> posted;
        std::vector<std::int64_t> clocks;
        // Pairs of event kind and value. Song position joins two 7-bit halves, low one first: 0x10
        // + 2 * 128 = 272.
        std::vector<std::pair<std::int32_t, std::uint16_t>> transport;
    };
    // All rows run on one open input, so each block begun in a row must also end there, or its
    // rest would leak into the next. A short block spread over packets is posted whole with the
    // time of the packet that ends it, whereas a short message cut off by a packet's end is lost.
    // A data byte where a status is expected, such as 0x45, is passed on as the first of three
    // bytes.
    const std::vector<Case> cases = {
        {"note on, clock, note off", {{7, {0x90, 60, 100, 0xF8, 0x80, 60, 0}}},
         {shortMessage(INPUT_ID, 0x643C90, 7), shortMessage(INPUT_ID, 0x3C80, 7)}, {7}, {}},
        {"song position", {{8, {0xF2, 0x10, 0x02}}}, {shortMessage(INPUT_ID, 0x0210F2, 8)}, {}, {{4, 272}}},
        {"start, continue, stop and ignored bytes", {{9, {0xFA, 0xF9, 0xFB, 0xFE, 0xF4, 0xFC, 0xFF}}}, {}, {},
         {{1, 0}, {2, 0}, {3, 0}}},
        {"two- and three-byte messages", {{3, {0xC1, 5, 0xD2, 64, 0xE3, 0, 64, 0xF1, 9, 0xF3, 2, 0x45, 1, 2}}},
         {shortMessage(INPUT_ID, 0x05C1, 3), shortMessage(INPUT_ID, 0x40D2, 3), shortMessage(INPUT_ID, 0x4000E3, 3),
          shortMessage(INPUT_ID, 0x09F1, 3), shortMessage(INPUT_ID, 0x02F3, 3), shortMessage(INPUT_ID, 0x020145, 3)},
         {}, {}},
        {"a message cut off by the packet's end is dropped", {{4, {0x90, 60}}, {5, {0xB0, 7, 100}}},
         {shortMessage(INPUT_ID, 0x6407B0, 5)}, {}, {}},
        {"1,024 + 1,024 + 452 bytes",
         {{1, slice(longSysex, 0, 1024)}, {2, slice(longSysex, 1024, 2048)}, {3, slice(longSysex, 2048, 2500)}},
         {block(slice(longSysex, 0, 1024), 1), block(slice(longSysex, 1024, 2048), 2),
          block(slice(longSysex, 2048, 2500), 3)}, {}, {}},
        {"1,030 bytes in one packet", {{6, oneGo}},
         {block(slice(oneGo, 0, 1024), 6), block(slice(oneGo, 1024, 1030), 6)}, {}, {}},
        {"a block ends at F7 and the rest is read as messages", {{2, {0x90, 1, 2, 0xF0, 1, 0xF7, 0x90, 60, 100}}},
         {shortMessage(INPUT_ID, 0x020190, 2), block({0xF0, 1, 0xF7}, 2), shortMessage(INPUT_ID, 0x643C90, 2)}, {},
         {}},
        {"realtime bytes inside a block go to the rings", {{4, {0xF0, 1, 0xF8, 2}}, {5, {3, 0xFA, 0xF7}}},
         {block({0xF0, 1, 2, 3, 0xF7}, 5)}, {4}, {{1, 0}}},
        {"an empty packet changes nothing", {{4, {0xF0, 1}}, {5, {}}, {6, {0xF7}}}, {block({0xF0, 1, 0xF7}, 6)}, {},
         {}},
    };
    captureOutput([&] { MidiProvider::openInput(*mInput); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        send(c.packets);
        EXPECT_EQ(engine::testing::takePosted(), c.posted);
        std::vector<std::int64_t> clocks;
        // Realtime bytes are expected in the rings alone and not among the posted records, even
        // when they arrive in the middle of a block.
        for (const auto& event : engine::testing::readAll(mInput->getClockRing())) {
            EXPECT_EQ(event.kind, engine::MidiTransportEvent::CLOCK);
            clocks.push_back(event.time);
        }
        EXPECT_EQ(clocks, c.clocks);
        std::vector<std::pair<std::int32_t, std::uint16_t>> transport;
        for (const auto& event : engine::testing::readAll(mInput->getTransportRing())) {
            transport.emplace_back(event.kind, event.value);
        }
        EXPECT_EQ(transport, c.transport);
    }
}

} // namespace
