// engine/audio_io/DeviceTransport.h — the project's transport as an audio device's transport hooks see it: its own
// start and stop, which a device without a transport of its own performs when the transport asks it to, and which
// a device that leads the transport (JACK) leaves for later. The transport node implements it; the devices sit
// below the node's module and know it only through this.
#pragma once

namespace kst::preferences {

/// Audio thread: the transport hooks and the transport's own block steps run there.
class DeviceTransport {
public:
    /// Starts playback as the transport's own play message does, and tells the transport's object it started.
    virtual void play() noexcept = 0;
    /// Stops playback as the transport's own stop message does, and tells the transport's object it stopped.
    virtual void stop() noexcept = 0;

protected:
    ~DeviceTransport() = default;
};

} // namespace kst::preferences
