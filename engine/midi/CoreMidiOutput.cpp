/*
 * Sends packed short messages and system-exclusive data to one CoreMIDI destination. open checks
 * that the endpoint still is the expected device and makes the port; both sends then build a
 * packet list in local memory, stamp it with the host time and pass it to MIDISend. Failing to
 * build a list is reported and closes the output.
 */
#include "engine/midi/CoreMidiOutput.h"

#include "engine/midi/CoreMidiApi.h"
#include "engine/midi/MidiProvider.h"
#include "platform/host_time/HostTime.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace engine::MidiSystem {

namespace {

/// Room for the list's count and one packet's header and padding beyond its data.
constexpr std::size_t LIST_OVERHEAD = 272;
// The fields before the data and up to three bytes that pad the next packet to a multiple of four.
constexpr std::size_t PACKET_OVERHEAD = offsetof(platform::MIDIPacket, data) + 3;

// Reverses the conversion in CoreMidiInput::readProc. The time must not be negative, as the cast
// would turn it into a huge one.
platform::MIDITimeStamp hostTime(std::int64_t time) noexcept
{
    return platform::AudioConvertNanosToHostTime(static_cast<std::uint64_t>(time));
}

} // namespace

CoreMidiOutput::~CoreMidiOutput() { MidiProvider::closeOutput(*this); }

std::int32_t CoreMidiOutput::messageLength(std::uint8_t status) noexcept
{
    if (status == 0xF6 || status >= 0xF8) {
        return 1;
    }
    if ((status >= 0xC0 && status <= 0xDF) || status == 0xF1 || status == 0xF3) {
        return 2;
    }
    // Everything else counts as three bytes, 0xF2 and values below 0x80 included.
    return 3;
}

void CoreMidiOutput::open(const base::core::SmartPtr<ConnectedMidiPortInfo>& port)
{
    const auto* endpoint = dynamic_cast<const CoreMidiConnectedMidiPortInfo*>(port.get());
    if (endpoint == nullptr) {
        checkStatus("Could not create MIDI outport", platform::kMIDIUnknownEndpoint);
        return;
    }
    mDestination = endpoint->getEndpoint();
    // The name is read afresh from the endpoint, since the port's own was taken at scan time. The
    // mark makes the next scan of MidiApi drop the port even if it is still listed.
    if (getEndpointName(mDestination) != port->getOsName()) {
        port->markRemoved();
        closeAfterError();
        return;
    }
    const platform::CFStringRef name = platform::CFStringCreateWithCString(
        platform::kCFAllocatorDefault, port->getName().toUtf8().c_str(), platform::kCFStringEncodingUTF8);
    platform::MIDIPortRef created = 0;
    if (!checkStatus("Could not create MIDI outport", platform::MIDIOutputPortCreate(mClient, name, &created))) {
        mPort = created;
    }
    platform::CFRelease(name);
}

void CoreMidiOutput::close()
{
    // No disconnect is needed, as the destination is named with each send rather than tied to the
    // port.
    const platform::MIDIPortRef port = std::exchange(mPort, 0);
    mDestination = 0;
    if (port != 0) {
        platform::MIDIPortDispose(port);
    }
}

void CoreMidiOutput::sendShortMessage(std::int32_t message, std::int64_t time)
{
    // Unpacks from the low byte up: 0x643C90 gives 0x90, 0x3C, 0x64. messageLength decides how
    // many of the three are sent.
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(message), static_cast<std::uint8_t>(message >> 8),
                                  static_cast<std::uint8_t>(message >> 16)};
    // 64-bit words give the list the alignment it needs, and being on the stack it costs no heap
    // call.
    std::uint64_t words[LIST_OVERHEAD / 8] = {};
    auto* list = reinterpret_cast<platform::MIDIPacketList*>(words);
    platform::MIDIPacket* packet = platform::MIDIPacketListInit(list);
    if (platform::MIDIPacketListAdd(list, sizeof words, packet, hostTime(time),
                                    static_cast<platform::ByteCount>(messageLength(bytes[0])), bytes) == nullptr) {
        getApi().reportError(getName(), false, "MIDIPacketListAdd failed to add short MIDI packet");
        closeAfterError();
        return;
    }
    checkStatus("Could not send MIDI", platform::MIDISend(mPort, mDestination, list));
}

void CoreMidiOutput::sendSysex(std::uint8_t* bytes, std::int32_t length, std::int64_t time)
{
    if (length <= 0 || bytes == nullptr) {
        getApi().reportError(getName(), false, "Invalid SysEx data length");
        closeAfterError();
        return;
    }
    // The check above has ruled out negative lengths, which would become enormous here.
    const auto size = static_cast<std::size_t>(length);
    // Rounds up: 70,000 bytes need two packets, of 65,535 and 4,465 bytes.
    const std::size_t packets = (size + MAX_PACKET_DATA - 1) / MAX_PACKET_DATA;
    // Each packet past the first needs its own header and padding; data of megabytes has many.
    const std::size_t listSize = size + LIST_OVERHEAD + packets * PACKET_OVERHEAD;
    std::vector<std::uint64_t> words((listSize + 7) / 8);
    auto* list = reinterpret_cast<platform::MIDIPacketList*>(words.data());
    platform::MIDIPacket* packet = platform::MIDIPacketListInit(list);
    for (std::size_t offset = 0; offset < size; offset += MAX_PACKET_DATA) {
        const std::size_t chunk = std::min<std::size_t>(MAX_PACKET_DATA, size - offset);
        // All packets share one time; the list keeps them in the order of the data.
        packet = platform::MIDIPacketListAdd(list, listSize, packet, hostTime(time), chunk, bytes + offset);
        if (packet == nullptr) {
            getApi().reportError(getName(), false, "MIDIPacketListAdd failed to add SysEx packet");
            closeAfterError();
            return;
        }
    }
    checkStatus("Could not send sysex", platform::MIDISend(mPort, mDestination, list));
}

} // namespace engine::MidiSystem
