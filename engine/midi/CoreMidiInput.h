// engine/midi/CoreMidiInput.h — an input on a CoreMIDI source: its read callback splits the packet lists of the
// service's receive thread into messages for dispatch and collects system-exclusive data into blocks of at most
// 1,024 bytes for the front end.
#pragma once

#include "engine/midi/IncomingMidiEvent.h"
#include "engine/midi/MidiInput.h"

#include <cstdint>

namespace engine::MidiSystem {

class CoreMidiInput final : public MidiInput {
public:
    static constexpr std::int32_t SYSEX_BUFFER_SIZE = IncomingMidiEvent::MAX_DATA_LENGTH;

    CoreMidiInput(MidiApi& api, base::core::String name, std::int32_t id, platform::MIDIClientRef client)
        : MidiInput(api, std::move(name), id), mClient(client)
    {
    }
    /// Closes the input first, with the log line.
    ~CoreMidiInput() override;

    bool isOpen() const override { return mPort != 0; }
    /// Makes an input port named after the port and connects it to the port's endpoint.
    void open(const base::core::SmartPtr<ConnectedMidiPortInfo>& port) override;
    void close() override;
    void closeAfterError() override { close(); }

    /// The read callback; refCon is the input. Runs on the receive thread, or a fuzzer's.
    static void readProc(const platform::MIDIPacketList* packets, void* refCon, void* connectionRefCon);

private:
    void readPacket(const std::uint8_t* bytes, std::int32_t length, std::int64_t time);
    void collectSysex(std::uint8_t byte, std::int64_t time);

    const platform::MIDIClientRef mClient;
    platform::MIDIPortRef mPort = 0;
    platform::MIDIEndpointRef mConnectedSource = 0;
    // The system-exclusive state: read callback only.
    bool mInSysex = false;
    std::uint8_t mSysexBuffer[SYSEX_BUFFER_SIZE] = {};
    std::int32_t mSysexLength = 0;
};

} // namespace engine::MidiSystem
