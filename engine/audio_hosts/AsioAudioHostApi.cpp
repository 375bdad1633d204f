/*
 * Accepts the panel request without ever reading the device pointer.
 */
#include "engine/audio_hosts/AsioAudioHostApi.h"

namespace kst::preferences {

void AsioAudioHostApi::showDriverConfigurationPanel(AudioIoDevice*) {}

} // namespace kst::preferences
