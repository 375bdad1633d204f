/*
 * Turns the packets of a CoreMIDI source into messages for MidiProvider. Once open has made and
 * connected a port, the service calls readProc, which converts the packet's time and passes its
 * bytes to readPacket; that dispatches short messages at once and feeds system-exclusive bytes to
 * collectSysex. The system-exclusive state outlives a packet, so such data may span several
 * packets, whereas a short message must lie within one. close undoes open.
 */
#include "engine/midi/CoreMidiInput.h"

#include "engine/midi/CoreMidiApi.h"
#include "engine/midi/MidiProvider.h"
#include "platform/host_time/HostTime.h"

namespace engine::MidiSystem {

namespace {

/// The byte count of the message that the byte starts outside system-exclusive data, or 0 for a byte that
/// starts none. There is no running status: a data byte in that place starts a three-byte message too.
std::int32_t messageSize(std::uint8_t status) noexcept
{
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0) || status == 0xF2) {
        return 3;
    }
    if (status < 0xE0 || status == 0xF1 || status == 0xF3) {
        return 2;
    }
    // What is left here is 0xF4 to 0xF7, which readPacket steps over; it takes out 0xF0 and the
    // bytes from 0xF8 up before it asks.
    return 0;
}

} // namespace

// Closing happens here because in a base destructor a virtual close would no longer reach this
// class.
CoreMidiInput::~CoreMidiInput() { MidiProvider::closeDevice(*this); }

void CoreMidiInput::open(const base::core::SmartPtr<ConnectedMidiPortInfo>& port)
{
    // A null port or one of another kind has no endpoint to connect and ends as an
    // unknown-endpoint error.
    const auto* endpoint = dynamic_cast<const CoreMidiConnectedMidiPortInfo*>(port.get());
    if (endpoint == nullptr) {
        checkStatus("Could not connect port to endpoint", platform::kMIDIUnknownEndpoint);
        return;
    }
    const platform::CFStringRef name = platform::CFStringCreateWithCString(
        platform::kCFAllocatorDefault, port->getName().toUtf8().c_str(), platform::kCFStringEncodingUTF8);
    platform::MIDIPortRef created = 0;
    // checkStatus returns true on failure; mPort then stays 0 and isOpen false.
    if (!checkStatus("Could not create input port",
                     platform::MIDIInputPortCreate(mClient, name, readProc, this, &created))) {
        mPort = created;
        mConnectedSource = endpoint->getEndpoint();
        checkStatus("Could not connect port to endpoint",
                    platform::MIDIPortConnectSource(mPort, mConnectedSource, this));
    }
    platform::CFRelease(name);
}

void CoreMidiInput::close()
{
    // Both members are cleared before the service is called, so a second close finds 0 and does
    // nothing.
    const platform::MIDIPortRef port = std::exchange(mPort, 0);
    const platform::MIDIEndpointRef source = std::exchange(mConnectedSource, 0);
    if (port != 0 && source != 0) {
        platform::MIDIPortDisconnectSource(port, source);
    }
    if (port != 0) {
        platform::MIDIPortDispose(port);
    }
}

void CoreMidiInput::readProc(const platform::MIDIPacketList* packets, void* refCon, void*)
{
    auto& input = *static_cast<CoreMidiInput*>(refCon);
    const platform::MIDIPacket* packet = &packets->packet[0];
    for (std::uint32_t i = 0; i < packets->numPackets; ++i, packet = platform::MIDIPacketNext(packet)) {
        const auto time = static_cast<std::int64_t>(platform::AudioConvertHostTimeToNanos(packet->timeStamp));
        input.readPacket(packet->data, packet->length, time);
    }
}

void CoreMidiInput::readPacket(const std::uint8_t* bytes, std::int32_t length, std::int64_t time)
{
    std::int32_t position = 0;
    while (position < length) {
        const std::uint8_t byte = bytes[position];
        if (byte >= 0xF8) {
            // Realtime bytes may come anywhere, system-exclusive data included, and belong to no message.
            if (byte == 0xF8 || (byte >= 0xFA && byte <= 0xFC)) {
                MidiProvider::handleMidiMessage(*this, byte, time);
            }
            ++position;
        } else if (mInSysex || byte == 0xF0) {
            mInSysex = true;
            collectSysex(byte, time);
            ++position;
        } else if (const std::int32_t size = messageSize(byte); size == 0) {
            ++position;
        } else if (length - position < size) {
            // Cut off by the packet's end: the rest lies beyond what the service handed over.
            return;
        } else {
            // The status goes into the low byte and the data above it: 0x90, 0x3C, 0x64 becomes
            // 0x643C90. A two-byte message leaves the third byte 0.
            const std::int32_t data1 = size > 1 ? bytes[position + 1] << 8 : 0;
            const std::int32_t data2 = size > 2 ? bytes[position + 2] << 16 : 0;
            MidiProvider::handleMidiMessage(*this, byte | data1 | data2, time);
            position += size;
        }
    }
}

void CoreMidiInput::collectSysex(std::uint8_t byte, std::int64_t time)
{
    // The index stays in range because a full buffer is handed over and emptied within the same
    // call.
    mSysexBuffer[mSysexLength++] = byte;
    if (byte == 0xF7) {
        mInSysex = false;
    }
    // Data of 1,500 bytes goes out as a block of 1,024 and one of 476; only the last ends in 0xF7.
    if (byte == 0xF7 || mSysexLength == SYSEX_BUFFER_SIZE) {
        MidiProvider::handleSysexMessage(*this, mSysexBuffer, mSysexLength, time);
        mSysexLength = 0;
    }
}

} // namespace engine::MidiSystem
