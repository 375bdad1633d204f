// engine/model/preferences/AudioHostApi.h — one driver model through which the engine reaches audio hardware. The
// engine configuration loads the selected host API, lets it scan its devices and opens the audio device through
// it; this base loads and unloads by its flag alone and knows no devices, which the concrete host APIs add.
#pragma once

#include "engine/model/preferences/AudioHostApiBase.h"

#include "base/core/Object.h"

namespace engine {
class IoDevice;
}

namespace kst::preferences {

class AudioIoDevice;

/// Document thread only.
class AudioHostApi : public AudioHostApiBase {
public:
    using AudioHostApiBase::AudioHostApiBase;

    /// The front end asks for one device's analysis; a host API without hardware has nothing to report.
    void updateDeviceMetadata(AudioIoDevice* audioIoDevice) override;
    /// Reports the selectable devices to the front end; none here.
    virtual void scanDevices();
    /// The engine configuration reads the loaded flag afterwards as the success signal; a failure either throws
    /// base::core::IOException or leaves the flag clear.
    virtual void loadApi();
    /// Releases what loadApi acquired; never throws.
    virtual void unloadApi();
    /// The device that createIoDevice would open; null here.
    virtual AudioIoDevice* getSelectedDevice();
    /// A new closed device for the selection; null here.
    virtual base::core::SmartPtr<engine::IoDevice> createIoDevice();

    bool isLoaded() const noexcept { return mLoaded; }

protected:
    /// The front end's request for the device list: a host API that is not loaded drops it silently.
    void scanDevicesIfLoaded();

private:
    bool mLoaded = false;
};

} // namespace kst::preferences
