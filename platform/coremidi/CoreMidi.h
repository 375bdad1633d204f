// platform/coremidi/CoreMidi.h — the target's MIDI service as the engine calls it: a client with a notification
// callback, the sources and destinations with their name properties, input ports whose read callback gets
// packet lists on the service's receive thread, and output ports that send time-stamped packet lists to
// destinations. On Linux a simulated service stands behind these calls; its endpoints and traffic are scripted
// through SimulatedMidiService.h. Notifications reach a client on the run
// loop of the thread that created it, when that thread runs its loop (CFRunLoopRunInMode).
#pragma once

#include "platform/core_foundation/CFString.h"

#include <cstdint>

namespace platform {

using OSStatus = std::int32_t;
using ItemCount = unsigned long;
using MIDIObjectRef = std::uint32_t;
using MIDIClientRef = MIDIObjectRef;
using MIDIPortRef = MIDIObjectRef;
using MIDIEndpointRef = MIDIObjectRef;
using MIDITimeStamp = std::uint64_t;
using MIDIMessageID = std::int32_t;
using MIDIObjectType = std::int32_t;

constexpr OSStatus noErr = 0;
constexpr OSStatus kMIDIInvalidClient = -10830;
constexpr OSStatus kMIDIInvalidPort = -10831;
constexpr OSStatus kMIDIWrongEndpointType = -10832;
constexpr OSStatus kMIDINoConnection = -10833;
constexpr OSStatus kMIDIUnknownEndpoint = -10834;
constexpr OSStatus kMIDIUnknownProperty = -10835;
constexpr OSStatus kMIDIWrongPropertyType = -10836;
constexpr OSStatus kMIDINoCurrentSetup = -10837;
constexpr OSStatus kMIDIMessageSendErr = -10838;
constexpr OSStatus kMIDIServerStartErr = -10839;
constexpr OSStatus kMIDISetupFormatErr = -10840;
constexpr OSStatus kMIDIWrongThread = -10841;
constexpr OSStatus kMIDIObjectNotFound = -10842;
constexpr OSStatus kMIDIIDNotUnique = -10843;
constexpr OSStatus kMIDINotPermitted = -10844;

constexpr MIDIMessageID kMIDIMsgSetupChanged = 1;
constexpr MIDIMessageID kMIDIMsgObjectAdded = 2;
constexpr MIDIMessageID kMIDIMsgObjectRemoved = 3;

constexpr MIDIObjectType kMIDIObjectType_Device = 0;
constexpr MIDIObjectType kMIDIObjectType_Entity = 1;
constexpr MIDIObjectType kMIDIObjectType_Source = 2;
constexpr MIDIObjectType kMIDIObjectType_Destination = 3;

struct MIDINotification {
    MIDIMessageID messageID;
    std::uint32_t messageSize;
};

/// The notification of kMIDIMsgObjectAdded and kMIDIMsgObjectRemoved.
struct MIDIObjectAddRemoveNotification {
    MIDIMessageID messageID;
    std::uint32_t messageSize;
    MIDIObjectRef parent;
    MIDIObjectType parentType;
    MIDIObjectRef child;
    MIDIObjectType childType;
};

// Packets follow one another in the list, each as long as its data; the declared 256 bytes are a minimum of
// the declaration only. A packet starts on a 4-byte boundary.
#pragma pack(push, 4)
struct MIDIPacket {
    MIDITimeStamp timeStamp;
    std::uint16_t length;
    std::uint8_t data[256];
};

struct MIDIPacketList {
    std::uint32_t numPackets;
    MIDIPacket packet[1];
};
#pragma pack(pop)

/// The packet after this one in its list.
template <typename Packet>
Packet* MIDIPacketNext(Packet* packet)
{
    // Counted on the address: the data runs past its declared size.
    const auto end = reinterpret_cast<std::uintptr_t>(&packet->data[0]) + packet->length;
    return reinterpret_cast<Packet*>((end + 3) & ~std::uintptr_t{3});
}

using ByteCount = unsigned long;

/// Empties the list; answers its first packet, the current packet for the first MIDIPacketListAdd.
MIDIPacket* MIDIPacketListInit(MIDIPacketList* packets);
/// Appends a packet of the bytes after the current one, or answers null when the list of listSize bytes has no
/// room for it (or the bytes are more than 65,535). Each call adds a packet of its own.
MIDIPacket* MIDIPacketListAdd(MIDIPacketList* packets, ByteCount listSize, MIDIPacket* current, MIDITimeStamp time,
                              ByteCount dataSize, const std::uint8_t* data);

using MIDINotifyProc = void (*)(const MIDINotification* message, void* refCon);
using MIDIReadProc = void (*)(const MIDIPacketList* packets, void* readProcRefCon, void* srcConnRefCon);

/// The endpoint's name, and the name to show a user (the device's name joined with it where they differ).
extern const CFStringRef kMIDIPropertyName;
extern const CFStringRef kMIDIPropertyDisplayName;

/// Thread-safe: all calls below.
OSStatus MIDIClientCreate(CFStringRef name, MIDINotifyProc notifyProc, void* notifyRefCon, MIDIClientRef* outClient);
OSStatus MIDIClientDispose(MIDIClientRef client);

OSStatus MIDIInputPortCreate(MIDIClientRef client, CFStringRef portName, MIDIReadProc readProc, void* refCon,
                             MIDIPortRef* outPort);
/// After it returns, the read callback is not called for that port and source any more, unless the call
/// came from the read callback itself.
OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connRefCon);
OSStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source);
OSStatus MIDIOutputPortCreate(MIDIClientRef client, CFStringRef portName, MIDIPortRef* outPort);
/// Hands the list from an output port to a destination, which plays each packet at its time stamp.
OSStatus MIDISend(MIDIPortRef port, MIDIEndpointRef destination, const MIDIPacketList* packets);
/// Disconnects the port's sources, as MIDIPortDisconnectSource does, and ends the port.
OSStatus MIDIPortDispose(MIDIPortRef port);

ItemCount MIDIGetNumberOfSources();
/// 0 for an index past the end.
MIDIEndpointRef MIDIGetSource(ItemCount index);
ItemCount MIDIGetNumberOfDestinations();
MIDIEndpointRef MIDIGetDestination(ItemCount index);

/// A new string that the caller releases, in *string; on failure *string is left alone.
OSStatus MIDIObjectGetStringProperty(MIDIObjectRef object, CFStringRef property, CFStringRef* string);

} // namespace platform
