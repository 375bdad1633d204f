#include "engine/midi/MidiSystem.h"

#include "engine/midi/CoreMidiApi.h"
#include "engine/midi/DummyMidiApi.h"

namespace engine::MidiSystem {

// Made on first use; the engine's list of process-wide objects makes both before main(), in its order.
CoreMidiApi& getCoreMidiApi()
{
    static CoreMidiApi api;
    return api;
}

DummyMidiApi& getDummyMidiApi()
{
    static DummyMidiApi api;
    return api;
}

} // namespace engine::MidiSystem
