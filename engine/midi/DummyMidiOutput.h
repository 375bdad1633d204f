// engine/midi/DummyMidiOutput.h — an output on a dummy port: it keeps an open flag and discards what it is given.
#pragma once

#include "engine/midi/MidiOutput.h"

#include <atomic>

namespace engine::MidiSystem {

class DummyMidiOutput final : public MidiOutput {
public:
    DummyMidiOutput(MidiApi& api, base::core::String name, void* owner) : MidiOutput(api, std::move(name), owner) {}

    bool isOpen() const override { return mOpen.load(); }
    bool supportsTimestamps() const override { return false; }
    bool isQueue() const override { return false; }
    void open(const base::core::SmartPtr<ConnectedMidiPortInfo>&) override { mOpen.store(true); }
    void close() override { mOpen.store(false); }
    void closeAfterError() override { close(); }
    void sendShortMessage(std::int32_t, std::int64_t) override {}
    void sendSysex(std::uint8_t*, std::int32_t, std::int64_t) override {}

private:
    std::atomic<bool> mOpen{false};
};

} // namespace engine::MidiSystem
