// engine/processors/PortLayoutSupport.h — what processors built from a port layout derive from it and
// from the current engine: channel counts of the first port codes, the rate they run at and the value of a
// discrete-parameter stream. Used while a processor is built (off the audio thread) and in process functions.
#pragma once

#include "engine/graph/EventBuffer.h"
#include "engine/graph/Inport.h"
#include "engine/graph/PortTypeCode.h"

#include <cstdint>
#include <vector>

namespace engine {

/// The channel count of the first code (1, 2, 4 or 8 for the audio codes), 0 when there is none.
inline std::uint32_t channelsOfFirst(const std::vector<std::int32_t>& codes) noexcept
{
    return codes.empty() ? 0 : channelCountOfCode(codes.front());
}

/// Frames per second at the shift: the current engine's rate truncated to an integer, shifted left; 0 while
/// there is no engine.
std::uint32_t framesPerSecondAtShift(std::uint8_t oversamplingShift) noexcept;

/// The record at index of a value stream of 8-byte records whose second word starts with the value, or null
/// when the inport has no such record.
inline const std::uint8_t* valueByteAt(const DiscreteParameterInport& inport, std::int32_t index) noexcept
{
    const EventBufferBase* buffer = inport.getBuffer();
    if (buffer == nullptr || index < 0 || index >= buffer->getCount() || buffer->getElementSize() < 8) {
        return nullptr;
    }
    return static_cast<const std::uint8_t*>(buffer->getRecord(static_cast<std::uint32_t>(index))) + 4;
}

} // namespace engine
