// engine/midi/CoreMidiOutput.h — an output on a CoreMIDI destination: it hands time-stamped packet lists to the
// service, which delivers them at their times. Not for concurrent use: open, close and the sends run on one
// thread (the provider's sender).
#pragma once

#include "engine/midi/MidiOutput.h"

#include <cstdint>

namespace engine::MidiSystem {

class CoreMidiOutput final : public MidiOutput {
public:
    /// The most bytes one packet carries; longer system-exclusive data is cut into packets of this size.
    static constexpr std::int32_t MAX_PACKET_DATA = 65535;

    CoreMidiOutput(MidiApi& api, base::core::String name, void* owner, platform::MIDIClientRef client)
        : MidiOutput(api, std::move(name), owner), mClient(client)
    {
    }
    /// Closes the output first, with the log line.
    ~CoreMidiOutput() override;

    bool isOpen() const override { return mPort != 0; }
    bool supportsTimestamps() const override { return true; }
    bool isQueue() const override { return false; }
    /// Makes an output port named after the port, unless the endpoint now carries another name: then it
    /// belongs to another device, and the port is marked removed without a message.
    void open(const base::core::SmartPtr<ConnectedMidiPortInfo>& port) override;
    void close() override;
    void closeAfterError() override { close(); }
    void sendShortMessage(std::int32_t message, std::int64_t time) override;
    /// Reports "Invalid SysEx data length" and closes for a length of 0 or below, or for missing bytes.
    void sendSysex(std::uint8_t* bytes, std::int32_t length, std::int64_t time) override;

    /// The byte count of a short message by its status byte.
    static std::int32_t messageLength(std::uint8_t status) noexcept;

private:
    const platform::MIDIClientRef mClient;
    platform::MIDIPortRef mPort = 0;
    platform::MIDIEndpointRef mDestination = 0;
};

} // namespace engine::MidiSystem
