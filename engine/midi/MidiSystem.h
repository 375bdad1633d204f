// engine/midi/MidiSystem.h — the process's two MIDI APIs, built before main() and alive until the process ends.
#pragma once

namespace engine::MidiSystem {

class CoreMidiApi;
class DummyMidiApi;

/// Thread-safe: yes; each API says which of its calls are.
CoreMidiApi& getCoreMidiApi();
DummyMidiApi& getDummyMidiApi();

} // namespace engine::MidiSystem
