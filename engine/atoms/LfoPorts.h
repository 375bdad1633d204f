// engine/atoms/LfoPorts.h — what the LFO and clock processors share about their ports: whether a layout gives the
// kinds they read, the sample of an audio inport at a frame, the last value of a value stream, and an entry of a
// transport history. For process functions (audio thread) and constructors alike; nothing here allocates.
#pragma once

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/HistoryRing.h"
#include "engine/graph/Inport.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kst::common_atoms {

/// Whether each inport code the layout gives makes a port of the kind at its index; an event inport also takes
/// a value stream. Codes beyond the kinds given, and kinds beyond the codes, are not looked at.
template <std::size_t N>
bool inportsFit(const engine::ProcessorPortLayout& layout, const engine::PortKind (&kinds)[N]) noexcept
{
    for (std::size_t index = 0; index < N && index < layout.inportCodes.size(); ++index) {
        const engine::PortKind kind = engine::portKindOfCode(layout.inportCodes[index]);
        const bool fits = kind == kinds[index] ||
                          (kinds[index] == engine::PortKind::EVENT && kind == engine::PortKind::DISCRETE_PARAMETER);
        if (!fits) {
            return false;
        }
    }
    return true;
}

/// Whether the layout's first count outport codes are mono float audio, the one channel written.
inline bool outportsAreMonoAudio(const engine::ProcessorPortLayout& layout, std::size_t count) noexcept
{
    if (layout.outportCodes.size() < count) {
        return false;
    }
    for (std::size_t index = 0; index < count; ++index) {
        if (engine::portKindOfCode(layout.outportCodes[index]) != engine::PortKind::AUDIO ||
            engine::channelCountOfCode(layout.outportCodes[index]) != 1) {
            return false;
        }
    }
    return true;
}

/// The first channel of a buffer at frame, its constant when it is constant; 0 without a buffer.
inline float sampleAt(const engine::AudioBuffer* buffer, std::uint32_t frame) noexcept
{
    if (buffer == nullptr) {
        return 0.0f;
    }
    return buffer->getSamples()[static_cast<std::size_t>(frame) * static_cast<std::uint32_t>(buffer->getStride())];
}

/// The value of the last record of a value stream of Record, fallback while it holds none or holds records of
/// another size.
template <typename Record>
auto lastValueOf(const engine::EventInport& inport, decltype(Record::value) fallback) noexcept
{
    const engine::EventBufferBase* buffer = inport.getBuffer();
    if (buffer == nullptr || buffer->getCount() == 0 || buffer->getElementSize() != sizeof(Record)) {
        return fallback;
    }
    return static_cast<const Record*>(buffer->getRecord(buffer->getCount() - 1u))->value;
}

/// The entry back frames before the newest of a transport history, back limited to what the ring holds; back in
/// 64 bits, as a delay from the front end spans the int32 range.
template <typename T>
T lookBack(const engine::HistoryRing<T>& ring, std::int64_t back) noexcept
{
    const std::int64_t oldest = std::max<std::int64_t>(ring.getCapacity() - 1, 0);
    return ring.getAgo(static_cast<std::int32_t>(std::clamp<std::int64_t>(back, 0, oldest)));
}

} // namespace kst::common_atoms
