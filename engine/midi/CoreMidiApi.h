// engine/midi/CoreMidiApi.h — the MIDI API over the system's MIDI service: its client hears of endpoints added
// and removed on the thread that created it, whose polls run that thread's run loop to take the news.
#pragma once

#include "engine/midi/MidiApi.h"

namespace engine::MidiSystem {

/// A CoreMIDI source or destination; the same port as another when endpoint and OS name agree.
class CoreMidiConnectedMidiPortInfo : public ConnectedMidiPortInfo {
public:
    CoreMidiConnectedMidiPortInfo(base::core::String osName, bool isInput, platform::MIDIEndpointRef endpoint)
        : ConnectedMidiPortInfo(std::move(osName), isInput), mEndpoint(endpoint)
    {
    }

    bool isSamePort(const ConnectedMidiPortInfo& other) const override;
    platform::MIDIEndpointRef getEndpoint() const noexcept { return mEndpoint; }

private:
    const platform::MIDIEndpointRef mEndpoint;
};

class CoreMidiApi final : public MidiApi {
public:
    CoreMidiApi() = default;

    /// Creates the client "Zelkova MIDI Provider"; throws base::core::IOException "Fatal error: could not
    /// create CoreMIDI client: " + the status text when the service refuses.
    void initialize() override;
    std::unique_ptr<MidiInput> createInput(const base::core::String& name, std::int32_t id) override;
    std::unique_ptr<MidiOutput> createOutput(const base::core::String& name, std::int32_t index,
                                             void* owner) override;
    /// Runs the calling thread's run loop once without waiting, which delivers one pending notification.
    bool pollDeviceChanges() override;
    void listPorts(PortList& inputs, PortList& outputs) override;

    platform::MIDIClientRef getClient() const noexcept { return mClient; }

    /// The client's notification callback; runs inside pollDeviceChanges on the polling thread.
    static void notifyProc(const platform::MIDINotification* message, void* refCon);

private:
    platform::MIDIClientRef mClient = 0;
    bool mDevicesChanged = true; // polling thread only; true so that the first poll scans
};

/// The endpoint's display name, else its name, else "Unknown " + the endpoint reference in decimal. A name
/// that is not valid UTF-8 counts as missing.
base::core::String getEndpointName(platform::MIDIEndpointRef endpoint);

} // namespace engine::MidiSystem
