/*
 * The three JACK operations have empty bodies: calling them changes no state.
 */
#include "engine/audio_io/hosts/JackAudioHostApi.h"

namespace kst::preferences {

void JackAudioHostApi::loadApi() {}

void JackAudioHostApi::updateClientsAndPorts() {}

void JackAudioHostApi::connectToJack() {}

} // namespace kst::preferences
