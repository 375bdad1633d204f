// The front end's messages read from memory and executed, the sender's commands performed and the provider's
// passes decoded, all on the test's thread, in the order the three threads would take them.
#include "engine/midi/MidiProviderReader.h"

#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"
#include "engine/midi/CoreMidiApi.h"
#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/DummyMidiInput.h"
#include "engine/midi/MidiInput.h"
#include "engine/midi/MidiOutput.h"
#include "engine/midi/MidiProvider.h"
#include "engine/midi/MidiSenderCommand.h"
#include "engine/midi/MidiSystem.h"
#include "engine/midi/NoteEventRings.h"
#include "engine/midi/NoteInputRing.h"
#include "engine/midi/tests/MidiProviderWire.h"
#include "engine/midi/tests/MidiTestSupport.h"
#include "platform/coremidi/SimulatedMidiService.h"
#include "platform/host_time/HostTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <string>

namespace {

using engine::MidiProvider;
using engine::testing::Wire;
using platform::SimulatedMidiService;
using Lines = std::vector<std::string>;

/// The example expression: status 0xB0 and data 1 equal 7.
const std::vector<std::int32_t> CONTROL_CHANGE_7 = {0, 3, 23, 21, 176, 3, 24, 21, 7};

Wire evaluate(std::int32_t status, std::int32_t data1, std::int32_t data2)
{
    Wire wire;
    wire.type(32).ints({status, data1, data2, 0});
    for (const std::int32_t code : CONTROL_CHANGE_7) {
        wire.int32(code);
    }
    return wire;
}

Wire ports(std::uint8_t type, const std::vector<std::string>& inputs, const std::vector<std::string>& outputs)
{
    Wire wire;
    wire.type(type).int32(static_cast<std::int32_t>(inputs.size()));
    for (const std::string& name : inputs) {
        wire.string(name);
    }
    wire.int32(static_cast<std::int32_t>(outputs.size()));
    for (const std::string& name : outputs) {
        wire.string(name);
    }
    return wire;
}

struct Read {
    std::string errors;   // the error stream's lines
    std::string stepLost; // the reason the stream lost its step, or empty
};

class MidiProviderMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine::MidiSystem::getCoreMidiApi().initialize();
        // Ports of earlier tests went with the service's reset unannounced: a change makes the API list again.
        SimulatedMidiService::remove(SimulatedMidiService::addSource("Rescan"));
        engine::testing::captureOutput([] {
            pass();
            pass();
        });
    }

    void TearDown() override
    {
        // What a test's messages left (counts, note inputs, dummy ports) must not reach the next test, nor the
        // same test run again.
        engine::testing::captureOutput([] {
            MidiProvider::resetFrontEndState();
            pass();
        });
        SimulatedMidiService::reset();
    }

    static Read read(const Wire& wire)
    {
        Read result;
        ::testing::internal::CaptureStderr();
        base::core::MemoryInputStream in(wire.get().data(), wire.get().size(), &base::core::TextEncoding::UTF8,
                                         base::core::EndianMode::LITTLE);
        engine::MidiProviderReader reader;
        try {
            while (reader.readMessage(in)) {
            }
        } catch (const engine::MidiProviderStreamException& exception) {
            result.stepLost = exception.getMessage().toUtf8();
        }
        base::core::System::getErrorStream()->flush();
        result.errors = ::testing::internal::GetCapturedStderr();
        return result;
    }

    /// The provider's pass: what it writes to the front end.
    static Lines writePass()
    {
        std::vector<std::uint8_t> bytes;
        base::core::VectorOutputStream out(bytes, &base::core::TextEncoding::UTF8, base::core::EndianMode::LITTLE);
        MidiProvider::writeProviderPass(out);
        return engine::testing::ReplyDecoder(bytes).lines();
    }

    /// One wake-up: the sender's commands, then the provider's pass.
    static Lines pass()
    {
        MidiProvider::performSenderCommands();
        return writePass();
    }
};

TEST_F(MidiProviderMessagesTest, DummyPortsAreReportedWhenAddedAndRemoved)
{
    read(ports(29, {"Pad"}, {"Synth"}));
    EXPECT_EQ(pass(), (Lines{"3 in:Pad out:Synth"}));
    read(ports(29, {"Pad"}, {}));
    EXPECT_EQ(pass(), Lines{}) << "a name listed already changes nothing";
    read(ports(30, {"Pad"}, {"Synth"}));
    EXPECT_EQ(pass(), (Lines{"4 in:Pad out:Synth"}));
}

// Thousands of names in one message, added and removed as the names come, each listed once and in order.
TEST_F(MidiProviderMessagesTest, ManyDummyPortsInOneMessageKeepTheirOrderAndAreListedOnce)
{
    std::vector<std::string> names;
    for (int index = 0; index < 5000; ++index) {
        names.push_back("Port " + std::to_string(index));
    }
    std::vector<std::string> twice = names;
    twice.insert(twice.end(), names.begin(), names.begin() + 10);
    read(ports(29, twice, {}));
    const Lines added = pass();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].rfind("3 in:Port 0 in:Port 1 in:Port 2 ", 0), 0u);
    EXPECT_EQ(std::count(added[0].begin(), added[0].end(), ':'), 5000);
    EXPECT_NE(added[0].find("in:Port 4999"), std::string::npos);

    std::vector<std::string> odd;
    for (int index = 1; index < 5000; index += 2) {
        odd.push_back(names[static_cast<std::size_t>(index)]);
    }
    read(ports(30, odd, {}));
    const Lines removed = pass();
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(std::count(removed[0].begin(), removed[0].end(), ':'), 2500);
    EXPECT_EQ(removed[0].rfind("4 in:Port 1 in:Port 3 ", 0), 0u);
    read(ports(30, {"Port 0", "Port 1"}, {}));
    EXPECT_EQ(pass(), (Lines{"4 in:Port 0"})) << "a name removed already changes nothing";
}

// While the front end does not read, the queue toward it holds a bounded number of records and bytes; beyond
// them records are dropped and counted, and once it reads there is room again.
TEST_F(MidiProviderMessagesTest, TheIncomingQueueDropsAndCountsBeyondItsBounds)
{
    using engine::IncomingMidiEvent;
    const auto post = [](std::int32_t length) {
        MidiProvider::postIncomingMidiEvent(
            std::make_unique<IncomingMidiEvent>(IncomingMidiEvent::EXPRESSION_RESULT, 0, 1, length, nullptr, 0));
    };
    const auto takeAll = [] {
        std::int64_t taken = 0;
        for (std::unique_ptr<IncomingMidiEvent> event; MidiProvider::takeIncomingMidiEvent(event);) {
            ++taken;
        }
        return taken;
    };
    const std::int64_t dropped = MidiProvider::getDroppedIncomingMidiEventCount();
    for (std::int64_t index = 0; index < MidiProvider::INCOMING_QUEUE_RECORDS + 3; ++index) {
        post(0);
    }
    EXPECT_EQ(MidiProvider::getDroppedIncomingMidiEventCount(), dropped + 3);
    EXPECT_EQ(takeAll(), MidiProvider::INCOMING_QUEUE_RECORDS);

    const auto half = static_cast<std::int32_t>(MidiProvider::INCOMING_QUEUE_BYTES / 2);
    post(half);
    post(half);
    post(1);
    EXPECT_EQ(MidiProvider::getDroppedIncomingMidiEventCount(), dropped + 4) << "one byte beyond the bound";
    EXPECT_EQ(takeAll(), 2);
    post(half + 1);
    EXPECT_EQ(takeAll(), 1) << "taking gave the bytes back";
    EXPECT_EQ(MidiProvider::getDroppedIncomingMidiEventCount(), dropped + 4);
}

// The state that the fuzz target and these tests start each input from: nothing of an earlier input is left.
TEST_F(MidiProviderMessagesTest, ResettingForgetsCountsNoteInputsPortsAndQueues)
{
    read(ports(29, {"Reset In"}, {"Reset Out"}));
    pass();
    engine::testing::captureOutput([] {
        read(Wire().type(2).int32(380).string("Reset In").type(3).int32(381).string("Reset Out"));
        read(Wire().type(9).ints({380, 7}).byte(1).type(19).byte(1));
        read(evaluate(176, 7, 0));
        pass();
        read(evaluate(176, 7, 0));
        MidiProvider::resetFrontEndState();
    });
    EXPECT_EQ(MidiProvider::getInputOpenCount(380), 0);
    EXPECT_EQ(MidiProvider::getOutputOpenCount(381), 0);
    EXPECT_EQ(MidiProvider::getInput(380), nullptr);
    EXPECT_EQ(MidiProvider::getOutput(381), nullptr);
    EXPECT_FALSE(engine::NoteInputMergeSet::contains(7));
    EXPECT_FALSE(MidiProvider::isRawForwarding());
    std::unique_ptr<engine::IncomingMidiEvent> event;
    EXPECT_FALSE(MidiProvider::takeIncomingMidiEvent(event));
    EXPECT_EQ(pass(), (Lines{"4 in:Reset In out:Reset Out"}));
    read(ports(29, {"Reset In"}, {}));
    engine::testing::captureOutput([] {
        pass();
        read(Wire().type(2).int32(380).string("Reset In"));
        pass();
    });
    ASSERT_NE(MidiProvider::getInput(380), nullptr);
    EXPECT_TRUE(MidiProvider::getInput(380)->getNoteInputs().empty());
    EXPECT_EQ(read(Wire().type(9).ints({380, 7}).byte(0)).errors, "") << "the id is free again";
}

TEST_F(MidiProviderMessagesTest, InjectedMessagesReachTheFrontEndAndExpressionsAnswerAfterThePortChanges)
{
    read(ports(29, {"Keys"}, {}));
    pass();
    read(Wire().type(2).int32(3).string("Keys"));
    const std::string opened = engine::testing::captureOutput([] { pass(); });
    EXPECT_NE(opened.find("Opening MIDI device: name: Keys"), std::string::npos) << opened;

    read(Wire().type(31).ints({3, 0x90, 60, 100}).type(31).ints({3, 0xF8, 0, 0}));
    EXPECT_EQ(pass(), (Lines{"1 3 1 643c90"})) << "the clock goes to the rings only";

    read(ports(29, {"Late"}, {}).append(evaluate(0xB0, 7, 0x40)).append(evaluate(0xB1, 7, 0x40)));
    EXPECT_EQ(pass(), (Lines{"3 in:Late", "7 1", "7 0"}));
}

TEST_F(MidiProviderMessagesTest, OpenCountsDecideWhenPortsOpenAndClose)
{
    read(ports(29, {"Counted"}, {}));
    pass();
    const auto step = [](const Wire& wire) {
        read(wire);
        return engine::testing::captureOutput([] { pass(); });
    };
    EXPECT_NE(step(Wire().type(2).int32(20).string("Counted")).find("Opening MIDI device"), std::string::npos);
    EXPECT_EQ(step(Wire().type(2).int32(20).string("Counted")), "");
    EXPECT_EQ(step(Wire().type(4).int32(20)), "") << "one open is left";
    EXPECT_TRUE(MidiProvider::getInput(20)->isOpen());
    EXPECT_NE(step(Wire().type(4).int32(20)).find("Closing MIDI device: name: Counted"), std::string::npos);
    EXPECT_FALSE(MidiProvider::getInput(20)->isOpen());

    EXPECT_EQ(step(Wire().type(4).int32(21)), "");
    EXPECT_EQ(MidiProvider::getInputOpenCount(21), -1);
    EXPECT_EQ(step(Wire().type(2).int32(21).string("Counted")), "") << "the open balances the early close";
    EXPECT_EQ(MidiProvider::getInputOpenCount(21), 0);
    EXPECT_EQ(MidiProvider::getInput(21), nullptr);
}

// The routing's nodes open slots on the document thread; the front end's connection ending takes only the
// front end's own opens and closes back, and a command that lands after a later change of the count does not
// undo it.
TEST_F(MidiProviderMessagesTest, TheFrontEndsEndLeavesTheNodesOpensAndLateCommandsYieldToTheCount)
{
    read(ports(29, {"Shared"}, {"Shared Out"}));
    pass();
    engine::testing::captureOutput([] {
        MidiProvider::openInputSlot(40, "Shared");
        MidiProvider::openOutputSlot(41, "Shared Out");
        read(Wire().type(2).int32(40).string("Shared").type(2).int32(40).string("Shared").type(4).int32(42));
        pass();
        MidiProvider::closeOpenInputSlots();
        pass();
    });
    EXPECT_EQ(MidiProvider::getInputOpenCount(40), 1) << "the node's open stays";
    EXPECT_TRUE(MidiProvider::getInput(40)->isOpen());
    EXPECT_EQ(MidiProvider::getInputOpenCount(42), 0) << "the front end's early close is taken back";

    engine::MidiSenderCommand late;
    late.kind = engine::MidiSenderCommand::CLOSE_INPUT;
    late.slot = 40;
    MidiProvider::queueSenderCommand(late);
    late.kind = engine::MidiSenderCommand::CLOSE_OUTPUT;
    late.slot = 41;
    MidiProvider::queueSenderCommand(late);
    engine::testing::captureOutput([] { pass(); });
    EXPECT_TRUE(MidiProvider::getInput(40)->isOpen()) << "a close queued before the count rose again";
    EXPECT_TRUE(MidiProvider::getOutput(41)->isOpen());

    engine::testing::captureOutput([&] {
        MidiProvider::closeInputSlot(40);
        MidiProvider::closeOutputSlot(41);
        late.kind = engine::MidiSenderCommand::OPEN_INPUT;
        late.slot = 40;
        MidiProvider::queueSenderCommand(late);
        pass();
    });
    EXPECT_FALSE(MidiProvider::getInput(40)->isOpen()) << "an open queued before the count fell again";
    EXPECT_FALSE(MidiProvider::getOutput(41)->isOpen());
}

TEST_F(MidiProviderMessagesTest, RefusedMessagesKeepTheStreamInStep)
{
    read(ports(29, {"Refusing"}, {}));
    read(Wire().type(2).int32(30).string("Refusing"));
    pass();
    struct Case {
        const char* name;
        Wire message;
        std::string error; // empty: no line
    };
    const Case cases[] = {
        {"open input 512", Wire().type(2).int32(512).string("Refusing"), "input slot 512 is outside 0..511"},
        {"open input -1", Wire().type(2).int32(-1).string("Refusing"), "input slot -1 is outside 0..511"},
        {"open output 512", Wire().type(3).int32(512).string("X"), "output slot 512 is outside 0..511"},
        {"open output -1", Wire().type(3).int32(-1).string("X"), "output slot -1 is outside 0..511"},
        {"close input 600", Wire().type(4).int32(600), "input slot 600 is outside 0..511"},
        {"close output -5", Wire().type(5).int32(-5), "output slot -5 is outside 0..511"},
        {"short message to 512", Wire().type(6).ints({512, 0x90}), "output slot 512 is outside 0..511"},
        {"data block to -1", Wire().type(7).ints({-1, 2}).bytes({0xF0, 0xF7}), "output slot -1 is outside 0..511"},
        {"note input slot", Wire().type(9).ints({512, 1}).byte(1), "input slot 512 is outside 0..511"},
        {"note input id", Wire().type(13).ints({30, 512}).byte(0), "note-input id 512 is outside 0..511"},
        {"note input id -1", Wire().type(14).ints({30, -1}), "note-input id -1 is outside 0..511"},
        {"unknown note input", Wire().type(14).ints({30, 5}), "Note Input ID not found: 5"},
        {"key table", Wire().type(11).ints({30, 6}).bytes(std::vector<std::uint8_t>(128, 1)),
         "Note Input ID not found: 6"},
        {"poly pressure", Wire().type(15).ints({30, 7}).bytes({1, 2, 3}), "Note Input ID not found: 7"},
        {"per-note expression", Wire().type(21).ints({30, 8}).byte(1).bytes({0, 48}), "Note Input ID not found: 8"},
        {"filters of an empty slot", Wire().type(10).ints({300, 1, 2, 0xF0, 0x90, 0xF0, 0x80}), ""},
        {"inject into 512", Wire().type(31).ints({512, 0x90, 60, 1}), "input slot 512 is outside 0..511"},
        {"inject into an empty slot", Wire().type(31).ints({301, 0x90, 60, 1}), "input slot 301 has no input"},
        {"keyboard note", Wire().type(22).int32(60).int32(0x3F800000), ""},
        {"key table entry", Wire().type(11).ints({30, 6}).bytes(std::vector<std::uint8_t>(128, 0x80)),
         "key table entry -128 for key 0 is outside -1..127"},
        {"velocity table entry", Wire().type(12).ints({30, 6}).bytes(std::vector<std::uint8_t>(128, 0xFF)),
         "velocity table entry -1 for key 0 is outside 0..127"},
        {"note event NaN", Wire().type(26).int32(60).int32(0x7FC00000),
         "note event 26 with a value that is not finite"},
        {"note event infinite", Wire().type(22).int32(60).int32(0x7F800000),
         "note event 22 with a value that is not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read result = read(Wire(c.message).append(evaluate(0xB0, 7, 1)));
        EXPECT_EQ(result.stepLost, "");
        EXPECT_EQ(result.errors, c.error.empty() ? "" : "MIDI provider: " + c.error + "\n");
        EXPECT_EQ(pass(), Lines{"7 1"}) << "the next message is read right";
    }
}

TEST_F(MidiProviderMessagesTest, FormsThatLoseTheStreamsStepEndTheReading)
{
    std::vector<std::uint8_t> longName = Wire().type(2).int32(1).int32(4097).get();
    const struct Case {
        const char* name;
        Wire message;
        std::string reason;
        bool last = false; // cut short: nothing follows
    } cases[] = {
        {"type 8", Wire().type(8), "Unknown message type 8 last message type: -1"},
        {"type 0", Wire().type(0), "Unknown message type 0 last message type: -1"},
        {"type 33 after 19", Wire().type(19).byte(0).type(33), "Unknown message type 33 last message type: 19"},
        {"type 255", Wire().type(255), "Unknown message type 255 last message type: -1"},
        {"empty data block", Wire().type(7).ints({1, 0}), "data block of 0 bytes outside 1..8191"},
        {"negative data block", Wire().type(7).ints({1, -4}), "data block of -4 bytes outside 1..8191"},
        {"data block over 8191", Wire().type(7).ints({1, 8192}), "data block of 8192 bytes outside 1..8191"},
        {"negative filter count", Wire().type(10).ints({1, 1, -1}), "negative count -1"},
        {"negative port count", Wire().type(29).int32(-2), "negative count -2"},
        {"negative output count", Wire().type(30).ints({0, -1}), "negative count -1"},
        {"bool 2", Wire().type(19).byte(2), "message 19: Unexpected value for bool"},
        {"merged bool 7", Wire().type(9).ints({1, 1}).byte(7), "message 9: Unexpected value for bool"},
        {"long String", Wire().bytes(longName), "a String of 4097 characters is longer than 4096"},
        {"undecodable expression", Wire().type(32).ints({0, 0, 0, 0, 99}), ""},
        {"cut short", Wire().type(6).int32(1), "message 6 cut short", true},
        {"cut short in a String", Wire().type(3).int32(1).int32(10).byte('a'), "message 3 cut short", true},
        {"cut short in a block", Wire().type(7).ints({1, 100}).byte(0xF0), "message 7 cut short", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read result = read(c.last ? c.message : Wire(c.message).append(evaluate(0xB0, 7, 1)));
        EXPECT_FALSE(result.stepLost.empty());
        if (!c.reason.empty()) {
            EXPECT_EQ(result.stepLost, c.reason);
        }
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(pass(), Lines{}) << "nothing after the broken message is executed";
    }
}

TEST_F(MidiProviderMessagesTest, AnInputNamedLikeADummyPortIsADummyInput)
{
    SimulatedMidiService::addSource("Twin");
    read(ports(29, {"Twin"}, {}));
    EXPECT_EQ(pass(), (Lines{"3 in:Twin in:Twin"}));
    read(Wire().type(2).int32(40).string("Twin"));
    engine::testing::captureOutput([] { pass(); });
    EXPECT_NE(dynamic_cast<engine::MidiSystem::DummyMidiInput*>(MidiProvider::getInput(40)), nullptr);
}

TEST_F(MidiProviderMessagesTest, ASourceGoneBeforeTheSendersTurnIsReported)
{
    const platform::MIDIEndpointRef source = SimulatedMidiService::addSource("Fleeting");
    EXPECT_EQ(pass(), (Lines{"3 in:Fleeting"}));
    read(Wire().type(2).int32(41).string("Fleeting"));
    SimulatedMidiService::remove(source);
    EXPECT_EQ(writePass(), (Lines{"4 in:Fleeting"}));
    EXPECT_EQ(pass(), (Lines{"5 Fleeting in No longer present"}));
    EXPECT_FALSE(MidiProvider::getInput(41)->isOpen());
}

TEST_F(MidiProviderMessagesTest, MessagesReachACoreMidiDestinationAndAClosedOutputDropsThem)
{
    const platform::MIDIEndpointRef destination = SimulatedMidiService::addDestination("Sound");
    EXPECT_EQ(pass(), (Lines{"3 out:Sound"}));
    read(Wire().type(3).int32(42).string("Sound"));
    engine::testing::captureOutput([] { pass(); });
    const auto before = static_cast<std::int64_t>(
        platform::AudioConvertHostTimeToNanos(platform::AudioGetCurrentHostTime()));
    read(Wire().type(6).ints({42, 0x643C90}).type(7).ints({42, 3}).bytes({0xF0, 0x01, 0xF7}));
    pass();
    const auto sent = SimulatedMidiService::sentTo(destination);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].at(0).bytes, (std::vector<std::uint8_t>{0x90, 0x3C, 0x64}));
    EXPECT_EQ(sent[1].at(0).bytes, (std::vector<std::uint8_t>{0xF0, 0x01, 0xF7}));
    for (const auto& list : sent) {
        const auto time = static_cast<std::int64_t>(platform::AudioConvertHostTimeToNanos(list.at(0).timeStamp));
        EXPECT_TRUE(time == 0 || time >= before) << "sent at once";
    }

    read(Wire().type(5).int32(42));
    engine::testing::captureOutput([] { pass(); });
    read(Wire().type(7).ints({42, 2}).bytes({0xF0, 0xF7}).type(7).ints({43, 2}).bytes({0xF0, 0xF7}));
    pass();
    EXPECT_EQ(SimulatedMidiService::sentTo(destination).size(), 2u) << "a closed output and none send nothing";
}


/// The messages written into a slot of the note-input ring since the last call.
std::vector<std::int32_t> drain(std::int32_t id)
{
    std::vector<std::int32_t> messages;
    engine::NoteInputEvent event;
    while (engine::NoteInputRing::slot(id).tryRead(event)) {
        messages.push_back(event.message);
    }
    return messages;
}

Wire table(std::uint8_t type, std::int32_t slot, std::int32_t id, std::uint8_t from, std::uint8_t to)
{
    std::vector<std::uint8_t> entries(128);
    for (std::size_t key = 0; key < entries.size(); ++key) {
        entries[key] = static_cast<std::uint8_t>(key);
    }
    entries[from] = to;
    return Wire().type(type).ints({slot, id}).bytes(entries);
}

TEST_F(MidiProviderMessagesTest, NoteInputsAreMadeConfiguredAndRemovedByTheirMessages)
{
    using Messages = std::vector<std::int32_t>;
    read(ports(29, {"Surface"}, {}));
    pass();
    read(Wire().type(2).int32(40).string("Surface"));
    engine::testing::captureOutput([] { pass(); });
    drain(100);
    const auto inject = [](std::int32_t status, std::int32_t data1, std::int32_t data2) {
        read(Wire().type(31).ints({40, status, data1, data2}));
        return drain(100);
    };

    read(Wire().type(9).ints({40, 100}).byte(1).type(10).ints({40, 100, 1, 0, 0}));
    EXPECT_TRUE(engine::NoteInputMergeSet::contains(100));
    EXPECT_EQ(inject(0x90, 60, 100), Messages{0x00643C90}) << "a zero mask matches everything";

    read(table(11, 40, 100, 60, 72));
    EXPECT_EQ(drain(100), Messages{0x00003C80}) << "60 was held and now means 72";
    EXPECT_EQ(inject(0x90, 60, 100), Messages{0x00644890});
    EXPECT_EQ(read(table(11, 40, 100, 60, 0x80)).errors,
              "MIDI provider: key table entry -128 for key 60 is outside -1..127\n");
    EXPECT_EQ(drain(100), Messages{}) << "a refused table releases nothing";
    read(table(11, 40, 100, 61, 61));
    EXPECT_EQ(drain(100), Messages{0x00004880}) << "72 was held: one note off with velocity 0";
    EXPECT_EQ(inject(0x80, 60, 0), Messages{0x00003C80});

    read(table(12, 40, 100, 100, 5).type(15).ints({40, 100}).bytes({0x11, 2, 9}));
    EXPECT_EQ(inject(0x90, 61, 100), Messages{0x00053D90});
    EXPECT_EQ(inject(0xA1, 61, 30), Messages{0x091E3DA2});

    read(Wire().type(21).ints({40, 100}).byte(1).bytes({0, 48}));
    EXPECT_EQ(inject(0xE2, 0, 0x40), Messages{0x01000002});
    read(Wire().type(21).ints({40, 100}).byte(0).bytes({0, 48}));
    EXPECT_EQ(inject(0xE2, 0, 0x40), Messages{0x004000E2});

    read(Wire().type(16).ints({40, 100}).bytes({0xB3, 7, 1}).type(16).ints({40, 100}).bytes({0xF8, 0, 0}));
    EXPECT_EQ(drain(100), Messages{0x000107B3}) << "written whole, system messages refused";

    // A repeated id would pile up note inputs that no message could reach again.
    EXPECT_EQ(read(Wire().type(9).ints({40, 100}).byte(0)).errors,
              "MIDI provider: note-input id 100 is already on input slot 40\n");
    EXPECT_TRUE(engine::NoteInputMergeSet::contains(100)) << "a refused repeat changes nothing";
    EXPECT_EQ(inject(0x90, 60, 100).size(), 1u) << "the one note input takes the note as before";
    EXPECT_EQ(read(Wire().type(14).ints({40, 100})).errors, "");
    EXPECT_EQ(inject(0x90, 60, 100), Messages{});
    EXPECT_EQ(read(Wire().type(13).ints({40, 100}).byte(0)).errors, "MIDI provider: Note Input ID not found: 100\n");
    EXPECT_EQ(read(Wire().type(9).ints({40, 100}).byte(0)).errors, "") << "once removed, the id may come again";
    EXPECT_FALSE(engine::NoteInputMergeSet::contains(100));
}

TEST_F(MidiProviderMessagesTest, NoteEventsGoToTheirRingsClamped)
{
    struct Case {
        std::uint8_t type;
        std::int32_t key;
        float value;
        bool direct;
        std::int32_t kind;
        std::int32_t expectedKey;
        float expectedValue;
    };
    const Case cases[] = {
        {22, 60, 0.5f, true, 0, 60, 0.5f},      {23, 0x1BC, 0.25f, true, 1, 60, 0.25f},
        {24, 61, 2.0f, false, 0, 61, 2.0f},     {25, 61, 0.0f, false, 1, 61, 0.0f},
        {26, 62, -200.0f, false, 2, 62, -128.0f}, {26, 62, 3.5f, false, 2, 62, 3.5f},
        {27, 63, 11.0f, false, 5, 63, 10.0f},   {28, 64, -0.5f, false, 6, 64, 0.0f},
    };
    engine::NoteEvent event;
    for (auto* ring : {&engine::DirectNoteEventRing::get(), &engine::ExpressiveNoteEventRing::get()}) {
        while (ring->tryRead(event)) {
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        read(Wire().type(c.type).int32(c.key).int32(std::bit_cast<std::int32_t>(c.value)));
        auto& ring = c.direct ? engine::DirectNoteEventRing::get() : engine::ExpressiveNoteEventRing::get();
        auto& other = c.direct ? engine::ExpressiveNoteEventRing::get() : engine::DirectNoteEventRing::get();
        ASSERT_TRUE(ring.tryRead(event));
        EXPECT_EQ(event.eventType, c.kind);
        EXPECT_EQ(event.key, c.expectedKey);
        EXPECT_EQ(event.value, c.expectedValue);
        EXPECT_EQ(event.time, 0);
        EXPECT_EQ(event.channel, 0);
        EXPECT_EQ(event.count, 1);
        EXPECT_FALSE(ring.tryRead(event));
        EXPECT_FALSE(other.tryRead(event));
    }
}

} // namespace
