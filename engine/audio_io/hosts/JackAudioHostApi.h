// engine/audio_io/hosts/JackAudioHostApi.h — JACK: one device whose channels join other clients' ports. The
// engine's JACK client, its device and transport mastership come with the JACK library; without a client the
// host API never loads, sends no port list and only stores the transport-master wish.
#pragma once

#include "engine/model/preferences/JackAudioHostApiBase.h"

namespace kst::preferences {

/// Document thread only.
class JackAudioHostApi : public JackAudioHostApiBase {
public:
    using JackAudioHostApiBase::JackAudioHostApiBase;

    /// Leaves the host API not loaded: there is no JACK client yet.
    void loadApi() override;
    /// Sends the port list while the engine's client is open; nothing without one.
    void updateClientsAndPorts() override;
    /// Opens JACK when the library is there; without it, nothing happens.
    void connectToJack() override;
};

} // namespace kst::preferences
