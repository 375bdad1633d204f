// engine/notes/tests/RecordingMidiOutput.h — an output slot of the MIDI provider that keeps what the sender hands
// it, for the tests of the note-to-MIDI path: install it in a slot before a node opens the slot.
#pragma once

#include "engine/midi/DummyMidiApi.h"
#include "engine/midi/MidiOutput.h"
#include "engine/midi/MidiProvider.h"
#include "engine/midi/MidiSystem.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kst::core::tests {

/// A short message, or a system-exclusive one (message 0, bytes up to and with the 0 byte that ends them).
struct SentMidi {
    std::int32_t message = 0;
    std::int64_t time = 0;
    std::string sysex;

    bool operator==(const SentMidi& other) const
    {
        return std::tie(message, time, sysex) == std::tie(other.message, other.time, other.sysex);
    }
};

inline std::ostream& operator<<(std::ostream& out, const SentMidi& sent)
{
    out << std::hex << "{0x" << sent.message << std::dec << ", " << sent.time;
    if (!sent.sysex.empty()) {
        out << ", sysex of " << sent.sysex.size() << " bytes";
    }
    return out << "}";
}

/// Always open; keeps what the sender hands it.
class RecordingMidiOutput final : public engine::MidiSystem::MidiOutput {
public:
    RecordingMidiOutput() : MidiOutput(engine::MidiSystem::getDummyMidiApi(), "Recording", nullptr) {}

    /// The slot's recording output: a new one installed, or the one a test before installed.
    static RecordingMidiOutput& installIn(std::int32_t slot)
    {
        auto output = std::make_unique<RecordingMidiOutput>();
        RecordingMidiOutput* recording = output.get();
        if (!engine::MidiProvider::installOutput(slot, std::move(output))) {
            return static_cast<RecordingMidiOutput&>(*engine::MidiProvider::getOutput(slot));
        }
        return *recording;
    }

    bool isOpen() const override { return true; }
    bool supportsTimestamps() const override { return true; }
    bool isQueue() const override { return false; }
    void open(const base::core::SmartPtr<engine::MidiSystem::ConnectedMidiPortInfo>&) override {}
    void close() override {}
    void closeAfterError() override {}
    void sendShortMessage(std::int32_t message, std::int64_t time) override { mSent.push_back({message, time, {}}); }
    void sendSysex(std::uint8_t* bytes, std::int32_t length, std::int64_t time) override
    {
        // The data block carries its 0 byte after length bytes.
        mSent.push_back({0, time, std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length) + 1)});
    }

    /// What the sender handed over since the last call, after performing every queued command.
    std::vector<SentMidi> take()
    {
        engine::MidiProvider::performSenderCommands();
        return std::exchange(mSent, {});
    }

private:
    std::vector<SentMidi> mSent;
};

} // namespace kst::core::tests
