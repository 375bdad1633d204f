/*
 * Runs the MIDI client calls against the simulated service, with each fixture test playing both
 * sides: it scripts endpoints, traffic and failures through SimulatedMidiService and checks what
 * the client calls answer. Two callbacks copy what they are given into a Seen record that reaches
 * them as refCon. Notifications come on the test's own thread once it runs its loop, packets on
 * the receive thread, so a test calls runPending or waitUntilDelivered before it reads the record.
 * The service is reached through static calls and outlives a test, hence the reset after each one.
 * The last test needs no client, only a buffer to build a packet list in.
 */
#include "platform/coremidi/SimulatedMidiService.h"

#include "platform/run_loop/CFRunLoop.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using platform::SimulatedMidiService;

// What the callbacks were given, in order of arrival. packets and times grow together, so the same
// index in both is one packet, whichever list it came in; connection keeps only the latest list's
// value.
struct Seen {
    std::vector<platform::MIDIObjectAddRemoveNotification> notifications;
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<platform::MIDITimeStamp> times;
    void* connection = nullptr;
};

// The cast reads the longer add/remove structure, so it holds only for those two messages, which
// are what the tests here cause. The whole structure is copied, so nothing depends on the message
// after the callback returns.
void notify(const platform::MIDINotification* message, void* refCon)
{
    static_cast<Seen*>(refCon)->notifications.push_back(
        *reinterpret_cast<const platform::MIDIObjectAddRemoveNotification*>(message));
}

// Runs on the receive thread and takes no lock; the test thread reads the record only after
// waitUntilDelivered. Each packet is reached from the length of the one before it, because
// sizeof(MIDIPacket) says nothing about where the next one starts. The step after the last packet
// only computes an address that is not read.
void read(const platform::MIDIPacketList* list, void* refCon, void* connection)
{
    auto& seen = *static_cast<Seen*>(refCon);
    seen.connection = connection;
    const platform::MIDIPacket* packet = &list->packet[0];
    for (std::uint32_t i = 0; i < list->numPackets; ++i, packet = platform::MIDIPacketNext(packet)) {
        const std::uint8_t* data = packet->data;
        seen.packets.emplace_back(data, data + packet->length);
        // A copy: the packed field cannot be bound to a reference.
        seen.times.push_back(platform::MIDITimeStamp{packet->timeStamp});
    }
}

// The string belongs to the caller, so its text is taken out before the release. On failure there
// is nothing to release, and the marker text lets a test compare a failed lookup like any name.
std::string nameOf(platform::MIDIEndpointRef endpoint, platform::CFStringRef property)
{
    platform::CFStringRef name = nullptr;
    if (platform::MIDIObjectGetStringProperty(endpoint, property, &name) != platform::noErr) {
        return "<failed>";
    }
    std::string text = platform::cfStringText(name);
    platform::CFRelease(name);
    return text;
}

// Each pass waits for nothing and returns after one handled source, so the loop repeats until a
// pass handles none. One pass alone could leave later notifications queued.
void runPending()
{
    while (platform::CFRunLoopRunInMode(platform::kCFRunLoopDefaultMode, 0.0, true) ==
           platform::kCFRunLoopRunHandledSource) {
    }
}

class SimulatedMidiServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Created on the test's thread, which ties the notifications to the run loop that
        // runPending runs.
        ASSERT_EQ(platform::MIDIClientCreate(nullptr, notify, &mSeen, &mClient), platform::noErr);
    }
    void TearDown() override
    {
        // The reset comes first, so that notifications still queued are dropped when runPending
        // drains them. In the other order they would still be delivered to mSeen; without the
        // drain they would stay on the loop into the next test.
        SimulatedMidiService::reset();
        runPending();
    }

    Seen mSeen;
    platform::MIDIClientRef mClient = 0;
};

TEST_F(SimulatedMidiServiceTest, EndpointsAreListedNamedAndAnnouncedOnTheClientsRunLoop)
{
    const auto keys = SimulatedMidiService::addSource("Keys");
    const auto synth = SimulatedMidiService::addDestination("Synth");
    const auto pads = SimulatedMidiService::addSource("Pads");
    SimulatedMidiService::rename(pads, "Drums");
    SimulatedMidiService::remove(keys);
    // The endpoint is already gone, so this call must add no second removal to the list expected
    // below.
    SimulatedMidiService::remove(keys);

    EXPECT_TRUE(mSeen.notifications.empty()) << "delivered only when the creating thread runs its loop";
    runPending();
    struct Expected {
        platform::MIDIMessageID id;
        platform::MIDIEndpointRef child;
        platform::MIDIObjectType type;
    };
    // Four entries for six calls: neither the rename nor the repeated removal is announced as an
    // added or removed object.
    const Expected expected[] = {{platform::kMIDIMsgObjectAdded, keys, platform::kMIDIObjectType_Source},
                                 {platform::kMIDIMsgObjectAdded, synth, platform::kMIDIObjectType_Destination},
                                 {platform::kMIDIMsgObjectAdded, pads, platform::kMIDIObjectType_Source},
                                 {platform::kMIDIMsgObjectRemoved, keys, platform::kMIDIObjectType_Source}};
    ASSERT_EQ(mSeen.notifications.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(mSeen.notifications[i].messageID, expected[i].id);
        EXPECT_EQ(mSeen.notifications[i].child, expected[i].child);
        EXPECT_EQ(mSeen.notifications[i].childType, expected[i].type);
    }

    EXPECT_NE(keys, synth);
    EXPECT_EQ(platform::MIDIGetNumberOfSources(), 1u);
    // Removing the first source moves the later one up to index 0, so an index is no lasting
    // handle, while the reference stays the same.
    EXPECT_EQ(platform::MIDIGetSource(0), pads);
    EXPECT_EQ(platform::MIDIGetSource(1), 0u);
    EXPECT_EQ(platform::MIDIGetNumberOfDestinations(), 1u);
    EXPECT_EQ(platform::MIDIGetDestination(0), synth);
    EXPECT_EQ(nameOf(pads, platform::kMIDIPropertyDisplayName), "Drums");
    EXPECT_EQ(nameOf(synth, platform::kMIDIPropertyName), "Synth");
    EXPECT_EQ(nameOf(keys, platform::kMIDIPropertyName), "<failed>");
}

TEST_F(SimulatedMidiServiceTest, ScriptedFailuresAndBadReferences)
{
    using Call = SimulatedMidiService::Call;
    const auto source = SimulatedMidiService::addSource("Keys");
    const auto destination = SimulatedMidiService::addDestination("Synth");
    platform::MIDIPortRef port = 0;
    ASSERT_EQ(platform::MIDIInputPortCreate(mClient, nullptr, read, &mSeen, &port), platform::noErr);
    platform::MIDIPortRef unused = 0;
    platform::MIDIPortRef output = 0;
    ASSERT_EQ(platform::MIDIOutputPortCreate(mClient, nullptr, &output), platform::noErr);
    // Words of 64 bits give the list its alignment, and the + 7 rounds the size up to whole words:
    // 272 bytes make 34 words.
    std::uint64_t words[(sizeof(platform::MIDIPacketList) + 7) / 8] = {};
    auto* list = reinterpret_cast<platform::MIDIPacketList*>(words);
    platform::MIDIPacketListInit(list);
    struct Case {
        const char* name;
        Call scripted;
        // How many calls to make fail beforehand. With 0 nothing is scripted, scripted is ignored,
        // and the status must come from the bad argument itself.
        int count;
        std::function<platform::OSStatus()> call;
        platform::OSStatus status;
    };
    // The cases share the ports and run in order. "not connected" has to come before "scripted
    // connection", whose second call succeeds and leaves the port connected to the source.
    const Case cases[] = {
        {"scripted port creation", Call::INPUT_PORT_CREATE, 1,
         [&] { return platform::MIDIInputPortCreate(mClient, nullptr, read, &mSeen, &unused); },
         platform::kMIDIInvalidClient},
        {"unknown client", Call::CLIENT_CREATE, 0,
         [&] { return platform::MIDIInputPortCreate(mClient + 1000, nullptr, read, &mSeen, &unused); },
         platform::kMIDIInvalidClient},
        {"not connected", Call::CLIENT_CREATE, 0, [&] { return platform::MIDIPortDisconnectSource(port, source); },
         platform::kMIDINoConnection},
        {"scripted connection", Call::PORT_CONNECT_SOURCE, 1,
         [&] { return platform::MIDIPortConnectSource(port, source, nullptr); }, platform::kMIDINotPermitted},
        {"a destination is no source", Call::CLIENT_CREATE, 0,
         [&] { return platform::MIDIPortConnectSource(port, destination, nullptr); },
         platform::kMIDIWrongEndpointType},
        {"unknown port", Call::CLIENT_CREATE, 0, [&] { return platform::MIDIPortDispose(port + 1000); },
         platform::kMIDIInvalidPort},
        {"scripted output port creation", Call::OUTPUT_PORT_CREATE, 1,
         [&] { return platform::MIDIOutputPortCreate(mClient, nullptr, &unused); }, platform::kMIDIServerStartErr},
        {"scripted send", Call::SEND, 1, [&] { return platform::MIDISend(output, destination, list); },
         platform::kMIDIMessageSendErr},
        {"an input port does not send", Call::CLIENT_CREATE, 0,
         [&] { return platform::MIDISend(port, destination, list); }, platform::kMIDIInvalidPort},
        {"a source is no destination", Call::CLIENT_CREATE, 0,
         [&] { return platform::MIDISend(output, source, list); }, platform::kMIDIWrongEndpointType},
        {"an output port has no sources", Call::CLIENT_CREATE, 0,
         [&] { return platform::MIDIPortConnectSource(output, source, nullptr); }, platform::kMIDIInvalidPort},
        {"scripted property, twice", Call::OBJECT_GET_STRING_PROPERTY, 2,
         [&] {
             platform::CFStringRef names[2] = {nullptr, nullptr};
             // Both lookups belong to one run of the case, so a count of 2 is used up by the first
             // run and the second run gets both names.
             platform::MIDIObjectGetStringProperty(source, platform::kMIDIPropertyName, &names[0]);
             const platform::OSStatus status =
                 platform::MIDIObjectGetStringProperty(source, platform::kMIDIPropertyDisplayName, &names[1]);
             for (const platform::CFStringRef name : names) {
                 platform::CFRelease(name);
             }
             return status;
         },
         platform::kMIDIUnknownProperty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.count > 0) {
            SimulatedMidiService::failNextCalls(c.scripted, c.status, c.count);
        }
        EXPECT_EQ(c.call(), c.status);
        // The same call again: with a script of 1 the first call fails and this one succeeds,
        // while a bad argument fails both times.
        EXPECT_EQ(c.call(), c.count > 0 ? platform::noErr : c.status) << "a scripted failure is used up";
    }
    EXPECT_EQ(nameOf(source, platform::kMIDIPropertyName), "Keys");
    // The list holds no packets but still counts as one entry. The scripted refusal and the sends
    // with a wrong port or endpoint leave no entry.
    EXPECT_EQ(SimulatedMidiService::sentTo(destination).size(), 1u) << "the one send that was not refused";
}

TEST_F(SimulatedMidiServiceTest, SentListsAreLoggedByDestinationWithTheirTimes)
{
    const auto synth = SimulatedMidiService::addDestination("Synth");
    const auto drums = SimulatedMidiService::addDestination("Drums");
    platform::MIDIPortRef port = 0;
    ASSERT_EQ(platform::MIDIOutputPortCreate(mClient, nullptr, &port), platform::noErr);
    std::uint64_t words[64] = {};
    auto* list = reinterpret_cast<platform::MIDIPacketList*>(words);
    platform::MIDIPacket* packet = platform::MIDIPacketListInit(list);
    const std::uint8_t bytes[] = {0x90, 60, 100, 0xF8};
    // The answer is the current packet for the next add. The first packet ends at byte 17 of the
    // list (4 + 10 + 3), so the second starts at 20.
    packet = platform::MIDIPacketListAdd(list, sizeof(words), packet, 5, 3, bytes);
    platform::MIDIPacketListAdd(list, sizeof(words), packet, 9, 1, bytes + 3);
    ASSERT_EQ(platform::MIDISend(port, synth, list), platform::noErr);

    const auto sent = SimulatedMidiService::sentTo(synth);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 2u);
    EXPECT_EQ(sent[0][0].timeStamp, 5u);
    EXPECT_EQ(sent[0][0].bytes, (std::vector<std::uint8_t>{0x90, 60, 100}));
    EXPECT_EQ(sent[0][1].timeStamp, 9u);
    EXPECT_EQ(sent[0][1].bytes, (std::vector<std::uint8_t>{0xF8}));
    EXPECT_TRUE(SimulatedMidiService::sentTo(drums).empty());
    EXPECT_EQ(platform::MIDIPortDispose(port), platform::noErr);
    SimulatedMidiService::reset();
    EXPECT_TRUE(SimulatedMidiService::sentTo(synth).empty());
}

TEST_F(SimulatedMidiServiceTest, PacketListsReachConnectedPortsOnTheReceiveThread)
{
    const auto source = SimulatedMidiService::addSource("Keys");
    const auto other = SimulatedMidiService::addSource("Pads");
    platform::MIDIPortRef port = 0;
    ASSERT_EQ(platform::MIDIInputPortCreate(mClient, nullptr, read, &mSeen, &port), platform::noErr);
    // Only its address matters: it has to come back as the connection value of the read callback.
    int connection = 0;
    ASSERT_EQ(platform::MIDIPortConnectSource(port, source, &connection), platform::noErr);

    // Longer than the 256 bytes a packet declares, so it arrives complete only if the length is
    // followed and not the declared array.
    const std::vector<std::uint8_t> big(1030, 0x11);
    SimulatedMidiService::send(source, {{5, {0x90, 60, 100}}, {6, {0xF8}}, {7, big}});
    SimulatedMidiService::send(other, {{8, {0x80, 60, 0}}});
    SimulatedMidiService::waitUntilDelivered();
    EXPECT_EQ(mSeen.packets, (std::vector<std::vector<std::uint8_t>>{{0x90, 60, 100}, {0xF8}, big}));
    EXPECT_EQ(mSeen.times, (std::vector<platform::MIDITimeStamp>{5, 6, 7}));
    EXPECT_EQ(mSeen.connection, &connection);

    // Disconnected before the next send, because the ports are chosen when a list is delivered,
    // not when it is queued.
    ASSERT_EQ(platform::MIDIPortDisconnectSource(port, source), platform::noErr);
    SimulatedMidiService::send(source, {{9, {0x90, 61, 100}}});
    SimulatedMidiService::waitUntilDelivered();
    EXPECT_EQ(mSeen.packets.size(), 3u);
    EXPECT_EQ(platform::MIDIPortDispose(port), platform::noErr);
}

} // namespace

namespace {

TEST(MidiPacketListTest, PacketsAreAddedWhileTheyFit)
{
    // Room for the declared list; the adds are told of 64 bytes only.
    constexpr platform::ByteCount LIST_SIZE = 64;
    std::uint64_t words[(sizeof(platform::MIDIPacketList) + 7) / 8] = {};
    auto* list = reinterpret_cast<platform::MIDIPacketList*>(words);
    platform::MIDIPacket* packet = platform::MIDIPacketListInit(list);
    // Forty bytes cover the largest add that fits, 30; the bytes not listed are zero.
    const std::uint8_t bytes[40] = {0x90, 60, 100};
    // 4 bytes of count, then 10 bytes of header and the data per packet, each packet on a 4-byte boundary.
    const std::pair<platform::ByteCount, bool> adds[] = {{3, true}, {30, true}, {1, false}, {0, false}};
    // The first packet takes bytes 4 to 17 and the second 20 to 60. A third would start at 60 and
    // its header alone would end at 70, past 64, so even an empty one is refused. The size doubles
    // as the time stamp, which tells the packets apart below.
    for (const auto& [size, fits] : adds) {
        platform::MIDIPacket* added = platform::MIDIPacketListAdd(list, LIST_SIZE, packet, size, size, bytes);
        EXPECT_EQ(added != nullptr, fits) << size;
        // A refused add answers null, so the last good packet stays the current one for the next
        // try.
        packet = added != nullptr ? added : packet;
    }
    ASSERT_EQ(list->numPackets, 2u);
    EXPECT_EQ(list->packet[0].length, 3);
    const platform::MIDITimeStamp second = platform::MIDIPacketNext(&list->packet[0])->timeStamp;
    EXPECT_EQ(second, 30u);
    // The stated size leaves ample room, so the refusal can only come from the limit of 65,535
    // bytes. It has to come before any copying, since neither buffer is really that large.
    EXPECT_EQ(platform::MIDIPacketListAdd(list, 1 << 20, packet, 0, 65536, bytes), nullptr);
}

} // namespace
