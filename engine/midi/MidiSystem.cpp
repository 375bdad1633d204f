#include "engine/midi/MidiSystem.h"

#include "engine/midi/CoreMidiApi.h"
#include "engine/midi/DummyMidiApi.h"

namespace engine::MidiSystem {

namespace {

// Built during static initialisation, so both exist before main() as the provider expects.
CoreMidiApi gCoreMidiApi;
DummyMidiApi gDummyMidiApi;

} // namespace

CoreMidiApi& getCoreMidiApi() { return gCoreMidiApi; }
DummyMidiApi& getDummyMidiApi() { return gDummyMidiApi; }

} // namespace engine::MidiSystem
