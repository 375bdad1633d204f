// engine/model/preferences/ConnectableAudioHostApi.h — a host API with one device whose channels join other
// clients' ports by name (JACK). It sends the server's port list to the front end in one begin/add/end run.
#pragma once

#include "engine/model/preferences/ConnectableAudioHostApiBase.h"

#include <span>
#include <string_view>

namespace kst::preferences {

/// Document thread only.
class ConnectableAudioHostApi : public ConnectableAudioHostApiBase {
public:
    using ConnectableAudioHostApiBase::ConnectableAudioHostApiBase;

    /// The "audio_device", if it is an audio device.
    AudioIoDevice* getSelectedDevice() override;

    /// Sends the port list: begin, every output port, every input port, end. A full port name splits at its
    /// first ':' into client and port; names without one and the ports of ownClient are left out.
    void reportPorts(std::string_view ownClient, std::span<const std::string_view> outputPorts,
                     std::span<const std::string_view> inputPorts);
};

} // namespace kst::preferences
