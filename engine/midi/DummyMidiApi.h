// engine/midi/DummyMidiApi.h — the MIDI API whose ports are plain names that the front end adds and removes
// through the MIDI-provider connection; its inputs receive only what the provider injects.
#pragma once

#include "engine/dsp/SpinLock.h"
#include "engine/midi/MidiApi.h"

#include <atomic>
#include <unordered_set>
#include <vector>

namespace engine::MidiSystem {

/// A dummy port: the same port as another when the OS names agree.
class DummyConnectedMidiPortInfo : public ConnectedMidiPortInfo {
public:
    using ConnectedMidiPortInfo::ConnectedMidiPortInfo;
};

class DummyMidiApi final : public MidiApi {
public:
    DummyMidiApi() = default;

    void initialize() override {}
    std::unique_ptr<MidiInput> createInput(const base::core::String& name, std::int32_t id) override;
    std::unique_ptr<MidiOutput> createOutput(const base::core::String& name, std::int32_t index,
                                             void* owner) override;
    bool pollDeviceChanges() override;
    void listPorts(PortList& inputs, PortList& outputs) override;

    /// Lists the name unless it is listed already, and then reports a change. Thread-safe: yes.
    void addPortName(bool isInput, const base::core::String& name);
    /// Takes the name's entry off the list, if there, and then reports a change. Thread-safe: yes.
    void removePortName(bool isInput, const base::core::String& name);
    /// The same for each name in turn, in time linear in the names given and listed. Thread-safe: yes.
    void addPortNames(bool isInput, const std::vector<base::core::String>& names);
    void removePortNames(bool isInput, const std::vector<base::core::String>& names);

private:
    /// One direction's names in insertion order, each listed once, with the set that finds them.
    struct Names {
        std::vector<base::core::String> ordered;
        std::unordered_set<base::core::String> listed;
    };

    SpinLock mLock;
    Names mInputNames;  // under mLock
    Names mOutputNames; // under mLock
    // Relaxed: the lists it announces are read under mLock, which orders them itself.
    std::atomic<bool> mChanged{false};
};

} // namespace engine::MidiSystem
