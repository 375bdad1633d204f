// engine/audio_io/DeviceTransport.h — the project's transport as an audio device's transport hooks see it: its own
// start and stop, which a device without a transport of its own performs when the transport asks it to, and which
// a device that leads the transport (JACK) leaves for later; and the transport's object, which a device without a
// transport of its own answers at once when the front end asks to start. The transport node and the transport's
// record implement them; the devices sit below both and know them only through these.
#pragma once

namespace kst::preferences {

/// Audio thread: the transport hooks and the transport's own block steps run there.
class DeviceTransport {
public:
    /// Starts playback as the transport's own play message does, and tells the transport's object it started.
    virtual void play() noexcept = 0;
    /// Stops playback as the transport's own stop message does, and tells the transport's object it stopped.
    virtual void stop() noexcept = 0;
    /// When the transport follows an Ableton Link session and no Link start is pending: marks the start pending
    /// and the transport waiting for the session's start point, which then starts it; true. Otherwise false,
    /// and nothing changes.
    virtual bool waitForLinkStart() noexcept = 0;

protected:
    ~DeviceTransport() = default;
};

/// Document thread: the transport's object, asked by the front end to start.
class DeviceTransportObject {
public:
    /// Tells the front end that the transport is starting ("transport_starting"), so that it answers when ready.
    virtual void transportStarting() = 0;

protected:
    ~DeviceTransportObject() = default;
};

} // namespace kst::preferences
