// Feeds arbitrary bytes to the MIDI provider's reader as the front end's stream, little-endian from memory, then
// performs the sender's commands and writes the provider's pass: no count, length, slot or id from the stream
// may read or write outside its table or buffer, or size an allocation before its bytes are there. A stream that
// loses its step ends the reading, as it ends the connection. Direct mappings wait on two slots from the start, as
// the engine configuration registers them before the front end opens an input: they join the inputs that the
// stream makes and are offered what it injects. Each input starts from the same state.
#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"
#include "engine/midi/MidiEventProcessor.h"
#include "engine/midi/MidiProvider.h"
#include "engine/midi/MidiProviderReader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

/// Consumes control changes, as a mapping of a controller's knobs does.
class ControlChangeMapping final : public engine::MidiEventProcessor {
public:
    bool processMidiEvent(const engine::midi::MidiEvent& event, bool, std::int64_t) override
    {
        return (event.message & 0xF0) == 0xB0;
    }
    bool shouldApplyEvenIfUsedAsNoteInput() const override { return true; }
};

void registerMappings()
{
    static ControlChangeMapping early;
    static ControlChangeMapping late;
    engine::MidiProvider::addDirectMidiMapping(3, early, true);
    engine::MidiProvider::addDirectMidiMapping(4, late, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool registered = (registerMappings(), true);
    static_cast<void>(registered);
    base::core::MemoryInputStream in(data, size, &base::core::TextEncoding::UTF8, base::core::EndianMode::LITTLE);
    engine::MidiProviderReader reader;
    try {
        while (reader.readMessage(in)) {
        }
    } catch (const engine::MidiProviderStreamException&) {
    }
    engine::MidiProvider::closeOpenInputSlots();
    engine::MidiProvider::performSenderCommands();
    std::vector<std::uint8_t> replies;
    base::core::VectorOutputStream out(replies, &base::core::TextEncoding::UTF8, base::core::EndianMode::LITTLE);
    engine::MidiProvider::writeProviderPass(out);
    // Each input starts where the first did: what one leaves (note inputs, ports, counts) would otherwise pile up
    // over a run and slow every later input.
    engine::MidiProvider::resetFrontEndState();
    replies.clear();
    engine::MidiProvider::writeProviderPass(out);
    return 0;
}
