// platform/coremidi/SimulatedMidiService.h — the script of the simulated MIDI service behind CoreMidi.h: tests
// plug endpoints in and out, rename them, make the next calls of a kind fail, and send packet lists from a
// source, which the service's receive thread hands to every input port connected to it; what output ports send
// to a destination is kept in that destination's log.
#pragma once

#include "platform/coremidi/CoreMidi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class SimulatedMidiService {
public:
    /// The calls whose failure can be scripted.
    enum class Call {
        CLIENT_CREATE,
        INPUT_PORT_CREATE,
        PORT_CONNECT_SOURCE,
        PORT_DISCONNECT_SOURCE,
        PORT_DISPOSE,
        OBJECT_GET_STRING_PROPERTY,
        OUTPUT_PORT_CREATE,
        SEND,
    };

    struct Packet {
        MIDITimeStamp timeStamp = 0;
        std::vector<std::uint8_t> bytes;
    };

    SimulatedMidiService() = delete;

    /// A new endpoint with its unique reference, listed after the others; every client is told of it.
    /// Thread-safe: yes, as all calls below.
    static MIDIEndpointRef addSource(const std::string& name);
    static MIDIEndpointRef addDestination(const std::string& name);
    /// Unlists the endpoint, disconnects it from every port and tells every client; an unknown one does nothing.
    static void remove(MIDIEndpointRef endpoint);
    /// Both name properties become the name.
    static void rename(MIDIEndpointRef endpoint, const std::string& name);

    /// The next count calls of the kind fail with the status and change nothing.
    static void failNextCalls(Call call, OSStatus status, int count = 1);

    /// Queues the packets (one longer than 65,535 bytes is left out) as one list from the source; the receive thread delivers
    /// it to the ports connected to the source at that time. A source that is not listed sends nothing.
    static void send(MIDIEndpointRef source, const std::vector<Packet>& packets);
    /// The packet lists sent to the destination since it was added or the service reset, oldest first, each
    /// with its packets' times and bytes.
    static std::vector<std::vector<Packet>> sentTo(MIDIEndpointRef destination);
    /// Waits until every list sent so far has been delivered.
    static void waitUntilDelivered();

    /// Back to no endpoints, clients, ports or scripted failures, after the lists in flight are delivered.
    /// Notifications already queued on a run loop are dropped when they run.
    static void reset();
};

} // namespace platform
