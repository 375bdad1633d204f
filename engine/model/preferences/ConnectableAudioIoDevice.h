// engine/model/preferences/ConnectableAudioIoDevice.h — an audio device whose channels join other clients' ports
// by name (JACK). Its engine device, once attached, hears of every connection that enters or leaves a list.
#pragma once

#include "engine/model/preferences/ConnectableAudioIoDeviceBase.h"

#include <vector>

namespace kst::preferences {

class AudioIoDeviceConnection;

/// Document thread only, the engine device's hooks included.
class ConnectableAudioIoDevice : public ConnectableAudioIoDeviceBase {
public:
    using ConnectableAudioIoDeviceBase::ConnectableAudioIoDeviceBase;

    // The list edits do their generated work first and then tell the engine device of the connection. A clear
    // tells it of every released connection in list order, so that no port stays joined behind the list's back.
    void insertIntoAudioInputConnections(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromAudioInputConnections(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void clearAudioInputConnections() override;
    void insertIntoAudioOutputConnections(orrery::core::ModelObject* item, std::size_t index) override;
    void removeFromAudioOutputConnections(orrery::core::ModelObject* item, std::size_t index, bool deleted) override;
    void clearAudioOutputConnections() override;

private:
    using Hook = void (AudioHostApiIoDevice::*)(AudioIoDeviceConnection&);

    void tellEngineDevice(Hook hook, orrery::core::ModelObject* item);
    void connectionsLeft(const std::vector<base::core::SmartPtr<orrery::core::ModelObject>>& connections, Hook hook);
};

} // namespace kst::preferences
