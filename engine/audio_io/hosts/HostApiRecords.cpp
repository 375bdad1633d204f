/*
 * Ties seven host API classes to the concrete types that implement them, one installRecord call
 * per pair. The function returns nothing and keeps no state of its own.
 */
#include "engine/audio_io/hosts/HostApiRecords.h"

#include "engine/audio_io/hosts/AlsaAudioHostApi.h"
#include "engine/audio_io/hosts/AsioAudioHostApi.h"
#include "engine/audio_io/hosts/CoreAudioHostApi.h"
#include "engine/audio_io/hosts/DummyAudioHostApi.h"
#include "engine/audio_io/hosts/JackAudioHostApi.h"
#include "engine/audio_io/hosts/PulseAudioHostApi.h"
#include "engine/audio_io/hosts/WasapiAudioHostApi.h"

namespace kst::preferences {

// A further host API needs its header included above and its own line here. The class and the type
// in a line must belong together.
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
