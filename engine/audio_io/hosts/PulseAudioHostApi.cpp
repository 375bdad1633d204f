/*
 * Loading PulseAudio has an empty body, so calling it changes nothing.
 */
#include "engine/audio_io/hosts/PulseAudioHostApi.h"

namespace kst::preferences {

void PulseAudioHostApi::loadApi() {}

} // namespace kst::preferences
