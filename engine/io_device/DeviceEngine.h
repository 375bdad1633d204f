// engine/io_device/DeviceEngine.h — the engine as a device sees it: what the device's audio thread renders. The
// device base is built below the processing graph, so it knows the engine only through this interface.
#pragma once

#include <cstdint>

namespace engine {

class DeviceEngine {
public:
    /// Renders one device buffer: frames frames whose block began at blockTimeNs host time and that will be
    /// heard at outputTimeNs (meaningful when outputTimeValid). Called under the device's lock.
    /// Realtime-safe: yes.
    virtual void processRealtime(std::uint32_t frames, std::int64_t blockTimeNs, std::int64_t outputTimeNs,
                                 bool outputTimeValid) = 0;
    /// The audio watchdog found the device's audio thread stuck inside this engine's render, at nowMs on the
    /// device's clock: true when the engine found plug-ins that hang and dealt with them itself, so that the device
    /// hang is not reported. None here. Document thread.
    virtual bool checkForHungPlugins(std::int64_t nowMs);
    /// The device calls the engine again after a hang that checkForHungPlugins answered. Document thread.
    virtual void reportPluginsNoLongerHung();

protected:
    ~DeviceEngine() = default;
};

} // namespace engine
