/*
 * Pairs each host-API model class with the concrete engine class that its installRecord call takes
 * as template argument.
 */
#include "engine/audio_hosts/HostApiRecords.h"

#include "engine/audio_hosts/AlsaAudioHostApi.h"
#include "engine/audio_hosts/AsioAudioHostApi.h"
#include "engine/audio_hosts/CoreAudioHostApi.h"
#include "engine/audio_hosts/DummyAudioHostApi.h"
#include "engine/audio_hosts/JackAudioHostApi.h"
#include "engine/audio_hosts/PulseAudioHostApi.h"
#include "engine/audio_hosts/WasapiAudioHostApi.h"

namespace kst::preferences {

// No platform check guards these calls, so all seven records are installed on every system;
// whether JACK's library is present, for one, shows only when openClient loads it.
void installHostApiRecords()
{
    AlsaAudioHostApiClass::installRecord<AlsaAudioHostApi>();
    AsioAudioHostApiClass::installRecord<AsioAudioHostApi>();
    CoreAudioHostApiClass::installRecord<CoreAudioHostApi>();
    DummyAudioHostApiClass::installRecord<DummyAudioHostApi>();
    JackAudioHostApiClass::installRecord<JackAudioHostApi>();
    PulseAudioHostApiClass::installRecord<PulseAudioHostApi>();
    WasapiAudioHostApiClass::installRecord<WasapiAudioHostApi>();
}

} // namespace kst::preferences
