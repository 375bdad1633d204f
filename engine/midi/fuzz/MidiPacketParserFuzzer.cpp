// Feeds arbitrary packet lists to a CoreMIDI input's read callback: it must split any bytes into messages, realtime
// records and system-exclusive blocks of at most 1,024 bytes without reading past a packet. The first byte picks
// raw forwarding and whether a note input takes notes; then each packet is a length byte and that many bytes
// (a length byte of 255 makes a long packet of the next two bytes' count, little-endian).
#include "engine/midi/CoreMidiApi.h"
#include "engine/midi/CoreMidiInput.h"
#include "engine/midi/MidiInput.h"
#include "engine/midi/MidiProvider.h"
#include "engine/midi/MidiSystem.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct Packet {
    const std::uint8_t* data;
    std::size_t size;
};

std::vector<Packet> splitPackets(const std::uint8_t* data, std::size_t size)
{
    std::vector<Packet> packets;
    std::size_t position = 0;
    while (position < size) {
        std::size_t length = data[position++];
        if (length == 255 && size - position >= 2) {
            length = data[position] | static_cast<std::size_t>(data[position + 1]) << 8;
            position += 2;
        }
        length = std::min(length, size - position);
        packets.push_back({data + position, length});
        position += length;
    }
    return packets;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    static const std::unique_ptr<engine::MidiSystem::MidiInput> input = [] {
        auto made = engine::MidiSystem::getCoreMidiApi().createInput("Fuzz", 0);
        made->getNoteInputs().push_back(std::make_unique<engine::NoteInput>(0));
        return made;
    }();
    engine::MidiProvider::setRawForwarding((data[0] & 1) != 0);
    input->getNoteInputs()[0]->setFilters({{(data[0] & 2) != 0 ? 0xE0 : 0, 0x80}});

    const std::vector<Packet> packets = splitPackets(data + 1, size - 1);
    std::size_t listSize = sizeof(platform::MIDIPacketList);
    for (const Packet& packet : packets) {
        listSize += offsetof(platform::MIDIPacket, data) + packet.size + 3;
    }
    std::vector<std::uint64_t> words((listSize + 7) / 8);
    auto* list = reinterpret_cast<platform::MIDIPacketList*>(words.data());
    platform::MIDIPacket* current = platform::MIDIPacketListInit(list);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        current = platform::MIDIPacketListAdd(list, listSize, current, i, packets[i].size, packets[i].data);
        if (current == nullptr) {
            std::abort();
        }
    }
    engine::MidiSystem::CoreMidiInput::readProc(list, input.get(), nullptr);

    std::unique_ptr<engine::IncomingMidiEvent> event;
    while (engine::MidiProvider::takeIncomingMidiEvent(event)) {
        if (event->length < 0 || event->length > 1024) {
            std::abort();
        }
    }
    return 0;
}
