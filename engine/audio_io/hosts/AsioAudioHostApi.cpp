/*
 * Accepts a request for the driver's configuration panel and does nothing.
 */
#include "engine/audio_io/hosts/AsioAudioHostApi.h"

namespace kst::preferences {

void AsioAudioHostApi::showDriverConfigurationPanel(AudioIoDevice*) {}

} // namespace kst::preferences
