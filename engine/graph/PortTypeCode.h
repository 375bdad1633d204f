// engine/graph/PortTypeCode.h — the int32 codes that name the kind of every port and event buffer: 0 to 3 float
// audio of 1, 2, 4 or 8 channels, 4 to 7 the same with 64-bit samples, 8 to 23 event streams, 25 to 29
// discrete-parameter value streams, and codes with bit 0x8000 generic events of (code & 0x7FFF) payload bytes
// (a discrete-parameter stream when bit 0x10000 is set as well). Every other code, 24 among them, makes no port.
#pragma once

#include <cstdint>

namespace engine {

enum class PortKind { NONE, AUDIO, AUDIO64, EVENT, DISCRETE_PARAMETER };

/// The generic signal kind that a port without a kind of its own gives an atom's description: the processor
/// keeps an empty entry (no port) at its place, so the indices of the ports after it hold.
constexpr std::int32_t EMPTY_PORT_CODE = 30;
/// Note events.
constexpr std::int32_t NOTE_PORT_CODE = 12;
/// A discrete-parameter stream of IntEvent values: whole numbers and choices.
constexpr std::int32_t INT_VALUE_PORT_CODE = 25;
/// A discrete-parameter stream of BoolEvent values: on switches and selectors.
constexpr std::int32_t BOOL_EVENT_PORT_CODE = 26;
/// Given to the outport converters as the consumer's code when the consumer has no port.
constexpr std::int32_t NO_CONSUMER_PORT_CODE = 31;
constexpr std::int32_t GENERIC_EVENT_BIT = 0x8000;
constexpr std::int32_t GENERIC_DISCRETE_PARAMETER_BIT = 0x10000;

constexpr bool isGenericEventCode(std::int32_t code) noexcept
{
    return code > 0 && (code & GENERIC_EVENT_BIT) != 0;
}

constexpr PortKind portKindOfCode(std::int32_t code) noexcept
{
    if (isGenericEventCode(code)) {
        return (code & GENERIC_DISCRETE_PARAMETER_BIT) != 0 ? PortKind::DISCRETE_PARAMETER : PortKind::EVENT;
    }
    if (code >= 0 && code <= 3) {
        return PortKind::AUDIO;
    }
    if (code >= 4 && code <= 7) {
        return PortKind::AUDIO64;
    }
    if (code >= 8 && code <= 23) {
        return PortKind::EVENT;
    }
    if (code >= 25 && code <= 29) {
        return PortKind::DISCRETE_PARAMETER;
    }
    return PortKind::NONE;
}

/// 1, 2, 4 or 8 for the audio codes 0 to 7; 0 for every other code.
constexpr std::uint32_t channelCountOfCode(std::int32_t code) noexcept
{
    return code >= 0 && code <= 7 ? 1u << (code & 3) : 0u;
}

/// The codes that an event outport converter accepts on both ends: 8 to 29 and the generic codes.
constexpr bool isConvertibleEventCode(std::int32_t code) noexcept
{
    return (code >= 8 && code <= 29) || isGenericEventCode(code);
}

} // namespace engine
