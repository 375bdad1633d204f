/*
 * Splits the sound server's full port names into client and port and sends them between one begin
 * and one end call. An unusable name is skipped by itself, so it does not cost the rest of the
 * list.
 */
#include "engine/model/preferences/ConnectableAudioHostApi.h"

#include "engine/model/preferences/AudioIoDevice.h"

#include "base/core/Exception.h"
#include "base/core/TextEncoding.h"

#include <climits>

namespace kst::preferences {

AudioIoDevice* ConnectableAudioHostApi::getSelectedDevice()
{
    return dynamic_cast<AudioIoDevice*>(getAudioDevice());
}

void ConnectableAudioHostApi::reportPorts(std::string_view ownClient, std::span<const std::string_view> outputPorts,
                                          std::span<const std::string_view> inputPorts)
{
    // The names come from the sound server: a name that is not text is left out like one without a client.
    const auto report = [ownClient](std::string_view fullName, auto&& add) {
        // Only the first colon splits: "synth:out:1" gives client "synth" and port "out:1".
        const std::size_t colon = fullName.find(':');
        // The size limit keeps the casts to int below from overflowing, since neither part is
        // longer than the full name.
        if (colon == std::string_view::npos || fullName.substr(0, colon) == ownClient || fullName.size() > INT_MAX) {
            return;
        }
        const auto text = [](std::string_view part) {
            return base::core::String(part.data(), static_cast<int>(part.size()), base::core::TextEncoding::UTF8);
        };
        // Both parts are decoded before add is entered, so a port with one undecodable half adds
        // nothing.
        try {
            add(text(fullName.substr(0, colon)), text(fullName.substr(colon + 1)));
        } catch (const base::core::TextDecodingException&) {
        }
    };
    beginDefineClientsAndPorts();
    for (const std::string_view port : outputPorts) {
        report(port, [this](const auto& client, const auto& name) { addAudioOutputPort(client, name); });
    }
    for (const std::string_view port : inputPorts) {
        report(port, [this](const auto& client, const auto& name) { addAudioInputPort(client, name); });
    }
    endDefineClientsAndPorts();
}

} // namespace kst::preferences
