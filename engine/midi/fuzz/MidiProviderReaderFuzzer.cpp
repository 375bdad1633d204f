// Feeds arbitrary bytes to the MIDI provider's reader as the front end's stream, little-endian from memory, then
// performs the sender's commands and writes the provider's pass: no count, length, slot or id from the stream
// may read or write outside its table or buffer, or size an allocation before its bytes are there. A stream that
// loses its step ends the reading, as it ends the connection.
#include "base/core/MemoryInputStream.h"
#include "base/core/VectorOutputStream.h"
#include "engine/midi/MidiProvider.h"
#include "engine/midi/MidiProviderReader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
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
    return 0;
}
