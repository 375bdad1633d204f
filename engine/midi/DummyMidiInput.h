// engine/midi/DummyMidiInput.h — an input on a dummy port: it only receives what the provider injects.
#pragma once

#include "engine/midi/MidiInput.h"

#include <atomic>

namespace engine::MidiSystem {

class DummyMidiInput final : public MidiInput {
public:
    DummyMidiInput(MidiApi& api, base::core::String name, std::int32_t id) : MidiInput(api, std::move(name), id) {}

    bool isOpen() const override { return mOpen.load(); }
    void open(const base::core::SmartPtr<ConnectedMidiPortInfo>&) override { mOpen.store(true); }
    void close() override { mOpen.store(false); }
    void closeAfterError() override { close(); }

private:
    std::atomic<bool> mOpen{false};
};

} // namespace engine::MidiSystem
