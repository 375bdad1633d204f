// pluginhost/PluginRecords.h — the fixed records that an audio context exchanges with a plug-in through the
// plug-in audio area: note events, parameter changes and the transport. Their layouts are shared with plug-in
// host processes, which map the same memory, so every offset is checked here; integers are in host order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pluginhost {

/// One entry of a note queue: 29 bytes, packed.
struct [[gnu::packed]] PluginMidiEvent {
    static constexpr std::int16_t MIDI_MESSAGE = 0;
    static constexpr std::int16_t SYSTEM_EXCLUSIVE = 1;
    static constexpr std::int16_t NOTE_ON = 2;
    static constexpr std::int16_t NOTE_OFF = 3;
    static constexpr std::int16_t NOTE_EXPRESSION = 4;
    /// Kinds 2 to 4: where in data the uint16 channel, the uint16 key, the float32 velocity or value and the
    /// uint8 expression type lie.
    static constexpr std::size_t NOTE_CHANNEL = 0;
    static constexpr std::size_t NOTE_KEY = 2;
    static constexpr std::size_t NOTE_VALUE = 4;
    static constexpr std::size_t EXPRESSION_TYPE = 8;
    /// Kind 1: the most message bytes a record carries.
    static constexpr std::int32_t MAX_SYSEX_BYTES = 15;

    std::int16_t kind;
    std::int16_t sampleOffset;
    /// A 32.32 beat time times 2^-32.
    double beatTime;
    /// Kind 0: status, data 1, data 2 in the first three bytes. Kind 1: up to 15 message bytes. Kinds 2 to 4:
    /// uint16 channel, uint16 key, float32 velocity or value, uint8 expression type (kind 4).
    std::uint8_t data[16];
    /// Kind 1: the number of message bytes.
    std::uint8_t byteCount;
};
static_assert(sizeof(PluginMidiEvent) == 29);
static_assert(offsetof(PluginMidiEvent, sampleOffset) == 2);
static_assert(offsetof(PluginMidiEvent, beatTime) == 4);
static_assert(offsetof(PluginMidiEvent, data) == 12);
static_assert(offsetof(PluginMidiEvent, byteCount) == 28);

/// One entry of the parameter-change queue: 8 bytes.
struct PluginParameterChange {
    /// Bit 15 of the offset word: the value is one that the plug-in itself reported.
    static constexpr std::uint16_t FROM_PLUGIN = 0x8000;
    static constexpr std::uint16_t SAMPLE_OFFSET_MASK = 0x7FFF;

    float normalizedValue;
    std::uint16_t pluginParameterIndex;
    std::uint16_t sampleOffsetAndFlag;
};
static_assert(sizeof(PluginParameterChange) == 8);
static_assert(offsetof(PluginParameterChange, pluginParameterIndex) == 4);
static_assert(offsetof(PluginParameterChange, sampleOffsetAndFlag) == 6);

/// The transport as the plug-in sees it for one block; its slot in a block of the area is 100 bytes.
struct [[gnu::packed]] PluginTransportInfo {
    static constexpr std::size_t SLOT_SIZE = 100;

    double sampleRate;
    double tempo;
    double positionInBeats;
    double timeInSeconds;
    double systemTime;
    double barStartInBeats;
    double loopStartInBeats;
    double loopEndInBeats;
    std::int32_t alignmentDelay;
    std::int32_t sampleCounts;
    std::uint64_t samplePosition;
    std::int32_t flags;
    std::int16_t timeSignatureNumerator;
    std::int16_t timeSignatureDenominator;
    std::int16_t timeSignatureNoteValue;
    std::uint8_t unused5a[2];
    std::int16_t firstRequestValue;
    std::int16_t secondRequestValue;
};
static_assert(offsetof(PluginTransportInfo, tempo) == 0x08);
static_assert(offsetof(PluginTransportInfo, positionInBeats) == 0x10);
static_assert(offsetof(PluginTransportInfo, timeInSeconds) == 0x18);
static_assert(offsetof(PluginTransportInfo, systemTime) == 0x20);
static_assert(offsetof(PluginTransportInfo, barStartInBeats) == 0x28);
static_assert(offsetof(PluginTransportInfo, loopStartInBeats) == 0x30);
static_assert(offsetof(PluginTransportInfo, loopEndInBeats) == 0x38);
static_assert(offsetof(PluginTransportInfo, alignmentDelay) == 0x40);
static_assert(offsetof(PluginTransportInfo, sampleCounts) == 0x44);
static_assert(offsetof(PluginTransportInfo, samplePosition) == 0x48);
static_assert(offsetof(PluginTransportInfo, flags) == 0x50);
static_assert(offsetof(PluginTransportInfo, timeSignatureNumerator) == 0x54);
static_assert(offsetof(PluginTransportInfo, timeSignatureDenominator) == 0x56);
static_assert(offsetof(PluginTransportInfo, timeSignatureNoteValue) == 0x58);
static_assert(offsetof(PluginTransportInfo, firstRequestValue) == 0x5c);
static_assert(offsetof(PluginTransportInfo, secondRequestValue) == 0x5e);
static_assert(sizeof(PluginTransportInfo) <= PluginTransportInfo::SLOT_SIZE);

} // namespace pluginhost
